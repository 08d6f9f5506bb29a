#include "shell/scheme.h"

#include <strings.h>

namespace vorda::shell {

const std::string* SchemeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return &v;
  return nullptr;
}

}  // namespace vorda::shell
