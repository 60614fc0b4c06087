/*
 * Writes a double as fixed-point text with std::to_chars, on the stack for up to maxInlineDigits
 * fraction digits and in a heap buffer above that.
 */
#include "core/decimal_text.h"

#include <charconv>
#include <vector>

namespace quenlo::core {

namespace {

// printf takes a negative precision as if none was given.
int effectiveDigits(int digits) { return digits < 0 ? 6 : digits; }

}  // namespace

char* writeDecimal(char* out, int digits, double value) {
  int d = effectiveDigits(digits);
  if (d > maxInlineDigits) d = maxInlineDigits;
  return std::to_chars(out, out + decimalBufferSize, value, std::chars_format::fixed, d).ptr;
}

std::string formatDecimal(int digits, double value) {
  const int d = effectiveDigits(digits);
  if (d <= maxInlineDigits) {
    char buffer[decimalBufferSize];
    return std::string(buffer, writeDecimal(buffer, d, value));
  }
  // The fixed size already covers sign, integer digits and point, so d more bytes hold any longer
  // fraction; writeDecimal would cut it to maxInlineDigits.
  std::vector<char> buffer(size_t(decimalBufferSize) + size_t(d));
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, d);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace quenlo::core
