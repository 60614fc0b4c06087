/*
 * Checks mesh reduction by clustering corners on a grid. ClusterSimplifier assigns each corner to
 * a cell, replaces the corners of a cell by their mean and drops triangles that no longer touch
 * three different cells; when too many triangles or clusters pile up, it coarsens the grid and
 * goes on. Triangles go in one at a time through triangle(), which keeps a cancellation in
 * failure() instead of throwing, and makeMesh either builds the result or throws that failure.
 * MeshSimplifier runs the same process over a whole mesh and returns the input itself when it
 * already fits the budget.
 */
#include "mesh/simplify/cluster_simplifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "mesh/simplify/mesh_simplifier.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {
namespace {

struct Tri {
  Vec3 p, q, r;
  // 0 means that the triangle has no colour.
  uint32_t argb = 0;
};

std::shared_ptr<const Mesh> makeMesh(const std::vector<Tri>& tris, bool withColors = false) {
  std::vector<float> positions;
  std::vector<uint32_t> colors;
  Bounds bounds = Bounds::empty;
  for (const Tri& t : tris) {
    for (Vec3 v : {t.p, t.q, t.r}) {
      positions.insert(positions.end(), {v.x, v.y, v.z});
      // Corners beyond 1e7 do not stretch the box. A NaN fails the comparison and is left out in
      // the same way.
      if (std::fabs(v.x) <= 1e7f && std::fabs(v.y) <= 1e7f && std::fabs(v.z) <= 1e7f) {
        bounds = bounds.including(v);
      }
    }
    colors.push_back(t.argb);
  }
  std::optional<std::vector<uint32_t>> c;
  if (withColors) c = colors;
  return Mesh::make(std::move(positions), static_cast<int64_t>(tris.size()), bounds, c);
}

// A flat n x n grid of unit squares in z = 0, two triangles per square.
std::vector<Tri> grid(int n) {
  std::vector<Tri> tris;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const Vec3 a{float(x), float(y), 0}, b{float(x + 1), float(y), 0};
      const Vec3 c{float(x + 1), float(y + 1), 0}, d{float(x), float(y + 1), 0};
      // Both triangles share the diagonal from a to c and run counterclockwise seen from above, so
      // their windings agree.
      tris.push_back({a, b, c});
      tris.push_back({a, c, d});
    }
  }
  return tris;
}

std::vector<Vec3> corners(const Mesh& mesh) {
  std::vector<Vec3> out;
  for (int64_t t = 0; t < mesh.triangleCount; ++t)
    for (int c = 0; c < 3; ++c) out.push_back(mesh.vertex(t, c));
  return out;
}

const auto never = [] { return false; };

// A grid whose cells are exactly 1 unit: extent 2,097,150 and no area.
ClusterSimplifier unitCellSimplifier(int64_t budget, std::function<bool()> isCancelled = never) {
  // Without an area the cell size follows from the longest side, 2,097,150 / 2,097,150 = 1, so a
  // coordinate inside the box, rounded down, is its cell index.
  return ClusterSimplifier(budget, std::move(isCancelled), {0, 0, 0}, {2'097'150, 0, 0}, 0);
}

TEST(MeshSimplifierTest, BudgetBelowOneMeansOneAndAFittingMeshIsReturnedItself) {
  const auto mesh = makeMesh(grid(4));  // 32 triangles
  struct Case {
    int64_t maxTriangles;
    bool same;
  } cases[] = {{32, true}, {33, true}, {1'000'000, true}, {31, false}, {1, false}, {0, false}, {-5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxTriangles);
    const auto result = MeshSimplifier::simplify(mesh, c.maxTriangles, never);
    // Compares the pointers and not the contents: a mesh that fits must come back as the same
    // object.
    EXPECT_EQ(result == mesh, c.same);
    EXPECT_LE(result->triangleCount, std::max<int64_t>(c.maxTriangles, 1));
  }
}

