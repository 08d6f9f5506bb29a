// The update flow against a loopback HTTPS feed: what the check asks and accepts, what a download
// verifies, and an install that switches `current` only for a package signed for its version.

#include "updater/updater.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "package_fixture.h"
#include "signing_key.h"
#include "support/http_client.h"
#include "support/identity.h"
#include "testkit/files.h"
#include "testkit/log_capture.h"
#include "testkit/loopback_http_server.h"
#include "testkit/test_app.h"
#include "tls_server.h"

namespace vorda::updater {
namespace {
namespace fs = std::filesystem;
using updater_test::SignatureParts;
using updater_test::SigningKey;
using updater_test::TlsServer;

// What the template yields for the environment that `updater()` builds: target `linux`, arch
// `x86_64`, version 1.3.0, bundle type `tarball`. Architecture and target are not set by the
// fixture, so the expected path holds on an x86_64 Linux build.
const std::string kFeedPath = "/api/v1/desktop/updates/linux/x86_64/1.3.0/tarball";
const std::string kPackagePath = "/packages/vorda-doro-1.4.0.tar.gz";
const std::string kTemplate =
    "/api/v1/desktop/updates/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}";

// All tests share one TLS server, while the key pair and the temporary folder belong to the
// fixture object, which gtest builds anew for each test. Signatures and installed versions
// therefore never carry over from one test to the next.
class UpdaterFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TlsServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Some tests compare the request log with an exact list or count, so requests from an earlier
  // test must be gone before the body starts.
  void SetUp() override { server_->clear_requests(); }

  // Each call builds a new Updater, but the layout lies under the same `dir`, so updaters made in
  // one test see the same staged packages and the same `current`.
  Updater updater(std::string api_base = identity::kServiceBase,
                  std::string kind = "tarball") const {
    UpdaterSettings settings;
    // The endpoint is always written against `kServiceBase`, which is also `build_base`. Passing
    // another `api_base` is how a test points the check at a different service without touching
    // the endpoint.
    settings.endpoints = {std::string(identity::kServiceBase) + kTemplate};
    settings.pubkey = key.public_key_base64();
    UpdaterEnvironment env;
    env.build_base = identity::kServiceBase;
    env.api_base = std::move(api_base);
    env.platform.current_version = "1.3.0";
    env.platform.bundle_type = std::move(kind);
    env.layout.staging = dir.path() / "state" / "updates";
    env.layout.root = dir.path() / "data" / "vorda-doro";
    env.layout.launcher = dir.path() / "home" / ".local" / "bin" / "vorda-doro";
    env.layout.desktop_entry = dir.path() / "data" / "applications" / "test.desktop";
    env.layout.product_name = "Vorda Doro";
    return Updater(std::move(settings), std::move(env));
  }

  // Publishes a 1.4.0 package signed with `parts` and a feed record that announces `version`,
  // as the feed answers a program packaged as `kind`.
  void publish(const std::string& version, const SignatureParts& parts,
               const std::string& package_version = "1.4.0", const std::string& kind = "tarball") {
    // The same bytes are served and signed, so the signature fits the package whatever `version`
    // the record announces. A test can thus announce 1.5.0 for a package built as 1.4.0 and have
    // only the version disagree.
    auto bytes = updater_test::package_bytes(updater_test::good_package(package_version));
    // The package address is the same for every version, so publishing again replaces the previous
    // package. A test that needs two packages must download the first before it publishes the
    // second.
    server_->route(kPackagePath, 200, bytes, "application/gzip");
    json::Json record = {{"version", version},
                         {"notes", "Faster routes"},
                         {"pub_date", "2026-12-01T10:00:00Z"},
                         {"platforms",
                          {{"linux-x86_64-" + kind,
                            {{"url", TlsServer::url(kPackagePath)},
                             {"signature", key.signature_base64(bytes, parts)}}}}}};
    // With `tarball` this is `kFeedPath`; with `deb` both this path and the platform key above end
    // in `deb`, as an updater of that kind asks for them.
    server_->route("/api/v1/desktop/updates/linux/x86_64/1.3.0/" + kind, 200, json::dump(record));
  }

