#pragma once
// A responder that only counts the bytes of the answers, for benchmarks that time the way to a
// command's body and nothing after it.

#include <cstddef>
#include <string>

#include "shell/ipc.h"

namespace vorda::testkit {

class CountingResponder : public shell::Responder {
 public:
  void resolve(std::string text) override { bytes_ += text.size(); }
  void reject(std::string text) override { bytes_ += text.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

}  // namespace vorda::testkit
