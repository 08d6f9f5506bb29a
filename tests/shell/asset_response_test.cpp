/*
 * Checks the steps from a request path to a response: the names to try in order, the MIME type,
 * the page policy with its script hashes, and then serve_asset over all of them. The serving tests
 * use a small table in memory, which supplies an AssetSource of two callbacks, one for file
 * contents and one for a page's hashes.
 */
#include "shell/asset_response.h"

#include <gtest/gtest.h>

#include <map>

namespace vorda::shell {
namespace {

// A trailing slash is dropped and percent escapes are decoded before suffixes are added, so
// "/a%20b.js" is looked up as "/a b.js". An empty path and "/" both become "/index.html", which is
// why their lists name it first and last.
TEST(AssetCandidates, FallBackInOrderToTheIndexPage) {
  struct Case {
    std::string path;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"/", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"/auth/signup",
       {"/auth/signup", "/auth/signup.html", "/auth/signup/index.html", "/index.html"}},
      {"/auth/signup/",
       {"/auth/signup", "/auth/signup.html", "/auth/signup/index.html", "/index.html"}},
      {"/a%20b.js", {"/a b.js", "/a b.js.html", "/a b.js/index.html", "/index.html"}},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_candidates(c.path), c.want) << c.path;
}

TEST(MimeTypes, FollowTheExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/app-1.JS"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/x.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/icons/tray.ico"), "image/x-icon");
  // The dot belongs to the folder, so the file name has no extension and gets the fallback type.
  EXPECT_EQ(mime_type_for("/dir.d/noext"), "application/octet-stream");
}

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; img-src 'self' data:;";

TEST(PagePolicy, HashesJoinTheScriptSources) {
  EXPECT_EQ(policy_with_hashes(kPolicy, {}), kPolicy);
  EXPECT_EQ(policy_with_hashes(kPolicy, {"'sha256-a'", "'sha256-b'"}),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-a' 'sha256-b'; img-src "
            "'self' data:;");
  // Without a script-src directive one is appended that holds the hashes alone; the sources of
  // default-src are not copied into it.
  EXPECT_EQ(policy_with_hashes("default-src 'self';", {"'sha256-a'"}),
            "default-src 'self'; script-src 'sha256-a';");
}

class Table {
 public:
  std::map<std::string, std::string, std::less<>> files{{"/index.html", "<main>"},
                                                        {"/about.html", "<about>"},
                                                        {"/docs/index.html", "<docs>"},
                                                        {"/app.js", "js"}};
  AssetSource source() {
    // The callback keeps a pointer to this table, so the table must outlive the source.
    return {[this](std::string_view p) -> std::optional<std::string> {
              auto it = files.find(p);
              if (it == files.end()) return std::nullopt;
              return it->second;
            },
            [](std::string_view p) -> std::vector<std::string> {
              if (p == "/about.html") return {"'sha256-about'"};
              return {};
            }};
  }
};

// The pointer leads into the response and is valid only while that response lives; null means the
// header is absent.
const std::string* header(const SchemeResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return &v;
  return nullptr;
}

// The path "/docs/" misses as "/docs" and "/docs.html" and is found as "/docs/index.html", while
// "/no/such" misses three names and ends at the index page.
TEST(ServeAsset, AnswersFromTheFirstCandidateInTheTable) {
  Table t;
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  };
  const Case cases[] = {
      {"/about", "<about>", "text/html"},  {"/docs/", "<docs>", "text/html"},
      {"/no/such", "<main>", "text/html"}, {"/app.js", "js", "text/javascript"},
      {"", "<main>", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(t.source(), kPolicy, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    ASSERT_NE(header(r, "Content-Type"), nullptr);
    EXPECT_EQ(*header(r, "Content-Type"), c.type) << c.path;
  }
}

// The table lists a hash for "/about.html" only, so the index page must carry the policy
// unchanged.
TEST(ServeAsset, PagesCarryThePolicyWithTheirOwnHashesAndOtherAssetsNone) {
  Table t;
  auto about = serve_asset(t.source(), kPolicy, "/about.html");
  ASSERT_NE(header(about, "Content-Security-Policy"), nullptr);
  EXPECT_EQ(*header(about, "Content-Security-Policy"),
            policy_with_hashes(kPolicy, {"'sha256-about'"}));
  auto index = serve_asset(t.source(), kPolicy, "/");
  EXPECT_EQ(*header(index, "Content-Security-Policy"), kPolicy);
  EXPECT_EQ(header(serve_asset(t.source(), kPolicy, "/app.js"), "Content-Security-Policy"),
            nullptr);
}

// With the last fallback gone, all four candidates for "/missing" miss.
TEST(ServeAsset, ATableWithoutAnIndexAnswers404) {
  Table t;
  t.files.erase("/index.html");
  EXPECT_EQ(serve_asset(t.source(), kPolicy, "/missing").status, 404);
}

}  // namespace
}  // namespace vorda::shell
