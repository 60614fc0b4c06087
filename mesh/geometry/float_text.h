// The number text of the text formats (ASCII STL, OBJ, PLY, 3MF) and the
// growable text buffer the text writers fill.
//
// Number text of a 32-bit float: the fewest significant decimal digits that
// read back as exactly that float. Plain notation ("0.5", "12", "-3.25",
// "16777216") when the magnitude is at most 2^24 and the shortest digits'
// decimal exponent is -4 or more (so 0.0001 is plain); otherwise exponent
// notation: the digits with a point after the first one (no point for a
// single digit), "e", the sign and at least two exponent digits ("1e-05",
// "2.5e+07", "1.6777218e+07"). A plain text never ends in ".0": integers are
// written without a point, zero as "0" or "-0". NaN, infinity and -infinity
// are "nan", "inf", "-inf". Written with std::to_chars, so no locale can
// change it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenlo::mesh {

// Longest number text: a sign, 9 digits, a point and "e+38".
inline constexpr size_t maxFloatTextLength = 16;

// Writes the number text of `x` at `out` (room for maxFloatTextLength bytes)
// and returns the end of what was written.
char* writeFloatText(float x, char* out);

std::string floatText(float x);

// A growable byte buffer of text, reserved at 65,536 bytes, filled front to
// back and handed over whole by take().
class TextOut final {
 public:
  TextOut();

  void append(std::string_view text);
  void append(char c);
  // The number text of `x`.
  void appendNumber(float x);
  // Decimal digits of `value`, with "-" when negative.
  void appendInteger(int64_t value);

  size_t size() const { return used_; }
  // The bytes written; the buffer is empty afterwards.
  std::vector<uint8_t> take();

 private:
  // Room for `n` more bytes at end(); grows by the shared growth rule.
  char* room(size_t n) {
    if (bytes_.size() - used_ < n) grow(n);
    return reinterpret_cast<char*>(bytes_.data()) + used_;
  }
  void grow(size_t n);

  std::vector<uint8_t> bytes_;  // bytes_[0, used_) hold the text
  size_t used_ = 0;
};

}  // namespace quenlo::mesh
