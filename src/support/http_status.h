#pragma once
// The standard reason phrase of an HTTP status code, as notes and errors name a status.

#include <string_view>

namespace vorda::http {

// "<unknown status code>" for a code without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace vorda::http