TEST(MeshSimplifierTest, TwoTriangleSquareCollapsesToAnEmptyMesh) {
  const float s = 2;
  const std::vector<Tri> square = {{{0, 0, 0}, {s, 0, 0}, {s, s, 0}}, {{0, 0, 0}, {s, s, 0}, {0, s, 0}}};
  const auto result = MeshSimplifier::simplify(makeMesh(square), 1, never);
  // Staying within the budget may remove everything; an empty mesh is a valid result and not an
  // error.
  EXPECT_EQ(result->triangleCount, 0);
  EXPECT_EQ(result->bounds, Bounds::empty);
  EXPECT_TRUE(result->positions.empty());
  EXPECT_FALSE(result->triangleColors.has_value());

  // The first cell is sqrt(3 A / (0.85 B)), about 1.88 s: all four corners
  // share it.
  ClusterSimplifier simplifier(1, never, {0, 0, 0}, {s, s, 0}, s * s);
  EXPECT_DOUBLE_EQ(simplifier.cellSize(), std::sqrt(3.0 * s * s / 0.85));
  for (const Tri& t : square) simplifier.triangle(t.p, t.q, t.r, 0);
  EXPECT_EQ(simplifier.clusterCount(), 1);
  EXPECT_EQ(simplifier.makeMesh()->triangleCount, 0);
}

