/*
 * Finds a request header by linear scan; the returned pointer borrows from `headers`.
 */
#include "shell/scheme.h"

#include "support/ascii.h"

namespace vorda::shell {

const std::string* SchemeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii::iequals(n, name)) return &v;
  return nullptr;
}

}  // namespace vorda::shell
