// The updater plugin's operations as a page calls them: check answers the release with a
// resource id of the page, download_and_install sends its progress and switches the install.

#include "updater/updater_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "package_fixture.h"
#include "shell/plugin_host.h"
#include "signing_key.h"
#include "support/identity.h"
#include "testkit/scoped_env.h"
#include "testkit/test_app.h"
#include "testkit/text_responder.h"
#include "tls_server.h"

namespace vorda::updater {
namespace {
namespace fs = std::filesystem;
using updater_test::TlsServer;

// An arbitrary page number; what matters is that the foreign call in the first test uses a
// different one, 8.
constexpr std::uint64_t kPage = 7;

// The plugin as the shell holds it: settings through the host's configure step, calls through
// the host as a page sends them.
class UpdaterPlugin {
 public:
  UpdaterPlugin(shell::App& app, const json::Json& plugin_settings) {
    EXPECT_TRUE(host_.add(make_updater_plugin(app, resources_)));
    host_.configure(plugin_settings);
  }

  // Returns whether the operation succeeded and the text of its answer, either JSON or an error
  // message. The page defaults to kPage, so successive calls share the releases that a check has
  // stored.
  std::pair<bool, std::string> call(std::string_view operation, const json::Json& args,
                                    std::uint64_t page = kPage) {
    auto responder = std::make_shared<testkit::TextResponder>();
    auto answer = responder->future();
    shell::Call c;
    c.command = fmt::format("plugin:updater|{}", operation);
    c.payload.json.object = args;
    c.page = page;
    c.window_label = "main";
    c.responder = responder;
    // Says only that the host took the call; success or failure comes through the responder.
    EXPECT_TRUE(host_.handle(c));
    // Blocks until the responder is answered, so an operation that finishes on another thread also
    // works here.
    return answer.get();
  }

