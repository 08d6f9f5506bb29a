#pragma once
// The engine's route answer text turned into the command's RouteResult: the whole trip, a
// summary, and the first leg's shape and manoeuvres. Absent or mistyped members take defaults.

#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace vorda::routing {

// A RouteResult object as JSON text (keys in field order; `trip` with every object's keys
// sorted).
Result<std::string> route_result_from_answer(std::string_view answer);

// The same through the reference reader alone: what route_result_from_answer must give for
// every answer.
Result<std::string> route_result_by_reference(std::string_view answer);

}  // namespace vorda::routing
