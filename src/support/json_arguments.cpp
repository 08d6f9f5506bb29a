/*
 * Reads a call's arguments, parsing a second time from the start when declined.
 */
#include "support/json_arguments.h"

#include "support/json_fast.h"

namespace vorda::json {

Result<Arguments> parse_arguments(std::string_view text) {
  Arguments args;
  if (read_plain_arguments(text, args)) return args;
  return parse_arguments_reference(text);
}

}  // namespace vorda::json
