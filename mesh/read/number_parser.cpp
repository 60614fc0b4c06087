/*
 * Reads a number as an integer mantissa and a power of ten, then joins the two once in scale().
 * The public float methods prepare a byte range and leave the grammar to parseFloatImpl(); the
 * integer methods do the same with parseIntRange(). All of them report through the one `ok`
 * member, so it must be tested before the next parse on the same object. The range has to be used
 * up for success, except after the words inf and nan and the "#" forms.
 */
#include "mesh/read/number_parser.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace quenlo::mesh {
namespace {

// The index is the exponent. The table stops at 10^22 because 10^23 has no exact double.
constexpr std::array<double, 23> kPowersOfTen{
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 18 nines fit in a signed 64-bit integer and 19 don't, so neither mantissas nor integers of this
// length can overflow.
constexpr int kMaxSignificantDigits = 18;
// Tested before each multiplication, so a written exponent stops at six digits: "1e99999999" reads
// as 999999, which is still far past the overflow limit in scale().
constexpr std::int64_t kExponentCap = 100000;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

inline std::uint8_t lower(std::uint8_t c) {
  // The bit is set for A to Z only; set on other bytes it would turn "@" into a backquote, for
  // example.
  return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c | 0x20) : c;
}

// The three bytes at p spell `word` (lower case) ignoring ASCII case.
inline bool matches3(const std::uint8_t* p, const char* word) {
  // The caller makes sure that three bytes can be read.
  return lower(p[0]) == word[0] && lower(p[1]) == word[1] && lower(p[2]) == word[2];
}

// mantissa x 10^exponent, rounded once to double and then to float.
inline float scale(std::uint64_t mantissa, std::int64_t exponent, bool negative) {
  // Zero leaves early because "0e999" would otherwise become 0 times infinity, a NaN. The sign is
  // kept as -0.0.
  if (mantissa == 0) return negative ? -0.0f : 0.0f;
  double d = static_cast<double>(mantissa);
  if (exponent == 0) {
    // d as it is
  } else if (exponent > 0 && exponent <= 22) {
    d *= kPowersOfTen[static_cast<std::size_t>(exponent)];
  } else if (exponent < 0 && exponent >= -22) {
    // Dividing by an exact power rounds once, whereas 10^-n itself is inexact: "1.5" arrives as 15
    // and -1 and becomes 15 / 10.
    d /= kPowersOfTen[static_cast<std::size_t>(-exponent)];
  } else if (exponent >= 401) {
    // The mantissa is at least 1 here, so the value is beyond the largest double.
    d = std::numeric_limits<double>::infinity();
  } else if (exponent <= -401) {
    // The mantissa is below 10^18, so the value is under 10^-383, far below the smallest float.
    d = 0.0;
  } else if (exponent > 0) {
    d *= std::pow(10.0, static_cast<double>(exponent));
  } else {
    // Past 10^308 pow gives infinity and the quotient is 0, which is also what such a small value
    // becomes as a float.
    d /= std::pow(10.0, static_cast<double>(-exponent));
  }
  return static_cast<float>(negative ? -d : d);
}

// Drops bytes <= 32 at both ends of [*first, *last).
inline void trim(const std::uint8_t*& first, const std::uint8_t*& last) {
  while (first < last && *first <= 32) ++first;
  while (last > first && last[-1] <= 32) --last;
}

}  // namespace

const std::array<double, 23>& NumberParser::powersOfTen() { return kPowersOfTen; }

