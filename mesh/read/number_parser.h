// Allocation-free parsing of decimal numbers in the text model formats.
//
// A parser belongs to one reader. Every operation sets `ok` (true when the
// whole token was a number) and returns the value; a failed float parse
// returns a quiet NaN and a failed integer parse 0, and callers test `ok`,
// never the value. Nothing throws and nothing allocates on any path except
// parseFloatString / parseIntString for strings longer than 64 bytes that are
// not contiguous (never the case for std::string_view).
//
// Accepted float forms: an optional sign, digits with an optional point
// (leading and trailing points allowed), an optional exponent, the words
// inf / nan (any case, only their first three letters are looked at) and the
// "1.#INF" / "1.#IND" forms. At most 18 significant digits are used (later
// ones are truncated); the mantissa is scaled once by an exact power of ten up
// to 10^22 and then rounded to float, which stays within one float ulp of the
// correctly rounded value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quenlo::mesh {

class NumberParser final {
 public:
  // Result flag of the last parse.
  bool ok = false;

  // The token bytes[start, end).
  float parseFloat(const std::uint8_t* bytes, std::size_t start, std::size_t end);
  // As parseFloat; when that fails, a token of at most 64 bytes holding
  // exactly one ',' and no '.' is parsed again with the comma as the point.
  float parseFloatAllowingComma(const std::uint8_t* bytes, std::size_t start, std::size_t end);
  // bytes[0, count) with surrounding bytes <= 32 ignored; no "#" forms.
  float parseTrimmedFloat(const std::uint8_t* bytes, std::size_t count);
  float parseFloatString(std::string_view text);

  // An optional sign followed by 1 to 18 digits, nothing else.
  std::int64_t parseInt(const std::uint8_t* bytes, std::size_t start, std::size_t end);
  std::int64_t parseTrimmedInt(const std::uint8_t* bytes, std::size_t count);
  std::int64_t parseIntString(std::string_view text);

  // 10^0 ... 10^22, each exactly representable as a double.
  static const std::array<double, 23>& powersOfTen();

 private:
  float parseFloatImpl(const std::uint8_t* p, const std::uint8_t* end, bool allowHash);

  std::array<std::uint8_t, 64> scratch{};
};

}  // namespace quenlo::mesh
