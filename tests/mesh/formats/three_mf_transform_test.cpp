/*
 * Checks how a 3MF transform string becomes twelve doubles, and the determinant and composition
 * computed from them. Elements 0 to 8 are the linear part row by row, 9 to 11 the translation.
 * Parse failures are observed through failureOf, and apply maps points independently of the
 * composition under test. Results are compared exactly, without a tolerance, so the order of
 * floating-point operations matters.
 */
#include "mesh/formats/three_mf_transform.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {
namespace {

// An accepted value gives nullopt, so one comparison covers both outcomes. The kind check is
// non-fatal, which lets the reason still reach the caller.
std::optional<std::string> failureOf(std::string_view value) {
  try {
    parseTransformValue(value);
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::corrupt);
    return e.reason;
  }
  return std::nullopt;
}

// The point (x, y, z) under m, row-vector convention.
std::array<double, 3> apply(const Transform& m, double x, double y, double z) {
  return {x * m[0] + y * m[3] + z * m[6] + m[9], x * m[1] + y * m[4] + z * m[7] + m[10],
          x * m[2] + y * m[5] + z * m[8] + m[11]};
}

TEST(ThreeMfTransformTest, TranslationAndIdentity) {
  std::optional<Transform> t = parseTransformValue("1 0 0 0 1 0 0 0 1 10 20 30");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (Transform{1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30}));
  EXPECT_EQ(transformDeterminant(*t), 1.0);
  EXPECT_EQ(apply(*t, 1, 2, 3), (std::array<double, 3>{11, 22, 33}));
  // An absent attribute yields no transform and no error, while MalformedValues expects the empty
  // string to be refused.
  EXPECT_EQ(parseTransformValue(std::nullopt), std::nullopt);
}

TEST(ThreeMfTransformTest, SeparatorsAndNumberForms) {
  const Transform expected{1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
  // In the third spelling 0x14 is 20 and 0x1.ep4 is 1.875 * 16 = 30. Its -0 matches the expected 0
  // because == treats both zeros as equal.
  for (std::string_view v : {"1 0 0 0 1 0 0 0 1 10 20 30", "  1\t0\n0\r\n0   1 0 0 0 1 10 20 30\n",
                             "+1 -0 0.0 0e5 1. .0 0 0 1.0e0 1e1 0x14 0x1.ep4"}) {
    std::optional<Transform> t = parseTransformValue(v);
    ASSERT_TRUE(t) << v;
    EXPECT_EQ(*t, expected) << v;
  }
}

TEST(ThreeMfTransformTest, MalformedValues) {
  // Holds eleven numbers and a closing space, so a row built on it supplies the twelfth token.
  const std::string twelve = "1 0 0 0 1 0 0 0 1 0 0 ";
  // The comma-joined row is a single token and reports the count, not a bad number. The "\v1" row
  // shows that a vertical tab does not separate numbers.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"1 0 0 0 1 0 0 0 1 0 0", "3MF transform needs 12 numbers"},
      {"1 0 0 0 1 0 0 0 1 0 0 0 0", "3MF transform needs 12 numbers"},
      {"", "3MF transform needs 12 numbers"},
      {" \t\n ", "3MF transform needs 12 numbers"},
      {"1,0,0,0,1,0,0,0,1,0,0,0", "3MF transform needs 12 numbers"},
      {twelve + "1e400", "3MF transform value"},
      {twelve + "-1e400", "3MF transform value"},
      {twelve + "nan", "3MF transform value"},
      {twelve + "inf", "3MF transform value"},
      {twelve + "infinity", "3MF transform value"},
      {twelve + "1,5", "3MF transform value"},
      {twelve + "1.5x", "3MF transform value"},
      {twelve + "1e", "3MF transform value"},
      {twelve + "--1", "3MF transform value"},
      {twelve + "\v1", "3MF transform value"},
      {"x 0 0 0 1 0 0 0 1 0 0 0", "3MF transform value"},
  };
  for (const auto& [value, reason] : rows) EXPECT_EQ(failureOf(value), reason) << value;
  // Tiny values underflow to finite numbers and are accepted.
  EXPECT_EQ(failureOf(twelve + "1e-400"), std::nullopt);
}