 private:
  // Declared before the host, so it is destroyed after it: the plugin added to the host was made
  // with this table.
  shell::ResourceTable resources_;
  shell::PluginHost host_;
};

// The settings as the configuration has them; the key comes from VORDA_TEST_UPDATER_PUBKEY.
json::Json updater_settings() {
  // The placeholders are filled in for each check. In the test below the path becomes
  // /api/v1/desktop/updates/linux/x86_64/1.3.0/tarball.
  return {{"endpoints", json::Json::array({std::string(identity::kServiceBase) +
                                           "/api/v1/desktop/updates/{{target}}/{{arch}}/"
                                           "{{current_version}}/{{bundle_type}}"})},
          {"pubkey", "unused"},
          {"requireSignedVersion", true},
          {"windows", {{"installMode", "passive"}}}};
}

// Follows one release from the feed to the switched install. The server and the key setting come
// before the plugin, so the test-only settings are in place when it is configured and called.
TEST(UpdaterCommands, UpdateFromTheFeedInstallsAndSwitches) {
  TlsServer server;
  updater_test::SigningKey key;
  testkit::ScopedEnv pubkey("VORDA_TEST_UPDATER_PUBKEY", key.public_key_base64());
  testkit::TestApp app;
  UpdaterPlugin updater(app.app(), {{"updater", updater_settings()}});

  auto bytes = updater_test::package_bytes(updater_test::good_package("1.4.0"));
  server.route("/p.tar.gz", 200, bytes, "application/gzip");
  // The route is the fully expanded endpoint, so a wrong target, architecture, version or bundle
  // type would miss it. The signature is made over the same bytes that /p.tar.gz serves, and its
  // trusted comment names version 1.4.0 because the settings require a signed version.
  server.route("/api/v1/desktop/updates/linux/x86_64/1.3.0/tarball", 200,
               json::dump(json::Json{
                   {"version", "1.4.0"},
                   {"notes", "Faster routes"},
                   {"pub_date", "2026-12-01T10:00:00Z"},
                   {"platforms",
                    {{"linux-x86_64",
                      {{"url", TlsServer::url("/p.tar.gz")},
                       {"signature",
                        key.signature_base64(bytes, {"ED", "timestamp:1\tversion:1.4.0"})}}}}}}));

  auto [checked, text] = updater.call("check", json::Json::object());
  ASSERT_TRUE(checked) << text;
  auto found = *json::parse(text);
  EXPECT_EQ(found["version"], "1.4.0");
  EXPECT_EQ(found["currentVersion"], "1.3.0");
  EXPECT_EQ(found["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(found["body"], "Faster routes");
  EXPECT_EQ(found["rawJson"]["version"], "1.4.0");
  // The id from the check is the only handle on the release; both calls below pass the same one.
  json::Json rid = {{"rid", found["rid"]}};

  // Another page cannot use this page's release.
  auto [foreign, foreign_text] = updater.call("install", rid, kPage + 1);
  // The refusal must also leave the release in place, as the owning page installs it with the same
  // id next.
  EXPECT_FALSE(foreign);
  EXPECT_EQ(foreign_text, "the update resource id is invalid");

  auto [installed, install_text] = updater.call("download_and_install", rid);
  ASSERT_TRUE(installed) << install_text;
  // An operation with no result answers JSON null, not an empty text.
  EXPECT_EQ(install_text, "null");
  auto root = app.home() / ".local" / "share" / "vorda-doro";
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.4.0");
  // The launcher points through `current` and not at a version folder, so a later switch needs no
  // change to it.
  EXPECT_EQ(fs::read_symlink(app.home() / ".local" / "bin" / "vorda-doro"),
            root / "current" / "vorda-doro");

  // Events can arrive after the answer, so the test waits until the last one is the Finished
  // event. Summing earlier could miss chunks.
  ASSERT_TRUE(app.wait_for_events([](const auto& events) {
    return !events.empty() && events.back().name == "updater://download-progress" &&
           events.back().payload.find("Finished") != std::string::npos;
  }));
  auto progress = app.events_named("updater://download-progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front()["event"], "Started");
  EXPECT_EQ(progress.front()["data"]["contentLength"], bytes.size());
  std::uint64_t total = 0;
  for (const auto& e : progress)
    if (e["event"] == "Progress") total += e["data"]["chunkLength"].get<std::uint64_t>();
  // Chunk lengths are increments, not running totals, so together they give the package size that
  // Started announced.
  EXPECT_EQ(total, bytes.size());
}

// Pages give the number in any form: whatever names no release of the page gets the one answer.
TEST(UpdaterCommands, AnyRidThatNamesNoReleaseGetsOneAnswer) {
  updater_test::SigningKey key;
  testkit::ScopedEnv pubkey("VORDA_TEST_UPDATER_PUBKEY", key.public_key_base64());
  testkit::TestApp app;
  UpdaterPlugin updater(app.app(), {{"updater", updater_settings()}});
  // Covers a missing id, null, text, a negative number, a fraction type, zero and an object. The
  // plain 1 is well formed, but no check has run, so the page holds no release. 2^32 is one past
  // the 32-bit range and would become 0 if it were cut to 32 bits.
  const json::Json given[] = {
      json::Json::object(),  {{"rid", nullptr}}, {{"rid", "1"}}, {{"rid", -1}},
      {{"rid", 1.0}},        {{"rid", 0}},       {{"rid", 1}},   {{"rid", std::uint64_t{1} << 32}},
      {{"rid", {{"id", 1}}}}};
  // No server is started: each call has to be refused on its id alone, before any download.
  for (const auto& args : given)
    for (const char* operation : {"download", "install", "download_and_install"}) {
      auto [ok, text] = updater.call(operation, args);
      EXPECT_FALSE(ok) << operation << " " << json::dump(args);
      EXPECT_EQ(text, "the update resource id is invalid") << operation << " " << json::dump(args);
    }
}

TEST(UpdaterCommands, WithoutSettingsEveryOperationIsRefused) {
  testkit::TestApp app;
  // The empty object has no "updater" section, and the plugin is still added and takes calls.
  UpdaterPlugin updater(app.app(), json::Json::object());
  for (const char* operation : {"check", "download", "install", "download_and_install"}) {
    // The id names no release either, so the message checked below shows that missing settings are
    // reported ahead of a bad id.
    auto [ok, text] = updater.call(operation, {{"rid", 1}});
    EXPECT_FALSE(ok) << operation;
    EXPECT_EQ(text, "the updater has no settings") << operation;
  }
}

}  // namespace
}  // namespace vorda::updater
