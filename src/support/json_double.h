#pragma once
// The text the JSON module's writer gives a finite double, produced here so that writers of our
// own (the fast record paths) match it byte for byte without reaching into the library's
// internals: the Grisu2 digits (they read back to the same double, and are the shortest such
// digits for nearly every value), then "1.5", "100.0", "0.001", "1e+16" or "1.5e-07" depending
// on where the decimal point falls, "-" for a negative value and "-0.0" for negative zero.

#include <string>

namespace vorda::json {

// `d` must be finite; the writer prints NaN and the infinities as null itself.
void append_double(double d, std::string& out);

}  // namespace vorda::json
