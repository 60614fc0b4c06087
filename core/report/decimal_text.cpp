#include "core/report/decimal_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quenlo::core {

namespace {

// printf takes a negative precision as if none was given.
int effectiveDigits(int digits) { return digits < 0 ? 6 : digits; }

using u128 = unsigned __int128;

// 10^0 to 10^19.
constexpr uint64_t powersOfTen[] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
    100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
    10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
    100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};
static_assert(std::size(powersOfTen) > maxInlineDigits);

constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The value times 10^digits, rounded to an integer half to even, when it
// can be computed exactly in 128 bits: the double is m x 2^e with m below
// 2^53, so m x 10^digits stays below 2^110 and the rounding is a shift with
// the remainder compared against one half. False for values of 2^63 and
// more (rare in files; std::to_chars takes them).
bool scaledInteger(uint64_t m, int e, int digits, u128& q) {
  if (e >= 0) {
    if (e > 10) return false;
    q = u128(m << e) * powersOfTen[digits];
    return true;
  }
  const int shift = -e;
  uint64_t small = 0;
  if (!__builtin_mul_overflow(m, powersOfTen[digits], &small)) {
    // The common case in 64 bits: small < 2^64 is below one half of 2^shift
    // from shift 65 on.
    if (shift >= 64) {
      q = shift == 64 && small > (uint64_t(1) << 63) ? 1 : 0;
      return true;
    }
    uint64_t whole = small >> shift;
    const uint64_t remainder = small & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    if (remainder > half || (remainder == half && (whole & 1))) ++whole;
    q = whole;
    return true;
  }
  const u128 n = u128(m) * powersOfTen[digits];
  if (shift > 110) {  // n < 2^110 is below one half of 2^shift
    q = 0;
    return true;
  }
  q = n >> shift;
  const u128 remainder = n & ((u128(1) << shift) - 1);
  const u128 half = u128(1) << (shift - 1);
  if (remainder > half || (remainder == half && (q & 1))) ++q;
  return true;
}

// Decimal digits of q: 1 for 0.
int digitCount(uint64_t q) {
  // t = floor(bit length x log10(2)) is the count or one less.
  const uint64_t v = q | 1;
  const int t = ((64 - std::countl_zero(v)) * 1233) >> 12;
  return t + (v >= powersOfTen[t] ? 1 : 0);
}

// Writes `count` digits of q (its lowest ones, with leading zeros) so that
// they end at `end`; returns q without them.
uint64_t writeLowDigits(char* end, uint64_t q, int count) {
  for (; count >= 2; count -= 2) {
    const unsigned pair = unsigned(q % 100);
    q /= 100;
    end -= 2;
    end[0] = digitPairs[2 * pair];
    end[1] = digitPairs[2 * pair + 1];
  }
  if (count == 1) {
    *--end = char('0' + q % 10);
    q /= 10;
  }
  return q;
}

}  // namespace

char* writeDecimal(char* out, int digits, double value) {
  int d = effectiveDigits(digits);
  if (d > maxInlineDigits) d = maxInlineDigits;
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const int biased = int((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
  u128 q = 0;
  const bool exact = biased != 0x7FF &&
                     scaledInteger(biased ? fraction | (uint64_t(1) << 52) : fraction,
                                   biased ? biased - 1075 : -1074, d, q);
  if (!exact)
    return std::to_chars(out, out + decimalBufferSize, value, std::chars_format::fixed, d).ptr;

  if (bits >> 63) *out++ = '-';
  if (q >> 64) {
    // Beyond 64 bits (at least 20 digits, more than d + 1): 19 low digits
    // and the rest, gathered in scratch, then copied around the point.
    constexpr uint64_t chunk = 10'000'000'000'000'000'000ull;  // 10^19
    const uint64_t high = uint64_t(q / chunk);
    const int highDigits = digitCount(high);
    char scratch[40];
    char* const end = scratch + 19 + highDigits;
    writeLowDigits(scratch + highDigits, high, highDigits);
    writeLowDigits(end, uint64_t(q % chunk), 19);
    const size_t integerDigits = size_t(19 + highDigits - d);
    std::memcpy(out, scratch, integerDigits);
    out += integerDigits;
    if (d == 0) return out;
    *out++ = '.';
    std::memcpy(out, end - d, size_t(d));
    return out + d;
  }
  // Written right to left in place: the fraction digits, the point, then
  // the integer digits (at least one).
  const uint64_t small = uint64_t(q);
  const int total = std::max(digitCount(small), d + 1);
  const int integerDigits = total - d;
  char* const end = out + total + (d > 0 ? 1 : 0);
  const uint64_t integer = writeLowDigits(end, small, d);
  if (d > 0) out[integerDigits] = '.';
  writeLowDigits(out + integerDigits, integer, integerDigits);
  return end;
}

std::string formatDecimal(int digits, double value) {
  const int d = effectiveDigits(digits);
  if (d <= maxInlineDigits) {
    char buffer[decimalBufferSize];
    return std::string(buffer, writeDecimal(buffer, d, value));
  }
  std::vector<char> buffer(size_t(decimalBufferSize) + size_t(d));
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, d);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace quenlo::core
