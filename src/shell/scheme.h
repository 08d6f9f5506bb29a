#pragma once
// A request to one of the program's URI schemes and its complete response, as a synchronous
// scheme handler sees them. The GTK backend turns WebKit's scheme requests into these.

#include <string>
#include <utility>
#include <vector>

namespace vorda::shell {

struct SchemeRequest {
  std::string method = "GET";
  std::string uri;  // the whole URI as the web view asked for it
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace vorda::shell
