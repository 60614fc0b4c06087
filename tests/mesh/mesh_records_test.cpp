/*
 * Pins the arithmetic and edge cases of the small value types that meshes are made of: vectors,
 * rays, bounding boxes, the mesh itself, packed colours, units and formats. Much of it concerns
 * floats that ordinary comparison handles badly, so NaN and -0 are checked by bit pattern where
 * equality would mislead. Boxes follow two rules throughout: an empty box stays empty and changes
 * nothing it is joined with, and NaN never displaces a number. Enum tables are checked both ways,
 * from value to text and back.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "mesh/mesh.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh {
namespace {

using test::sameBits;

constexpr float inf = std::numeric_limits<float>::infinity();
// Declared inside the namespace, this name hides the C library function nan, which the math header
// may also place in the global scope.
const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(Vec3, Operations) {
  const Vec3 a{1, 2, 3}, b{4, 5, 6};
  // 1*4 + 2*5 + 3*6 = 32. The lengths below use 3-4-5 triangles, so their square roots are exact
  // and plain equality works.
  EXPECT_EQ(a.dot(b), 32);
  EXPECT_EQ(a.cross(b), (Vec3{-3, 6, -3}));
  EXPECT_EQ((Vec3{3, 0, 4}).length(), 5);
  EXPECT_EQ((Vec3{1, 1, 1}).distance({4, 5, 1}), 5);
  EXPECT_EQ(a + b, (Vec3{5, 7, 9}));
  EXPECT_EQ(b - a, (Vec3{3, 3, 3}));
  EXPECT_EQ(a * 2.0f, (Vec3{2, 4, 6}));
}

TEST(Vec3, NormalizedOrZero) {
  // A zero vector has no direction. It comes back as zero instead of the NaNs that dividing by its
  // length would give.
  EXPECT_TRUE(sameBits(Vec3{}.normalizedOrZero(), Vec3{}));
  const Vec3 n = Vec3{3, 0, 4}.normalizedOrZero();
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_EQ(n.y, 0);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
  // A NaN vector has no positive squared length and comes back unchanged.
  const Vec3 v{nan, 1, 1};
  EXPECT_TRUE(sameBits(v.normalizedOrZero(), v));
}

TEST(Vec3, SubscriptByAxis) {
  Vec3 v{1, 2, 3};
  EXPECT_EQ(v[ModelAxis::x], 1);
  EXPECT_EQ(v[ModelAxis::y], 2);
  EXPECT_EQ(v[ModelAxis::z], 3);
  // Assigning through the subscript needs it to return a reference into the vector, not a copy.
  v[ModelAxis::y] = 7;
  EXPECT_EQ(v, (Vec3{1, 7, 3}));
}

TEST(ModelAxis, RawValues) {
  struct Case {
    int raw;
    std::optional<ModelAxis> axis;
  };
  const Case cases[] = {{0, ModelAxis::x}, {1, ModelAxis::y}, {2, ModelAxis::z},
                        {3, std::nullopt},  {-1, std::nullopt}, {INT32_MIN, std::nullopt}};
  // Raw numbers outside 0...2, negative ones included, give no axis instead of an invalid enum
  // value.
  for (const Case& c : cases) EXPECT_EQ(modelAxisFromRawValue(c.raw), c.axis) << c.raw;
  ASSERT_EQ(allModelAxes.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rawValue(allModelAxes[i]), i);
}

TEST(Ray, PointAndEquality) {
  const Ray ray{{1, 2, 3}, {0, 0, 2}};
  // The parameter counts multiples of the direction, which is not normalised: 3 + 1.5 * 2 = 6.
  // With a direction of length 2 it is therefore not a distance.
  EXPECT_EQ(ray.point(1.5f), (Vec3{1, 2, 6}));
  EXPECT_EQ(ray, (Ray{{1, 2, 3}, {0, 0, 2}}));
  EXPECT_NE(ray, (Ray{{1, 2, 3}, {0, 0, 1}}));
}

TEST(Bounds, EmptyBox) {
  const Bounds e = Bounds::empty;
  EXPECT_TRUE(e.isEmpty());
  EXPECT_TRUE(Bounds().isEmpty());
  // The inverted infinities make the first point or box joined in win on each axis without a
  // special case. Size and centre need one, since adding infinity to -infinity gives NaN; they
  // return zero.
  EXPECT_EQ(e.min, (Vec3{inf, inf, inf}));
  EXPECT_EQ(e.max, (Vec3{-inf, -inf, -inf}));
  EXPECT_TRUE(sameBits(e.size(), Vec3{}));
  EXPECT_TRUE(sameBits(e.center(), Vec3{}));
  EXPECT_EQ(e.maxExtent(), 0);
}

TEST(Bounds, Emptiness) {
  struct Case {
    const char* name;
    Bounds box;
    bool empty;
  };
  // A box is empty when min > max on at least one axis. Comparisons with NaN are false, so NaN
  // alone does not make a box empty, whereas a test written as "not min <= max" would turn the NaN
  // rows around.
  const Case cases[] = {
      {"point", {{1, 2, 3}, {1, 2, 3}}, false},
      {"ordinary", {{0, 0, 0}, {1, 2, 3}}, false},
      {"inverted x only", {{1, 0, 0}, {0, 1, 1}}, true},
      {"inverted z only", {{0, 0, 1}, {1, 1, 0}}, true},
      {"NaN min", {{nan, 0, 0}, {1, 1, 1}}, false},
      {"NaN max", {{0, 0, 0}, {nan, nan, nan}}, false},
      {"NaN with inverted axis", {{nan, 5, 0}, {1, 1, 1}}, true},
      {"infinite", {{-inf, -inf, -inf}, {inf, inf, inf}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.box.isEmpty(), c.empty) << c.name;
}

TEST(Bounds, SizeCenterExtent) {
  const Bounds b{0, 0, 0, 1, 2, 3};
  EXPECT_EQ(b.size(), (Vec3{1, 2, 3}));
  EXPECT_EQ(b.center(), (Vec3{0.5f, 1, 1.5f}));
  EXPECT_EQ(b.maxExtent(), 3);
  // A single point has zero size like the empty box, but it is not empty and keeps its own centre.
  const Bounds point{{4, 5, 6}, {4, 5, 6}};
  EXPECT_TRUE(sameBits(point.size(), Vec3{}));
  EXPECT_EQ(point.center(), (Vec3{4, 5, 6}));
}

TEST(Bounds, UnionAndIncluding) {
  const Bounds b{0, 0, 0, 1, 1, 1};
  const Bounds c{-1, 0.5f, 0.5f, 0.5f, 2, 0.75f};
  EXPECT_EQ(Bounds::empty.united(b), b);
  EXPECT_EQ(b.united(Bounds::empty), b);
  EXPECT_TRUE(Bounds::empty.united(Bounds::empty).isEmpty());
  // The minimum takes x from c and the rest from b; the maximum takes y from c and the rest from
  // b.
  EXPECT_EQ(b.united(c), (Bounds{-1, 0, 0, 1, 2, 1}));
  EXPECT_EQ(Bounds::empty.including({1, 2, 3}), (Bounds{{1, 2, 3}, {1, 2, 3}}));
  EXPECT_EQ(b.including({2, -1, 0.5f}), (Bounds{0, -1, 0, 2, 1, 1}));
}

TEST(Bounds, NaNComponentsAreIgnored) {
  const Bounds b{0, 0, 0, 1, 1, 1};
  // The NaN side of each component yields to the other side.
  const Bounds n{{nan, -1, nan}, {nan, 2, nan}};
  // Both orders are checked because a plain minimum or maximum with NaN often depends on which
  // operand comes first.
  EXPECT_EQ(b.united(n), (Bounds{0, -1, 0, 1, 2, 1}));
  EXPECT_EQ(n.united(b), (Bounds{0, -1, 0, 1, 2, 1}));
  EXPECT_EQ(b.including({nan, 5, nan}), (Bounds{0, 0, 0, 1, 5, 1}));
}

TEST(Bounds, TranslatedAndScaledLeaveEmptyBoxBitForBit) {
  const Bounds moved = Bounds::empty.translated({1, 2, 3});
  // Multiplying the infinities by -2 would swap their signs and turn the empty box into one that
  // covers all space, so scaling must leave an empty box alone.
  const Bounds scaled = Bounds::empty.scaled(-2);
  for (const Bounds& b : {moved, scaled}) {
    EXPECT_TRUE(sameBits(b.min, Bounds::empty.min));
    EXPECT_TRUE(sameBits(b.max, Bounds::empty.max));
  }
  // A box empty on one axis only stays as it is too.
  const Bounds partly{{0, 0, 5}, {1, 1, 1}};
  EXPECT_TRUE(sameBits(partly.translated({1, 1, 1}).min, partly.min));
}

TEST(Bounds, TranslatedAndScaled) {
  const Bounds b{0, 0, 0, 1, 2, 3};
  EXPECT_EQ(b.translated({1, 1, 1}), (Bounds{1, 1, 1, 2, 3, 4}));
  EXPECT_EQ(b.scaled(2), (Bounds{0, 0, 0, 2, 4, 6}));
  // A negative factor does not reorder: min becomes -0, max -1, -2, -3.
  const Bounds flipped = b.scaled(-1);
  // Compared by bits because -0 equals 0 under ordinary comparison. With min at -0 above max at -1
  // the flipped box counts as empty, and so its size is zero.
  EXPECT_TRUE(sameBits(flipped.min, Vec3{-0.0f, -0.0f, -0.0f}));
  EXPECT_TRUE(sameBits(flipped.max, Vec3{-1, -2, -3}));
  EXPECT_TRUE(flipped.isEmpty());
  EXPECT_TRUE(sameBits(flipped.size(), Vec3{}));
}

// Equality follows float rules: -0 equals 0, and a box holding NaN is unequal even to an identical
// one.
TEST(Bounds, EqualityIsComponentwiseFloat) {
  EXPECT_EQ((Bounds{0, 0, 0, 1, 1, 1}), (Bounds{-0.0f, 0, 0, 1, 1, 1}));
  EXPECT_NE((Bounds{nan, 0, 0, 1, 1, 1}), (Bounds{nan, 0, 0, 1, 1, 1}));
}

TEST(Mesh, FieldsAndVertex) {
  const auto mesh = test::makeMesh(test::unitCube());
  EXPECT_EQ(mesh->triangleCount, 12);
  EXPECT_EQ(mesh->positions.size(), 108u);
  EXPECT_EQ(mesh->bounds, (Bounds{0, 0, 0, 1, 1, 1}));
  EXPECT_FALSE(mesh->triangleColors.has_value());
  EXPECT_EQ(mesh->vertex(0, 2), (Vec3{1, 1, 0}));
  EXPECT_EQ(mesh->vertex(11, 2), (Vec3{1, 0, 1}));
}

TEST(Mesh, PositionsMayBeLongerThanTheTriangles) {
  // 27 floats hold three triangles, but the count is 2. Vertex access is bounded by the stored
  // positions, while iteration stops at the count.
  const Mesh mesh(std::vector<float>(27, 1.0f), 2, Bounds{1, 1, 1, 1, 1, 1});
  EXPECT_EQ(mesh.triangleCount, 2);
  EXPECT_EQ(mesh.vertex(2, 2), (Vec3{1, 1, 1}));  // inside positions, past the count
  test::RecordingSink sink;
  mesh.forEachTriangle(sink);
  EXPECT_EQ(sink.triangles.size(), 2u);
}

TEST(Mesh, EmptyMesh) {
  const Mesh mesh({}, 0, Bounds::empty, std::vector<uint32_t>{});
  EXPECT_FALSE(mesh.hasFileColors());
  test::RecordingSink sink;
  mesh.forEachTriangle(sink);
  // The hint is sent even when it is 0, so a sink cannot take a hint to mean that triangles will
  // follow.
  EXPECT_EQ(sink.hints, std::vector<int64_t>{0});
  EXPECT_TRUE(sink.triangles.empty());
}

TEST(Mesh, HasFileColors) {
  struct Case {
    const char* name;
    int64_t count;
    std::optional<std::vector<uint32_t>> colors;
    bool expected;
  };
  // Zero means that a triangle has no colour. Only entries below the triangle count matter, so a
  // colour in spare storage does not make the mesh coloured.
  const Case cases[] = {
      {"absent", 2, std::nullopt, false},
      {"all zero", 2, std::vector<uint32_t>{0, 0}, false},
      {"second coloured", 2, std::vector<uint32_t>{0, 0xFF102030}, true},
      {"only past the count", 1, std::vector<uint32_t>{0, 0xFF102030}, false},
      {"no triangles", 0, std::vector<uint32_t>{0xFF000000}, false},
  };
  for (const Case& c : cases) {
    const Mesh mesh(std::vector<float>(18, 0.0f), c.count, Bounds::empty, c.colors);
    EXPECT_EQ(mesh.hasFileColors(), c.expected) << c.name;
  }
}

TEST(Mesh, ForEachTriangleReplaysHintThenTrianglesWithColours) {
  test::TriangleList list = test::unitCube();
  list.resize(3);
  list[1].argb = 0xFF00FF00;
  const auto mesh = test::makeMesh(list);
  test::RecordingSink sink;
  mesh->forEachTriangle(sink);
  EXPECT_EQ(sink.hints, std::vector<int64_t>{3});
  ASSERT_EQ(sink.triangles.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(sameBits(sink.triangles[i], list[i])) << i;
}

TEST(MeshDeathTest, PreconditionsStopTheProcess) {
  // The threadsafe style runs each death test in a freshly started process rather than just
  // forking, which matters if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Mesh(std::vector<float>(9), -1, Bounds::empty), "precondition");
  EXPECT_DEATH(Mesh(std::vector<float>(17), 2, Bounds::empty), "precondition");
  // Nine times this count does not fit in 64 bits. A length check that simply multiplied could
  // wrap round and accept it.
  EXPECT_DEATH(Mesh(std::vector<float>(9), INT64_MAX / 8, Bounds::empty), "precondition");
  EXPECT_DEATH(Mesh(std::vector<float>(18), 2, Bounds::empty, std::vector<uint32_t>{1}),
               "precondition");
  const Mesh mesh(std::vector<float>(9), 1, Bounds::empty);
  // The single triangle has index 0 and corners 0 to 2, so each of these calls leaves the valid
  // range on one side.
  EXPECT_DEATH(mesh.vertex(1, 0), "precondition");
  EXPECT_DEATH(mesh.vertex(0, -1), "precondition");
  EXPECT_DEATH(mesh.vertex(-1, 0), "precondition");
}

TEST(PackArgb, Table) {
  struct Case {
    float r, g, b;
    uint32_t expected;
  };
  // One channel above 1 moves all three to the 0...255 scale. That is why 1.0000001 turns white
  // into 0xFF010101: the two exact ones now mean 1 out of 255. Otherwise 0.2 gives 0.2 * 255 = 51
  // = 0x33. NaN and negative channels become 0, values above 255 become 255, and alpha is 0xFF in
  // each row.
  const Case cases[] = {
      {1, 1, 1, 0xFFFFFFFF},
      {0, 0, 0, 0xFF000000},
      {1, 0.5f, 0, 0xFFFF8000},   // 0.5 * 255 + 0.5 = 128
      {2, 0, 0, 0xFF020000},      // any channel > 1 selects the 0...255 scale
      {300, -5, nan, 0xFFFF0000},
      {1, 1, 1.0000001f, 0xFF010101},
      {0.2f, 0.4f, 0.6f, 0xFF336699},
      {nan, nan, nan, 0xFF000000},
      {255, 254.4f, 254.6f, 0xFFFFFEFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(packArgb(c.r, c.g, c.b), c.expected) << c.r << " " << c.g << " " << c.b;
}

TEST(PackArgb, ChannelByte) {
  struct Case {
    float v, scale;
    uint32_t expected;
  };
  // The value is scaled, 0.5 is added and the fraction dropped: 0.001 * 255 + 0.5 = 0.755 gives 0,
  // while 0.002 gives 1.01 and so 1. Huge and infinite values must be limited before the
  // conversion, because converting an out-of-range float to an integer is undefined.
  const Case cases[] = {
      {nan, 255, 0}, {-0.0f, 255, 0}, {-1, 1, 0}, {0.001f, 255, 0},  {0.002f, 255, 1},
      {254.5f, 1, 255}, {254.49f, 1, 254}, {1e30f, 1, 255}, {inf, 1, 255}, {-inf, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(colorChannelByte(c.v, c.scale), c.expected) << c.v;
}

TEST(LengthUnit, CasesAndMillimeters) {
  struct Case {
    LengthUnit unit;
    const char* raw;
    double mm;
  };
  const Case cases[] = {{LengthUnit::micron, "micron", 0.001},
                        {LengthUnit::millimeter, "millimeter", 1},
                        {LengthUnit::centimeter, "centimeter", 10},
                        {LengthUnit::meter, "meter", 1000},
                        {LengthUnit::inch, "inch", 25.4},
                        {LengthUnit::foot, "foot", 304.8}};
  // The size and the index comparison tie the order of the list to the table, so inserting or
  // reordering units shows up here.
  ASSERT_EQ(allLengthUnits.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(allLengthUnits[i], cases[i].unit);
    EXPECT_EQ(rawValue(cases[i].unit), cases[i].raw);
    EXPECT_EQ(millimeters(cases[i].unit), cases[i].mm);
    EXPECT_EQ(lengthUnitFromRawValue(cases[i].raw), cases[i].unit);
  }
  EXPECT_EQ(lengthUnitFromRawValue("Inch"), std::nullopt);
  EXPECT_EQ(lengthUnitFromRawValue(""), std::nullopt);
}

TEST(MeshFormat, CasesAndExtensions) {
  struct Case {
    MeshFormat format;
    const char* raw;
    const char* extension;
  };
  // Both STL variants share one extension, so an extension does not identify a format. For the
  // same reason "stl" is not accepted as a raw value below.
  const Case cases[] = {{MeshFormat::stlBinary, "stlBinary", "stl"},
                        {MeshFormat::stlAscii, "stlAscii", "stl"},
                        {MeshFormat::obj, "obj", "obj"},
                        {MeshFormat::ply, "ply", "ply"},
                        {MeshFormat::threeMF, "threeMF", "3mf"}};
  ASSERT_EQ(allMeshFormats.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(allMeshFormats[i], cases[i].format);
    EXPECT_EQ(rawValue(cases[i].format), cases[i].raw);
    EXPECT_EQ(fileExtension(cases[i].format), cases[i].extension);
    EXPECT_EQ(meshFormatFromRawValue(cases[i].raw), cases[i].format);
  }
  EXPECT_EQ(meshFormatFromRawValue("stl"), std::nullopt);
}

}  // namespace
}  // namespace quenlo::mesh
