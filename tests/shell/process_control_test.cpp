// The process plugin's rules: exit codes a page may ask for, and what a restart hands over.

#include "shell/process_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testkit/test_app.h"

namespace vorda::shell {
namespace {

TEST(ProcessControl, ExitCodesAreZeroTo255) {
  struct Case {
    const char* args;
    std::optional<int> code;
  };
  const Case cases[] = {
      {"{}", 0},
      {R"({"code":null})", 0},
      {R"({"code":0})", 0},
      {R"({"code":255})", 255},
      {R"({"code":256})", std::nullopt},  // would read as success
      {R"({"code":-1})", std::nullopt},
      {R"({"code":1.5})", std::nullopt},
      {R"({"code":"1"})", std::nullopt},
      {R"({"code":4294967297})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto code = exit_code_arg(*json::parse(c.args));
    ASSERT_EQ(code.ok(), c.code.has_value()) << c.args;
    if (code)
      EXPECT_EQ(*code, *c.code) << c.args;
    else
      EXPECT_NE(code.error().find("from 0 to 255"), std::string::npos);
  }
}

TEST(ProcessControl, DescriptorsCloseOnExec) {
  int fd = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
  ASSERT_GE(fd, 3);
  close_descriptors_on_exec();
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

}  // namespace
}  // namespace vorda::shell
