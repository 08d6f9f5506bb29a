// The lookup over generated tables: the fixture site and the real interface.

#include <gtest/gtest.h>

#include <map>

#include "asset_gen/asset_bundle.h"
#include "asset_gen/script_refs.h"
#include "config/asset_tables.h"
#include "config/assets.h"

namespace vorda::config {
namespace generated {
// Without `extern`, a const at namespace scope would be local to this file and would not name the
// generated table.
extern const AssetTables kFixtureTables;
}
namespace {

using generated::kFixtureTables;

// Reads the fixture site from disk, keyed by path, as the reference that the generated tables are
// compared with.
std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> files;
  for (auto& f : asset_gen::read_site(VORDA_FIXTURE_SITE)) files[f.path] = f.bytes;
  return files;
}

TEST(FixtureTables, EveryFileDecompressesToItsBytes) {
  auto files = fixture_files();
  // Equal counts, together with the lookup of each table path among the files below, show that
  // neither side has a path the other lacks.
  ASSERT_EQ(kFixtureTables.paths.size(), files.size());
  for (auto path : kFixtureTables.paths) {
    auto bytes = asset_bytes(kFixtureTables, path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(*bytes, files.at(std::string(path))) << path;
  }
  // The length is given because the text holds a zero byte, at which a plain literal would end: 3
  // letters, 7 special bytes and 3 letters make 13.
  EXPECT_EQ(*asset_bytes(kFixtureTables, "/assets/image.bin"),
            std::string("bin\0\xff\x80\x01\"\\?end", 13));
}

TEST(FixtureTables, EqualFilesShareOneStream) {
  auto stream_of = [](std::string_view path) {
    for (std::size_t i = 0; i < kFixtureTables.paths.size(); ++i)
      if (kFixtureTables.paths[i] == path) return kFixtureTables.blob_of_path[i];
    // An unknown path is recorded as a failure, and the index 0 returned after it only lets the
    // test run on.
    ADD_FAILURE() << path;
    return std::size_t{0};
  };
  EXPECT_EQ(stream_of("/assets/shared.js"), stream_of("/assets/copy-of-shared.js"));
  EXPECT_NE(stream_of("/assets/shared.js"), stream_of("/assets/app.js"));
  // One stream fewer than paths: the shared script and its copy are the only pair with equal
  // bytes.
  EXPECT_EQ(kFixtureTables.blobs.size(), kFixtureTables.paths.size() - 1);
}

// The lookup adds no leading slash, extension or index page and does not fold case; a folder is
// not a file either.
TEST(FixtureTables, ExactLookupOnly) {
  for (auto path : {"", "/", "index.html", "/index", "/INDEX.HTML", "/assets", "/missing.js"})
    EXPECT_FALSE(asset_bytes(kFixtureTables, path)) << path;
}

TEST(FixtureTables, PageHashesInDocumentOrder) {
  auto files = fixture_files();
  auto index = asset_page_hashes(kFixtureTables, "/index.html");
  std::vector<std::string> expected{asset_gen::csp_hash("window.boot = 1;"),
                                    asset_gen::csp_hash(files.at("/assets/app.js")),
                                    asset_gen::csp_hash(files.at("/assets/shared.js"))};
  // Compared without sorting, so the order counts: the inline script, then app.js, then shared.js.
  EXPECT_EQ(std::vector<std::string>(index.begin(), index.end()), expected);

  // Two references to one file count once; other origins and data blocks not at all.
  auto page = asset_page_hashes(kFixtureTables, "/sub/page.html");
  EXPECT_EQ(std::vector<std::string>(page.begin(), page.end()),
            std::vector<std::string>{asset_gen::csp_hash(files.at("/assets/app.js"))});

  // A path that is no page, such as a script, gets an empty list just as an unknown one does, so a
  // caller cannot tell these cases apart by the result.
  EXPECT_TRUE(asset_page_hashes(kFixtureTables, "/about.html").empty());
  EXPECT_TRUE(asset_page_hashes(kFixtureTables, "/assets/app.js").empty());
  EXPECT_TRUE(asset_page_hashes(kFixtureTables, "/missing.html").empty());

  // The global list holds every page hash.
  for (auto h : index)
    EXPECT_NE(std::find(kFixtureTables.all_hashes.begin(), kFixtureTables.all_hashes.end(), h),
              kFixtureTables.all_hashes.end());
}

// Works out each page's hashes anew from the embedded bytes and compares them with the stored
// list. An inline script fails the test, and so does a reference to a script that is not embedded.
TEST(EmbeddedInterface, PagesRunOnlyTheirScriptFiles) {
  EmbeddedAssets assets;
  for (const char* page : {"/index.html", "/splashscreen.html"}) {
    auto html = assets.get(page);
    ASSERT_TRUE(html) << page;
    auto refs = asset_gen::script_refs(*html, page);
    // Without this, a page in which no script was found would pass with two empty lists.
    ASSERT_FALSE(refs.empty()) << page;
    std::vector<std::string> expected;
    for (const auto& ref : refs) {
      EXPECT_FALSE(ref.inline_body) << page << " has an inline script";
      auto script = assets.get(ref.text);
      ASSERT_TRUE(script) << ref.text;
      // One entry for each reference, in document order. Page lists hold a repeated script once,
      // so a page naming the same script twice would not match.
      expected.push_back(asset_gen::csp_hash(*script));
    }
    auto hashes = assets.page_script_hashes(page);
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected) << page;
  }
}

}  // namespace
}  // namespace vorda::config
