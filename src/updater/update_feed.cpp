/*
 * Turns an endpoint template into a request address and the server's answer into a release to
 * offer. read_feed_answer has three outcomes: an error, an empty optional when there is nothing
 * newer, or a filled Release. It settles the version before it looks at the package, so a feed
 * without this platform is an error only when its release is newer. The signature is only carried
 * along as text here, not checked.
 */
#include "updater/update_feed.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "support/ascii.h"

namespace vorda::updater {
namespace {

// The search resumes behind the inserted text, so a value that contains `from` cannot loop
// forever. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Percent-encoding's hex digits may be written in either case.
void replace_encoded(std::string& text, std::string_view name, std::string_view value) {
  // Opening and closing pairs vary separately, so `%7B%7Barch%7d%7d` is filled too.
  for (auto open : {"%7B%7B", "%7b%7b"})
    for (auto close : {"%7D%7D", "%7d%7d"})
      replace_all(text, fmt::format("{}{}{}", open, name, close), value);
}

// An absent or null field gives an empty text, and only another type is an error; callers that
// need the field must test for empty.
Result<std::string> text_field(const json::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return err(fmt::format("the `{}` field of the updater response is not a text", key));
  return it->get<std::string>();
}

// Unlike text_field, a value of the wrong type counts as absent, so a malformed optional field
// does not block an update.
std::optional<std::string> optional_text(const json::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The record that holds `url` and `signature`: the platform's entry, or the release itself.
Result<const json::Json*> package_record(const json::Json& release, const Platform& platform) {
  // The answer points into `release`, which must outlive it. Without `platforms`, the release
  // itself holds the package fields.
  auto platforms = release.find("platforms");
  if (platforms == release.end()) return &release;
  if (!platforms->is_object())
    return err("the `platforms` field of the updater response is not an object");
  std::string base = fmt::format("{}-{}", platform.target, platform.arch);
  // The more specific key wins: with target linux, arch x86_64 and bundle type deb,
  // `linux-x86_64-deb` is tried before `linux-x86_64`. An entry that is not an object is passed
  // over.
  for (const auto& key : {fmt::format("{}-{}", base, platform.bundle_type), base}) {
    auto entry = platforms->find(key);
    if (entry != platforms->end() && entry->is_object()) return &*entry;
  }
  return err(
      fmt::format("the platform `{}` was not found in the response `platforms` object", base));
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, const Platform& platform) {
  std::string url(endpoint);
  const std::array<std::pair<std::string_view, std::string_view>, 4> values{{
      {"target", platform.target},
      {"arch", platform.arch},
      {"current_version", platform.current_version},
      {"bundle_type", platform.bundle_type},
  }};
  for (const auto& [name, value] : values) {
    // In a format string doubled braces stand for one, so this yields `{{target}}` for the name
    // target.
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
    replace_encoded(url, name, value);
  }
  return url;
}

std::string on_service_base(std::string_view endpoint, std::string_view build_base,
                            std::string_view api_base) {
  if (!endpoint.starts_with(build_base)) return std::string(endpoint);
  auto rest = endpoint.substr(build_base.size());
  // The base must end at a path boundary: with a base ending in `/v1`, an endpoint going on as
  // `/v10/feed` leaves the rest `0/feed` and stays unchanged.
  if (!rest.empty() && rest.front() != '/') return std::string(endpoint);
  return fmt::format("{}{}", api_base, rest);
}

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && ascii::istarts_with(url, kScheme);
}

Result<std::optional<Release>> read_feed_answer(long status, std::string_view body,
                                                const Platform& platform, const Version& current) {
  // 204 means no update and has no body to parse, so it is answered before the general success
  // range.
  if (status == 204) return std::optional<Release>();
  if (status < 200 || status > 299)
    return err(fmt::format("the update server answered with status {}", status));
  auto parsed = json::parse(body);
  if (!parsed)
    return err(
        fmt::format("the update server's answer is not a release record: {}", parsed.error()));
  const json::Json& record = *parsed;
  if (!record.is_object()) return err("the update server's answer is not a release record");
  auto version_text = text_field(record, "version");
  if (!version_text) return std::move(version_text).take_error();
  auto version = parse_version(*version_text);
  // A missing `version` arrives here as an empty text, which parse_version refuses.
  if (!version)
    return err(fmt::format("the update server announced an invalid version `{}`", *version_text));
  // Downgrades are never installed, and an equal version is the one running.
  if (compare_versions(*version, current) != std::strong_ordering::greater)
    return std::optional<Release>();

  // `package` points into `parsed`, so the record must stay unchanged until the fields are read.
  auto package = package_record(record, platform);
  if (!package) return std::move(package).take_error();
  auto signature = text_field(**package, "signature");
  if (!signature) return std::move(signature).take_error();
  if (signature->empty()) return err("the `signature` field was not set on the updater response");
  auto url = text_field(**package, "url");
  if (!url) return std::move(url).take_error();
  if (url->empty()) return err("the `url` field was not set on the updater response");

  Release release;
  release.version = *version_text;
  release.semver = std::move(*version);
  release.notes = optional_text(record, "notes");
  release.pub_date = optional_text(record, "pub_date");
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  // Copies the whole record, so fields not picked out above remain available to the caller.
  release.raw = record;
  return std::optional<Release>(std::move(release));
}

}  // namespace vorda::updater