TEST(ThreeMfTransformTest, ConversionIgnoresTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that the query returned.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  std::optional<Transform> t = parseTransformValue("1.5 0 0 0 1 0 0 0 1 0 0 0");
  std::optional<std::string> comma = failureOf("1,5 0 0 0 1 0 0 0 1 0 0 0");
  // Restored before ASSERT_TRUE, whose failure returns from the test and would leave the decimal
  // comma in force for later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)[0], 1.5);
  EXPECT_EQ(comma, "3MF transform value");
}

TEST(ThreeMfTransformTest, Determinant) {
  EXPECT_EQ(transformDeterminant({-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), -1.0);
  EXPECT_EQ(transformDeterminant({2, 0, 0, 0, 3, 0, 0, 0, 4, 7, 8, 9}), 24.0);
  EXPECT_EQ(transformDeterminant({0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}), -1.0);  // swapped axes mirror
  // Expansion along the first row gives 1*(50-48) - 2*(40-42) + 3*(32-35) = 2 + 4 - 9 = -3.
  EXPECT_EQ(transformDeterminant({1, 2, 3, 4, 5, 6, 7, 8, 10, 0, 0, 0}), -3.0);
  // Evaluated in the fixed order, without fused multiply-add.
  const Transform m{0.1, 0.7, 0.3, 0.9, 0.2, 0.6, 0.4, 0.8, 0.5, 0, 0, 0};
  // Each volatile store rounds its product to a double, so it cannot be fused with the subtraction
  // that follows.
  volatile double a = m[4] * m[8], b = m[5] * m[7], c = m[3] * m[8], d = m[6] * m[5];
  volatile double e = m[3] * m[7], f = m[6] * m[4];
  volatile double r0 = (a - b) * m[0], r1 = (c - d) * m[1], r2 = (e - f) * m[2];
  volatile double s = r0 - r1;
  EXPECT_EQ(transformDeterminant(m), s + r2);
}

TEST(ThreeMfTransformTest, CompositionAppliesTheFirstThenTheSecond) {
  const Transform translate{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
  const Transform scale{2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(composeTransforms(translate, scale), (Transform{2, 0, 0, 0, 2, 0, 0, 0, 2, 2, 0, 0}));
  EXPECT_EQ(composeTransforms(scale, translate), (Transform{2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0}));

  // A general pair: the composed transform maps points like applying a, then b.
  const Transform a{0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 6, 7};
  const Transform b{1, 0, 0, 0, 0, 1, 0, -1, 0, -2, 3, 4};
  const Transform c = composeTransforms(a, b);
  std::array<double, 3> p = apply(a, 1, 2, 3);
  // Here a takes (1, 2, 3) to (3, 7, 10), and b takes that to (1, -7, 11).
  EXPECT_EQ(apply(c, 1, 2, 3), apply(b, p[0], p[1], p[2]));
  EXPECT_EQ(transformDeterminant(c), transformDeterminant(a) * transformDeterminant(b));
}

TEST(ThreeMfTransformTest, CompositionIsBitExact) {
  const Transform a{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.1, 1.3, 1.7};
  const Transform b{0.3, 0.7, 0.11, 0.13, 0.17, 0.19, 0.23, 0.29, 0.31, 0.37, 0.41, 0.43};
  const Transform c = composeTransforms(a, b);
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < 3; ++j) {
      // The reference sum adds its terms left to right with a rounding at each step; another
      // grouping could differ in the last bit.
      volatile double s = 0;
      volatile double t1 = a[3 * r] * b[j];
      s = s + t1;
      volatile double t2 = a[3 * r + 1] * b[3 + j];
      s = s + t2;
      volatile double t3 = a[3 * r + 2] * b[6 + j];
      s = s + t3;
      // Row 3 is the translation. Its implied fourth component is 1, so b's translation is added
      // here and not in the linear rows.
      if (r == 3) s = s + b[9 + j];
      EXPECT_EQ(c[3 * r + j], s) << r << "," << j;
    }
  }
}

TEST(ThreeMfTransformTest, DictionaryForm) {
  EXPECT_EQ(dictionaryTransformAttribute({}), std::nullopt);
  EXPECT_EQ(dictionaryTransformAttribute({{"p:transform", "1"}, {"Transform", "2"}}), std::nullopt);
  EXPECT_EQ(dictionaryTransformAttribute({{"transform", "2 0 0 0 2 0 0 0 2 0 0 1"}}),
            (Transform{2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 1}));
  try {
    dictionaryTransformAttribute({{"transform", "1 2"}});
    ADD_FAILURE();
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.reason, "3MF transform needs 12 numbers");
  }
}

}  // namespace
}  // namespace quenlo::mesh
