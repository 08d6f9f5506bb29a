/*
 * Checks two decisions about web content, each with a table of cases: what a request may do,
 * judged by its Origin, its view and the page shown, and what becomes of a navigation, judged by
 * its address alone. Each row's text is printed on a mismatch, so a failure names its case.
 */
#include "shell/gtk/own_content.h"

#include <gtest/gtest.h>

namespace vorda::shell::gtk {
namespace {

constexpr const char* kIndex = "vorda://localhost/index.html";

TEST(OwnContent, WhoMayCallCommandsAndReadData) {
  struct Case {
    const char* what;
    // No Origin and an empty one are different cases: on an own page, nullopt may still read data,
    // while "" may do neither.
    std::optional<std::string> origin;
    bool configured_view;
    const char* page;
    bool commands, data;
  };
  // The two rights are independent. An own image without an Origin reads data but calls no
  // commands, and an own Origin with no page yet does the reverse. Near misses such as a port, a
  // trailing slash or a longer host name show that the match is exact and not by prefix.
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
  };
  for (const auto& c : cases) {
    RequestSource source{c.origin, c.configured_view, c.page};
    EXPECT_EQ(may_call_commands(source), c.commands) << c.what;
    EXPECT_EQ(may_read_data(source), c.data) << c.what;
  }
}

TEST(OwnContent, NavigationsKeepToOwnPagesAndSendWebAddressesToTheBrowser) {
  using V = NavigationVerdict;
  const std::pair<const char*, V> cases[] = {
      {"vorda://localhost/index.html", V::Load},
      {"vorda://localhost/", V::Load},
      {"http://127.0.0.1:8080/page.html", V::OpenInBrowser},
      {"HTTPS://example.org/", V::OpenInBrowser},
      {"http://", V::Refuse},
      {"vorda://localhostx/index.html", V::Refuse},
      {"vorda://other/index.html", V::Refuse},
      {"data:text/html,<p>x</p>", V::Refuse},
      {"file:///etc/passwd", V::Refuse},
      {"localfile://localhost/vorda_data.db", V::Refuse},
      {"ipc://localhost/get_app_version", V::Refuse},
      {"javascript:alert(1)", V::Refuse},
      {"mailto:a@example.org", V::Refuse},
      {"about:srcdoc", V::Load},
      {"about:blank", V::Refuse},
      {"", V::Refuse},
  };
  for (const auto& [uri, verdict] : cases) EXPECT_EQ(navigation_verdict(uri), verdict) << uri;
}

}  // namespace
}  // namespace vorda::shell::gtk
