// The server's head reader without sockets: where a head ends and what is taken from it.

#include <gtest/gtest.h>

#include "p2p/request_head.h"

namespace vorda::p2p::test {
namespace {

TEST(HeadLength, EndsAtTheFirstEmptyLineWhateverTheLineEnds) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nA: b\r\n\r\nbody", 24},
      {"GET /\nA: b\n\nbody", 12},
      {"GET /\r\nA: b\n\r\n", 14},
      {"GET /\nA: b\r\n\n", 13},
      {"\r\nGET /\r\n\r\n", 2},  // an empty request line is a head of its own
      {"GET / HTTP/1.1\r\nA: b\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\n\r", std::nullopt},
      {"GET / HTTP/1.1\r\r\n", std::nullopt},  // "\r\r\n" is a line holding "\r", not an end
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::size_t line_start = 0;
    EXPECT_EQ(head_length(c.bytes, line_start), c.length) << c.bytes;
  }
}

TEST(HeadLength, GoesOnWhereItStoppedAsBytesArrive) {
  const std::string whole = "GET /share HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string got;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    got += whole[i];
    const auto length = head_length(got, line_start);
    EXPECT_EQ(length.has_value(), i + 1 == whole.size()) << i;
    if (length) {
      EXPECT_EQ(*length, whole.size());
    }
  }
}

struct HeadCase {
  const char* what;
  std::string head;
  std::string method, path;
  std::optional<std::string> token;
  bool transfer = false;
};

TEST(ReadRequestHead, LineRules) {
  const HeadCase cases[] = {
      {"CRLF lines", "GET /share HTTP/1.1\r\nAuthorization: Bearer k\r\n\r\n", "GET", "/share",
       "k"},
      {"LF-only lines", "GET /share HTTP/1.1\nAuthorization: Bearer k\n\n", "GET", "/share", "k"},
      {"no version", "GET /share\r\n\r\n", "GET", "/share", std::nullopt},
      {"extra words", "GET /share HTTP/1.1 more\r\n\r\n", "GET", "/share", std::nullopt},
      {"runs of white space, Unicode ones too",
       "GET \t\xc2\xa0 /health\xe2\x80\x83HTTP/1.1\r\n\r\n", "GET", "/health", std::nullopt},
      {"one word", "HELLO\r\n\r\n", "", "", std::nullopt},
      {"an empty request line", "\r\nGET /share HTTP/1.1\r\n\r\n", "", "", std::nullopt},
      {"a query stays in the path", "GET /share?x=1 HTTP/1.1\r\n\r\n", "GET", "/share?x=1",
       std::nullopt},
      {"the path is not decoded", "GET /sh%61re HTTP/1.1\r\n\r\n", "GET", "/sh%61re", std::nullopt},
      {"bytes that are not UTF-8", "G\xffT /share\r\nAuthorization: Bearer k\xfe\r\n\r\n",
       "G\xef\xbf\xbdT", "/share", "k\xef\xbf\xbd"},
      {"a folded Authorization line gives no token",
       "GET /share HTTP/1.1\r\nAuthorization: Bearer\r\n k\r\n\r\n", "GET", "/share", std::nullopt},
      {"a value only on the continuation line",
       "GET /share HTTP/1.1\r\nAuthorization:\r\n\tBearer k\r\n\r\n", "GET", "/share",
       std::nullopt},
      {"the first Authorization line decides",
       "GET /share HTTP/1.1\r\nAuthorization: Basic x\r\nAuthorization: Bearer k\r\n\r\n", "GET",
       "/share", std::nullopt},
      {"the name trimmed, in any case", "GET / HTTP/1.1\r\n  AUTHORIZATION :bearer  k  \r\n\r\n",
       "GET", "/", "k"},
      {"lines after the head are not looked at",
       "GET /share HTTP/1.1\r\n\r\nAuthorization: Bearer k\r\n", "GET", "/share", std::nullopt},
      {"upgrade on /transfer",
       "GET /transfer HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "GET",
       "/transfer", std::nullopt, true},
      {"upgrade on /transfer with a query",
       "GET /transfer?x HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", "GET", "/transfer?x", std::nullopt,
       true},
      {"an Upgrade field in any case and among other values",
       "GET /transfer HTTP/1.1\r\nupgrade:h2c, WebSocket\r\n\r\n", "GET", "/transfer", std::nullopt,
       true},
      {"upgrade on another path naming /transfer elsewhere",
       "GET /share HTTP/1.1\r\nUpgrade: websocket\r\nX-Note: /transfer\r\n\r\n", "GET", "/share",
       std::nullopt},
      {"a longer path", "GET /transferred HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", "GET",
       "/transferred", std::nullopt},
      {"the upgrade words in another field",
       "GET /transfer HTTP/1.1\r\nX-Upgrade: websocket\r\n\r\n", "GET", "/transfer", std::nullopt},
      {"an Upgrade field for another protocol", "GET /transfer HTTP/1.1\r\nUpgrade: h2c\r\n\r\n",
       "GET", "/transfer", std::nullopt},
  };
  for (const auto& c : cases) {
    std::size_t line_start = 0;
    const std::size_t length = head_length(c.head, line_start).value_or(c.head.size());
    const RequestHead head = read_request_head(std::string_view(c.head).substr(0, length));
    EXPECT_EQ(head.method, c.method) << c.what;
    EXPECT_EQ(head.path, c.path) << c.what;
    EXPECT_EQ(head.answerable(), !c.path.empty()) << c.what;
    EXPECT_EQ(head.token, c.token) << c.what;
    EXPECT_EQ(head.transfer_channel, c.transfer) << c.what;
  }
}

TEST(BearerToken, Forms) {
  struct Case {
    const char* value;
    std::optional<std::string> token;
  };
  for (const auto& c :
       {Case{"Bearer abc", "abc"}, Case{"bearer  abc  ", "abc"}, Case{"BEARER abc def", "abc def"},
        Case{"Bearer", std::nullopt}, Case{"Bearer ", std::nullopt},
        Case{"Bearer\tabc", std::nullopt}, Case{"Basic abc", std::nullopt},
        Case{"Bearerx abc", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(bearer_token(c.value), c.token) << c.value;
  }
}

}  // namespace
}  // namespace vorda::p2p::test
