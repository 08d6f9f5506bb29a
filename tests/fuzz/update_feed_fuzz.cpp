// The update feed's answer: the release record the feed server sends for this platform. The
// first byte picks the status and the platform's kind; the rest is the body. Beyond no fault: a
// release is only ever offered newer than the running version, with its version, package address
// and signature set, and the version it offers is the one the record names.

#include "fuzz_check.h"
#include "updater/update_feed.h"

namespace updater = vorda::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto current = *updater::parse_version("1.3.0");
  constexpr long kStatuses[] = {200, 204, 203, 404};
  constexpr const char* kBundles[] = {"tarball", "deb", "none", ""};
  updater::Platform platform;
  platform.current_version = "1.3.0";
  platform.bundle_type = kBundles[data[0] / 4 % 4];
  const long status = kStatuses[data[0] % 4];
  const auto body = vorda::fuzz::text_of(data + 1, size - 1);

  const auto answer = updater::read_feed_answer(status, body, platform, current);
  if (!answer || !*answer) {
    if (status == 204) FUZZ_CHECK(answer.ok());
    return 0;
  }
  FUZZ_CHECK(status >= 200 && status <= 299 && status != 204);
  const updater::Release& release = **answer;
  FUZZ_CHECK(updater::compare_versions(release.semver, current) > 0);
  const auto again = updater::parse_version(release.version);
  FUZZ_CHECK(again && updater::compare_versions(*again, release.semver) == 0);
  FUZZ_CHECK(release.raw.is_object() && release.raw["version"] == release.version);
  FUZZ_CHECK(!release.url.empty() && !release.signature.empty());
  return 0;
}
