/*
 * Checks how NumberParser turns text into numbers: plain float tokens, the form that allows a
 * comma, trimmed strings and integers. A parse returns its value and leaves success or failure in
 * the parser's ok field, so ok has to be read before the next call replaces it. One parser serves
 * a whole table of cases, which also shows that a failed token does not spoil the one after it.
 * The tables pin exact results at the edges, and a seeded random test compares ordinary tokens
 * with std::from_chars.
 */
#include "mesh/read/number_parser.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace quenlo::mesh {
namespace {

// The pointer refers to the string's own storage, so the string must outlive every use of it.
const std::uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

float parseFloat(NumberParser& parser, const std::string& token) {
  return parser.parseFloat(bytesOf(token), 0, token.size());
}

// Distance in representable floats; +0 and -0 are the same point.
int64_t ulpDistance(float a, float b) {
  // Maps a float to an integer that grows with its value. The bits of positive floats already
  // order this way; a negative float has its sign bit set, so its magnitude bits are negated
  // instead. 1.0f is 0x3f800000 and its upper neighbour 0x3f800001, distance 1; the smallest
  // subnormals of either sign map to 1 and -1, distance 2.
  auto ordered = [](float f) {
    // Widened to 64 bits because two large floats of opposite sign lie further apart than a 32-bit
    // integer can express.
    const auto bits = static_cast<int64_t>(std::bit_cast<std::int32_t>(f));
    return bits < 0 ? -(bits & 0x7fffffff) : bits;
  };
  return std::llabs(ordered(a) - ordered(b));
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// In rows with ok false the value is only filler: the test then expects NaN.
struct FloatCase {
  std::string token;
  float value;  // NaN means "any NaN"
  bool ok;
};

TEST(NumberParserTest, ParseFloatTokens) {
  const std::string digits21 = "123456789012345678901";
  // A number needs a digit on at least one side of the point, and an exponent needs digits of its
  // own. Leaving the float range is not an error: too large gives a signed infinity, too small a
  // signed zero. 1e-46 is below half the smallest subnormal, about 1.4e-45, and so becomes 0. The
  // last row has an exponent that does not fit an int64_t, and 0e999999999999 must stay 0 however
  // large its exponent is.
  const FloatCase cases[] = {
      {"1.5", 1.5f, true},
      {"-0", -0.0f, true},
      {"+.5", 0.5f, true},
      {"5.", 5.0f, true},
      {".", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"1e", 0, false},
      {"1e+", 0, false},
      {"1e5x", 0, false},
      {"1x", 0, false},
      {"2.5E-3", 0.0025f, true},
      {"1.#INF", kInf, true},
      {"-1.#INF", -kInf, true},
      {"1.#inf", kInf, true},
      {"1.#IND", kNaN, true},
      {"1.#QNAN", kNaN, true},
      {"1.#", kNaN, true},
      {"1.#INFxyz", kInf, true},
      {"INF", kInf, true},
      {"-Infinity", -kInf, true},
      {"NaN", kNaN, true},
      {"-nan", kNaN, true},
      {"nanq", kNaN, true},
      {"in", 0, false},
      {"abc", 0, false},
      {"1e401", kInf, true},
      {"-1e401", -kInf, true},
      {"-1e-401", -0.0f, true},
      {"1e39", kInf, true},
      {"1e-46", 0.0f, true},
      {"0e999999999999", 0.0f, true},
      {digits21, 1.2345679e20f, true},
      {"0.000000000000000000000000000001", 1e-30f, true},
      {"00000000000000000000000012.5", 12.5f, true},
      {"1,5", 0, false},
      {"3.4028235e38", 3.4028235e38f, true},
      {"1.17549435e-38", 1.17549435e-38f, true},
      {"1e-45", 1e-45f, true},
      {"1e100000000000000000000", kInf, true},
  };
  NumberParser parser;
  for (const FloatCase& c : cases) {
    SCOPED_TRACE("token '" + c.token + "'");
    const float value = parseFloat(parser, c.token);
    EXPECT_EQ(parser.ok, c.ok);
    if (!c.ok) {
      EXPECT_TRUE(std::isnan(value));
      continue;
    }
    // NaN is unequal to itself, so EXPECT_EQ cannot check for it.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(value, c.value);
      // -0.0f compares equal to 0.0f, so without this line a sign lost on "-0" or "-1e-401" would
      // pass.
      EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
  }
}

TEST(NumberParserTest, ParseFloatUsesOnlyTheGivenRange) {
  // Offsets count from the pointer and the end is exclusive: [1, 7) is "12.5e1", [1, 3) is "12",
  // and [3, 3) is empty and fails although digits follow it.
  const std::string text = "x12.5e1y";
  NumberParser parser;
  EXPECT_EQ(parser.parseFloat(bytesOf(text), 1, 7), 125.0f);
  EXPECT_TRUE(parser.ok);
  EXPECT_EQ(parser.parseFloat(bytesOf(text), 1, 3), 12.0f);
  parser.parseFloat(bytesOf(text), 3, 3);
  EXPECT_FALSE(parser.ok);
}

TEST(NumberParserTest, CommaRetry) {
  struct Case {
    std::string token;
    float value;
    bool ok;
  };
  // One comma may stand for the decimal point, also before an exponent. A second comma, or a comma
  // beside a point, still fails.
  const Case cases[] = {
      {"1,5", 1.5f, true},
      {"-0,25", -0.25f, true},
      {"2.5", 2.5f, true},
      {"1,5,6", 0, false},
      {"1.5,6", 0, false},
      {",", 0, false},
      {"1,5e2", 150.0f, true},
  };
  NumberParser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE("token '" + c.token + "'");
    const float value = parser.parseFloatAllowingComma(bytesOf(c.token), 0, c.token.size());
    EXPECT_EQ(parser.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  // A token of exactly 65 bytes with one comma fails.
  const std::string long65 = std::string(62, '1') + ",55";
  ASSERT_EQ(long65.size(), 65u);
  parser.parseFloatAllowingComma(bytesOf(long65), 0, long65.size());
  EXPECT_FALSE(parser.ok);
  // 61 digits, the comma and two more digits make 64 bytes, which pass. The value, about 1.1e60,
  // exceeds the float range, yet overflow leaves ok true, so the 65-byte token above fails for its
  // length and not for its size.
  const std::string long64 = std::string(61, '1') + ",55";
  parser.parseFloatAllowingComma(bytesOf(long64), 0, long64.size());
  EXPECT_TRUE(parser.ok);
}

TEST(NumberParserTest, TrimmedAndStringForms) {
  struct Case {
    std::string text;
    float value;
    bool ok;
  };
  // Whitespace is dropped at both ends but not inside. "1.#INF" is refused here, although
  // parseFloat accepts it as a token.
  const Case cases[] = {
      {" 2.5\n", 2.5f, true},
      {"\t-inf ", -kInf, true},
      {"  NaN", kNaN, true},
      {"1.#INF", 0, false},
      {"   ", 0, false},
      {"", 0, false},
      {"1 2", 0, false},
      {"7", 7.0f, true},
  };
  NumberParser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    const float value = parser.parseFloatString(c.text);
    EXPECT_EQ(parser.ok, c.ok);
    if (!c.ok) continue;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(value, c.value);
    }
  }
  // The last row left ok true, so the check below proves that this call itself set it to false.
  parser.parseTrimmedFloat(nullptr, 0);
  EXPECT_FALSE(parser.ok);
}

TEST(NumberParserTest, Integers) {
  struct Case {
    std::string token;
    int64_t value;
    bool ok;
  };
  // The limit is on the number of digits and not on the value: 18 digits always fit an int64_t,
  // since 10^18 - 1 is below 9.2 * 10^18. Leading zeros count towards it, a sign does not.
  const Case cases[] = {
      {"-12", -12, true},
      {"007", 7, true},
      {"+42", 42, true},
      {"+", 0, false},
      {"-", 0, false},
      {"", 0, false},
      {"999999999999999999", 999999999999999999, true},
      {"-999999999999999999", -999999999999999999, true},
      {"1000000000000000000", 0, false},  // 19 digits
      {"0000000000000000001", 0, false},  // 19 digits, value would fit
      {"12a", 0, false},
      {"1.0", 0, false},
      {"1e3", 0, false},
  };
  NumberParser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE("token '" + c.token + "'");
    const int64_t value = parser.parseInt(bytesOf(c.token), 0, c.token.size());
    EXPECT_EQ(parser.ok, c.ok);
    // A failed integer parse returns 0, which looks like a parsed zero; only ok tells them apart.
    EXPECT_EQ(value, c.value);
  }
  EXPECT_EQ(parser.parseIntString("  -5\r\n"), -5);
  EXPECT_TRUE(parser.ok);
  EXPECT_EQ(parser.parseIntString(" \t "), 0);
  EXPECT_FALSE(parser.ok);
  EXPECT_EQ(parser.parseIntString("1 2"), 0);
  EXPECT_FALSE(parser.ok);
}

