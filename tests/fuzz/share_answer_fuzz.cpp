// The share answer of the fetch client: the body of a sender's successful /share, read into the
// FetchedShare the receiving page gets. Beyond no fault: nothing is answered only for a body
// that is not UTF-8; a share is JSON with `shareId` first and exactly the two texts the reference
// reader finds in the body (an object, or the array of the two fields); every refusal names the
// place of its fault.

#include "fuzz_check.h"
#include "p2p/fetch_share.h"
#include "support/json.h"
#include "support/unicode.h"

namespace json = vorda::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(vorda::fuzz::text_of(data, size));
  const auto share = vorda::p2p::parse_fetched_share(text);
  if (!share) {
    FUZZ_CHECK(!vorda::unicode::valid_utf8(text));
    return 0;
  }
  if (!*share) {
    FUZZ_CHECK(share->error().find(" at line ") != std::string::npos);
    return 0;
  }
  const std::string& answer = **share;
  FUZZ_CHECK(answer.starts_with(R"({"shareId":)"));
  const auto parsed = json::parse(answer);
  FUZZ_CHECK(parsed.ok() && parsed->is_object() && parsed->size() == 2);
  // The record by its keys, or as the array of its two fields in order.
  const auto reference = json::parse(text, {.refuse_duplicate_keys = true});
  FUZZ_CHECK(reference.ok() && (reference->is_object() || reference->size() == 2));
  const bool by_key = reference->is_object();
  FUZZ_CHECK((*parsed)["shareId"].is_string() && (*parsed)["blob"].is_string());
  FUZZ_CHECK((*parsed)["shareId"] == (by_key ? (*reference)["shareId"] : (*reference)[0]));
  FUZZ_CHECK((*parsed)["blob"] == (by_key ? (*reference)["blob"] : (*reference)[1]));
  return 0;
}
