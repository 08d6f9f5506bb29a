// The built-in configuration as generate_context assembles it.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/context.h"
#include "config/csp.h"

namespace vorda::config {
namespace {

// Builds the whole configuration on the first call and hands the same object to each test here.
// The static is initialised once, and the const reference keeps one test from changing what
// another reads. It goes through the real generate_context with default EmbeddedAssets, so the
// values checked below are the ones it assembles.
const Context& context() {
  static const Context c = generate_context(EmbeddedAssets{});
  return c;
}

TEST(Context, Identity) {
  const auto& c = context();
  EXPECT_EQ(c.identifier, "ruz.irozidavo.zevivir");
  EXPECT_EQ(c.product_name, "Vorda Doro");
  EXPECT_EQ(c.version, "1.3.0");
  EXPECT_EQ(c.package.name, "Vorda Doro");
  // The version appears as text in two places and as three numbers in a third. "1.3.0" must agree
  // with SemVer{1, 3, 0}, so a version change has to reach all of them and this test.
  EXPECT_EQ(c.package.version, c.version);
  EXPECT_EQ(c.package.semver, (SemVer{1, 3, 0}));
  EXPECT_EQ(c.package.authors, "Vorda Doro");
  EXPECT_EQ(c.package.description,
            "Vorda Doro Desktop - Offline-capable disaster preparedness mapping");
  EXPECT_EQ(c.package.package_name, "vorda-maps-desktop");
  EXPECT_TRUE(c.global_script_interface);
}

TEST(Context, PolicyText) {
  // Adjacent literals join into one string, so each piece ends in the space that separates it from
  // the next. The comparison is exact: reordering two sources or dropping a space fails, even
  // where a browser would read the policy the same way.
  const char* expected =
      "default-src 'self'; "
      "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: https: blob: localfile: localfile://localhost; "
      "connect-src 'self' blob: ipc: ipc://localhost localfile: localfile://localhost "
      "https://vorda-doro.example https://*.vorda-doro.example https://api.mapbox.com "
      "https://*.tiles.mapbox.com https://*.cloudfront.net https://*.digitaloceanspaces.com wss:; "
      "font-src 'self' data:; "
      "worker-src 'self' blob:;";
  EXPECT_EQ(context().shell.content_security_policy, expected);
}

TEST(Context, Windows) {
  const auto& w = context().shell.windows;
  // An assertion rather than an expectation, because w[0] and w[1] are read next. The order of the
  // list matters too: the main window comes first.
  ASSERT_EQ(w.size(), 2u);
  const auto& main = w[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Vorda Doro");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 800);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.resizable);
  // The main window starts hidden while the splash window below starts visible, so just one of the
  // two shows at first.
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.decorations);
  EXPECT_TRUE(main.focus);

  const auto& splash = w[1];
  EXPECT_EQ(splash.label, "splashscreen");
  EXPECT_EQ(splash.url, "splashscreen.html");
  EXPECT_EQ(splash.title, "Vorda Doro");
  EXPECT_EQ(splash.width, 1280);
  EXPECT_EQ(splash.height, 720);
  // No minimum size is set here, unlike the 800 by 600 of the main window; the splash window
  // cannot be resized either.
  EXPECT_FALSE(splash.min_width);
  EXPECT_FALSE(splash.min_height);
  EXPECT_TRUE(splash.center);
  EXPECT_FALSE(splash.resizable);
  EXPECT_TRUE(splash.visible);
  EXPECT_FALSE(splash.decorations);
  EXPECT_TRUE(splash.focus);
}

TEST(Context, TrayAndIcons) {
  const auto& c = context().shell;
  ASSERT_TRUE(c.tray);
  EXPECT_EQ(c.tray->id, "main");
  EXPECT_EQ(c.tray->icon_path, "icons/tray.ico");
  EXPECT_TRUE(c.tray->menu_on_left_click);
  // Both lengths are settled before the alpha loop, which would otherwise pass on an empty image
  // without checking a byte.
  ASSERT_EQ(c.tray->icon.size(), shell::kIconBytes);
  ASSERT_EQ(c.window_icon.size(), shell::kIconBytes);
  EXPECT_NE(c.tray->icon, c.window_icon);
  // Pixels are four bytes with alpha last, so the loop visits bytes 3, 7, 11 and so on. It takes
  // pointers to avoid copying the images, and the assertion stops at the first translucent pixel
  // instead of reporting hundreds.
  for (const std::string* image : {&c.tray->icon, &c.window_icon})
    for (std::size_t i = 3; i < image->size(); i += 4)
      ASSERT_EQ(static_cast<unsigned char>((*image)[i]), 0xff) << "alpha at " << i;
}

// The files the configuration names are in the repository, beside it.
TEST(Context, PackagingNamesItsIconFiles) {
  const auto& c = context();
  EXPECT_EQ(c.packaging.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                         "icons/128x128@2x.png", "icons/icon.icns",
                                                         "icons/icon.ico"}));
  // The configured names already begin with "icons/", so they are resolved from the parent of the
  // icon folder. The macro is a string literal, which lets "/.." be joined to it at compile time.
  const std::filesystem::path config_dir = VORDA_ICON_DIR "/..";
  for (const auto& file : c.packaging.icons)
    EXPECT_TRUE(std::filesystem::is_regular_file(config_dir / file)) << file;
  EXPECT_TRUE(std::filesystem::is_regular_file(config_dir / c.shell.tray->icon_path));
}

