/*
 * Checks how the app's own pages are told from foreign ones, and what follows for commands, data
 * and navigation. Two shared objects answer the same questions, one that owns only the app's
 * scheme and one that also owns a development server. Calling commands needs an own Origin and a
 * configured view. Reading data also needs an own page, but there a missing Origin is accepted,
 * since images and media send none.
 */
#include "shell/own_content.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorda::shell {
namespace {

constexpr const char* kIndex = "vorda://localhost/index.html";
constexpr const char* kDevServer = "http://localhost:3000/";
constexpr const char* kDevIndex = "http://localhost:3000/index.html";

// A release build, and a development build whose pages come from the development server.
const OwnContent kRelease;
const OwnContent kDevelopment(kDevServer);

// The origin is compared as a whole, so a port, a trailing slash or a longer host makes it
// foreign. An absent Origin differs from an empty one: on an own page the first may read data, the
// second may do nothing.
TEST(OwnContent, WhoMayCallCommandsAndReadData) {
  struct Case {
    const char* what;
    std::optional<std::string> origin;
    // False stands for a view that belongs to no window; it takes away both rights even when the
    // origin and page are own.
    bool configured_view;
    const char* page;
    bool commands, data;
  };
  const Case cases[] = {
      {"own page", "vorda://localhost", true, kIndex, true, true},
      {"own image or media (no Origin)", std::nullopt, true, kIndex, false, true},
      {"sandboxed frame or data: page", "null", true, kIndex, false, false},
      {"foreign page", "http://127.0.0.1:8080", true, "http://127.0.0.1:8080/p.html", false, false},
      {"foreign Origin on an own page", "http://127.0.0.1:8080", true, kIndex, false, false},
      {"no Origin on a foreign page", std::nullopt, true, "http://127.0.0.1:8080/", false, false},
      {"no Origin on a data: page", std::nullopt, true, "data:text/html,x", false, false},
      {"own Origin, view of no window", "vorda://localhost", false, kIndex, false, false},
      {"own Origin, no page yet", "vorda://localhost", true, "", true, false},
      {"origin with a port", "vorda://localhost:1", true, kIndex, false, false},
      {"origin with a slash", "vorda://localhost/", true, kIndex, false, false},
      {"origin of another host", "vorda://localhost.example", true, kIndex, false, false},
      {"page of another host", std::nullopt, true, "vorda://localhostx/index.html", false, false},
      {"empty Origin", "", true, kIndex, false, false},
      {"development server's page", "http://localhost:3000", true, kDevIndex, false, false},
      {"development server's media", std::nullopt, true, kDevIndex, false, false},
  };
  for (const auto& c : cases) {
    RequestSource source{c.origin, c.configured_view, c.page};
    EXPECT_EQ(kRelease.may_call_commands(source), c.commands) << c.what;
    EXPECT_EQ(kRelease.may_read_data(source), c.data) << c.what;
  }
}

// Scheme, host and port must all match the server given, so port 3001, https and a.localhost each
// fail on one of them. The asset table's origin stays owned beside it.
TEST(OwnContent, ADevelopmentBuildAlsoOwnsTheDevelopmentServersOriginAndNoOther) {
  struct Case {
    const char* what;
    std::optional<std::string> origin;
    const char* page;
    bool commands, data;
  };
  const Case cases[] = {
      {"development server's page", "http://localhost:3000", kDevIndex, true, true},
      {"its media (no Origin)", std::nullopt, kDevIndex, false, true},
      {"the asset table's page", "vorda://localhost", kIndex, true, true},
      {"another port", "http://localhost:3001", "http://localhost:3001/index.html", false, false},
      {"another port's Origin on its page", "http://localhost:3001", kDevIndex, false, false},
      {"loopback by address", "http://127.0.0.1:3000", "http://127.0.0.1:3000/", false, false},
      {"https on its port", "https://localhost:3000", "https://localhost:3000/", false, false},
      {"a host below it", "http://a.localhost:3000", "http://a.localhost:3000/", false, false},
  };
  for (const auto& c : cases) {
    RequestSource source{c.origin, true, c.page};
    EXPECT_EQ(kDevelopment.may_call_commands(source), c.commands) << c.what;
    EXPECT_EQ(kDevelopment.may_read_data(source), c.data) << c.what;
  }
  EXPECT_EQ(kDevelopment.page_address("index.html"), kDevIndex);
  EXPECT_EQ(kRelease.page_address("index.html"), kIndex);
  EXPECT_EQ(kRelease.page_patterns(), std::vector<std::string>{"vorda://localhost/*"});
  // The server's pattern carries no port, so it is the request checks above that tell port 3000
  // from 3001.
  EXPECT_EQ(kDevelopment.page_patterns(),
            (std::vector<std::string>{"vorda://localhost/*", "http://localhost/*"}));
  // A path of its own and the scheme's own port, as WebKit writes the origin.
  const OwnContent below("http://localhost:80/ui");
  // Port 80 is the default for http and is left out of an origin, so the configured address has to
  // lose it too before the two can match.
  EXPECT_TRUE(below.may_call_commands({"http://localhost", true, "http://localhost/ui/x"}));
  EXPECT_EQ(below.page_address("index.html"), "http://localhost/ui/index.html");
  // The address is checked when the object is built: https, a missing scheme and user details each
  // make the constructor throw.
  for (const char* bad :
       {"https://localhost:3000/", "localhost:3000", "http://u:p@localhost:3000/"})
    EXPECT_THROW(OwnContent{bad}, std::invalid_argument) << bad;
}

TEST(OwnContent, NavigationsKeepToOwnPagesAndSendWebAddressesToTheBrowser) {
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    // The two differ in one row: the page on port 3000 goes to the browser in a release build and
    // loads in a development build.
    V release, development;
  };
  const Case cases[] = {
      {"vorda://localhost/index.html", V::Load, V::Load},
      {"vorda://localhost/", V::Load, V::Load},
      {"http://127.0.0.1:8080/page.html", V::OpenInBrowser, V::OpenInBrowser},
      {"HTTPS://example.org/", V::OpenInBrowser, V::OpenInBrowser},
      {"http://localhost:3000/index.html", V::OpenInBrowser, V::Load},
      {"http://localhost:3001/index.html", V::OpenInBrowser, V::OpenInBrowser},
      {"http://", V::Refuse, V::Refuse},
      {"vorda://localhostx/index.html", V::Refuse, V::Refuse},
      {"vorda://other/index.html", V::Refuse, V::Refuse},
      {"data:text/html,<p>x</p>", V::Refuse, V::Refuse},
      {"file:///etc/passwd", V::Refuse, V::Refuse},
      {"localfile://localhost/vorda_data.db", V::Refuse, V::Refuse},
      {"ipc://localhost/get_app_version", V::Refuse, V::Refuse},
      {"javascript:alert(1)", V::Refuse, V::Refuse},
      {"mailto:a@example.org", V::Refuse, V::Refuse},
      {"about:srcdoc", V::Load, V::Load},
      {"about:blank", V::Refuse, V::Refuse},
      {"", V::Refuse, V::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kRelease.navigation_verdict(c.uri), c.release) << c.uri;
    EXPECT_EQ(kDevelopment.navigation_verdict(c.uri), c.development) << c.uri;
  }
}

}  // namespace
}  // namespace vorda::shell
