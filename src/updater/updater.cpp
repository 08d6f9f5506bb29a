/*
 * Looks for a newer release, fetches its package and hands it to the tarball installer. A check
 * turns the configured endpoints into https addresses and takes the first answer it can read. A
 * download streams into a private staging folder, and the file gets its final name only once its
 * signature holds. An install takes the installation lock and then repeats the version comparison
 * and the signature check, since time may have passed since the download. The object keeps only
 * settings and environment; the release and the staged path travel from step to step through the
 * caller.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/files.h"
#include "support/logging.h"
#include "support/test_settings.h"
#include "updater/minisign.h"
#include "updater/tarball_install.h"

namespace vorda::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kFeedCap = 1 << 20;             // 1 MiB
constexpr std::uint64_t kPackageCap = 1024ull << 20;  // 1 GiB
// Bounds the feed request alone; the package download takes its limits from
// `environment_.transfer`.
constexpr std::chrono::seconds kFeedTimeout{30};
constexpr std::chrono::seconds kConnectTimeout{15};

constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
// Returned by verify() when a version is required and the signature's trusted comment names none.
constexpr const char* kUnversionedSignature =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

auto logger() { return log::get("updater"); }

// Only the answer's status and body are read; the cap is far above any real feed.
Result<http::Response> fetch_feed(const std::string& url) {
  http::Request request;
  request.url = url;
  request.https_only = true;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = kFeedTimeout;
  request.connect_timeout = kConnectTimeout;
  request.max_body_bytes = kFeedCap;
  request.too_large_text = [](const http::TooLarge&) {
    return std::string("the update server's answer is larger than 1 MiB");
  };
  return http::perform(request);
}

// The staging folder, made private to the user.
Status prepare_staging(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("failed to create {}: {}", folder.string(), ec.message()));
  // create_directories leaves the mode of an existing folder alone and gives a new one what the
  // umask allows, so the mode is set each time.
  if (::chmod(folder.c_str(), 0700) != 0)
    return err(fmt::format("failed to protect {}: {}", folder.string(), files::errno_text(errno)));
  return {};
}

// A version text that cannot be parsed becomes an error, so no comparison is made against a
// made-up version.
Result<Version> running_version(const Platform& platform) {
  auto running = parse_version(platform.current_version);
  if (!running) return err(fmt::format("invalid running version {}", platform.current_version));
  return std::move(*running);
}

// The staged package must still be the file this user wrote there: a regular file of ours that
// nobody else may write.
Status check_staged(const fs::path& staged) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link put in the package's place fails the
  // regular-file test below.
  if (::lstat(staged.c_str(), &info) != 0)
    return err(fmt::format("the downloaded update is gone: {}", files::errno_text(errno)));
  // The mask refuses every group and other permission, reading included: the 0600 that download()
  // asks for passes, 0640 does not.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
    return err("the downloaded update was changed after it was verified");
  return {};
}

}  // namespace

// A key that is missing or of the wrong type keeps its default, and endpoints that are not strings
// are skipped. For example, "requireSignedVersion": "false" is a string, so the requirement stays
// on. Only a value that is no object, or one that yields no endpoint, is an error.
Result<UpdaterSettings> UpdaterSettings::from_json(const json::Json& value) {
  if (!value.is_object()) return err("the updater has no settings");
  UpdaterSettings s;
  if (auto it = value.find("endpoints"); it != value.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) s.endpoints.push_back(e.get<std::string>());
  if (auto it = value.find("pubkey"); it != value.end() && it->is_string())
    s.pubkey = it->get<std::string>();
  if (auto it = value.find("requireSignedVersion"); it != value.end() && it->is_boolean())
    s.require_signed_version = it->get<bool>();
  if (auto it = value.find("windows"); it != value.end() && it->is_object())
    if (auto mode = it->find("installMode"); mode != it->end() && mode->is_string())
      s.install_mode = mode->get<std::string>();
  if (s.endpoints.empty()) return err("the updater has no endpoints");
  return s;
}

Updater::Updater(UpdaterSettings settings, UpdaterEnvironment environment)
    : settings_(std::move(settings)), environment_(std::move(environment)) {}

// Asks the addresses in their configured order and stops at the first answer that can be read,
// even one that offers nothing. A failed request or an unreadable answer only moves on to the next
// address.
Result<std::optional<Release>> Updater::check() const {
  const auto& env = environment_;
  std::vector<std::string> urls;
  for (const auto& endpoint : settings_.endpoints) {
    // The base is exchanged on the template before the placeholders are filled, so platform values
    // play no part in deciding whether an endpoint lies on `build_base`.
    auto url = fill_endpoint(on_service_base(endpoint, env.build_base, env.api_base), env.platform);
    // Every endpoint is checked before the first request goes out.
    if (!is_https(url)) return err(kInsecureEndpoint);
    urls.push_back(std::move(url));
  }
  auto current = running_version(env.platform);
  if (!current) return std::move(current).take_error();
  std::string last_error;
  for (const auto& url : urls) {
    logger()->info("Checking for updates at {}", log::printable(url));
    auto answer = fetch_feed(url);
    // A failed request is turned into the same result type as an unreadable answer, so the single
    // test below handles both.
    auto release = answer ? read_feed_answer(answer->status, answer->body, env.platform, *current)
                          : Result<std::optional<Release>>(std::move(answer).take_error());
    if (!release) {
      last_error = release.error();
      // The error can quote the server's answer.
      logger()->warn("Update check at {} failed: {}", log::printable(url),
                     log::printable(last_error));
      continue;
    }
    // This ends the whole check; the remaining addresses are not asked.
    if (*release && !is_https((*release)->url))
      return err("the update package address must use a secure protocol like `https`");
    // read_feed_answer compared with the running version alone. With 1.3.0 running from a tarball
    // and 1.4.0 already waiting in `current`, an offer of 1.4.0 gets past it and is dropped here,
    // as "no update" and not as an error.
    if (*release)
      if (auto newer = check_newer((*release)->semver); !newer) {
        logger()->info("Ignoring the release offered at {}: {}", log::printable(url),
                       log::printable(newer.error()));
        return std::optional<Release>();
      }
    return release;
  }
  // Reached when no address gave a readable answer. from_json refuses an empty endpoint list, so
  // with its settings this is the text of the last failure.
  return err(last_error);
}

// Needs nothing but the bundle type, so a caller can ask before spending a download;
// install_staged() asks again for callers that did not.
Status Updater::check_installable() const {
  const auto& kind = environment_.platform.bundle_type;
  if (kind != "tarball")
    return err(fmt::format(
        "this program was packaged as `{}`; updates install only into a tarball installation",
        kind));
  return {};
}

// An update installed into `current` waits there for the next start, and an older release that
// the feed offers again (an old answer replayed) must not undo it. Only a tarball installation
// has a `current` of its own; a program packaged otherwise compares with its running version
// alone.
Status Updater::check_newer(const Version& offered) const {
  const auto& platform = environment_.platform;
  auto running = running_version(platform);
  if (!running) return std::move(running).take_error();
  // An equal version is refused too, so the running release is never installed over itself.
  if (compare_versions(offered, *running) != std::strong_ordering::greater)
    return err(fmt::format("version {} is not newer than the running version {}", offered.text,
                           running->text));
  if (platform.bundle_type != "tarball") return {};
  auto name = installed_version(environment_.layout);
  // Without an installed name there is nothing more to compare, and the running version alone
  // decides.
  if (name.empty()) return {};
  auto installed = parse_version(name);
  if (!installed) {
    logger()->warn("`current` names {}, which is not a version; only the running version counts",
                   log::debug_quoted(name));
    return {};
  }
  // With 1.3.0 running and 1.5.0 named by `current`, an offer of 1.4.0 passes the first comparison
  // and is refused here; installing it would take the waiting 1.5.0 back.
  if (compare_versions(offered, *installed) != std::strong_ordering::greater)
    return err(fmt::format(
        "version {} is not newer than the installed version {}, which starts at the next restart",
        offered.text, name));
  return {};
}

// Checks the signature over the whole file first and only then reads the version, from the trusted
// comment that verify_file returned. download() runs this before the package gets its final name,
// and install_staged() runs it again just before unpacking.
Status Updater::verify(const Release& release, const fs::path& package) const {
  // A key from the test settings, when there is one, takes the place of the configured key.
  auto pubkey_text = test_settings::updater_pubkey().value_or(settings_.pubkey);
  auto key = parse_public_key(pubkey_text);
  if (!key) return std::move(key).take_error();
  auto signature = parse_signature(release.signature);
  if (!signature) return std::move(signature).take_error();
  auto comment = verify_file(*key, *signature, package);
  if (!comment) return std::move(comment).take_error();
  // With the requirement off, a valid signature is enough and the announced version is not
  // compared.
  if (!settings_.require_signed_version) return {};
  auto version = signed_version(*comment);
  if (!version) return std::move(version).take_error();
  // signed_version has three outcomes: an error, a comment without a version, and a version.
  if (!*version) return err(kUnversionedSignature);
  // The texts must match exactly; versions are not compared by rank. Without this, an older
  // package with a valid signature could be announced under a newer number and accepted.
  if (**version != release.version)
    return err(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The "
        "endpoint response may have been tampered with to force installing a different release.",
        **version, release.version));
  return {};
}

Result<fs::path> Updater::download(const Release& release, const DownloadProgress& progress) const {
  // The release comes from the caller, so the test made in check() is not relied on here.
  if (!is_https(release.url))
    return err("the update package address must use a secure protocol like `https`");
  const auto& staging = environment_.layout.staging;
  if (auto s = prepare_staging(staging); !s) return std::move(s).take_error();
  auto temp = files::TempFile::create(staging / "download", 0600);
  if (!temp) return err(fmt::format("failed to stage the update: {}", temp.error()));

  http::Request request;
  request.url = release.url;
  request.https_only = true;
  // The signature covers the package's own bytes, so the server is asked not to encode them for
  // the transfer.
  request.identity_encoding = true;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.apply(environment_.transfer);
  // Set after apply(), so this cap stands whatever the transfer limits set.
  request.max_body_bytes = kPackageCap;
  request.too_large_text = [](const http::TooLarge&) {
    return std::string("the update package is larger than 1 GiB");
  };
  // The handlers fill these while http::stream runs. Zero in `answered` means that no response
  // head arrived.
  long answered = 0;
  std::optional<std::uint64_t> announced;
  Status write_status;
  http::StreamHandlers handlers;
  handlers.on_head = [&](long status, std::optional<std::uint64_t> length) {
    answered = status;
    announced = length;
    return status >= 200 && status <= 299;  // the body of a refusal is not read
  };
  handlers.on_data = [&](std::span<const char> data) {
    // Returning false only stops the stream, so the reason is kept in `write_status` for the
    // message below.
    if (auto s = files::write_all(temp->fd(), data); !s) {
      write_status = std::move(s);
      return false;
    }
    if (progress) progress(data.size(), announced);
    return true;
  };
  auto status = http::stream(request, handlers);
  // A handler that stops the stream can make the stream itself report a failure. The disk error
  // and the refused status are therefore looked at first, so that the message names the real
  // cause.
  if (!write_status)
    return err(fmt::format("failed to stage the update: {}", write_status.error()));
  if (answered != 0 && (answered < 200 || answered > 299))
    return err(
        fmt::format("failed to download the update: the server answered with status {}", answered));
  if (!status) return err(fmt::format("failed to download the update: {}", status.error()));
  // Closed before it is verified, because a late write error may show only at close.
  if (auto s = temp->close(); !s)
    return err(fmt::format("failed to stage the update: {}", s.error()));
  if (auto s = verify(release, temp->path()); !s) return std::move(s).take_error();
  auto staged = staging / fmt::format("update-{}.tar.gz", release.version);
  if (auto s = temp->commit(staged); !s)
    return err(fmt::format("failed to stage the update: {}", s.error()));
  return staged;
}

Status Updater::install(const Release& release, const fs::path& staged) const {
  // The caller forgets the staged package either way, so it goes here, installed or not.
  auto installed = install_staged(release, staged);
  // A failed removal is dropped, so the caller gets the outcome of the installation itself.
  std::error_code ec;
  fs::remove(staged, ec);
  return installed;
}

Status Updater::install_staged(const Release& release, const fs::path& staged) const {
  if (auto s = check_installable(); !s) return s;
  // The version folder is named by this text, so it is the one compared.
  auto offered = parse_version(release.version);
  if (!offered) return err(fmt::format("invalid update version {}", release.version));
  // Held until this function returns, so the comparison, the checks and the installation count as
  // one step for other installs that take the same lock.
  auto lock = lock_installation(environment_.layout);
  if (!lock) return std::move(lock).take_error();
  // Again under the lock: an install since the check may have made this release an older one.
  if (auto s = check_newer(*offered); !s) {
    logger()->warn("Refused to install the update: {}", log::printable(s.error()));
    return s;
  }
  if (auto s = check_staged(staged); !s) return s;
  // The file has lain on disk since download() verified it, so its content is checked again and
  // not only its owner and mode.
  if (auto s = verify(release, staged); !s) return s;
  return install_tarball(environment_.layout, staged, release.version);
}

}  // namespace vorda::updater
