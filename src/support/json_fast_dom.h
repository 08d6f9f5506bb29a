#pragma once
// simdjson's parsed values and the one writer that gives each of them exactly as dump(parse(text))
// of json.h gives it: compact, keys in byte order, a repeated key once with its last value,
// numbers printed as the reference prints them. For modules that read a large text once and pick
// a few values from it; json_fast.h builds record lists on it.

#include <simdjson.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace vorda::json::fast {

namespace dom = simdjson::dom;

// Parses `text` into `root`; false for anything simdjson refuses and for a text that opens with
// a UTF-8 byte order mark (the reference skips it; leave that to the reference).
bool parse(dom::parser& parser, std::string_view text, dom::element& root);
// The same, read in place when the string has room for simdjson's padding past its end (it was
// reserved SIMDJSON_PADDING bytes longer), instead of copied into a padded buffer first.
bool parse_in_place(dom::parser& parser, const std::string& text, dom::element& root);

// The value under `key` of an object: the last one written, as the reference keeps it. False
// when `object` is no object or lacks the key.
bool last_member(dom::element object, std::string_view key, dom::element& found);

// Whether the reference reads a string or key that simdjson gave as text alike: simdjson lets an
// escaped lone surrogate through, the reference refuses it.
bool readable_text(std::string_view s);

// The texts the reference's dump gives a string (valid UTF-8) and a float, for callers that write
// records of their own beside normal texts.
void append_string(std::string_view s, std::string& out);
void append_float(double d, std::string& out);

class NormalWriter {
 public:
  // Appends the normal text of `e`, a value whose containers open at nesting level `depth`
  // (from 1 for a whole text). False when the reference could read the value otherwise or not at
  // all — nesting at its limit, a negative zero, a lone surrogate — and `out` is then partly
  // written.
  bool write(dom::element e, int depth, std::string& out);

 private:
  struct Field {
    std::string_view key;
    dom::element value;
  };
  bool write_object(dom::object object, int depth, std::string& out);

  // One list of an object's fields per nesting level, kept between calls.
  std::array<std::vector<Field>, kMaxDepth> fields_;
};

}  // namespace vorda::json::fast
