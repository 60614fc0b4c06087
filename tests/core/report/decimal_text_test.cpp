/*
 * Holds the decimal formatter to the C library's "%.*f" output, character for character. A fixed
 * table pins rounding, signs and non-finite values, and cText() supplies the reference for the
 * random values and those near powers of ten. That reference follows the process locale, so the
 * test that switches the locale must put the old one back before another test calls cText().
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/report/decimal_text.h"

namespace quenlo::core {
namespace {

// The longest text asked for here, the negative largest double with 3 decimals, takes 314
// characters, so 512 leaves room.
std::string cText(int digits, double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  return buffer;
}

// Restores the C library's numeric locale when a test switched it.
class CLocaleGuard {
 public:
  // A null name queries the locale without changing it. The result is copied because a later
  // setlocale() call may overwrite it.
  CLocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
  ~CLocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

// Rounding goes by the exact binary value. 0.375 is a true tie between 0.37 and 0.38 and goes to
// the even 8, while 2.675 is stored just below its tie and goes down.
TEST(FormatDecimal, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    int digits;
    double value;
    const char* text;
  } cases[] = {
      {2, 12.5, "12.50"},
      {3, 1.5, "1.500"},
      {2, 0.125, "0.12"},  // an exact tie rounds to even
      {2, 0.375, "0.38"},
      {2, 2.675, "2.67"},  // 2.67499999... in binary
      {2, -0.001, "-0.00"},
      {2, 1e20, "100000000000000000000.00"},
      {0, 2.5, "2"},
      {0, 3.5, "4"},
      {1, -1234.25, "-1234.2"},
      {2, nan, "nan"},
      {2, -nan, "-nan"},
      {2, inf, "inf"},
      {2, -inf, "-inf"},
      {-1, 1.5, "1.500000"},  // printf's reading of a negative precision
      {30, 0.1, "0.100000000000000005551115123126"},
      {2, -0.0, "-0.00"},
      {0, 0.5, "0"},
      {0, 1.5, "2"},
      {17, 9.5, "9.50000000000000000"},
      {2, 9007199254740993.0, "9007199254740992.00"},
      {1, 9223372036854775808.0, "9223372036854775808.0"},
      {2, 5e-324, "0.00"},
      {17, -5e-324, "-0.00000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDecimal(c.digits, c.value), c.text) << c.digits << " " << c.value;
    EXPECT_EQ(reportDecimal(c.digits, c.value), c.text);
  }
}

TEST(FormatDecimal, LargestDoubleKeepsEveryDigit) {
  const double largest = std::numeric_limits<double>::max();
  EXPECT_EQ(formatDecimal(3, largest), cText(3, largest));
  EXPECT_EQ(formatDecimal(3, -largest), cText(3, -largest));
  // writeDecimal() lowers a precision of 40, but formatDecimal() must write all 40 decimals.
  EXPECT_EQ(formatDecimal(40, 5e-324), cText(40, 5e-324));
}

TEST(FormatDecimal, EqualsCPrintfOverRandomDoublesOfEveryMagnitude) {
  std::mt19937_64 random(20);
  std::uniform_int_distribution<int> digitsOf(0, maxInlineDigits);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-12, 24);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 100'000; ++i) {
    const int digits = digitsOf(random);
    double value = 0;
    // Of every eight rounds, two take raw bits, two a near tie, one a value near 2^63 and three a
    // plain magnitude. A near tie with 2 digits: 1234.5 / 100 gives 12.345.
    if (i % 4 == 0) {
      // Any bit pattern: every magnitude, subnormals, NaN and infinities.
      const uint64_t pattern = bits(random);
      std::memcpy(&value, &pattern, sizeof value);
    } else if (i % 4 == 1) {
      // Values near a rounding tie of the chosen precision.
      value = (std::floor(mantissa(random) * 1e4) + 0.5) / std::pow(10.0, digits);
    } else if (i % 8 == 2) {
      // Near 2^63, where the exact integer path ends.
      value = std::ldexp(mantissa(random) / 10, 63);
    } else {
      value = mantissa(random) * std::pow(10.0, exponent(random));
    }
    ASSERT_EQ(formatDecimal(digits, value), cText(digits, value)) << digits << " " << value;
  }
}

TEST(FormatDecimal, EqualsCPrintfAroundPowersOfTenAndTies) {
  for (int digits = 0; digits <= 20; ++digits) {
    for (int exponent = -20; exponent <= 20; ++exponent) {
      const double power = std::pow(10.0, exponent);
      // Takes the doubles next to each power and a point half a last digit below it: for 1 with 2
      // digits that is 0.995, between 0.99 and 1.00.
      for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300),
                           power - 0.5 * std::pow(10.0, -digits), power * 0.5, -power}) {
        ASSERT_EQ(formatDecimal(digits, value), cText(digits, value)) << digits << " " << value;
      }
    }
  }
}

TEST(FormatDecimal, ProcessLocaleChangesNothing) {
  // Must be built before the switch below. Its destructor also runs when an ASSERT leaves the test
  // early.
  CLocaleGuard guard;
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup.sh generates it";
  ASSERT_EQ(cText(2, 12.5), "12,50");  // the C library now writes a decimal comma
  EXPECT_EQ(formatDecimal(2, 12.5), "12.50");
  EXPECT_EQ(formatDecimal(3, -1234.5), "-1234.500");
}

TEST(FormatDecimal, WriteDecimalLowersLongPrecisions) {
  char buffer[decimalBufferSize];
  char* end = writeDecimal(buffer, 40, 0.5);
  // The returned pointer marks the end of the text, so the string is built from the range and
  // needs no terminator.
  EXPECT_EQ(std::string(buffer, end), formatDecimal(maxInlineDigits, 0.5));
  // Sign, 309 integer digits, point and 2 decimals make 313 characters, which decimalBufferSize
  // has to hold.
  end = writeDecimal(buffer, 2, -std::numeric_limits<double>::max());
  EXPECT_EQ(std::string(buffer, end), cText(2, -std::numeric_limits<double>::max()));
}

}  // namespace
}  // namespace quenlo::core
