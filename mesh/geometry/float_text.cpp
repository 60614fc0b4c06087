/*
 * Formats floats by letting std::to_chars find the shortest round-trip digits in exponent form,
 * then either copying that text or laying the digits out again in plain notation. TextOut writes
 * numbers straight into its vector, whose size is the room available while used_ marks where the
 * text ends.
 */
#include "mesh/geometry/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "mesh/memory.h"

namespace quenlo::mesh {

namespace {

constexpr float kPlainLimit = 16777216.0f;  // 2^24

}  // namespace

char* writeFloatText(float x, char* out) {
  if (std::isnan(x)) {
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  if (std::isinf(x)) {
    if (x < 0) {
      std::memcpy(out, "-inf", 4);
      return out + 4;
    }
    std::memcpy(out, "inf", 3);
    return out + 3;
  }
  if (x == 0) {
    if (std::signbit(x)) {
      std::memcpy(out, "-0", 2);
      return out + 2;
    }
    *out = '0';
    return out + 1;
  }
  // Shortest round-trip digits in exponent form: [-]d[.ddd]e(+|-)XX.
  char sci[maxFloatTextLength + 8];
  const auto written = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* end = written.ptr;
  const char* e = end;
  while (*(e - 1) != 'e') --e;
  --e;  // at 'e'
  int exponent = 0;
  // std::from_chars accepts a minus sign but not a plus, so a '+' is stepped over.
  std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
  if (std::fabs(x) > kPlainLimit || exponent < -4) {
    const size_t n = size_t(end - sci);
    std::memcpy(out, sci, n);
    return out + n;
  }
  const char* p = sci;
  if (*p == '-') *out++ = *p++;
  // The significant digits without the point.
  char digits[10];
  int count = 0;
  for (; p < e; ++p)
    if (*p != '.') digits[count++] = *p;
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    // 0.00125 arrives as "1.25e-03": two zeros go in after the point, then the digits 125.
    for (int i = -1; i > exponent; --i) *out++ = '0';
    std::memcpy(out, digits, size_t(count));
    return out + count;
  }
  const int integerDigits = exponent + 1;
  // Zeros fill integer places beyond the digits: "1.2e+03" becomes 1200, while "1.25e+01" splits
  // into 12 and 5.
  for (int i = 0; i < integerDigits; ++i) *out++ = i < count ? digits[i] : '0';
  if (count > integerDigits) {
    *out++ = '.';
    std::memcpy(out, digits + integerDigits, size_t(count - integerDigits));
    out += count - integerDigits;
  }
  return out;
}

std::string floatText(float x) {
  char buffer[maxFloatTextLength];
  return std::string(buffer, writeFloatText(x, buffer));
}

TextOut::TextOut() { bytes_.resize(65'536); }

void TextOut::grow(size_t n) {
  // Resizing may move the bytes, so a pointer from an earlier room() call must not be used
  // afterwards.
  const int64_t wanted = int64_t(used_ + n);
  const int64_t capacity = grownCapacity(int64_t(bytes_.size()), wanted, 1);
  bytes_.resize(size_t(capacity));
}

void TextOut::append(std::string_view text) {
  char* at = room(text.size());
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
}

void TextOut::append(char c) {
  *room(1) = c;
  ++used_;
}

void TextOut::appendNumber(float x) {
  // Room is taken for the longest text, but used_ advances only by what was written.
  char* at = room(maxFloatTextLength);
  used_ += size_t(writeFloatText(x, at) - at);
}

void TextOut::appendInteger(int64_t value) {
  char* at = room(24);
  used_ += size_t(std::to_chars(at, at + 24, value).ptr - at);
}

std::vector<uint8_t> TextOut::take() {
  // Cuts off the unused tail, so only text is handed over.
  bytes_.resize(used_);
  used_ = 0;
  return std::move(bytes_);
}

}  // namespace quenlo::mesh
