// Versions, as the feed and the signed comments name them. The input is up to three texts, one
// per line. Beyond no fault: a version that reads is written back as it was read, its numbers
// are the digits it was written with (no wrap-around), and precedence is a total order:
// reflexive, antisymmetric and transitive.

#include <fmt/format.h>

#include <vector>

#include "fuzz_check.h"
#include "updater/semver.h"

namespace updater = vorda::updater;

namespace {

std::strong_ordering reversed(std::strong_ordering o) { return 0 <=> o; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = vorda::fuzz::text_of(data, size);
  std::vector<updater::Version> versions;
  for (int i = 0; i < 3 && !text.empty(); ++i) {
    const auto line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    auto version = updater::parse_version(line);
    if (!version) continue;
    FUZZ_CHECK(version->text == line);
    FUZZ_CHECK(
        line.starts_with(fmt::format("{}.{}.{}", version->major, version->minor, version->patch)));
    FUZZ_CHECK(updater::compare_versions(*version, *version) == 0);
    versions.push_back(std::move(*version));
  }
  for (const auto& a : versions)
    for (const auto& b : versions) {
      const auto ab = updater::compare_versions(a, b);
      FUZZ_CHECK(ab == reversed(updater::compare_versions(b, a)));
      for (const auto& c : versions)
        if (ab <= 0 && updater::compare_versions(b, c) <= 0)
          FUZZ_CHECK(updater::compare_versions(a, c) <= 0);
    }
  return 0;
}
