// Percent-decoding of localfile paths: a request URI into the path below the data root. Beyond
// no fault: the path is always UTF-8; a URI without escapes that is UTF-8 keeps its path as
// written; every byte of a UTF-8 path written as an escape decodes back to the same path, in
// each of the URI's forms.

#include <fmt/format.h>

#include "fuzz_check.h"
#include "main/localfile.h"
#include "support/unicode.h"

namespace startup = vorda::startup;

namespace {

constexpr std::string_view kForms[] = {"http://localfile.localhost/", "localfile://localhost/"};

std::string escaped(std::string_view bytes, bool upper) {
  std::string out;
  for (unsigned char c : bytes)
    out += upper ? fmt::format("%{:02X}", c) : fmt::format("%{:02x}", c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string uri(vorda::fuzz::text_of(data, size));
  const std::string path = startup::localfile_request_path(uri);
  FUZZ_CHECK(vorda::unicode::valid_utf8(path));
  if (uri.find('%') == std::string::npos && vorda::unicode::valid_utf8(uri))
    FUZZ_CHECK(uri.ends_with(path));

  if (!vorda::unicode::valid_utf8(uri) || uri.find("localfile") != std::string::npos ||
      uri.find('%') != std::string::npos)
    return 0;
  for (const auto form : kForms) {
    FUZZ_CHECK(startup::localfile_request_path(std::string(form) + uri) == uri);
    FUZZ_CHECK(startup::localfile_request_path(std::string(form) + escaped(uri, size % 2)) == uri);
  }
  return 0;
}
