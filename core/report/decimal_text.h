// The one fixed-point text of every number written into a file: exactly
// `digits` fraction digits, a point, no grouping, correctly rounded from the
// double's exact value (ties to even), "-" for negative values ("-0.00" for
// -0.001), "nan", "-nan", "inf", "-inf" for the non-finite values. The text is
// that of C-locale printf "%.*f"; it is made with std::to_chars, so no
// process locale ever changes it. A negative `digits` means 6, as in printf.
#pragma once

#include <string>

namespace quenlo::core {

// Longest text for digits up to maxInlineDigits: a sign, 309 integer
// digits, the point and the fraction.
inline constexpr int maxInlineDigits = 17;
inline constexpr int decimalBufferSize = 1 + 309 + 1 + maxInlineDigits;

// Writes the text into `out` (room for decimalBufferSize bytes) and returns
// the end; digits above maxInlineDigits are lowered to it.
char* writeDecimal(char* out, int digits, double value);

std::string formatDecimal(int digits, double value);

// The number text of the print report's CSV line: the same text.
inline std::string reportDecimal(int digits, double value) { return formatDecimal(digits, value); }

}  // namespace quenlo::core
