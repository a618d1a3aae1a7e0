// Compact JSON writing: the engine's wire form.
//
// No spaces; members in their stored order; strings as UTF-8 with `"`, `\`
// and control characters escaped (\b \f \n \r \t, others \u00XX), and U+2028
// and U+2029 written as \u2028 and \u2029 so that a line never splits in a
// reader that treats them as line ends. Doubles in their shortest round-trip
// form, always with a fraction or an exponent ("1.0", "1e21", "1.5e-7");
// NaN and infinities, which JSON cannot hold, are written as null.
#pragma once

#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::json {

// Whether U+2028 and U+2029 are escaped. Chain files split lines at line
// feeds only, and their canonical text escapes nothing JSON does not require.
enum class Separators { escaped, raw };

std::string write(const Value& value, Separators separators = Separators::escaped);
void write_to(std::string& out, const Value& value, Separators separators = Separators::escaped);

// Pieces for writers that stream without building a Value.
void write_string(std::string& out, std::string_view text, Separators separators = Separators::escaped);
void write_double(std::string& out, double d);

}  // namespace qv::json
