// The JSON texts the hub writes by hand because their exact bytes matter: strings
// escaped the one way every caller agrees on, and numbers in the shortest form that
// reads back as the same double.
#pragma once

#include <string>

namespace tallowby::base {

// `text` as a JSON string: quote, backslash and control characters escaped, every
// other byte (DEL and multi-byte UTF-8 included) copied as it is.
std::string json_string(const std::string& text);

// A finite double in its shortest round-trip digits: plain notation with at least one
// decimal ("100.0", "0.00001") for zero and magnitudes in [1e-5, 1e16), otherwise
// exponent notation ("1e+16", "5e-324"). Infinity and NaN give "null".
std::string json_number(double value);

}  // namespace tallowby::base
