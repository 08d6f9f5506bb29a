#include "shell/ipc.h"

namespace vorda::shell {

// By value: the responders that stream a file keep the body while it goes out.
void Responder::resolve_file(
    std::shared_ptr<FileBody> body) {  // NOLINT(performance-unnecessary-value-param)
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(body->length()));
  std::size_t got = 0;
  while (got < bytes.size()) {
    std::size_t n = body->read(reinterpret_cast<char*>(bytes.data()) + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  resolve_bytes(std::move(bytes));
}

}  // namespace vorda::shell
