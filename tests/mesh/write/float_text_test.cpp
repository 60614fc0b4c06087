#include "mesh/write/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "tests/mesh/writer_fixtures.h"

namespace quenlo::mesh {
namespace {

struct NumberCase {
  float value;
  const char* text;
};

constexpr float kInf = std::numeric_limits<float>::infinity();

const NumberCase kNumberCases[] = {
    {0.0f, "0"},
    {-0.0f, "-0"},
    {12.0f, "12"},
    {-12.0f, "-12"},
    {100.0f, "100"},
    {0.5f, "0.5"},
    {-3.25f, "-3.25"},
    {0.1f, "0.1"},
    {0.3f, "0.3"},
    {1.0f / 3.0f, "0.33333334"},
    {123456.79f, "123456.79"},
    {1.5f, "1.5"},
    // Lower boundary: decided by the exponent of the shortest digits, so the
    // float nearest 0.0001 (slightly below it) is still plain.
    {0.0001f, "0.0001"},
    {-0.0001f, "-0.0001"},
    {0.00012345f, "0.00012345"},
    {0.00099f, "0.00099"},
    {9.9999e-05f, "9.9999e-05"},
    {1e-05f, "1e-05"},
    {-1e-05f, "-1e-05"},
    // Upper boundary: plain up to 2^24 inclusive.
    {1e7f, "10000000"},
    {16777215.0f, "16777215"},
    {16777216.0f, "16777216"},
    {-16777216.0f, "-16777216"},
    {16777218.0f, "1.6777218e+07"},
    {-16777218.0f, "-1.6777218e+07"},
    {2.5e7f, "2.5e+07"},
    {1e38f, "1e+38"},
    {std::numeric_limits<float>::max(), "3.4028235e+38"},
    {std::numeric_limits<float>::lowest(), "-3.4028235e+38"},
    // Normal minimum and subnormals.
    {std::numeric_limits<float>::min(), "1.1754944e-38"},
    {std::bit_cast<float>(0x007fffffu), "1.1754942e-38"},
    {std::numeric_limits<float>::denorm_min(), "1e-45"},
    {-std::numeric_limits<float>::denorm_min(), "-1e-45"},
    {std::bit_cast<float>(0x00000003u), "4e-45"},
    {kInf, "inf"},
    {-kInf, "-inf"},
    {std::numeric_limits<float>::quiet_NaN(), "nan"},
    {-std::numeric_limits<float>::quiet_NaN(), "nan"},
};

TEST(FloatText, TableOfValues) {
  for (const NumberCase& c : kNumberCases) {
    EXPECT_EQ(floatText(c.value), c.text)
        << "bits 0x" << std::hex << std::bit_cast<uint32_t>(c.value);
  }
}

TEST(FloatText, UnchangedUnderDecimalCommaLocale) {
  test::DecimalCommaLocale locale;
  if (!locale.active) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5") << "the locale does not use a decimal comma";
  for (const NumberCase& c : kNumberCases) EXPECT_EQ(floatText(c.value), c.text);
}

// Every text reads back as the same bits, and no shorter digit string would:
// the text is never longer than the shortest exponent form's digits need.
TEST(FloatText, RandomFloatsRoundTripWithShortestDigits) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> plainExponent(-13.3f, 24.0f);
  for (int i = 0; i < 300'000; ++i) {
    // Every other value is drawn from the plain range, where most
    // coordinates lie; the others are arbitrary bit patterns.
    const float x = i % 2 == 0 ? std::bit_cast<float>(uint32_t(random()))
                               : std::ldexp(1.0f + float(random() % 8388608) / 8388608.0f,
                                            int(plainExponent(random))) *
                                     (random() % 2 ? -1.0f : 1.0f);
    if (!std::isfinite(x)) continue;
    const std::string text = floatText(x);
    float back = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(parsed.ec, std::errc()) << text;
    ASSERT_EQ(parsed.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(x)) << text;
    ASSERT_LE(text.size(), maxFloatTextLength);
    // The significant digits are those of the shortest exponent form.
    char sci[32];
    const auto end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
    std::string sciDigits, textDigits;
    for (const char* p = sci; p < end && *p != 'e'; ++p)
      if (*p >= '0' && *p <= '9') sciDigits += *p;
    const bool exponentForm = text.find('e') != std::string::npos;
    for (char ch : exponentForm ? text.substr(0, text.find('e')) : text)
      if (ch >= '0' && ch <= '9') textDigits += ch;
    // Plain text pads with zeros on either side of the significant digits.
    const size_t first = textDigits.find_first_not_of('0');
    const size_t last = textDigits.find_last_not_of('0');
    const size_t sciLast = sciDigits.find_last_not_of('0');
    ASSERT_EQ(textDigits.substr(first, last - first + 1), sciDigits.substr(0, sciLast + 1)) << text;
  }
}

TEST(TextOut, GrowsPastItsReserveAndHandsOverEverything) {
  TextOut text;
  std::string expected;
  for (int i = 0; i < 20'000; ++i) {
    text.append("v ");
    text.appendNumber(float(i) + 0.5f);
    text.append(' ');
    text.appendInteger(-i);
    text.append('\n');
    expected += "v " + floatText(float(i) + 0.5f) + " " + std::to_string(-i) + "\n";
  }
  // A text longer than the staging area.
  std::string longText(200'003, 'x');
  for (size_t i = 0; i < longText.size(); i += 7) longText[i] = char('a' + i % 26);
  text.append(longText);
  expected += longText;
  text.append('!');
  expected += '!';
  EXPECT_EQ(text.size(), expected.size());
  const std::vector<uint8_t> bytes = text.take();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(text.size(), 0u);
  text.append("again");
  EXPECT_EQ(text.take(), (std::vector<uint8_t>{'a', 'g', 'a', 'i', 'n'}));
}

}  // namespace
}  // namespace quenlo::mesh
