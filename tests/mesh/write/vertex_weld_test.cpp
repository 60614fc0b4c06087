/*
 * Checks how triangle corners are welded into indexed vertices. Small triangle lists are turned
 * into meshes, welded, and compared with index and position arrays written out by hand. Larger
 * lists are compared with a plain map-based weld that serves as the reference, once with collapsed
 * triangles kept and once with them dropped. The remaining tests cover the vertex limit, the
 * material names made from colours and the check for finite floats.
 */
#include "mesh/write/vertex_weld.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "tests/mesh/writer_fixtures.h"

namespace quenlo::mesh {
namespace {

using test::TriangleList;

// Adding +0 turns -0 into +0 and leaves other finite values as they are, so both zeros give one
// key. As integers, the bits also give the map a strict order, which floats would not if a NaN
// came in.
std::array<uint32_t, 3> bitsOf(Vec3 p) {
  return {std::bit_cast<uint32_t>(p.x + 0.0f), std::bit_cast<uint32_t>(p.y + 0.0f),
          std::bit_cast<uint32_t>(p.z + 0.0f)};
}

// Welding by exact bit patterns (with -0 as +0), numbered by first
// appearance: what the key weld must give when no keys collide.
WeldedVertices referenceWeld(const TriangleList& list,
                             CollapsedTriangles collapsed = CollapsedTriangles::keep) {
  WeldedVertices out;
  std::map<std::array<uint32_t, 3>, int32_t> seen;
  for (const test::Triangle& t : list) {
    const bool repeats = bitsOf(t.p) == bitsOf(t.q) || bitsOf(t.q) == bitsOf(t.r) ||
                         bitsOf(t.p) == bitsOf(t.r);
    // A dropped triangle still takes three index slots, so triangle i stays at 3 * i. Its corners
    // are not entered in the map and so use up no vertex number.
    if (collapsed == CollapsedTriangles::drop && repeats) {
      out.indices.insert(out.indices.end(), {-1, -1, -1});
      continue;
    }
    for (Vec3 c : {t.p, t.q, t.r}) {
      // The map's size before the insertion is the next free number: 0 for the first corner, 1 for
      // the next new one. A corner seen before leaves the map alone and gives back its old number.
      const auto [it, isNew] = seen.emplace(bitsOf(c), int32_t(seen.size()));
      if (isNew) out.positions.insert(out.positions.end(), {c.x, c.y, c.z});
      out.indices.push_back(it->second);
    }
    ++out.triangleCount;
  }
  return out;
}

// A failed ASSERT leaves only this helper, so the calling test goes on. The sizes must be found
// equal before the loop indexes both arrays.
void expectSameWeld(const WeldedVertices& actual, const WeldedVertices& expected) {
  ASSERT_EQ(actual.triangleCount, expected.triangleCount);
  ASSERT_EQ(actual.indices, expected.indices);
  ASSERT_EQ(actual.positions.size(), expected.positions.size());
  for (size_t i = 0; i < actual.positions.size(); ++i)
    EXPECT_TRUE(test::sameBits(actual.positions[i], expected.positions[i])) << i;
}

TEST(VertexWeld, CubeGivesEightVerticesInOrderOfFirstAppearance) {
  const WeldedVertices welded = weldVertices(*test::makeMesh(test::unitCube()));
  EXPECT_EQ(welded.vertexCount(), 8);
  // Three floats per vertex: vertex 2 is floats 6 to 8, (1, 1, 0). Comparing whole arrays also
  // fails a weld that merges correctly but numbers its vertices in another order.
  const std::vector<float> positions = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0,
                                        0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  EXPECT_EQ(welded.positions, positions);
  const std::vector<int32_t> indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0, 3, 5, 0, 5, 4,
                                        1, 7, 6, 1, 6, 2, 0, 4, 7, 0, 7, 1, 3, 2, 6, 3, 6, 5};
  EXPECT_EQ(welded.indices, indices);
}

TEST(VertexWeld, ZerosOfEitherSignWeldAndLastBitDifferencesDoNot) {
  const float nextAfterOne = std::nextafter(1.0f, 2.0f);
  const TriangleList list = {
      {{-0.0f, 1, 2}, {0.0f, 1, 2}, {1, 1, 1}, 0},
      {{1, 1, nextAfterOne}, {1, 1, 1}, {0.0f, 1, -0.0f}, 0},
  };
  const WeldedVertices welded = weldVertices(*test::makeMesh(list));
  // The first two corners differ only in the sign of zero and share vertex 0; (1, 1, 1) is 1, its
  // neighbour one bit higher is 2, (1, 1, 1) is 1 again, and (0, 1, -0) is 3.
  EXPECT_EQ(welded.indices, (std::vector<int32_t>{0, 0, 1, 2, 1, 3}));
  ASSERT_EQ(welded.vertexCount(), 4);
  // A vertex keeps the coordinates of its first corner, sign of zero included.
  EXPECT_TRUE(std::signbit(welded.positions[0]));
  // Vertex v has its z at 3 * v + 2, so 8 is the z of vertex 2 and 11 the z of vertex 3.
  EXPECT_TRUE(test::sameBits(welded.positions[8], nextAfterOne));
  EXPECT_TRUE(std::signbit(welded.positions[11]));
}

TEST(VertexWeld, DegenerateTrianglesAreKept) {
  const TriangleList list = {{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, 0},
                             {{5, 5, 5}, {6, 5, 5}, {5, 5, 5}, 0}};
  const WeldedVertices welded = weldVertices(*test::makeMesh(list));
  EXPECT_EQ(welded.indices, (std::vector<int32_t>{0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(welded.triangleCount, 2);
}

// Dropped: a triangle with two corners of one key (-0 and +0 included); a
// collinear one with three distinct corners stays. Vertices are numbered
// over the kept triangles only.
TEST(VertexWeld, CollapsedTrianglesCanBeDropped) {
  const TriangleList list = {{{5, 5, 5}, {6, 5, 5}, {5, 5, 5}, 0},
                             {{7, 0, 0}, {8, 0, 0}, {9, 0, 0}, 0},
                             {{-0.0f, 1, 2}, {0.0f, 1, 2}, {1, 1, 1}, 0},
                             {{1, 1, 1}, {7, 0, 0}, {6, 5, 5}, 0}};
  const WeldedVertices welded =
      weldVertices(*test::makeMesh(list), maxWeldedVertices, {}, CollapsedTriangles::drop);
  // The first triangle repeats (5, 5, 5) and the third joins both zeros, so each leaves -1 three
  // times. In the last one (1, 1, 1) gets the new number 3, because the dropped triangle never
  // numbered it, (7, 0, 0) is 0 again, and (6, 5, 5) becomes 4.
  EXPECT_EQ(welded.indices, (std::vector<int32_t>{-1, -1, -1, 0, 1, 2, -1, -1, -1, 3, 0, 4}));
  EXPECT_EQ(welded.positions, (std::vector<float>{7, 0, 0, 8, 0, 0, 9, 0, 0, 1, 1, 1, 6, 5, 5}));
  EXPECT_EQ(welded.triangleCount, 2);
}

TEST(VertexWeld, MatchesExactWeldOnSoupsThatOutgrowTheReservation) {
  // Every corner distinct: 3n vertices, twice the reserved entries, so the
  // table grows; plus a sphere with shared corners and a shuffled re-use.
  TriangleList soup;
  for (int i = 0; i < 1000; ++i) {
    const float f = float(i);
    soup.push_back({{f, 0, 0}, {f, 1, 0}, {f, 0, 1}, 0});
  }
  TriangleList sphere = test::icosphere(3);
  std::mt19937 random(3);
  TriangleList shuffled = sphere;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  // The second half brings no new vertex: each of its corners must be found among those of the
  // first half, in a different order.
  sphere.insert(sphere.end(), shuffled.begin(), shuffled.end());
  // Collapsed triangles at irregular places, across the weld's batches.
  TriangleList collapsed = test::uvSphere(40, 20);
  // Making r equal to p collapses triangles 0, 7, 14 and so on, which gives the dropping weld
  // below something to drop.
  for (size_t i = 0; i < collapsed.size(); i += 7) collapsed[i].r = collapsed[i].p;
  for (const TriangleList& list : {soup, sphere, collapsed}) {
    const auto mesh = test::makeMesh(list);
    expectSameWeld(weldVertices(*mesh), referenceWeld(list));
    expectSameWeld(weldVertices(*mesh, maxWeldedVertices, {}, CollapsedTriangles::drop),
                   referenceWeld(list, CollapsedTriangles::drop));
  }
}

TEST(VertexWeld, RefusesMoreVerticesThanTheLimit) {
  const auto mesh =
      test::makeMesh({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0}, {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0}});
  // The two triangles have four distinct corners. The limit is inclusive: 4 is accepted and 3
  // throws.
  EXPECT_EQ(weldVertices(*mesh, 4).vertexCount(), 4);
  try {
    weldVertices(*mesh, 3);
    ADD_FAILURE() << "four vertices welded under a limit of three";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::tooLarge);
    // The error carries the number of triangles in the mesh, not the number of vertices reached.
    EXPECT_EQ(e.triangleCount, 2);
  }
}

TEST(VertexWeld, ColorMaterialNames) {
  struct Case {
    uint32_t argb;
    const char* name;
  };
  const Case cases[] = {
      {0, "none"},
      {0xFF80FF00, "color_80FF00"},
      {0x1280FF00, "color_80FF00"},  // alpha is not part of the name
      {0xFF000000, "color_000000"},
      {0x00000001, "color_000001"},
      {0xFFABCDEF, "color_ABCDEF"},
  };
  // Only a colour that is 0 in all 32 bits has no name: opaque black is color_000000, and
  // 0x00000001 gets a name although its alpha is 0.
  for (const Case& c : cases) EXPECT_EQ(colorMaterialName(c.argb), c.name);
}

TEST(VertexWeld, FiniteCheck) {
  const float values[] = {0, -0.0f, 1e-45f, 3.4028235e38f, -1e30f};
  EXPECT_TRUE(allFinite(values, 5));
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    // With 37 values the bad one lies past the last full group of four, so a check working in
    // blocks must look at the remainder too. With a count of 36 it lies outside the range and must
    // not be read as part of it.
    std::vector<float> v(37, 1.0f);
    v[36] = bad;
    EXPECT_FALSE(allFinite(v.data(), 37));
    EXPECT_TRUE(allFinite(v.data(), 36));
  }
}

}  // namespace
}  // namespace quenlo::mesh
