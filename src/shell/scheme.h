#pragma once
// A request to one of the program's URI schemes and its response, as a synchronous scheme
// handler sees them. The GTK backend turns WebKit's scheme requests into these. The handler
// only decides the answer: a body that lies in a file is read by the sender, off the main
// thread, a piece at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/file_body.h"

namespace vorda::shell {

struct SchemeRequest {
  std::string method = "GET";
  std::string uri;  // the whole URI as the web view asked for it
  std::vector<std::pair<std::string, std::string>> headers;
  // The body is not part of it: the ipc channel reads it where the call runs.

  // First header of that name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                // the body, unless it lies in a file or in `bytes`
  std::shared_ptr<FileBody> file;  // when set, the body (and `body` is empty)
  // When not empty, the body (and `body` is empty): raw bytes handed on without a copy.
  std::vector<std::uint8_t> bytes;
};

}  // namespace vorda::shell
