#include "shell/ipc_request.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "shell/gtk/ipc_body.h"
#include "testkit/test_app.h"

namespace vorda::shell::gtk {
namespace {

SchemeRequest post(std::string type = "application/json") {
  SchemeRequest r;
  r.method = "POST";
  r.headers = {{"content-type", type}, {"Origin", "vorda://localhost"}};
  return r;
}

TEST(IpcRequest, ReadsTheCommandAndWhatKindOfBodyItSends) {
  auto r = parse_ipc_request(post(), "/write_data_file");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->command, "write_data_file");
  EXPECT_FALSE(r->raw);
  r = parse_ipc_request(post("application/octet-stream; charset=binary"), "/cmd");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->raw);
  r = parse_ipc_request(post(), "/plugin%3Adialog%7Cmessage");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->command, "plugin:dialog|message");
}

TEST(IpcRequest, RefusesRequestsThatAreNoCalls) {
  SchemeRequest get = post();
  get.method = "GET";
  auto r = parse_ipc_request(get, "/cmd");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ipc requests must be POST, not GET");
  r = parse_ipc_request(post(), "/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ipc request names no command");
  SchemeRequest announced = post();
  announced.headers.emplace_back("Content-Length", std::to_string(kMaxIpcBodyBytes + 1));
  r = parse_ipc_request(announced, "/write_data_file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ipc_body_too_large());
  announced.headers.back().second = std::to_string(kMaxIpcBodyBytes);
  EXPECT_TRUE(parse_ipc_request(announced, "/write_data_file"));
}

TEST(IpcPayload, JsonArgumentsRawBytesAndMalformedBodies) {
  auto json = parse_ipc_payload(false, R"({"relativePath":"a/b.txt","n":1})");
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->json.object.at("relativePath"), "a/b.txt");
  EXPECT_FALSE(json->raw);
  auto empty = parse_ipc_payload(false, "");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->json.object.empty());
  std::string bytes("\x00\xff{not json", 11);
  auto raw = parse_ipc_payload(true, bytes);
  ASSERT_TRUE(raw && raw->raw);
  EXPECT_EQ(*raw->raw, bytes);
  for (const char* body : {"{\"a\":", "[1,2]", "\"text\""}) {
    auto r = parse_ipc_payload(false, body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().rfind("invalid ipc body: ", 0), 0u) << r.error();
  }
}

// Raw bytes travel as the body with the arguments beside them in their header: the bytes kept as
// sent, the arguments parsed as a JSON body would be; the header refused beyond its cap and
// beside a JSON body.
TEST(IpcPayload, RawBytesWithTheirArgumentsHeader) {
  SchemeRequest with_header = post("application/octet-stream");
  with_header.headers.emplace_back("vorda-arguments", R"({"path":"/x","options":null})");
  auto request = parse_ipc_request(with_header, "/plugin%3Afs%7Cwrite_file");
  ASSERT_TRUE(request) << request.error();
  EXPECT_TRUE(request->raw);
  std::string bytes("\x00\xff{not json", 11);
  auto payload = parse_ipc_payload(true, bytes, request->arguments);
  ASSERT_TRUE(payload && payload->raw) << payload.error();
  EXPECT_EQ(*payload->raw, bytes);
  EXPECT_EQ(payload->json.object.at("path"), "/x");

  with_header.headers.back().second = std::string(kMaxIpcArgumentsBytes, ' ');
  EXPECT_TRUE(parse_ipc_request(with_header, "/cmd"));
  with_header.headers.back().second.push_back(' ');
  request = parse_ipc_request(with_header, "/cmd");
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), ipc_arguments_too_large());
  EXPECT_EQ(ipc_arguments_too_large(),
            "invalid ipc arguments: the Vorda-Arguments header is larger than the limit of 64 KiB");

  SchemeRequest beside_json = post();
  beside_json.headers.emplace_back("Vorda-Arguments", "{}");
  EXPECT_FALSE(parse_ipc_request(beside_json, "/cmd"));
  for (const char* arguments : {"{\"a\":", "[1]"}) {
    auto r = parse_ipc_payload(true, "x", arguments);
    ASSERT_FALSE(r) << arguments;
    EXPECT_EQ(r.error().rfind("invalid ipc arguments: ", 0), 0u) << r.error();
  }
}

