/*
 * Hooks a sink into a module's logger for the object's life and keeps each formatted message as
 * one string.
 */
#include "testkit/log_capture.h"

#include <algorithm>

#include "support/logging.h"

namespace vorda::testkit {

LogCapture::LogCapture(std::string_view module, spdlog::level::level_enum level)
    : module_(module), logger_(log::get(module)), old_level_(logger_->level()) {
  sink_->set_pattern("%v");
  log::add_sink(module_, sink_);
  logger_->set_level(level);
}

LogCapture::~LogCapture() {
  log::remove_sink(module_, sink_);
  logger_->set_level(old_level_);
}

std::vector<std::string> LogCapture::written() const { return sink_->copy(); }

std::vector<std::string> LogCapture::Sink::copy() {
  // The base sink holds this same mutex while logging, so a copy never meets a half-made append.
  std::lock_guard lock(mutex_);
  return written_;
}

// Called with mutex_ already held; locking it here would deadlock.
void LogCapture::Sink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  written_.emplace_back(formatted.data(), formatted.size());
}

}  // namespace vorda::testkit