float NumberParser::parseFloatImpl(const std::uint8_t* p, const std::uint8_t* end, bool allowHash) {
  // Cleared first, so each early return below counts as a failure unless it sets ok itself.
  ok = false;
  if (p >= end) return kNaN;

  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }

  // Fast path: up to 18 digits in all need no truncation, and leading zeros
  // do not matter then. Longer runs are read again digit by digit.
  const std::uint8_t* const digitsStart = p;
  std::uint64_t mantissa = 0;
  while (p < end) {
    // Unsigned subtraction wraps for bytes below "0", so the single test against 9 rejects them as
    // well as the bytes above "9".
    const unsigned digit = static_cast<unsigned>(*p) - '0';
    if (digit > 9) break;
    mantissa = mantissa * 10 + digit;  // may wrap; then the slow path redoes it
    ++p;
  }
  std::ptrdiff_t digitCount = p - digitsStart;
  std::int64_t exponent = 0;
  if (p < end && *p == '.') {
    ++p;
    const std::uint8_t* const fractionStart = p;
    while (p < end) {
      const unsigned digit = static_cast<unsigned>(*p) - '0';
      if (digit > 9) break;
      mantissa = mantissa * 10 + digit;
      ++p;
    }
    digitCount += p - fractionStart;
    // "12.34" now has mantissa 1234 and exponent -2.
    exponent = -(p - fractionStart);
  }
  // Digits on either side of the point count, so "5." and ".5" are numbers and "." is not.
  const bool anyDigit = digitCount > 0;
  if (digitCount > kMaxSignificantDigits) {
    // At most 18 significant digits: a digit counts once the mantissa is not
    // zero; later integer digits raise the exponent, later fraction digits
    // are dropped.
    p = digitsStart;
    mantissa = 0;
    exponent = 0;
    int significant = 0;
    while (p < end) {
      const unsigned digit = static_cast<unsigned>(*p) - '0';
      if (digit > 9) break;
      if (significant < kMaxSignificantDigits) {
        // Leading zeros leave the mantissa at 0 and use up none of the 18 places.
        // "12345678901234567890" keeps 123456789012345678 and ends with exponent 2.
        mantissa = mantissa * 10 + digit;
        if (mantissa != 0) ++significant;
      } else {
        ++exponent;
      }
      ++p;
    }
    if (p < end && *p == '.') {
      ++p;
      while (p < end) {
        const unsigned digit = static_cast<unsigned>(*p) - '0';
        if (digit > 9) break;
        if (significant < kMaxSignificantDigits) {
          mantissa = mantissa * 10 + digit;
          if (mantissa != 0) ++significant;
          // Zeros right after the point lower the exponent too, although they are not significant;
          // without that "0.001" with a long tail would come out too large.
          --exponent;
        }
        ++p;
      }
    }
  }

  if (!anyDigit) {
    // The words inf and nan; only their three letters are looked at.
    if (end - p < 3) return kNaN;
    if (matches3(p, "inf")) {
      ok = true;
      return negative ? -kInf : kInf;
    }
    if (matches3(p, "nan")) {
      ok = true;
      return kNaN;
    }
    return kNaN;
  }

  if (p < end) {
    const std::uint8_t c = *p;
    if ((c | 0x20) == 'e') {
      ++p;
      bool negativeExponent = false;
      if (p < end && (*p == '+' || *p == '-')) {
        negativeExponent = *p == '-';
        ++p;
      }
      // "1e" and "1e+" fail, as an exponent needs at least one digit.
      if (p >= end) return kNaN;
      std::int64_t value = 0;
      while (p < end) {
        const unsigned digit = static_cast<unsigned>(*p) - '0';
        if (digit > 9) return kNaN;
        // Digits beyond the cap are still checked, so "1e999999999x" fails.
        if (value < kExponentCap) value = value * 10 + digit;
        ++p;
      }
      // Added to the shift from the fraction: "1.5e3" has mantissa 15 and exponent -1 + 3 = 2,
      // which gives 1500.
      exponent += negativeExponent ? -value : value;
    } else if (c == '#' && allowHash) {
      // 1.#INF, -1.#INF, 1.#IND, 1.#QNAN ...: accepted whatever follows.
      ok = true;
      // The digits before "#" play no part here, only the sign: "-1.#INF" is minus infinity. The
      // other forms give a NaN with ok set.
      if (end - p >= 4 && lower(p[1]) == 'i' && lower(p[2]) == 'n') {
        if (lower(p[3]) == 'f') return negative ? -kInf : kInf;
      }
      return kNaN;
    } else {
      // Any other byte after the number fails the token, a trailing space included.
      return kNaN;
    }
  }

  ok = true;
  return scale(mantissa, exponent, negative);
}

float NumberParser::parseFloat(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
  if (bytes == nullptr || start >= end) {
    ok = false;
    return kNaN;
  }
  return parseFloatImpl(bytes + start, bytes + end, true);
}

float NumberParser::parseFloatAllowingComma(const std::uint8_t* bytes, std::size_t start,
                                            std::size_t end) {
  const float value = parseFloat(bytes, start, end);
  // The comma is tried only after a failure, so ordinary tokens skip the scan and the copy.
  if (ok) return value;
  const std::size_t length = end > start ? end - start : 0;
  if (length == 0 || length > scratch.size()) return value;

  std::size_t comma = length;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t c = bytes[start + i];
    if (c == '.') return value;
    if (c == ',') {
      // A second comma makes the token ambiguous, so "1,2,3" stays a failure while "1,5" becomes
      // 1.5. "1,234" reads as 1.234, not as a thousand.
      if (comma != length) return value;
      comma = i;
    }
  }
  if (comma == length) return value;

  // The comma is replaced in a copy because the caller's bytes are const.
  std::memcpy(scratch.data(), bytes + start, length);
  scratch[comma] = '.';
  return parseFloatImpl(scratch.data(), scratch.data() + length, true);
}

float NumberParser::parseTrimmedFloat(const std::uint8_t* bytes, std::size_t count) {
  ok = false;
  // Tested before bytes + count is formed; an empty string_view may hold a null pointer.
  if (bytes == nullptr) return kNaN;
  const std::uint8_t* first = bytes;
  const std::uint8_t* last = bytes + count;
  trim(first, last);
  if (first == last) return kNaN;
  return parseFloatImpl(first, last, false);
}

float NumberParser::parseFloatString(std::string_view text) {
  return parseTrimmedFloat(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

namespace {

// An optional sign, then 1 to 18 digits and nothing else.
inline std::int64_t parseIntRange(const std::uint8_t* p, const std::uint8_t* end, bool& ok) {
  ok = false;
  if (p >= end) return 0;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  const std::ptrdiff_t digits = end - p;
  // Leading zeros count towards the 18, so a longer run fails even when its value is small.
  if (digits < 1 || digits > kMaxSignificantDigits) return 0;
  std::int64_t value = 0;
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned>(*p) - '0';
    if (digit > 9) return 0;
    value = value * 10 + digit;
  }
  ok = true;
  return negative ? -value : value;
}

}  // namespace

std::int64_t NumberParser::parseInt(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
  if (bytes == nullptr || start >= end) {
    ok = false;
    return 0;
  }
  return parseIntRange(bytes + start, bytes + end, ok);
}

std::int64_t NumberParser::parseTrimmedInt(const std::uint8_t* bytes, std::size_t count) {
  ok = false;
  if (bytes == nullptr) return 0;
  const std::uint8_t* first = bytes;
  const std::uint8_t* last = bytes + count;
  trim(first, last);
  // A range of blanks is empty after trimming and fails in parseIntRange().
  return parseIntRange(first, last, ok);
}

std::int64_t NumberParser::parseIntString(std::string_view text) {
  return parseTrimmedInt(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace quenlo::mesh
