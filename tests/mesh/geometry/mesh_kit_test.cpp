/*
 * Checks polygon triangulation and the shape-building calls of MeshKit by measuring what they
 * produce: signed areas, facing, closedness and volume, with few exact triangle lists. The
 * triangulation tests hand plane rings to triangulatePolygon, which answers with corner numbers,
 * three to a triangle, that the helpers turn back into areas. The MeshKit tests add shapes to a
 * fresh kit, call build, and examine the resulting mesh through its vertices and its collected
 * statistics. Sums of areas prove coverage, while the sign of each area or normal proves the
 * winding, so a test usually needs both.
 */
#include "mesh/geometry/mesh_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "mesh/mesh_stats_collector.h"

namespace quenlo::mesh {
namespace {

using Ring2 = std::vector<PlanePoint>;
using Ring3 = std::vector<Vec3>;

Vec3 corner(const Mesh& mesh, int64_t t, int c) { return mesh.vertex(t, c); }

// The cross product is left unnormalised: its direction follows the winding by the right-hand rule
// and its length is twice the triangle's area. A degenerate triangle gives zero, so the tests that
// demand a strictly positive dot product reject flat triangles as well as wrongly turned ones.
Vec3 normalOf(const Mesh& mesh, int64_t t) {
  const Vec3 a = corner(mesh, t, 0), b = corner(mesh, t, 1), c = corner(mesh, t, 2);
  return (b - a).cross(c - a);
}

Vec3 centroidOf(const Mesh& mesh, int64_t t) {
  return (corner(mesh, t, 0) + corner(mesh, t, 1) + corner(mesh, t, 2)) * (1.0f / 3);
}

// Six times the signed volume enclosed, in double: positive for an
// outward-wound closed surface.
double signedVolume(const Mesh& mesh) {
  double sum = 0;
  for (int64_t t = 0; t < mesh.triangleCount; ++t) {
    const Vec3 a = corner(mesh, t, 0), b = corner(mesh, t, 1), c = corner(mesh, t, 2);
    // This is the scalar triple product of the corners, six times the signed volume of the
    // tetrahedron they form with the origin. Tetrahedra reaching outside the solid cancel in the
    // sum, so the origin need not lie inside. The casts widen each product before it is formed.
    sum += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
           double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
           double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
  }
  // The division turns the summed triple products into the volume itself, which the plate test
  // compares directly with height times area.
  return sum / 6;
}

void expectClosedOutwardSolid(const Mesh& mesh) {
  const MeshStats stats = MeshStatsCollector::of(mesh, 1, 1'000'000);
  EXPECT_EQ(stats.isClosed, std::optional<bool>(true));
  EXPECT_EQ(stats.isOriented, std::optional<bool>(true));
  // Consistent orientation also holds for a solid wound entirely inward; only the sign of the
  // volume tells the two apart.
  EXPECT_GT(signedVolume(mesh), 0);
}

// Signed doubled areas of the triangles, by corner numbers into `points`.
std::vector<double> triangleAreas(const std::vector<uint32_t>& corners, const Ring2& points) {
  std::vector<double> areas;
  for (size_t k = 0; k + 2 < corners.size(); k += 3) {
    const PlanePoint a = points[corners[k]], b = points[corners[k + 1]], c = points[corners[k + 2]];
    // The value is positive for an anticlockwise triangle: (0,0), (2,0), (2,2) gives 2 * 2 - 0 * 2
    // = 4. Coordinates are widened before subtracting, so the small whole numbers used here stay
    // exact and totals can be compared without a tolerance.
    areas.push_back((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
  }
  return areas;
}

// Reproduces the numbering that the returned corners refer to: the outline first, then each hole
// in the order given. With a square outline, the first hole starts at 4.
Ring2 concatenated(const Ring2& outer, const std::vector<Ring2>& holes) {
  Ring2 all = outer;
  for (const Ring2& h : holes) all.insert(all.end(), h.begin(), h.end());
  return all;
}

Ring2 reversed(Ring2 ring) { return {ring.rbegin(), ring.rend()}; }

// The corners run anticlockwise with y pointing up, so a test that wants the other winding passes
// the result through reversed.
Ring2 square(float lo, float hi) { return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}; }

// ---- MeshKit accumulation --------------------------------------------------

TEST(MeshKitTest, EmptyKitBuildsEmptyMeshWithoutColours) {
  const auto mesh = MeshKit().build();
  EXPECT_EQ(mesh->triangleCount, 0);
  EXPECT_EQ(mesh->bounds, Bounds::empty);
  EXPECT_FALSE(mesh->triangleColors.has_value());
}

TEST(MeshKitTest, ColoursAppearLazilyAndBackfillEarlierTriangles) {
  MeshKit kit;
  kit.addTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  kit.addTriangle({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
  EXPECT_FALSE(kit.colors.has_value());
  // The first two triangles were added with no colour set, so no list exists yet. The third must
  // create it with a 0 entry for each of them, keeping one colour per triangle.
  kit.color = 0xFFC8693D;
  kit.addTriangle({0, 0, 2}, {1, 0, 2}, {0, 1, 2});
  const auto mesh = kit.build();
  ASSERT_TRUE(mesh->triangleColors.has_value());
  EXPECT_EQ(*mesh->triangleColors, (std::vector<uint32_t>{0, 0, 0xFFC8693D}));
  EXPECT_EQ(mesh->bounds, Bounds(0, 0, 0, 1, 1, 2));
}

TEST(MeshKitTest, BoundsIgnoreNaNComponents) {
  MeshKit kit;
  const float nan = std::nanf("");
  kit.addTriangle({nan, 0, 0}, {1, nan, 0}, {2, 3, nan});
  const auto mesh = kit.build();
  // Each component counts separately, so a corner with one NaN still contributes its other two: x
  // comes from 1 and 2, y from 0 and 3, z from the two zeros.
  EXPECT_EQ(mesh->bounds, Bounds(1, 0, 0, 2, 3, 0));
}

// ---- Triangulation ---------------------------------------------------------

TEST(TriangulatePolygonTest, SquareInBothWindingsGivesTwoAnticlockwiseTriangles) {
  for (const Ring2& outline : {square(0, 2), reversed(square(0, 2))}) {
    const auto corners = triangulatePolygon(outline, {});
    ASSERT_EQ(corners.size(), 6u);
    double total = 0;
    // The areas are taken from the outline as it was passed in, so for the reversed square the
    // triangulation itself must have turned the order round to give positive values.
    for (double area : triangleAreas(corners, outline)) {
      EXPECT_GT(area, 0);
      total += area;
    }
    EXPECT_EQ(total, 8);  // doubled area of the 2 x 2 square
  }
}

TEST(TriangulatePolygonTest, SquareHoleIsBridgedAndLeavesTheRingBetween) {
  // Every winding of outline and hole: the result covers exactly the ring.
  for (bool reverseOuter : {false, true}) {
    for (bool reverseHole : {false, true}) {
      const Ring2 outer = reverseOuter ? reversed(square(0, 10)) : square(0, 10);
      const Ring2 hole = reverseHole ? reversed(square(3, 7)) : square(3, 7);
      const std::vector<Ring2> holes{hole};
      const auto corners = triangulatePolygon(outer, holes);
      const Ring2 points = concatenated(outer, holes);
      SCOPED_TRACE(testing::Message() << reverseOuter << reverseHole);
      // Bridging the hole repeats two corners, which makes one outline of 4 + 4 + 2 = 10 corners,
      // and clipping that gives at most 10 - 2 = 8 triangles.
      EXPECT_LE(corners.size(), 8u * 3);
      std::set<uint32_t> used(corners.begin(), corners.end());
      EXPECT_EQ(used.size(), 8u);  // every corner of both squares
      // The repeated bridge corners must keep their original numbers; new numbers such as 8 or 9
      // would point past the caller's points.
      EXPECT_LT(*used.rbegin(), 8u);
      double total = 0;
      for (double area : triangleAreas(corners, points)) {
        // Zero is allowed here, unlike for a plain square, so flat triangles do not fail the test
        // while inverted ones do.
        EXPECT_GE(area, 0);
        total += area;
      }
      EXPECT_EQ(total, 2 * (100 - 16));
      // The total alone could come out right with one triangle over the hole and another spot left
      // bare, so each centroid is also checked against the open square from 3 to 7.
      for (size_t k = 0; k < corners.size(); k += 3) {
        const float cx = (points[corners[k]].x + points[corners[k + 1]].x + points[corners[k + 2]].x) / 3;
        const float cy = (points[corners[k]].y + points[corners[k + 1]].y + points[corners[k + 2]].y) / 3;
        EXPECT_FALSE(cx > 3 && cx < 7 && cy > 3 && cy < 7) << "triangle inside the hole";
      }
    }
  }
}

TEST(TriangulatePolygonTest, SeveralHolesIndexTheGivenOrderAndCoverTheRest) {
  // A concave outline (a notch from above) with three holes given left to
  // right; the bridging order (right first) must not change the numbering.
  const Ring2 outer{{0, 0}, {30, 0}, {30, 10}, {16, 10}, {15, 5}, {14, 10}, {0, 10}};
  const std::vector<Ring2> holes{
      {{2, 2}, {4, 2}, {4, 4}, {2, 4}},
      {{12, 1}, {18, 1}, {18, 3}, {12, 3}},
      {{25, 6}, {27, 6}, {27, 8}, {25, 8}},
  };
  const auto corners = triangulatePolygon(outer, holes);
  const Ring2 points = concatenated(outer, holes);
  double total = 0;
  for (double area : triangleAreas(corners, points)) {
    EXPECT_GE(area, 0);
    total += area;
  }
  // The 30 x 10 rectangle loses the notch, a triangle of base 2 and height 5 with area 5, and
  // holes of 4, 12 and 4. That leaves 275, or 550 doubled.
  EXPECT_EQ(total, 2 * (300 - 5 - 4 - 12 - 4));
  std::set<uint32_t> used(corners.begin(), corners.end());
  EXPECT_EQ(used.size(), points.size());
}

TEST(TriangulatePolygonTest, ConcaveOutlineIsCoveredWithoutInvertedTriangles) {
  // An L shape with a reflex corner and a U shape with two.
  const std::vector<Ring2> outlines{
      {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}},
      {{0, 0}, {6, 0}, {6, 5}, {4, 5}, {4, 2}, {2, 2}, {2, 5}, {0, 5}},
  };
  // The L is a 4 x 1 foot plus a 1 x 3 upright, 7 in all. The U is 6 x 5 less a 2 x 3 gap, which
  // gives 24.
  const double doubledAreas[] = {2 * 7, 2 * 24};
  for (size_t i = 0; i < outlines.size(); ++i) {
    const auto corners = triangulatePolygon(outlines[i], {});
    // A simple outline of n corners splits into n - 2 triangles: 4 for the L and 6 for the U.
    EXPECT_EQ(corners.size(), 3 * (outlines[i].size() - 2));
    double total = 0;
    for (double area : triangleAreas(corners, outlines[i])) {
      EXPECT_GT(area, 0);
      total += area;
    }
    EXPECT_EQ(total, doubledAreas[i]);
  }
}

TEST(TriangulatePolygonTest, PinchedOutlineKeepsItsSignedArea) {
  // Two squares meeting at one point, which the outline visits twice under
  // two corner numbers: clipping passes over the twin and ends with n - 2
  // triangles whose signed areas add up to the outline's.
  const Ring2 outline{{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}, {0, 2}};
  const auto corners = triangulatePolygon(outline, {});
  ASSERT_EQ(corners.size(), 3 * (outline.size() - 2));
  double total = 0;
  for (double area : triangleAreas(corners, outline)) total += area;
  EXPECT_EQ(total, 2 * 8);
}

TEST(TriangulatePolygonTest, SelfIntersectingAndDegenerateOutlinesTerminate) {
  const float nan = std::nanf("");
  const std::vector<Ring2> outlines{
      {{0, 0}, {2, 2}, {2, 0}, {0, 2}},                          // bow tie
      {{0, 0}, {4, 3}, {-1, 3}, {3, 0}, {1.5f, 5}},              // pentagram
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},                  // collinear
      {{1, 1}, {1, 1}, {1, 1}, {1, 1}},                          // one point
      {{0, 0}, {nan, 1}, {2, 2}, {1, nan}, {3, 0}},              // NaN corners
      {{0, 0}, {5, 0}, {5, 5}, {0, 5}, {5, 0}, {0, 0}, {5, 5}},  // repeated
  };
  for (const Ring2& outline : outlines) {
    // Returning at all is the main point of this test. Coverage is not checked, since these
    // outlines have no well-defined inside; what remains is whole triangles, a bounded count and
    // corner numbers within range.
    const auto corners = triangulatePolygon(outline, {});
    EXPECT_EQ(corners.size() % 3, 0u);
    // The subtraction is unsigned, so an outline added to this table needs at least two corners,
    // or the bound wraps round to a huge number.
    EXPECT_LE(corners.size(), 3 * (outline.size() - 2));
    for (uint32_t c : corners) EXPECT_LT(c, outline.size());
  }
}

TEST(TriangulatePolygonTest, FewerThanThreeCornersOrZeroAreaGiveNothing) {
  EXPECT_TRUE(triangulatePolygon(Ring2{}, {}).empty());
  EXPECT_TRUE(triangulatePolygon(Ring2{{0, 0}, {1, 1}}, {}).empty());
  EXPECT_TRUE(triangulatePolygon(Ring2{{0, 0}, {1, 1}, {2, 2}}, {}).empty());
}

TEST(TriangulatePolygonTest, UnusableHolesAreSkipped) {
  const Ring2 outer = square(0, 10);
  const auto plain = triangulatePolygon(outer, {});
  struct Case {
    const char* name;
    std::vector<Ring2> holes;
  };
  const Case cases[] = {
      {"empty hole", {Ring2{}}},
      {"hole to the right of the outline", {{{20, 2}, {25, 2}, {25, 5}, {20, 5}}}},
      {"hole above the outline", {{{2, 20}, {4, 20}, {4, 22}, {2, 22}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so a skipped hole may not even change the order in which the
    // outline's own triangles come out.
    EXPECT_EQ(triangulatePolygon(outer, c.holes), plain);
  }
  // An outline without corners has nothing to bridge into.
  EXPECT_TRUE(triangulatePolygon(Ring2{}, std::vector<Ring2>{square(1, 2)}).empty());
  // A skipped hole still takes its corner numbers: the next hole's corners
  // are numbered after it.
  const std::vector<Ring2> holes{square(20, 25), square(3, 7)};
  const auto corners = triangulatePolygon(outer, holes);
  const std::set<uint32_t> used(corners.begin(), corners.end());
  // The outline takes 0 to 3, the skipped square 4 to 7 and the usable one 8 to 11. Closing the
  // gap would make callers look up the wrong points.
  EXPECT_EQ(used, (std::set<uint32_t>{0, 1, 2, 3, 8, 9, 10, 11}));
}

// ---- Polygon, walls, fan, cone ---------------------------------------------

TEST(MeshKitTest, PolygonFacesItsNormalForEitherWindingAndAnyPlane) {
  struct Case {
    Vec3 u, v, n;
  };
  // In the second row the normal is opposite to u x v, and in the others it agrees. With each ring
  // also reversed, both the matching and the opposing winding are tried on each plane.
  const Case planes[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},   // |n.x| >= 0.9: other helper axis
      {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}},
      {{0.6f, 0.8f, 0}, {0, 0, 1}, {0.8f, -0.6f, 0}},
  };
  for (const Case& p : planes) {
    for (bool reverse : {false, true}) {
      Ring3 ring;
      for (PlanePoint q : square(0, 3)) ring.push_back(p.u * q.x + p.v * q.y);
      if (reverse) ring = Ring3(ring.rbegin(), ring.rend());
      MeshKit kit;
      kit.addPolygon(ring, {}, p.n);
      const auto mesh = kit.build();
      ASSERT_EQ(mesh->triangleCount, 2);
      for (int64_t t = 0; t < 2; ++t) EXPECT_GT(normalOf(*mesh, t).dot(p.n), 0);
    }
  }
}

TEST(MeshKitTest, PlaneBasisIsOrthonormalAndRightHanded) {
  // Some normals are not of unit length, such as (0, 0, -3) and (1, 2, 3), so the basis may not
  // inherit the length of n.
  for (Vec3 n : {Vec3{0, 0, 1}, Vec3{0, 0, -3}, Vec3{1, 0, 0}, Vec3{-0.95f, 0.1f, 0}, Vec3{1, 2, 3}}) {
    const auto [u, v] = planeBasis(n);
    const Vec3 unit = n.normalizedOrZero();
    EXPECT_NEAR(u.length(), 1, 1e-6);
    EXPECT_NEAR(v.length(), 1, 1e-6);
    EXPECT_NEAR(u.dot(unit), 0, 1e-6);
    EXPECT_NEAR(v.dot(unit), 0, 1e-6);
    // A left-handed pair would pass the four checks above and give -1 here.
    EXPECT_NEAR(u.cross(v).dot(unit), 1, 1e-6);
  }
}

// The ring starts at (radius, 0, z) in either direction and does not repeat its first point at the
// end. Rings made with the same count and direction therefore match index by index, as addWalls
// requires. Clockwise is meant as seen from above, looking down z.
Ring3 circle3(float radius, int count, float z, bool clockwise) {
  Ring3 ring;
  for (int i = 0; i < count; ++i) {
    const double t = 2 * M_PI * i / count * (clockwise ? -1 : 1);
    ring.push_back({radius * float(std::cos(t)), radius * float(std::sin(t)), z});
  }
  return ring;
}

TEST(MeshKitTest, WallsFaceAwayFromOrIntoTheRingForEitherWinding) {
  for (bool clockwise : {false, true}) {
    for (bool outward : {true, false}) {
      for (bool downward : {false, true}) {
        SCOPED_TRACE(testing::Message() << clockwise << outward << downward);
        MeshKit kit;
        // The second ring lies at z = 4 above the first, so the axis is tried both along and
        // against the step between them. The walls must face the same way in either case.
        const Vec3 axis = downward ? Vec3{0, 0, -1} : Vec3{0, 0, 1};
        kit.addWalls(circle3(5, 24, 0, clockwise), circle3(5, 24, 4, clockwise), outward, axis);
        const auto mesh = kit.build();
        ASSERT_EQ(mesh->triangleCount, 48);
        for (int64_t t = 0; t < 48; ++t) {
          const Vec3 c = centroidOf(*mesh, t);
          // The rings are centred on the z axis, so the horizontal part of a centroid points
          // straight outward and the sign of this product tells which way the wall faces.
          const float radial = normalOf(*mesh, t).dot({c.x, c.y, 0});
          EXPECT_GT(outward ? radial : -radial, 0) << "triangle " << t;
        }
      }
    }
  }
}

TEST(MeshKitTest, WallsOfRingsWithDifferentLengthsAreRefused) {
  MeshKit kit;
  kit.addWalls(circle3(5, 24, 0, false), circle3(5, 23, 4, false), true, {0, 0, 1});
  // An empty ring counts as a different length too. Neither call may leave a partial wall behind,
  // hence the count of zero after both.
  kit.addWalls(circle3(5, 24, 0, false), {}, true, {0, 0, 1});
  EXPECT_EQ(kit.build()->triangleCount, 0);
}

TEST(MeshKitTest, FanFacesItsNormal) {
  for (bool clockwise : {false, true}) {
    for (float nz : {1.0f, -1.0f}) {
      MeshKit kit;
      kit.addFan(circle3(3, 7, 2, clockwise), {0, 0, 2}, {0, 0, nz});
      const auto mesh = kit.build();
      ASSERT_EQ(mesh->triangleCount, 7);
      for (int64_t t = 0; t < 7; ++t) {
        EXPECT_EQ(corner(*mesh, t, 0), (Vec3{0, 0, 2}));
        // Multiplying by nz flips the comparison for the downward fan, so one check serves both
        // directions.
        EXPECT_GT(normalOf(*mesh, t).z * nz, 0);
      }
    }
  }
}

TEST(MeshKitTest, ConeIsAClosedOutwardSolid) {
  struct Case {
    int segments;
    Vec3 base, apex;
    float radius;
  };
  // The axes point up, obliquely, partly downward and sideways, so the winding cannot depend on
  // the apex being above the base.
  const Case cases[] = {
      {6, {0, 0, 0}, {0, 0, 5}, 2},
      {6, {6, -1, 34}, {11.5f, 0, 45}, 4},
      {6, {0, -11, 26}, {0, -15.5f, 23.5f}, 2.2f},
      {17, {1, 2, 3}, {-4, 2, 3}, 1.5f},
  };
  for (const Case& c : cases) {
    MeshKit kit;
    kit.addCone(c.segments, c.base, c.apex, c.radius);
    const auto mesh = kit.build();
    ASSERT_EQ(mesh->triangleCount, 2 * c.segments);
    expectClosedOutwardSolid(*mesh);
    // The base disc is the second half, a fan from the base centre.
    for (int64_t t = c.segments; t < 2 * c.segments; ++t)
      EXPECT_EQ(corner(*mesh, t, 0), c.base);
  }
  MeshKit none;
  none.addCone(0, {0, 0, 0}, {0, 0, 1}, 1);
  none.addCone(-3, {0, 0, 0}, {0, 0, 1}, 1);
  EXPECT_EQ(none.build()->triangleCount, 0);
}

TEST(MeshKitTest, PlateWithHoleFromPolygonsAndWallsIsClosed) {
  // The way the demo models assemble solids: faces with holes plus walls.
  const Ring3 outer0 = circle3(10, 32, 0, true), outer3 = circle3(10, 32, 3, true);
  // These squares run anticlockwise while the outer circles run clockwise. The solid must still
  // close, because each call settles its facing from the normal or the outward flag and not from
  // the ring order.
  Ring3 hole0, hole3;
  for (PlanePoint p : square(-2, 3)) {
    hole0.push_back({p.x, p.y, 0});
    hole3.push_back({p.x, p.y, 3});
  }
  MeshKit kit;
  kit.addPolygon(outer0, std::vector<Ring3>{hole0}, {0, 0, -1});
  kit.addPolygon(outer3, std::vector<Ring3>{hole3}, {0, 0, 1});
  kit.addWalls(outer0, outer3, true, {0, 0, 1});
  // False turns the hole's walls towards its middle, which is away from the material and so
  // outward for the solid.
  kit.addWalls(hole0, hole3, false, {0, 0, 1});
  const auto mesh = kit.build();
  expectClosedOutwardSolid(*mesh);
  // A regular 32-gon of radius 10 has area 0.5 * 32 * 100 * sin(2 pi / 32), about 312.1; the 5 x 5
  // hole leaves about 287.1. Using the full circle's area would miss the tolerance.
  const double area = 0.5 * 32 * 100 * std::sin(2 * M_PI / 32) - 25;
  EXPECT_NEAR(signedVolume(*mesh), 3 * area, 1e-2);
}

// ---- Icosphere ---------------------------------------------------------------

TEST(MeshKitTest, IcosphereLevelsMultiplyFacesByFour) {
  // Each level splits a face into four, so the count is 20 * 4^level; a negative level is treated
  // as 0.
  const std::pair<int, int64_t> cases[] = {{0, 20}, {1, 80}, {2, 320}, {-1, 20}};
  for (const auto& [level, triangles] : cases) {
    MeshKit kit;
    kit.addIcosphere(level, IcospherePart::eye(1));
    EXPECT_EQ(kit.build()->triangleCount, triangles) << "level " << level;
  }
}

TEST(MeshKitTest, IcospherePartsAreClosedAndFaceOutward) {
  struct Case {
    const char* name;
    IcospherePart part;
    Vec3 centre;  // of the ellipsoid, for the affine parts
    bool affine;
  };
  const Case cases[] = {
      {"body", IcospherePart::body(), {0, 0, 18.5f}, false},
      {"wing", IcospherePart::wing(-1), {-14.5f, 1, 17}, true},
      {"eye", IcospherePart::eye(1), {6.2f, -10.6f, 30}, true},
      {"pupil", IcospherePart::pupil(-1), {-6.2f, -12.6f, 30.4f}, true},
      {"toe", IcospherePart::toe(1, -1.9f), {3.1f, -10.5f, 1.2f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshKit kit;
    kit.addIcosphere(2, c.part);
    const auto mesh = kit.build();
    expectClosedOutwardSolid(*mesh);
    // An affine image of the sphere stays convex, so each triangle must face away from the centre.
    // The other parts are bent out of that shape, and for them the closedness and volume checks
    // have to do.
    if (!c.affine) continue;
    for (int64_t t = 0; t < mesh->triangleCount; ++t)
      EXPECT_GT(normalOf(*mesh, t).dot(centroidOf(*mesh, t) - c.centre), 0);
  }
}

TEST(MeshKitTest, IcospherePartTransformsPlaceTheUnitPoles) {
  struct Case {
    IcospherePart part;
    Vec3 p, expected;
  };
  const Case cases[] = {
      {IcospherePart::body(), {1, 0, 0}, {16, 0, 18.5f}},
      {IcospherePart::body(), {0, 0, -1}, {0, 0, 0}},     // flattened base
      {IcospherePart::body(), {0, -0.6f, -0.8f}, {0, 14 * 1.064f * -0.6f, 2.5f}},
      {IcospherePart::wing(1), {0, 0, 1}, {14.5f, 1, 29}},
      {IcospherePart::eye(-1), {1, 0, 0}, {5.4f - 6.2f, -10.6f, 30}},
      {IcospherePart::pupil(1), {0, -1, 0}, {6.2f, -14, 30.4f}},
      {IcospherePart::toe(-1, 1.9f), {0, 0, -1}, {-5 + 1.9f, -10.5f, 0}},
  };
  for (const Case& c : cases) {
    // For the affine parts the expected point is the centre plus one half-axis: the eye on the
    // negative side has its centre at x = -6.2 and reaches 5.4 further, to -0.8.
    const Vec3 got = c.part.map(c.p);
    EXPECT_NEAR(got.x, c.expected.x, 1e-5);
    EXPECT_NEAR(got.y, c.expected.y, 1e-5);
    EXPECT_NEAR(got.z, c.expected.z, 1e-5);
  }
}

}  // namespace
}  // namespace quenlo::mesh