TEST(NumberParserTest, PowersOfTenAreExact) {
  const auto& table = NumberParser::powersOfTen();
  // 10^22 is the last power of ten a double holds exactly, because 5^22 is below 2^53. The running
  // product is therefore exact for every compared entry; the final multiplication, to 10^23, is
  // not compared.
  double p = 1;
  for (int i = 0; i <= 22; ++i) {
    EXPECT_EQ(table[static_cast<size_t>(i)], p) << i;
    p *= 10;
  }
}

// Agreement with the standard library within one float ulp, for tokens of up
// to 18 significant digits across the whole float range (subnormals and the
// overflow edge included).
TEST(NumberParserTest, AgreesWithFromCharsWithinOneUlp) {
  // A fixed seed and plain remainders instead of library distributions give the same tokens on
  // every platform.
  std::mt19937_64 random(20261216);
  NumberParser parser;
  std::string token;
  int64_t worst = 0;
  for (int i = 0; i < 200000; ++i) {
    token.clear();
    // A plus sign is left out because std::from_chars does not accept one.
    if (random() % 2) token += '-';
    const int digitCount = 1 + static_cast<int>(random() % 18);
    std::string digits;
    // A first digit other than 0 makes every generated digit significant.
    digits += static_cast<char>('1' + random() % 9);
    for (int d = 1; d < digitCount; ++d) digits += static_cast<char>('0' + random() % 10);
    const int form = static_cast<int>(random() % 3);
    if (form == 0) {
      token += digits;  // integer
    } else {
      // A point somewhere, possibly with leading zeros after it.
      const int pointAt = static_cast<int>(random() % (digits.size() + 1));
      if (pointAt == 0) {
        token += "0.";
        token += std::string(random() % 4, '0');
        token += digits;
      } else {
        token += digits.substr(0, static_cast<size_t>(pointAt));
        token += '.';
        token += digits.substr(static_cast<size_t>(pointAt));
      }
    }
    // Exponents run from -65 to 44, so values range from about 1e-69 to 1e62 and pass both ends of
    // the float range.
    if (form == 2 || random() % 2) {
      const int exponent = static_cast<int>(random() % 110) - 65;
      token += 'e';
      token += std::to_string(exponent);
    }

    float expected = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), expected);
    ASSERT_EQ(result.ptr, token.data() + token.size()) << token;
    if (result.ec == std::errc::result_out_of_range) {
      // The library leaves the value alone; the magnitude decides.
      const double wide = std::strtod(token.c_str(), nullptr);
      expected = std::fabs(wide) > 1 ? std::copysign(kInf, static_cast<float>(wide))
                                     : std::copysign(0.0f, static_cast<float>(wide));
    }
    const float value = parseFloat(parser, token);
    ASSERT_TRUE(parser.ok) << token;
    // Infinity directly follows the largest finite float in this order, so a disagreement at the
    // overflow edge counts as distance 1.
    const int64_t distance = ulpDistance(value, expected);
    ASSERT_LE(distance, 1) << token << " gave " << value << ", expected " << expected;
    worst = std::max(worst, distance);
  }
  RecordProperty("worstUlp", static_cast<int>(worst));
}

}  // namespace
}  // namespace quenlo::mesh
