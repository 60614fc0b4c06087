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
#include <memory>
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

// The output of a writer, filled front to back through a small staging
// buffer. The output block is reserved up front (at `expectedBytes`, an
// estimate that may be exceeded: the block then grows) and its memory marked
// for transparent huge pages before the first touch; bytes are copied into
// it from the staging buffer, so it is never zero-filled and only the pages
// written are ever touched.
class OutputBuffer {
 public:
  explicit OutputBuffer(size_t expectedBytes);

  // Room for `n` (at most stagingBytes) more bytes; advance() commits what
  // was written there.
  uint8_t* room(size_t n) {
    if (stagingBytes - staged_ < n) flush();
    return staging_.get() + staged_;
  }
  void advance(size_t n) { staged_ += n; }
  // Appends `n` bytes from `bytes` (any length).
  void append(const void* bytes, size_t n);

  size_t size() const { return out_.size() + staged_; }
  // Everything written; the buffer is empty afterwards.
  std::vector<uint8_t> take();

  static constexpr size_t stagingBytes = 65'536;

 private:
  void flush();

  std::vector<uint8_t> out_;
  std::unique_ptr<uint8_t[]> staging_;
  size_t staged_ = 0;
};

// The text buffer of the text writers: texts as their UTF-8 bytes, numbers
// as their number text, integers in decimal. `expectedBytes` as above
// (65,536 when not known).
class TextOut final {
 public:
  explicit TextOut(size_t expectedBytes = 65'536) : buffer_(expectedBytes) {}

  void append(std::string_view text);
  void append(char c) {
    *buffer_.room(1) = uint8_t(c);
    buffer_.advance(1);
  }
  // The number text of `x`.
  void appendNumber(float x) {
    char* at = reinterpret_cast<char*>(buffer_.room(maxFloatTextLength));
    buffer_.advance(size_t(writeFloatText(x, at) - at));
  }
  // Decimal digits of `value`, with "-" when negative.
  void appendInteger(int64_t value);

  size_t size() const { return buffer_.size(); }
  // The bytes written; the buffer is empty afterwards.
  std::vector<uint8_t> take() { return buffer_.take(); }

 private:
  OutputBuffer buffer_;
};

}  // namespace quenlo::mesh