// A body is read a piece at a time and refused once it passes the cap, whatever follows.
TEST(IpcBody, ReadsUpToTheCapAndRefusesWhatPassesIt) {
  constexpr std::size_t kCap = 3 << 20;  // several pieces
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, kCap, kCap + 1, 2 * kCap}) {
    SCOPED_TRACE(size);
    std::string body(size, 'x');
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), body.size(), nullptr);
    auto read = read_ipc_body(stream, kCap, ipc_body_too_large());
    g_object_unref(stream);
    if (size <= kCap) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, body);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), ipc_body_too_large());
    }
  }
  EXPECT_EQ(ipc_body_too_large(), "invalid ipc body: larger than the limit of 256 MiB");
}

// A body that the page sends for a command of the credential store, read by the channel's own
// reader and answered by the dispatcher of a test core.
struct KeyBody {
  explicit KeyBody(std::string text)
      : body(std::move(text)),
        stream(g_memory_input_stream_new_from_data(body.data(), body.size(), nullptr)) {}
  ~KeyBody() { g_object_unref(stream); }
  testkit::Reply send(testkit::TestApp& t, std::string_view command) {
    return t.invoke_unread(command,
                           unread_ipc_body(t.shell(), G_INPUT_STREAM(g_object_ref(stream)), false));
  }
  std::size_t bytes_read() const {
    return static_cast<std::size_t>(g_seekable_tell(G_SEEKABLE(stream)));
  }
  std::string body;
  GInputStream* stream;
};

// A key far past the store's limit is refused with the store's own text once the body is too
// large to hold one within it: its bytes past that point are never read, and nothing is parsed.
// Below that size the store's rule answers the same text; keys the command does not read leave
// room for a key within the limit.
TEST(IpcBody, AKeyTooLongForTheStoreIsRefusedBeforeItsBodyIsRead) {
  testkit::TestApp t;
  const std::string refusal = "Attribute 'username' is longer than platform limit of 513 chars";
  for (const char* command : {"keyvault_get", "keyvault_delete"}) {
    SCOPED_TRACE(command);
    KeyBody huge(R"({"key":")" + std::string(16 << 20, 'k') + R"("})");
    EXPECT_EQ(huge.send(t, command).text, refusal);
    EXPECT_LT(huge.bytes_read(), std::size_t{1} << 20);

    KeyBody over(R"({"key":")" + std::string(514, 'k') + R"("})");
    EXPECT_EQ(over.send(t, command).text, refusal);
    KeyBody within(R"({"note":")" + std::string(60'000, 'n') + R"(","key":")" +
                   std::string(513, 'k') + R"("})");
    auto answer = within.send(t, command);
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
}

// A body as WebKit hands it over, read and answered through the dispatcher of a whole core: a NUL
// after the arguments is trailing text, refused as junk after a blank is, and the command does not
// run.
TEST(IpcBody, ANulAfterTheArgumentsIsTrailingTextThroughTheDispatcher) {
  using namespace std::string_view_literals;
  testkit::TestApp app;
  auto call = [&](std::string_view body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return app.invoke_unread("get_app_version", unread_ipc_body(app.shell(), stream, false));
  };
  EXPECT_EQ(call("{}").value, "1.3.0");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{} garbage"sv,
       "invalid ipc body: syntax error while parsing value - invalid literal; last read: '{} g'; "
       "expected end of input at line 1 column 4"},
      {"{}\0garbage"sv,
       "invalid ipc body: syntax error while parsing value - invalid literal; last read: "
       "'{}<U+0000>'; expected end of input at line 1 column 3"},
      {"{\"a\":\"x\"}\0"sv,
       "invalid ipc body: syntax error while parsing value - invalid literal; last read: "
       "'\"x\"}<U+0000>'; expected end of input at line 1 column 10"},
      {"{\"n\":1} \0 "sv,
       "invalid ipc body: syntax error while parsing value - invalid literal; last read: "
       "'1} <U+0000>'; expected end of input at line 1 column 9"},
  };
  for (const auto& [body, error] : cases) {
    const auto reply = call(body);
    EXPECT_FALSE(reply.ok) << body;
    EXPECT_EQ(reply.text, error);
  }
}

TEST(IpcAnswers, SuccessIsTheJsonAndFailureAJsonString) {
  auto ok = ipc_success(R"({"a":1})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":1})");
  auto failed = ipc_failure("Command \"x\" not found");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, R"("Command \"x\" not found")");
  EXPECT_EQ(ipc_preflight().status, 204);
}

}  // namespace
}  // namespace vorda::shell::gtk
