/*
 * Checks which URLs a page may fetch and which request arguments are refused. The scope tests
 * parse a URL first and then match its parts against the configured patterns, so text that merely
 * contains an allowed host does not pass. The request test hands read_fetch_request() a hand-made
 * Call and compares the exact error text; no request is sent.
 */
#include "shell/plugins/url_scope.h"

#include <gtest/gtest.h>

#include "config/capabilities.h"
#include "plugin_harness.h"
#include "shell/plugins/http_plugin.h"

namespace vorda::shell::plugins {
namespace {

using json::Json;

// Text that does not parse counts as refused, so a false here does not tell which of the two steps
// failed.
bool allowed(const UrlScope& scope, const std::string& text) {
  auto parsed = url::parse(text);
  return parsed && scope.allows(*parsed);
}

TEST(UrlScope, MatchesTheParsedHostOfEachPattern) {
  UrlScope scope(config::http_url_scope());
  // The rows build hosts around this text, so the first configured pattern has to be a plain host
  // name without a wildcard.
  const std::string d = config::remote_host_patterns().front();  // the maker's domain
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://" + d + "/", true},
      {"https://" + d + "/any/path?q=1#f", true},
      {"https://api." + d + "/v1", true},
      {"https://a.b." + d + "/", true},
      {"https://" + d + ":443/", true},
      {"https://API." + d + "/", true},  // host names are not case-sensitive
      {"https://api.mapbox.com/styles", true},
      {"https://a.tiles.mapbox.com/t.pbf", true},
      {"https://d1.cloudfront.net/x", true},
      {"https://space.nyc3.digitaloceanspaces.com/tiles", true},
      {"https://user:pw@" + d + "/", true},
      {"http://" + d + "/", false},        // https only
      {"https://" + d + ":8443/", false},  // the default port only
      {"https://evil-" + d + "/", false},
      {"https://" + d + ".evil.org/", false},
      {"https://cloudfront.net/", false},  // "*.D" is strictly below D
      {"https://tiles.mapbox.com/", false},
      {"https://" + d + "@evil.org/", false},  // userinfo is not the host
      {"https://evil.org/" + d, false},
      {"https://evil.org#@" + d, false},
      {"https://evil.org?@" + d, false},
      {"ftp://" + d + "/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(scope, c.url), c.allowed) << c.url;
}

TEST(UrlScope, DenyWins) {
  shell::UrlScope custom = config::http_url_scope();
  // custom is a copy, so the added entry does not reach the configured scope used by other tests.
  // The table above allows this same cloudfront URL, so the refusal comes from the deny entry
  // alone.
  custom.deny.push_back({"https", "*.cloudfront.net", "/**"});
  UrlScope scope(custom);
  EXPECT_FALSE(allowed(scope, "https://d1.cloudfront.net/x"));
  EXPECT_TRUE(allowed(scope, "https://api.mapbox.com/x"));
}

TEST(FetchRequest, RefusesWhatCouldChangeTheRequest) {
  UrlScope scope(config::http_url_scope());
  const std::string url = "https://api.mapbox.com/x";
  // Fills in an allowed URL where a row has none, so that the row fails for its own argument and
  // not for the URL. The arguments are taken by value, which leaves the row unchanged for the
  // failure message.
  auto refusal = [&](Json args) {
    if (!args.contains("url")) args["url"] = url;
    Call call;
    call.command = "plugin:http|fetch";
    call.payload.json.object = std::move(args);
    auto r = read_fetch_request(call, scope);
    return r ? std::string("ok") : r.error();
  };
  // A line break inside a method or header would end its line in an HTTP/1.1 request, and the rest
  // would read as further headers or a second request; hence these values are refused, not
  // trimmed. Forbidden header names match in any case, as "CONNECTION" shows. The method is not
  // held to a short list, since PROPFIND passes, and "head" is treated as HEAD, which takes no
  // body. The value 21 is the first one above the permitted range of redirections.
  struct Case {
    Json args;
    std::string answer;
  } cases[] = {
      {Json::object(), "ok"},
      {{{"method", "post"}, {"body", "x"}}, "ok"},
      {{{"method", "PROPFIND"}}, "ok"},
      {{{"headers", Json::array({Json::array({"Authorization", "Bearer t"})})}}, "ok"},
      {{{"url", "https://evil.org/"}},
       "url not allowed on the configured scope: https://evil.org/"},
      {{{"url", "http://api.mapbox.com/"}},
       "url not allowed on the configured scope: http://api.mapbox.com/"},
      {{{"method", "GET /x HTTP/1.1\r\nHost: evil.org\r\n\r\nGET"}},
       "invalid HTTP method: GET /x HTTP/1.1\r\nHost: evil.org\r\n\r\nGET"},
      {{{"method", ""}}, "invalid HTTP method: "},
      {{{"headers", Json::array({Json::array({"X-A", "1\r\nHost: evil.org"})})}},
       "invalid value of the header X-A"},
      {{{"headers", Json::array({Json::array({"X-A", std::string("1\0", 2)})})}},
       "invalid value of the header X-A"},
      {{{"headers", Json::array({Json::array({"X-A\n", "1"})})}}, "invalid header name"},
      {{{"headers", Json::array({Json::array({"Host", "evil.org"})})}}, "forbidden header: Host"},
      {{{"headers", Json::array({Json::array({"content-length", "0"})})}},
       "forbidden header: content-length"},
      {{{"headers", Json::array({Json::array({"Transfer-Encoding", "chunked"})})}},
       "forbidden header: Transfer-Encoding"},
      {{{"headers", Json::array({Json::array({"CONNECTION", "close"})})}},
       "forbidden header: CONNECTION"},
      {{{"headers", Json::array({Json::array({"X-A"})})}},
       "invalid args `headers` for command `plugin:http|fetch`: expected an array of [name, value] "
       "pairs"},
      {{{"body", "x"}}, "a GET request takes no body"},
      {{{"method", "head"}, {"body", Json::array({1})}}, "a HEAD request takes no body"},
      {{{"maxRedirections", 21}},
       "invalid args `maxRedirections` for command `plugin:http|fetch`: expected a whole number "
       "from 0 to 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.args), c.answer) << c.args.dump();
}

}  // namespace
}  // namespace vorda::shell::plugins
