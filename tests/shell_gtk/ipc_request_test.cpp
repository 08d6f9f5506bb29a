#include "shell/gtk/ipc_request.h"

#include <gtest/gtest.h>

namespace vorda::shell::gtk {
namespace {

SchemeRequest post(std::string body, std::string type = "application/json") {
  SchemeRequest r;
  r.method = "POST";
  r.headers = {{"content-type", type}, {"Origin", "vorda://localhost"}};
  r.body = std::move(body);
  return r;
}

TEST(IpcRequest, ReadsTheCommandAndItsJsonArguments) {
  auto r = parse_ipc_request(post(R"({"relativePath":"a/b.txt","n":1})"), "/write_data_file");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->command, "write_data_file");
  EXPECT_EQ(r->payload.json.object.at("relativePath"), "a/b.txt");
  EXPECT_FALSE(r->payload.raw);
}

TEST(IpcRequest, DecodesThePathAndTakesAnEmptyBodyAsNoArguments) {
  auto r = parse_ipc_request(post(""), "/plugin%3Adialog%7Cmessage");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->command, "plugin:dialog|message");
  EXPECT_TRUE(r->payload.json.object.empty());
}

TEST(IpcRequest, PassesOctetStreamsAsRawBytes) {
  std::string bytes("\x00\xff{not json", 11);
  auto r = parse_ipc_request(post(bytes, "application/octet-stream; charset=binary"), "/cmd");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->payload.raw);
  EXPECT_EQ(std::string(r->payload.raw->begin(), r->payload.raw->end()), bytes);
}

TEST(IpcRequest, RefusesMalformedRequests) {
  struct Case {
    SchemeRequest request;
    std::string path;
    std::string error_start;
  };
  SchemeRequest get = post("{}");
  get.method = "GET";
  const Case cases[] = {
      {get, "/cmd", "ipc requests must be POST"},
      {post("{}"), "/", "ipc request names no command"},
      {post("{\"a\":"), "/cmd", "invalid ipc body: "},
      {post("[1,2]"), "/cmd", "invalid ipc body: "},
      {post("\"text\""), "/cmd", "invalid ipc body: "},
  };
  for (const auto& c : cases) {
    auto r = parse_ipc_request(c.request, c.path);
    ASSERT_FALSE(r) << c.request.body;
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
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
