#pragma once
// A command call as the shell hands it to the dispatcher.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace vorda::shell {

// Answers one call exactly once. May be called from any thread; the shell completes the
// request on the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string error_text) = 0;
};

struct Payload {
  json::Arguments json;                          // when the call sent JSON
  std::optional<std::vector<std::uint8_t>> raw;  // when the call sent raw bytes
};

struct Call {
  std::string command;
  Payload payload;
  std::string window_label;  // the calling web view's window
  std::string origin;        // the page's origin
  std::shared_ptr<Responder> responder;
};

}  // namespace vorda::shell
