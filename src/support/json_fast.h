#pragma once
// The fast reader for record texts. simdjson parses; a small writer gives each value exactly as
// dump(parse(text)) of json.h gives it (compact, keys in byte order, a repeated key once with
// its last value, numbers printed as the reference prints them). What it cannot vouch for — a
// text simdjson refuses, nesting at the reference's limit, a negative zero, a UTF-8 byte order
// mark — it declines, and the caller takes the reference reader, which also words every error.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/json_member.h"

namespace vorda::json {

// The records of a top-level array: each element's normal text and, for each asked key, the
// element's member under it.
struct RecordArray {
  std::string texts;              // the normal texts one after another
  std::vector<std::size_t> ends;  // where each element's text ends in `texts`
  std::size_t keys = 0;           // members per element
  std::size_t size() const { return ends.size(); }
  std::string_view text(std::size_t i) const;
  // The member of element `i` under the `key`-th asked key, its texts in `values`.
  MemberView member(std::size_t i, std::size_t key) const;

  // A member with its texts as places in `values`, which grows while the array is read.
  struct Slot {
    Member::Kind kind = Member::Kind::Missing;
    bool boolean = false;
    std::int64_t integer = 0;
    std::size_t string_at = 0, string_size = 0, normal_at = 0, normal_size = 0;
  };
  std::vector<Slot> slots;  // `keys` per element, in the keys' order
  std::string values;       // the members' strings and normal texts one after another
};

// A call's arguments when every top-level value is a string, a boolean or null, as the large
// text arguments of the record commands are: the same object parse_arguments gives, without the
// reference's character-by-character reader. False when declined (another value, a key given
// twice, anything simdjson refuses); parse_arguments then reads the text itself.
bool read_plain_arguments(std::string_view text, Arguments& out);

class FastReader {
 public:
  FastReader();
  ~FastReader();
  FastReader(const FastReader&) = delete;
  FastReader& operator=(const FastReader&) = delete;

  // Appends the normal text of `text` to `out`; false, with `out` as it was, when declined.
  bool append_normal(std::string_view text, std::string& out);

  // Reads `text` as an array of records; false when declined (the text, or any element). A
  // member gets its normal text when `with_normal` is empty or true at its key's place; the
  // others leave it empty, which saves writing again what the element's text already holds.
  bool read_records(std::string_view text, std::span<const std::string_view> keys, RecordArray& out,
                    std::span<const char> with_normal = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorda::json
