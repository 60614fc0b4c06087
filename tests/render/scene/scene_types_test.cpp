/*
 * Pins down the plain value types that describe a scene: colour conversion, text forms of the view
 * modes, style defaults, and what counts as equal. Equality gets the closest look, since meshes
 * compare by identity while colours and offsets compare by value.
 */
#include "render/scene/scene_types.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

TEST(RGBA, FromArgb) {
  struct Case {
    uint32_t argb;
    bool opaqueIfZeroAlpha;
    RGBA want;
  };
  // The bytes are alpha, red, green, blue from the top, each divided by 255. The flag only turns
  // an alpha of zero into 1; the third row keeps its 128 / 255 although the flag is set.
  const Case cases[] = {
      {0x00FF8000, true, {1, 128.0f / 255.0f, 0, 1}},
      {0x00FF8000, false, {1, 128.0f / 255.0f, 0, 0}},
      {0x80000000, true, {0, 0, 0, 128.0f / 255.0f}},
      {0xFFF08A24, true, {240.0f / 255.0f, 138.0f / 255.0f, 36.0f / 255.0f, 1}},
      {0x01020304, false, {2.0f / 255.0f, 3.0f / 255.0f, 4.0f / 255.0f, 1.0f / 255.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RGBA::fromArgb(c.argb, c.opaqueIfZeroAlpha), c.want) << std::hex << c.argb;
  }
}

TEST(RGBA, EqualityAndHashing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const RGBA odd{nan, 0, 0, 1};
  // NaN is unequal to itself, so a colour holding one never equals even itself.
  EXPECT_FALSE(odd == odd);
  EXPECT_EQ((RGBA{0, 0.5f, 1, 1}), (RGBA{-0.0f, 0.5f, 1, 1}));
  const std::hash<RGBA> hash;
  // 0 and -0 compare equal but differ in their bits, so a hash over the raw bits would split equal
  // colours and break lookups in unordered containers.
  EXPECT_EQ(hash(RGBA{0, 0.5f, 1, 1}), hash(RGBA{-0.0f, 0.5f, 1, 1}));
  // The order of the components matters.
  EXPECT_NE(hash(RGBA{1, 0, 0, 1}), hash(RGBA{0, 1, 0, 1}));
  // The repeated red has to collapse into one entry, which needs the hash and the equality to work
  // together.
  const std::unordered_set<RGBA> set{{1, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ViewMode, RawValues) {
  EXPECT_EQ(allViewModes, (std::array{ViewMode::solid, ViewMode::wireframe, ViewMode::xray}));
  struct Case {
    std::string_view text;
    std::optional<ViewMode> want;
  };
  // Matching is exact: other capitals, a hyphen or a trailing space give no mode.
  const Case cases[] = {{"solid", ViewMode::solid}, {"wireframe", ViewMode::wireframe},
                        {"xray", ViewMode::xray},   {"XRay", std::nullopt},
                        {"x-ray", std::nullopt},    {"", std::nullopt},
                        {"solid ", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(viewModeFromRawValue(c.text), c.want) << c.text;
  // The round trip covers each listed mode, so the two conversions cannot drift apart.
  for (ViewMode mode : allViewModes) EXPECT_EQ(viewModeFromRawValue(rawValue(mode)), mode);
}

TEST(SceneStyle, DefaultsAndEquality) {
  const SceneStyle style;
  EXPECT_EQ(style.viewMode, ViewMode::solid);
  EXPECT_TRUE(style.showGrid);
  EXPECT_TRUE(style.showAxes);
  EXPECT_EQ(style.background, (RGBA{28.0f / 255.0f, 27.0f / 255.0f, 26.0f / 255.0f, 1}));
  EXPECT_EQ(style.gridMinor, (RGBA{1, 1, 1, 0.14f}));
  EXPECT_EQ(style.gridMajor, (RGBA{1, 1, 1, 0.30f}));
  EXPECT_EQ(style.gridSpacing, 0);
  EXPECT_EQ(SceneStyle(), SceneStyle());
  SceneStyle spaced;
  spaced.gridSpacing = 5;
  EXPECT_NE(spaced, SceneStyle());
}

TEST(SceneModel, IdentityEqualityAndBounds) {
  const auto a = testing::boxMesh({0, 0, 0}, {1, 2, 3});
  // Same geometry in a separate mesh object: the model has to compare unequal to it, because the
  // mesh is compared by pointer and not by content.
  const auto twin = testing::boxMesh({0, 0, 0}, {1, 2, 3});
  const SceneModel model{a, {1, 0, 0, 1}, {10, 0, 0}, true};
  EXPECT_EQ(model, (SceneModel{a, {1, 0, 0, 1}, {10, 0, 0}, true}));
  EXPECT_NE(model, (SceneModel{twin, {1, 0, 0, 1}, {10, 0, 0}, true}));
  EXPECT_NE(model, (SceneModel{a, {1, 0, 0, 0.5f}, {10, 0, 0}, true}));
  EXPECT_NE(model, (SceneModel{a, {1, 0, 0, 1}, {10, 0, 1}, true}));
  EXPECT_NE(model, (SceneModel{a, {1, 0, 0, 1}, {10, 0, 0}, false}));
  // The mesh's own box, 0 to 1 in x, moves by the offset of 10; y and z stay.
  EXPECT_EQ(model.bounds(), (mesh::Bounds{10, 0, 0, 11, 2, 3}));
  const SceneModel empty{testing::emptyMesh(), {}, {5, 5, 5}, false};
  EXPECT_TRUE(empty.bounds().isEmpty());
  // The offset of 5 must not shift an empty box, which has to stay the exact Bounds::empty value.
  EXPECT_EQ(empty.bounds(), mesh::Bounds::empty);
}

TEST(MeasureOverlay, Equality) {
  const MeasureOverlay two{{{0, 0, 0}, {1, 2, 3}}, {1, 1, 0, 1}};
  // The copy has its own points, so adding a third leaves the first overlay at two.
  MeasureOverlay three = two;
  three.points.push_back({4, 5, 6});
  EXPECT_EQ(two, (MeasureOverlay{{{0, 0, 0}, {1, 2, 3}}, {1, 1, 0, 1}}));
  EXPECT_NE(two, three);
  EXPECT_NE(two, (MeasureOverlay{{{0, 0, 0}, {1, 2, 4}}, {1, 1, 0, 1}}));
  EXPECT_NE(two, (MeasureOverlay{{{0, 0, 0}, {1, 2, 3}}, {1, 0, 0, 1}}));
  // The same storage counts as equal points, even with NaN inside.
  const MeasureOverlay odd{{{std::numeric_limits<float>::quiet_NaN(), 0, 0}}, {1, 1, 1, 1}};
  // Comparing point by point would give false here because of the NaN, so the shared storage has
  // to be checked first.
  EXPECT_EQ(odd, odd);
}

TEST(SectionPlaneAndSummary, Equality) {
  const SectionPlane plane{mesh::ModelAxis::y, 5, {1, 0, 0, 1}, false, true};
  SectionPlane flipped = plane;
  // Changes one flag alone, to show that it takes part in the comparison.
  flipped.flipped = true;
  EXPECT_EQ(plane, (SectionPlane{mesh::ModelAxis::y, 5, {1, 0, 0, 1}, false, true}));
  EXPECT_NE(plane, flipped);
  EXPECT_NE((CameraSummary{35, 26, 100, false}), (CameraSummary{35, 26, 100, true}));
}

}  // namespace
}  // namespace quenlo::render