  // Only the version field follows the argument; the file field says 1.4.0 even for
  // `signed_for("2.0.17")`. The replay test installs such packages, so the file name must not
  // decide whether a release is accepted.
  static SignatureParts signed_for(const std::string& version) {
    return {"ED", "timestamp:1700000000\tfile:vorda-doro-1.4.0.tar.gz\tversion:" + version};
  }

  std::string current_target() const {
    std::error_code ec;
    // With an error code `read_symlink` returns an empty path instead of throwing, so "" means
    // that no version has been switched to.
    return fs::read_symlink(dir.path() / "data" / "vorda-doro" / "current", ec).string();
  }

  static TlsServer* server_;
  SigningKey key;
  testkit::TempDir dir;
};

TlsServer* UpdaterFlow::server_ = nullptr;

TEST_F(UpdaterFlow, FeedAnswers) {
  // Puts the download fields under one platform key, so the cases can vary that key and leave out
  // single fields.
  auto platforms = [](const char* key, json::Json entry) {
    return json::dump(json::Json{{"version", "1.4.0"}, {"platforms", {{key, entry}}}});
  };
  // This signature was not made with the fixture's key, yet the check is expected to offer the
  // release. The check only needs the field to be there; verifying it is left to the download.
  json::Json full = {{"url", TlsServer::url(kPackagePath)}, {"signature", "c2ln"}};
  // With `error` set the check must fail with a message containing it, and `update` is not looked
  // at. With a null `error` the check must succeed, and `update` says whether it yields a release.
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool update;
    const char* error;
  };
  // The running version is 1.3.0. The pre-release record has neither `url` nor `signature` and
  // must still count as "no update", so the version is compared before those fields are required.
  // 1.3.0-rc.1 sorts below 1.3.0, and "1.4" is refused for lacking its third number. The last body
  // is 1,048,577 bytes, one more than 1 MiB.
  const Case cases[] = {
      {"no content", 204, "", false, nullptr},
      {"older", 200,
       json::dump(json::Json{{"version", "1.2.9"}, {"url", "https://x/p"}, {"signature", "s"}}),
       false, nullptr},
      {"equal", 200,
       json::dump(json::Json{{"version", "1.3.0"}, {"url", "https://x/p"}, {"signature", "s"}}),
       false, nullptr},
      {"pre-release of the running one", 200, json::dump(json::Json{{"version", "1.3.0-rc.1"}}),
       false, nullptr},
      {"newer, kind key", 200, platforms("linux-x86_64-tarball", full), true, nullptr},
      {"newer, platform key", 200, platforms("linux-x86_64", full), true, nullptr},
      {"newer, top level", 200,
       json::dump(json::Json{
           {"version", "1.4.0"}, {"url", TlsServer::url(kPackagePath)}, {"signature", "c2ln"}}),
       true, nullptr},
      {"no platform key", 200, platforms("windows-x86_64", full), false,
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"no url", 200, platforms("linux-x86_64", {{"signature", "c2ln"}}), false,
       "the `url` field was not set on the updater response"},
      {"no signature", 200, platforms("linux-x86_64", {{"url", TlsServer::url(kPackagePath)}}),
       false, "the `signature` field was not set on the updater response"},
      {"plain package address", 200,
       platforms("linux-x86_64",
                 {{"url", "http://api.vorda-doro.example/p"}, {"signature", "c2ln"}}),
       false, "the update package address must use a secure protocol like `https`"},
      {"server error", 500, "{}", false, "status 500"},
      {"not JSON", 200, "<html>", false, "not a release record"},
      {"invalid version", 200, json::dump(json::Json{{"version", "1.4"}}), false,
       "invalid version"},
      {"past the feed's cap", 200, std::string((1u << 20) + 1, ' '), false,
       "the update server's answer is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route(kFeedPath, c.status, c.body);
    // The result has three outcomes: an error, success without a release, and success with one.
    // Hence the separate tests of `release` and of `release->has_value()`.
    auto release = updater().check();
    if (c.error) {
      ASSERT_FALSE(release);
      EXPECT_NE(release.error().find(c.error), std::string::npos) << release.error();
      continue;
    }
    ASSERT_TRUE(release) << release.error();
    ASSERT_EQ(release->has_value(), c.update);
    if (c.update) {
      EXPECT_EQ((*release)->version, "1.4.0");
      EXPECT_EQ((*release)->url, TlsServer::url(kPackagePath));
    }
  }
  // Every check asked for this build's address, placeholders filled.
  for (const auto& seen : server_->requests()) EXPECT_EQ(seen, kFeedPath);
  // One request for each case also means that a failed answer, such as the status 500, is not
  // asked for a second time.
  EXPECT_EQ(server_->requests().size(), std::size(cases));
}

// Mixes upper-case `%7B`, lower-case `%7b` and plain braces in one endpoint, because a URL may
// arrive with its braces already escaped in either case.
TEST_F(UpdaterFlow, PercentEncodedPlaceholdersAreFilledToo) {
  UpdaterSettings settings;
  settings.endpoints = {std::string(identity::kServiceBase) +
                        "/api/v1/desktop/updates/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/"
                        "{{current_version}}/%7B%7Bbundle_type%7D%7D"};
  settings.pubkey = key.public_key_base64();
  // Takes the environment of the usual updater, so the endpoint's spelling is the only difference
  // from the other tests.
  Updater encoded(settings, updater().environment());
  server_->route(kFeedPath, 204, "");
  ASSERT_TRUE(encoded.check());
  EXPECT_EQ(server_->requests(), std::vector<std::string>{kFeedPath});
}

TEST_F(UpdaterFlow, PlainHttpServiceIsRefusedUnsent) {
  testkit::LoopbackHttpServer plain;
  auto release = updater(plain.url()).check();
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  // Neither server may have seen a request: the address is refused before anything is sent, and
  // the check does not fall back to the secure service that the endpoint was written for.
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UpdaterFlow, SignedReleaseInstallsAndSwitches) {
  publish("1.4.0", signed_for("1.4.0"));
  auto u = updater();
  auto release = u.check();
  // The outer test is for an error and the inner one for "no update". The message asks for
  // `error()` only when the check failed, since a successful result holds none.
  ASSERT_TRUE(release && *release) << (release ? "no update" : release.error());
  std::uint64_t received = 0;
  // The callback gets the size of each chunk, not a running total, so the sum must equal the size
  // of the staged file.
  auto staged = u.download(**release, [&](std::uint64_t chunk, auto) { received += chunk; });
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(received, fs::file_size(*staged));
  struct stat info {};
  ASSERT_EQ(::stat(staged->c_str(), &info), 0);
  // The mask drops the file type bits from `st_mode`. The package must be readable and writable by
  // its owner alone, and its folder below must be open to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(staged->parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_TRUE(u.install(**release, *staged));
  // The link target is relative to the installation root, and the staged package is removed once
  // it has been installed.
  EXPECT_EQ(current_target(), "versions/1.4.0");
  EXPECT_FALSE(fs::exists(*staged));
}

// In each case the feed's answer is acceptable in itself and the check succeeds; the refusal has
// to come from the download, which must leave nothing behind.
TEST_F(UpdaterFlow, UntrustedReleasesAreNeverStaged) {
  SigningKey other;
  struct Case {
    const char* name;
    std::string announced;
    std::function<void()> publish;
    const char* error;
  };
  // The first signature is genuine but its comment has no version field. The second is genuine
  // too, but names 1.4.0 while the feed announces 1.5.0, which stops an older signed package from
  // being passed off as a newer one. The third names the right version but comes from `other`,
  // whose public key is not in the settings.
  const Case cases[] = {
      {"no version", "1.4.0",
       [&] {
         publish("1.4.0", {"ED", "timestamp:1\tfile:p"});
       },
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
       "`requireSignedVersion`."},
      {"wrong version", "1.5.0", [&] { publish("1.5.0", signed_for("1.4.0")); },
       "The update was signed for version 1.4.0 but the update endpoint announced version 1.5.0. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"other key", "1.4.0",
       [&] {
         auto bytes = updater_test::package_bytes(updater_test::good_package("1.4.0"));
         server_->route(kPackagePath, 200, bytes);
         server_->route(kFeedPath, 200,
                        json::dump(json::Json{
                            {"version", "1.4.0"},
                            {"url", TlsServer::url(kPackagePath)},
                            {"signature", other.signature_base64(bytes, signed_for("1.4.0"))}}));
       },
       "not with the configured key"},
      {"package missing", "1.4.0",
       [&] {
         publish("1.4.0", signed_for("1.4.0"));
         // Replaces only the package's answer after publishing, so the feed still announces the
         // release and the failure arises while fetching it.
         server_->route(kPackagePath, 404, "");
       },
       "status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    auto u = updater();
    auto release = u.check();
    ASSERT_TRUE(release && *release);
    auto staged = u.download(**release, {});
    ASSERT_FALSE(staged);
    EXPECT_NE(staged.error().find(c.error), std::string::npos) << staged.error();
    // `is_empty` throws when the folder does not exist, so this also expects the refused download
    // to have created the staging folder.
    EXPECT_TRUE(fs::is_empty(dir.path() / "state" / "updates"));
  }
  EXPECT_EQ(current_target(), "");
}

TEST_F(UpdaterFlow, InstallChecksTheStagedPackageAgain) {
  publish("1.4.0", signed_for("1.4.0"));
  auto u = updater();
  auto release = u.check();
  ASSERT_TRUE(release && *release);
  auto staged = u.download(**release, {});
  ASSERT_TRUE(staged) << staged.error();
  auto bytes = testkit::read_file(*staged);
  // Flips one bit in the middle of the package. The size stays the same, so only a check of the
  // contents at install time can notice the change.
  bytes[bytes.size() / 2] ^= 1;
  // The mode is set back to 0600 after the rewrite, so the staged file differs from the downloaded
  // one in its contents and not in its permissions.
  testkit::write_file(*staged, bytes);
  ::chmod(staged->c_str(), 0600);
  auto installed = u.install(**release, *staged);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("does not match"), std::string::npos) << installed.error();
  EXPECT_EQ(current_target(), "");
}

// An update installed into `current` waits for the next start; the feed offering an older or the
// same release again (a replayed answer) must not undo it, at the check nor at an install that
// was under way before.
TEST_F(UpdaterFlow, AReplayedReleaseNeverUndoesAnInstalledUpdate) {
  auto u = updater();
  struct Staged {
    Release release;
    fs::path package;
  };
  // Publishes, checks and downloads one version, giving nullopt when any step fails or the check
  // offers no update. The package is built, signed and announced under the same version.
  auto stage = [&](const std::string& version) -> std::optional<Staged> {
    publish(version, signed_for(version), version);
    auto release = u.check();
    if (!release || !*release) return std::nullopt;
    auto staged = u.download(**release, {});
    if (!staged) return std::nullopt;
    return Staged{**release, *staged};
  };
  // Both releases were found while 1.3.0 alone was there; 2.0.17 installs first.
  auto newer = stage("2.0.17");
  // Must come before the first install: once 2.0.17 is in `current`, the check no longer offers
  // 2.0.0 and there would be no older package to install.
  auto older = stage("2.0.0");
  ASSERT_TRUE(newer && older);
  // A second page staged 2.0.17 too, and will install it once more.
  const Staged same{newer->release, newer->package.parent_path() / "second-page.tar.gz"};
  // A copy is needed because an install removes the package it was given, and the second attempt
  // must have a file of its own.
  fs::copy_file(newer->package, same.package);
  ::chmod(same.package.c_str(), 0600);
  ASSERT_TRUE(u.install(newer->release, newer->package));
  ASSERT_EQ(current_target(), "versions/2.0.17");
  // The same sentence is expected in the check's log and as the install's error, so both places
  // are held to one wording.
  auto refusal = [](const std::string& offered) {
    return fmt::format(
        "version {} is not newer than the installed version 2.0.17, which starts at the next "
        "restart",
        offered);
  };

  struct CheckCase {
    const char* offered;
    const char* kind;
    bool update;
  };
  // Each version offered is newer than the running 1.3.0, so a refusal can only come from
  // comparing with the installed 2.0.17. 2.0.17-rc.1 sorts below 2.0.17 and is refused; 2.0.18 is
  // above it and is offered.
  const CheckCase checks[] = {
      {"2.0.0", "tarball", false},
      {"2.0.17", "tarball", false},
      {"2.0.17-rc.1", "tarball", false},
      {"2.0.18", "tarball", true},
      // A program packaged otherwise has no `current` of its own to compare with.
      {"2.0.0", "deb", true},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(fmt::format("{} offered to a {} program", c.offered, c.kind));
    publish(c.offered, signed_for(c.offered), c.offered, c.kind);
    // The capture has to exist before the check runs. The check succeeds without a release in
    // these cases, so the log line is the only sign of why nothing was offered.
    testkit::LogCapture log("updater", spdlog::level::info);
    // A new Updater that installed nothing itself must still know about 2.0.17, so the installed
    // version has to be read from disk and not remembered by `u`.
    auto release = updater(identity::kServiceBase, c.kind).check();
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->has_value(), c.update);
    if (c.update) continue;
    auto lines = log.written();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(refusal(c.offered)) != std::string::npos;
    })) << testing::PrintToString(lines);
  }

  // One package is older than the installed version and one is equal to it; both were found by
  // checks made before the install, so the install has to compare again.
  const Staged refused[] = {*older, same};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.release.version);
    auto installed = u.install(r.release, r.package);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), refusal(r.release.version));
    EXPECT_EQ(current_target(), "versions/2.0.17");
    // Refusing 2.0.17 a second time must not remove its version folder, since `current` still
    // points into it.
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "vorda-doro" / "versions" / "2.0.17"));
    EXPECT_FALSE(fs::exists(r.package)) << "a refused package is not kept";
  }

  // The refusals must not block the way forward: a release newer than the installed one still
  // passes the check and the install.
  auto next = stage("2.0.18");
  ASSERT_TRUE(next);
  ASSERT_TRUE(u.install(next->release, next->package));
  EXPECT_EQ(current_target(), "versions/2.0.18");
}

