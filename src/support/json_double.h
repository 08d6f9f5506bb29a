#pragma once
// The text the JSON module's writer gives a finite double; every double the core writes as JSON
// goes through here (the module's dump and the fast record paths alike), so they agree byte for
// byte. The digits are the shortest that read back to the same double (std::to_chars), the
// nearest such digits where several are as short. Where they go depends on the decimal exponent
// E of the first digit (the value is d.ddd times 10^E):
// - -4 <= E <= 14, that is 0.0001 <= |value| < 1e15: decimal notation, with a decimal point and
//   at least one digit after it: "2.0", "100.0", "1.5", "0.001", "123456789012345.6";
// - otherwise exponent notation, the digits with a point after the first one where there are
//   more, "e", and the exponent without a "+" and without leading zeros: "1e15", "1e-5",
//   "1.5e-7", "1.8446744073709552e19", "5e-324".
// A negative value starts with "-"; zero is "0.0" and negative zero "-0.0".

#include <string>

namespace vorda::json {

// `d` must be finite; the writer prints NaN and the infinities as null itself.
void append_double(double d, std::string& out);

}  // namespace vorda::json