TEST(ClusterSimplifierTest, FirstCellSize) {
  // The first row gives sqrt(1800 / 850), about 1.46. In the second the area asks for a tiny cell,
  // but a side of 4,194,300 has to fit into 2,097,150 steps, which raises it to 2. A NaN area
  // counts as no area, and if the extent gives no usable size either, the cell is 1.
  struct Case {
    const char* name;
    Vec3 lo, hi;
    double area;
    int64_t budget;
    double cell;
  } cases[] = {
      {"from the area", {0, 0, 0}, {10, 10, 10}, 600, 1000, std::sqrt(600 * 3 / (1000 * 0.85))},
      {"raised to fit 21 bits", {0, 0, 0}, {4'194'300, 1, 1}, 1e-6, 1000, 2.0},
      {"no area", {-1, -1, -1}, {2'097'149, 0, 0}, 0, 10, 1.0},
      {"not a number", {0, 0, 0}, {2'097'150, 0, 0}, std::nan(""), 10, 1.0},
      {"a single point", {5, 5, 5}, {5, 5, 5}, 0, 10, 1.0},
      {"empty box", Bounds::empty.min, Bounds::empty.max, 0, 10, 1.0},
      {"infinite extent", {0, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0}, 0, 10, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterSimplifier simplifier(c.budget, never, c.lo, c.hi, c.area);
    EXPECT_DOUBLE_EQ(simplifier.cellSize(), c.cell);
  }
}

TEST(ClusterSimplifierTest, CornersInSeparateCellsComeBackUnchanged) {
  const std::vector<Tri> tetra = {{{0, 0, 0}, {0, 10, 0}, {10, 0, 0}},
                                  {{0, 0, 0}, {10, 0, 0}, {0, 0, 10}},
                                  {{0, 0, 0}, {0, 0, 10}, {0, 10, 0}},
                                  {{10, 0, 0}, {0, 10, 0}, {0, 0, 10}}};
  // The small area of 1 gives a first cell of sqrt(3 / 85), about 0.19, so corners 10 apart cannot
  // share one. Each cluster then averages equal positions and returns them exactly.
  ClusterSimplifier simplifier(100, never, {0, 0, 0}, {10, 10, 10}, 1);
  for (const Tri& t : tetra) simplifier.triangle(t.p, t.q, t.r, 0);
  const auto mesh = simplifier.makeMesh();
  ASSERT_EQ(mesh->triangleCount, 4);
  EXPECT_EQ(corners(*mesh), corners(*makeMesh(tetra)));
  EXPECT_EQ(mesh->bounds, Bounds(0, 0, 0, 10, 10, 10));
  EXPECT_FALSE(mesh->triangleColors.has_value());
}

TEST(ClusterSimplifierTest, ClusterIsTheMeanOfItsCorners) {
  auto simplifier = unitCellSimplifier(10);
  // (0.25, 0.25, 0) and (0.75, 0.75, 0) share cell 0; the others are alone.
  simplifier.triangle({0.25f, 0.25f, 0}, {5, 0, 0}, {5, 5, 0}, 0);
  simplifier.triangle({0.75f, 0.75f, 0}, {5, 5, 0}, {0, 5, 0}, 0);
  const auto mesh = simplifier.makeMesh();
  ASSERT_EQ(mesh->triangleCount, 2);
  // The mean of 0.25 and 0.75. Both triangles refer to the same cluster, so both show the moved
  // corner.
  EXPECT_EQ(mesh->vertex(0, 0), (Vec3{0.5f, 0.5f, 0}));
  EXPECT_EQ(mesh->vertex(1, 0), (Vec3{0.5f, 0.5f, 0}));
  EXPECT_EQ(mesh->vertex(1, 2), (Vec3{0, 5, 0}));
  // The box belongs to the resulting corners: its minimum of 0 comes from (5, 0, 0) and (0, 5, 0),
  // not from the merged point.
  EXPECT_EQ(mesh->bounds, Bounds(0, 0, 0, 5, 5, 0));
}

TEST(ClusterSimplifierTest, FirstTriangleOnATripleKeepsItsWindingAndColour) {
  auto simplifier = unitCellSimplifier(10);
  const Vec3 a{0, 0, 0}, b{3, 0, 0}, c{0, 3, 0};
  simplifier.triangle(a, b, c, 0xFF112233);
  // The same three cells in reverse order, and below it a rotation. Order does not matter when
  // triples are compared, so both count as repeats and their colours are dropped.
  simplifier.triangle(c, b, a, 0xFF445566);
  simplifier.triangle(b, c, a, 0);
  const auto mesh = simplifier.makeMesh();
  ASSERT_EQ(mesh->triangleCount, 1);
  EXPECT_EQ(corners(*mesh), (std::vector<Vec3>{a, b, c}));
  ASSERT_TRUE(mesh->triangleColors.has_value());
  EXPECT_EQ((*mesh->triangleColors)[0], 0xFF112233u);
}

TEST(ClusterSimplifierTest, Colours) {
  const Vec3 o{0, 0, 0}, x{3, 0, 0}, y{0, 3, 0}, z{0, 0, 3}, w{3, 3, 3};
  const Vec3 near{0.5f, 0.5f, 0.5f};  // shares o's cell: a collapsed triangle
  // A colour list appears only if a stored triangle has a colour; stored triangles without one
  // then get 0, including those that came before the first coloured one. The colour of a collapsed
  // triangle leaves no trace.
  struct Case {
    const char* name;
    std::vector<Tri> input;
    std::optional<std::vector<uint32_t>> colors;
  } cases[] = {
      {"none", {{o, x, y}, {o, y, z}}, std::nullopt},
      {"only the second stored", {{o, x, y}, {o, y, z, 0xFF00FF00}, {x, y, w}}, std::vector<uint32_t>{0, 0xFF00FF00, 0}},
      {"only a collapsed one", {{o, x, y}, {o, near, z, 0xFF00FF00}}, std::nullopt},
      {"all", {{o, x, y, 1}, {o, y, z, 2}}, std::vector<uint32_t>{1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto simplifier = unitCellSimplifier(10);
    for (const Tri& t : c.input) simplifier.triangle(t.p, t.q, t.r, t.argb);
    const auto mesh = simplifier.makeMesh();
    EXPECT_EQ(mesh->triangleColors, c.colors);
  }
}

TEST(ClusterSimplifierTest, ColoursSurviveCoarsening) {
  // Every corner in its own cell at first; the budget forces coarsening.
  ClusterSimplifier simplifier(40, never, {0, 0, 0}, {16, 16, 0}, 0);
  const auto tris = grid(16);
  for (size_t i = 0; i < tris.size(); ++i)
    simplifier.triangle(tris[i].p, tris[i].q, tris[i].r, i % 2 ? 0xFF0000FFu : 0u);
  ASSERT_GT(simplifier.coarsenings(), 0);
  const auto mesh = simplifier.makeMesh();
  ASSERT_GT(mesh->triangleCount, 0);
  ASSERT_TRUE(mesh->triangleColors.has_value());
  // Coarsening removes triangles, and their colours must go with them, or the two lists would get
  // out of step.
  EXPECT_EQ(mesh->triangleColors->size(), static_cast<size_t>(mesh->triangleCount));
  for (uint32_t c : *mesh->triangleColors) EXPECT_TRUE(c == 0 || c == 0xFF0000FFu);
}

TEST(ClusterSimplifierTest, NeverAboveBudgetAndAtMostEightTenthsAfterCoarsening) {
  for (int64_t budget : {1, 7, 100, 1000}) {
    SCOPED_TRACE(budget);
    // No area: every corner starts in a cell of its own.
    ClusterSimplifier simplifier(budget, never, {0, 0, 0}, {64, 64, 0}, 0);
    int64_t coarsenings = 0;
    for (const Tri& t : grid(64)) {
      simplifier.triangle(t.p, t.q, t.r, 0);
      // Checked after each triangle because the limit holds during feeding and not just at the
      // end. With a budget of 7, an eighth stored triangle forces a coarsening that may leave at
      // most 5, since 0.8 * 7 is 5.6.
      ASSERT_LE(simplifier.storedTriangleCount(), budget);
      if (simplifier.coarsenings() > coarsenings) {
        coarsenings = simplifier.coarsenings();
        ASSERT_LE(static_cast<double>(simplifier.storedTriangleCount()), 0.8 * budget);
      }
    }
    EXPECT_GT(coarsenings, 0);
    ASSERT_FALSE(simplifier.failure().has_value());
    const auto mesh = simplifier.makeMesh();
    EXPECT_LE(mesh->triangleCount, budget);
    // 0.8 of a budget of 1 leaves no room for a whole triangle, so a coarsening has to empty the
    // store.
    if (budget == 1) {
      EXPECT_EQ(mesh->triangleCount, 0);
    }
  }
}

TEST(MeshSimplifierTest, ReducesAGridWithinTheBudget) {
  const auto mesh = makeMesh(grid(40));  // 3200 triangles
  const auto result = MeshSimplifier::simplify(mesh, 500, never);
  EXPECT_LE(result->triangleCount, 500);
  EXPECT_GT(result->triangleCount, 0);
  // A mean of corners cannot leave the box around them, and the flat grid must stay exactly flat.
  for (Vec3 v : corners(*result)) {
    EXPECT_GE(v.x, 0);
    EXPECT_LE(v.x, 40);
    EXPECT_EQ(v.z, 0);
  }
}

TEST(MeshSimplifierTest, SkipsTrianglesWithUnusableCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Tri> tris = {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}},
                           {{0, 0, 0}, {2e7f, 0, 0}, {0, 10, 0}},
                           {{0, 0, 0}, {10, nan, 0}, {0, 10, 0}},
                           {{10, 10, 0}, {10, 0, 0}, {0, 10, 0}}};
  // A budget of 3 on four triangles runs the clustering; the two unusable
  // ones never reach it, so nothing lands beyond the usable corners.
  const auto result = MeshSimplifier::simplify(makeMesh(tris), 3, never);
  for (Vec3 v : corners(*result)) {
    EXPECT_LE(v.x, 10);
    // The unusable coordinate was a y, which the check on x would not notice.
    EXPECT_FALSE(std::isnan(v.y));
  }
  EXPECT_LE(result->bounds.max.x, 10);
}

TEST(ClusterSimplifierTest, CellIndicesClampWithoutSpillingIntoTheNextField) {
  auto simplifier = unitCellSimplifier(10);
  // x far above the box clamps to index 2,097,151; had it become 2^21 it
  // would read as cell (0, 1, 0), the cell of the second corner, and the
  // triangle would collapse.
  simplifier.triangle({9e6f, 0, 0}, {0, 1.5f, 0}, {0, 0, 1.5f}, 0);
  // Below the box: index 0, the cell of (0.5, 0.5, 0.5).
  simplifier.triangle({-100, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0, 0, 7.5f}, 0);
  // Three cells from the first triangle and two from the second, (0, 0, 0) and (0, 0, 7). The
  // second has two corners in the same cell, so only the first is stored.
  EXPECT_EQ(simplifier.clusterCount(), 5);
  EXPECT_EQ(simplifier.storedTriangleCount(), 1);
}

TEST(ClusterSimplifierTest, DegenerateStreamCannotOverflowClusterNumbers) {
  // Each triangle has two corners in one cell and the third in the next: it
  // collapses, stores nothing, and adds two clusters. Without a cluster check
  // after every triangle the count would pass 2^21 and cluster numbers would
  // spill into the neighbouring key field.
  auto simplifier = unitCellSimplifier(1000);
  const int64_t limit = ClusterSimplifier::maxClustersBeforeCoarsening;
  int64_t k = 0;
  // Each round adds two clusters, and the loop stops at the last count still below the limit.
  for (; simplifier.clusterCount() + 2 < limit; ++k) {
    // The halves put the corners in the middle of cells 2k and 2k + 1, away from the borders.
    // Floats of this size still hold a half exactly.
    const Vec3 p{float(2 * k) + 0.5f, 0.5f, 0.5f}, r{float(2 * k + 1) + 0.5f, 0.5f, 0.5f};
    simplifier.triangle(p, p, r, 0);
  }
  EXPECT_EQ(simplifier.coarsenings(), 0);
  EXPECT_EQ(simplifier.clusterCount(), limit - 1);
  EXPECT_EQ(simplifier.storedTriangleCount(), 0);

  // The next collapsed triangle reaches the limit: the grid coarsens at once.
  const Vec3 p{float(2 * k) + 0.5f, 0.5f, 0.5f}, r{float(2 * k + 1) + 0.5f, 0.5f, 0.5f};
  simplifier.triangle(p, p, r, 0);
  EXPECT_EQ(simplifier.coarsenings(), 1);
  EXPECT_LT(simplifier.clusterCount(), limit);

  // Real triangles still get distinct, correct triples afterwards.
  simplifier.triangle({0, 0, 0}, {1e6f, 0, 0}, {0, 0, 1e6f}, 0xFF000001);
  // Shares two corners with the triangle above and differs only in the first, so a mix-up of
  // cluster numbers could make it a repeat or collapse it.
  simplifier.triangle({2e6f, 0, 0}, {1e6f, 0, 0}, {0, 0, 1e6f}, 0xFF000002);
  ASSERT_FALSE(simplifier.failure().has_value());
  const auto mesh = simplifier.makeMesh();
  ASSERT_EQ(mesh->triangleCount, 2);
  EXPECT_EQ(*mesh->triangleColors, (std::vector<uint32_t>{0xFF000001, 0xFF000002}));
}

TEST(ClusterSimplifierTest, CancellationThroughTheSinkIsKeptAsFailure) {
  int polls = 0;
  int64_t firstPollAt = -1;
  int64_t fed = 0;
  auto simplifier = unitCellSimplifier(1'000'000, [&] {
    // fed already includes the triangle being handed over, so this records the number of the
    // triangle at which the first question came.
    if (++polls == 1) firstPollAt = fed;
    return true;
  });
  const auto tris = grid(64);  // 8192 triangles
  int64_t storedAtCancel = -1;
  for (const Tri& t : tris) {
    ++fed;
    simplifier.triangle(t.p, t.q, t.r, 0);
    // The stored count at the moment of failure; its comparison at the end shows that the
    // triangles fed later changed nothing.
    if (simplifier.failure() && storedAtCancel < 0) storedAtCancel = simplifier.storedTriangleCount();
  }
  EXPECT_EQ(firstPollAt, 4096);
  EXPECT_EQ(polls, 1);  // later triangles are ignored
  ASSERT_TRUE(simplifier.failure().has_value());
  EXPECT_EQ(simplifier.failure()->kind, MeshLoadError::Kind::cancelled);
  EXPECT_EQ(simplifier.storedTriangleCount(), storedAtCancel);
  try {
    simplifier.makeMesh();
    FAIL() << "makeMesh must throw the stored failure";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::cancelled);
  }
}