// Installs decide on the `current` that the one before left, so a second one, from this process
// or another instance, is refused while one runs.
TEST_F(UpdaterFlow, OneInstallAtATime) {
  publish("1.4.0", signed_for("1.4.0"), "1.4.0");
  auto u = updater();
  auto release = u.check();
  ASSERT_TRUE(release && *release);
  auto staged = u.download(**release, {});
  ASSERT_TRUE(staged) << staged.error();
  {
    // Stands in for another instance and holds the lock until the end of this block.
    auto other = lock_installation(u.environment().layout);
    ASSERT_TRUE(other) << other.error();
    // Taking the lock twice within one process must fail as well. A lock owned by the process as a
    // whole, such as one set with `fcntl(F_SETLK)`, would let the second attempt through.
    EXPECT_FALSE(lock_installation(u.environment().layout));
    auto installed = u.install(**release, *staged);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "another update is being installed");
    EXPECT_EQ(current_target(), "");
  }
  // `other` went out of scope with the block above, so the lock must be free again without an
  // explicit release.
  EXPECT_TRUE(lock_installation(u.environment().layout)) << "the lock goes with its holder";
}

// Asks `check_installable` directly, with nothing published. The error has to name the bundle kind
// in backquotes, such as `deb`.
TEST_F(UpdaterFlow, OnlyATarballInstallationInstalls) {
  for (const char* kind : {"none", "deb"}) {
    auto u = updater(identity::kServiceBase, kind);
    auto installable = u.check_installable();
    ASSERT_FALSE(installable);
    EXPECT_NE(installable.error().find(fmt::format("`{}`", kind)), std::string::npos);
  }
}

// The test-only settings themselves: the CA file makes the throwaway CA trusted and CONNECT_TO
// reaches the loopback server under the service's own name.
TEST_F(UpdaterFlow, TestSettingsReachTheLoopbackServer) {
  server_->route("/probe", 200, "ok", "text/plain");
  http::Request request;
  request.url = TlsServer::url("/probe");
  request.timeout = std::chrono::seconds(30);
  auto answer = http::perform(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ok");

  // Without the CA file the server's certificate is not trusted.
  testkit::ScopedEnv no_ca("VORDA_TEST_CA_FILE", "");
  // The same request succeeded a moment ago, so the setting has to take effect for each request,
  // and a connection trusted earlier must not be used again.
  EXPECT_FALSE(http::perform(request));
}

}  // namespace
}  // namespace vorda::updater
