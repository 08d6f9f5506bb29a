// The generator's side: which scripts a page runs, stream sharing and the hash lists.

#include <gtest/gtest.h>

#include <stdexcept>

#include "asset_gen/asset_bundle.h"
#include "asset_gen/script_refs.h"

namespace vorda::asset_gen {
namespace {

// Of the nine elements, four count: the plain inline script, the upper-case tag with its
// single-quoted address, the module preload and the import map. The stylesheet, the JSON data
// block, the script of another origin, the data: address and the commented-out script must be left
// out.
TEST(ScriptRefs, FindsScriptsAndModulePreloadsOnly) {
  const std::string html = R"(<html><head>
    <script>inline()</script>
    <SCRIPT type="module" Src='/a.js?x=1#f'></SCRIPT>
    <link rel="modulepreload" crossorigin href="b.js">
    <link rel="stylesheet" href="c.css">
    <script type="application/json">{"a":1}</script>
    <script src="https://cdn.example/d.js"></script>
    <script src="data:text/javascript,1"></script>
    <!-- <script src="/hidden.js"></script> -->
    <script type="importmap">{"imports":{}}</script>
  </head></html>)";
  auto refs = script_refs(html, "/dir/page.html");
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_TRUE(refs[0].inline_body);
  EXPECT_EQ(refs[0].text, "inline()");
  EXPECT_FALSE(refs[1].inline_body);
  // The query and the fragment are cut off, so the reference can match a file path.
  EXPECT_EQ(refs[1].text, "/a.js");
  // A relative reference starts from the page's folder, here /dir.
  EXPECT_EQ(refs[2].text, "/dir/b.js");
  EXPECT_TRUE(refs[3].inline_body);
  EXPECT_EQ(refs[3].text, R"({"imports":{}})");
}

// An empty result stands for a reference to another origin, with or without a scheme. Surplus ".."
// steps stop at the root: three of them from /a/b.html still give /x.js.
TEST(ScriptRefs, ResolvesAgainstThePageFolder) {
  struct Case {
    const char* ref;
    const char* page;
    const char* expected;
  } cases[] = {
      {"/x.js", "/a/b.html", "/x.js"},         {"x.js", "/a/b.html", "/a/x.js"},
      {"./x.js", "/a/b.html", "/a/x.js"},      {"../x.js", "/a/b/c.html", "/a/x.js"},
      {"../../../x.js", "/a/b.html", "/x.js"}, {"//host/x.js", "/a.html", ""},
      {"https://h/x.js", "/a.html", ""},       {"x.js?v=1", "/a.html", "/x.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_ref(c.ref, c.page), c.expected) << c.ref;
}

TEST(CspHash, IsBase64OfSha256InQuotes) {
  // SHA-256 of the empty text.
  EXPECT_EQ(csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The 32 digest bytes make 44 base64 characters; "sha256-" adds 7 and the two quotes 2, which
  // gives 53.
  EXPECT_EQ(csp_hash("x").size(), 53u);
}

// Five files with four different contents: /s.js and /copy.js hold the same bytes, so four streams
// are enough.
TEST(MakeBundle, SharesStreamsOfEqualFilesAndListsPageHashes) {
  auto bundle = make_bundle({
      {"/b.html",
       "<script src=\"/s.js\"></script><script src=\"s.js\"></script><script>1</script>"},
      {"/s.js", "shared"},
      {"/copy.js", "shared"},
      {"/other.js", "other"},
      {"/a.html", "<p>no scripts</p>"},
  });
  ASSERT_EQ(bundle.paths,
            (std::vector<std::string>{"/a.html", "/b.html", "/copy.js", "/other.js", "/s.js"}));
  EXPECT_EQ(bundle.streams.size(), 4u);
  // The indexes follow the sorted paths checked above: 2 is /copy.js, 3 is /other.js and 4 is
  // /s.js.
  EXPECT_EQ(bundle.stream_of_path[2], bundle.stream_of_path[4]);
  EXPECT_NE(bundle.stream_of_path[3], bundle.stream_of_path[4]);

  ASSERT_EQ(bundle.pages.size(), 2u);
  EXPECT_EQ(bundle.pages[0].page, "/a.html");
  EXPECT_TRUE(bundle.pages[0].hashes.empty());
  // The page names /s.js twice, once absolutely and once relatively, yet its hash is listed once.
  // The order is that of the document.
  EXPECT_EQ(bundle.pages[1].hashes, (std::vector<std::string>{csp_hash("shared"), csp_hash("1")}));

  // Every script file and every inline script, once each, ascending.
  std::vector<std::string> all{csp_hash("shared"), csp_hash("other"), csp_hash("1")};
  // Sorted here because the order of the hashes does not follow from the order of the texts.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(bundle.all_hashes, all);
}

// Without the script's bytes there is no hash to list, so the bundle is refused as a whole.
TEST(MakeBundle, RefusesAPageNamingAMissingScript) {
  EXPECT_THROW(make_bundle({{"/p.html", "<script src=\"/gone.js\"></script>"}}),
               std::runtime_error);
}

}  // namespace
}  // namespace vorda::asset_gen
