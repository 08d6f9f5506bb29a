// Both JSON readers, differentially: whatever the fast reader answers is exactly what the
// reference reads (its normal text, the plain arguments, the records and their members), and
// what the reference refuses the fast reader declines, leaving its output as it was.

#include <array>
#include <bit>
#include <cstdint>

#include "fuzz_check.h"
#include "support/json.h"
#include "support/json_arguments.h"
#include "support/json_fast.h"
#include "support/json_member.h"

namespace json = vorda::json;

namespace {

constexpr std::array<std::string_view, 4> kKeys = {"id", "priority", "isActive", "bounds"};

bool same(const json::MemberView& a, const json::MemberView& b) {
  return a.kind == b.kind && a.boolean == b.boolean && a.integer == b.integer &&
         a.string == b.string && a.normal == b.normal;
}

void check_normal(json::FastReader& reader, std::string_view text,
                  const vorda::Result<json::Json>& reference) {
  std::string out = "prefix";
  if (!reader.append_normal(text, out)) {
    FUZZ_CHECK(out == "prefix");
    return;
  }
  FUZZ_CHECK(reference.ok());
  FUZZ_CHECK(out == "prefix" + json::dump(*reference));
}

void check_records(json::FastReader& reader, std::string_view text,
                   const vorda::Result<json::Json>& reference) {
  json::RecordArray records;
  if (!reader.read_records(text, kKeys, records)) return;
  FUZZ_CHECK(reference.ok() && reference->is_array());
  FUZZ_CHECK(records.size() == reference->size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json::Json& element = (*reference)[i];
    FUZZ_CHECK(records.text(i) == json::dump(element));
    for (std::size_t k = 0; k < kKeys.size(); ++k)
      FUZZ_CHECK(same(records.member(i, k), json::member(element, kKeys[k]).view()));
  }
}

void check_arguments(std::string_view text, const vorda::Result<json::Json>& reference) {
  json::Arguments plain;
  if (!json::read_plain_arguments(text, plain)) return;
  FUZZ_CHECK(reference.ok() && reference->is_object());
  FUZZ_CHECK(plain.object == *reference);
  FUZZ_CHECK(plain.repeated_keys.empty());
  auto through = json::parse_arguments(text);
  FUZZ_CHECK(through.ok() && through->object == *reference);
}

// Equal values, a double only to a double of the same bits (the library's == takes 100 and 100.0,
// or 0.0 and -0.0, for equal). An integer may come back as the other integer kind: "-0" reads as
// a signed zero, its text "0" as an unsigned one.
bool identical(const json::Json& a, const json::Json& b) {
  if (a.is_number_float() != b.is_number_float()) return false;
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_number_float())
    return std::bit_cast<std::uint64_t>(a.get<double>()) ==
           std::bit_cast<std::uint64_t>(b.get<double>());
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!identical(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
      if (x.key() != y.key() || !identical(*x, *y)) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vorda::fuzz::text_of(data, size);
  const auto reference = json::parse(text);
  // One reader for every input, as a session keeps one: buffers kept from a previous text must
  // not leak into the next answer.
  static json::FastReader reader;
  check_normal(reader, text, reference);
  check_records(reader, text, reference);
  check_arguments(text, reference);
  // A raw NUL is never part of a JSON text: inside a string it is a control character, after the
  // value it is trailing text, which no reader may drop.
  if (text.find('\0') != std::string_view::npos) FUZZ_CHECK(!reference.ok());
  // The reference's own answer is JSON it reads back to the same value, every number of the same
  // kind and every double to the same bits.
  if (reference.ok()) {
    const auto again = json::parse(json::dump(*reference));
    FUZZ_CHECK(again.ok() && identical(*again, *reference));
  }
  return 0;
}