TEST(ClusterSimplifierTest, CancellationIsAskedBeforeEveryCoarseningPass) {
  int polls = 0;
  auto simplifier = unitCellSimplifier(1, [&] { return ++polls >= 1; });
  simplifier.triangle({0, 0, 0}, {3, 0, 0}, {0, 3, 0}, 0);
  EXPECT_EQ(polls, 0);
  simplifier.triangle({0, 0, 0}, {0, 3, 0}, {0, 0, 3}, 0);  // two stored: coarsen
  // Two triangles are far from the 4096 at which the regular question comes, so this one belongs
  // to the coarsening.
  EXPECT_EQ(polls, 1);
  ASSERT_TRUE(simplifier.failure().has_value());
  EXPECT_EQ(*simplifier.failure(), MeshLoadError::cancelled());
}

TEST(MeshSimplifierTest, CancellationStopsTheWork) {
  const auto mesh = makeMesh(grid(48));  // 4608 triangles
  // A generous budget needs no coarsening, so the first poll is the one at
  // the 4096th triangle.
  int polls = 0;
  try {
    // One below the triangle count, so the mesh does not fit and is not simply returned, yet
    // hardly anything has to be removed.
    MeshSimplifier::simplify(mesh, 4607, [&] { return ++polls >= 1; });
    FAIL() << "simplify must throw cancelled";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::cancelled);
  }
  EXPECT_EQ(polls, 1);

  // Without cancellation the same mesh gets through even the smallest budget.
  const auto result = MeshSimplifier::simplify(mesh, 1, never);
  EXPECT_LE(result->triangleCount, 1);
}

}  // namespace
}  // namespace quenlo::mesh