// The shell serves the pages through the context's source: the same bytes and hashes as the
// embedded tables, path by path.
TEST(Context, ShellServesTheEmbeddedTables) {
  const EmbeddedAssets tables;
  const auto& source = context().shell.assets;
  for (auto path : tables.paths()) {
    SCOPED_TRACE(path);
    EXPECT_EQ(source.get(path), tables.get(path));
    auto hashes = tables.page_script_hashes(path);
    // The tables give the hashes as another kind of range, so they are copied into a vector of
    // strings before comparing. Order counts as well as content.
    EXPECT_EQ(source.page_hashes(path), std::vector<std::string>(hashes.begin(), hashes.end()));
  }
  // The loop above would also pass if both sides had no hashes at all; this page is known to need
  // at least one.
  EXPECT_FALSE(source.page_hashes("/splashscreen.html").empty());
  EXPECT_EQ(source.get("/missing.html"), std::nullopt);
}

// The development server is the page source of a development build only: a release build
// names none, and its shell loads the embedded pages.
TEST(Context, BuildSettings) {
  const auto& build = context().build;
#ifdef VORDA_DEV_SERVER_URL
  ASSERT_TRUE(build.dev_server);
  EXPECT_EQ(build.dev_server->text, VORDA_DEV_SERVER_URL);
  // The address is held twice, in the build settings and in the shell's own configuration, and
  // both must come from the same macro.
  EXPECT_EQ(context().shell.dev_server, VORDA_DEV_SERVER_URL);
#else
  EXPECT_FALSE(build.dev_server);
  EXPECT_FALSE(context().shell.dev_server);
#endif
  EXPECT_EQ(build.frontend_dist, VORDA_FRONTEND_DIST);
  EXPECT_TRUE(std::filesystem::is_regular_file(build.frontend_dist / "index.html"));
}

TEST(Context, UpdaterSettings) {
  const auto& settings = context().plugin_settings;
  ASSERT_EQ(settings.size(), 1u);
  const auto& u = settings.at("updater");
  // With exactly four settings, the lookups of endpoints, requireSignedVersion, windows and pubkey
  // below cover all of them; a fifth would fail here.
  EXPECT_EQ(u.size(), 4u);
  // The names in double braces are expected as literal text, so the configuration must leave them
  // unfilled.
  EXPECT_EQ(u.at("endpoints"),
            json::Json::array({"https://api.vorda-doro.example/api/v1/desktop/updates/{{target}}/"
                               "{{arch}}/{{current_version}}/{{bundle_type}}"}));
  EXPECT_EQ(u.at("requireSignedVersion"), true);
  EXPECT_EQ(u.at("windows"), (json::Json{{"installMode", "passive"}}));

  // The key is a minisign public-key file: a comment line naming the key id, then the key.
  std::string pubkey = u.at("pubkey");
  // 152 base64 characters are 38 groups of four, and each group gives three bytes: 114, the size
  // checked after decoding.
  EXPECT_EQ(pubkey.size(), 152u);
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string file;
  // A small base64 decoder: acc collects six bits per character and bits counts those not yet
  // written. Over one group the count goes 6, 12 to 4, 10 to 2, 8 to 0, which writes three bytes.
  // Old bits shifted out of the top of acc do no harm, since the type is unsigned and just the low
  // ones are used.
  unsigned bits = 0, acc = 0;
  for (char ch : pubkey) {
    if (ch == '=') break;
    auto v = kAlphabet.find(ch);
    ASSERT_NE(v, std::string::npos);
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      file += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Two lines of 57 bytes each: 56 characters and a line feed. That puts the line feeds at 56 and
  // 113 and the start of the key at 57.
  ASSERT_EQ(file.size(), 114u);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key: "));
  EXPECT_EQ(file[56], '\n');
  EXPECT_EQ(file[113], '\n');
  EXPECT_TRUE(file.substr(57).starts_with("RW"));  // base64 of the Ed25519 tag "Ed"
}

}  // namespace
}  // namespace vorda::config
