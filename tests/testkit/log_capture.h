#pragma once
// The log lines of one module's logger, captured for the life of the object: each entry is one
// message as the sink wrote it (its text only, line end included), so a test sees exactly what
// one log call put on the terminal.

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::testkit {

class LogCapture {
 public:
  // `module` as `log::get` takes it ("" for the root target); the logger is opened to `level`
  // and put back afterwards.
  explicit LogCapture(std::string_view module,
                      spdlog::level::level_enum level = spdlog::level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> written() const;

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> copy();

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

   private:
    std::vector<std::string> written_;
  };

  std::string module_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum old_level_;
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace vorda::testkit
