/*
 * Checks the bounding volume hierarchy and the ray picking built on it. Meshes from seeded random
 * triangles go through Bvh::build, whose arrays are then walked node by node, or into a
 * MeshPicker, whose answers are compared with a brute-force search over the same mesh. That search
 * is itself pinned by hand-computed rays, so it can serve as the reference. Two callbacks passed
 * to the picker drive the remaining tests: one asks whether to cancel, the other reports available
 * memory. Rays and hit points are in view coordinates, and the picker's offset separates these
 * from the mesh's own.
 */
#include "mesh/geometry/mesh_picker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the named
// namespace; inside the unnamed one below it would not be found.
void PrintTo(const PickHit& hit, std::ostream* out) {
  *out << "{point (" << hit.point.x << ", " << hit.point.y << ", " << hit.point.z << "), triangle "
       << hit.triangleIndex << ", distance " << hit.distance << ", normal (" << hit.normal.x << ", "
       << hit.normal.y << ", " << hit.normal.z << ")}";
}

namespace {

using test::makeMesh;
using test::Triangle;
using test::TriangleList;

// `count` small triangles scattered through the box [-size, size]^3; every
// `nanEvery`-th one (when > 0) has a NaN corner.
TriangleList randomSoup(int count, uint32_t seed, float size = 10.0f, int nanEvery = 0) {
  // A given seed repeats the same soup from run to run, so a failing triangle or ray number can be
  // reproduced.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> place(-size, size);
  std::uniform_real_distribution<float> spread(-0.5f, 0.5f);
  TriangleList list;
  list.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Braces evaluate their entries from left to right, so the draws land in x, y, z in a fixed
    // order. Parentheses would leave that order to the compiler.
    const Vec3 c{place(random), place(random), place(random)};
    Triangle t{c + Vec3{spread(random), spread(random), spread(random)},
               c + Vec3{spread(random), spread(random), spread(random)},
               c + Vec3{spread(random), spread(random), spread(random)}, 0};
    // With nanEvery = 17 this marks triangles 16, 33, 50 and so on. The random draws are already
    // done, so the marking does not shift the numbers of later triangles.
    if (nanEvery > 0 && i % nanEvery == nanEvery - 1) t.q.y = std::numeric_limits<float>::quiet_NaN();
    list.push_back(t);
  }
  return list;
}

// `count` copies of one triangle: every centroid coincides.
TriangleList sameTriangle(int count) {
  return TriangleList(count, Triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0});
}

// Checks every structural promise of the hierarchy of `mesh`.
void expectValidHierarchy(const Bvh& bvh, const Mesh& mesh) {
  const int64_t n = mesh.triangleCount;
  const int64_t m = bvh.nodeCount();
  ASSERT_GE(m, 1);
  ASSERT_EQ(int64_t(bvh.left.size()), m);
  ASSERT_EQ(int64_t(bvh.right.size()), m);
  ASSERT_EQ(int64_t(bvh.start.size()), m);
  ASSERT_EQ(int64_t(bvh.bounds.size()), 6 * m);
  ASSERT_EQ(int64_t(bvh.order.size()), n);

  std::vector<int> covered(n, 0);
  // -1 marks a node that no parent has claimed yet. It exposes both orphans, still -1 when the
  // loop reaches them, and nodes claimed twice, no longer -1 when a second parent names them.
  std::vector<int64_t> depth(m, -1);
  depth[0] = 0;
  int64_t deepest = 0;
  // A box is six floats, the three minima and then the three maxima, and its faces count as
  // inside. NaN components are passed over, since no box can hold them.
  const auto contains = [](const float* outer, Vec3 p) {
    for (int a = 0; a < 3; ++a) {
      const float v = p[static_cast<ModelAxis>(a)];
      if (std::isnan(v)) continue;
      if (v < outer[a] || v > outer[a + 3]) return false;
    }
    return true;
  };
  // One forward pass is enough because children are required to have higher numbers than their
  // parent, so a node's depth is known before the node is visited.
  for (int64_t node = 0; node < m; ++node) {
    ASSERT_GE(depth[node], 0) << "node " << node << " is nobody's child";
    deepest = std::max(deepest, depth[node]);
    const float* box = bvh.bounds.data() + 6 * node;
    // A count of 0 marks an inner node, whose children are then in left and right. A leaf has a
    // count of 1 to 4 and refers to a range of order instead.
    if (bvh.count[node] == 0) {
      const int32_t l = bvh.left[node], r = bvh.right[node];
      ASSERT_GT(l, node);
      ASSERT_EQ(r, l + 1) << "children come in pairs";
      ASSERT_LT(r, m);
      ASSERT_EQ(bvh.start[node], 0);
      for (int32_t child : {l, r}) {
        ASSERT_EQ(depth[child], -1) << "node " << child << " has two parents";
        depth[child] = depth[node] + 1;
        const float* inner = bvh.bounds.data() + 6 * int64_t{child};
        // If the child's lowest and highest corners both lie in the parent's box, the whole child
        // does. A ray that misses the parent may then skip everything below it.
        EXPECT_TRUE(contains(box, {inner[0], inner[1], inner[2]}) &&
                    contains(box, {inner[3], inner[4], inner[5]}))
            << "node " << node << " does not contain child " << child;
      }
      continue;
    }
    ASSERT_GE(bvh.count[node], 1);
    ASSERT_LE(bvh.count[node], 4);
    EXPECT_EQ(bvh.left[node], 0);
    EXPECT_EQ(bvh.right[node], 0);
    for (int32_t k = bvh.start[node]; k < bvh.start[node] + bvh.count[node]; ++k) {
      ASSERT_GE(k, 0);
      ASSERT_LT(k, n);
      ++covered[k];
      const int32_t triangle = bvh.order[k];
      for (int corner = 0; corner < 3; ++corner) {
        EXPECT_TRUE(contains(box, mesh.vertex(triangle, corner)))
            << "leaf " << node << " misses a corner of triangle " << triangle;
      }
    }
  }
  for (int64_t k = 0; k < n; ++k) ASSERT_EQ(covered[k], 1) << "order position " << k;
  std::vector<int> seen(n, 0);
  // Each position in order belongs to exactly one leaf, as checked above. If order is also a
  // permutation of the triangles, each triangle is found in exactly one leaf.
  for (int32_t t : bvh.order) ++seen[t];
  for (int64_t t = 0; t < n; ++t) ASSERT_EQ(seen[t], 1) << "triangle " << t << " in order";
  EXPECT_EQ(bvh.maxDepth, deepest);
}

TEST(MeshPickerHierarchy, HoldsItsInvariantsOnRandomMeshes) {
  struct Case {
    const char* name;
    TriangleList triangles;
  };
  // Half of this mesh has its centres within 0.001 of the origin and the other half is spread over
  // a box reaching 1000 each way, so splitting at the middle of the box divides it very unevenly.
  TriangleList clustered = randomSoup(3000, 7, 0.001f);
  const TriangleList wide = randomSoup(3000, 8, 1000.0f);
  clustered.insert(clustered.end(), wide.begin(), wide.end());
  TriangleList mixed = randomSoup(2000, 9);
  const TriangleList stacked = sameTriangle(37);
  // The 37 identical triangles cannot be separated by position, yet leaves hold at most 4, so the
  // build has to divide such a run by count.
  mixed.insert(mixed.begin() + 500, stacked.begin(), stacked.end());
  const Case cases[] = {
      {"one triangle", randomSoup(1, 1)},
      {"five triangles", randomSoup(5, 2)},
      {"random soup", randomSoup(5000, 3)},
      {"soup with NaN corners", randomSoup(4500, 4, 10.0f, 17)},
      {"clustered and wide", clustered},
      {"soup with coincident run", mixed},
      {"sphere", test::icosphere(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mesh = makeMesh(c.triangles);
    const Bvh bvh = Bvh::build(*mesh, {}, 0);
    expectValidHierarchy(bvh, *mesh);
  }
}

TEST(MeshPickerHierarchy, SplitsCoincidentCentroidsInTheMiddle) {
  // 10 equal centroids: 0..10 splits at 5, each 5 at 2, so leaves of 2 and 3
  // in depth-first, left-first order.
  const auto mesh = makeMesh(sameTriangle(10));
  const Bvh bvh = Bvh::build(*mesh, {}, 0);
  // Nodes are numbered in pairs as their parent is split: the root makes 1 and 2, node 1 makes 3
  // and 4, node 2 makes 5 and 6. The four leaves then start at 0, 2, 5 and 7.
  EXPECT_EQ(bvh.left, (std::vector<int32_t>{1, 3, 5, 0, 0, 0, 0}));
  EXPECT_EQ(bvh.right, (std::vector<int32_t>{2, 4, 6, 0, 0, 0, 0}));
  EXPECT_EQ(bvh.start, (std::vector<int32_t>{0, 0, 0, 0, 2, 5, 7}));
  EXPECT_EQ(bvh.count, (std::vector<int32_t>{0, 0, 0, 2, 3, 2, 3}));
  // No centroid lies below the split value, so each partition swaps its
  // first entry with every other one from the back.
  EXPECT_EQ(bvh.order, (std::vector<int32_t>{2, 3, 4, 5, 1, 7, 8, 9, 0, 6}));
  EXPECT_EQ(bvh.maxDepth, 2);
}

TEST(MeshPickerHierarchy, PartitionsAboutTheMidpointOfTheCentroidBox) {
  // Triangles 0..7 sit at x = 7, 0, 6, 1, 5, 2, 4, 3; the split value is
  // 3.5 (in centroid sums 10.5) and the two-ended partition swaps in a fixed
  // order.
  const float xs[] = {7, 0, 6, 1, 5, 2, 4, 3};
  TriangleList list;
  for (float x : xs) list.push_back({{x, 0, 0}, {x, 0.1f, 0}, {x, 0, 0.1f}, 0});
  const Bvh bvh = Bvh::build(*makeMesh(list), {}, 0);
  // Triangle 0 (x = 7) changes places with 7, triangle 2 (x = 6) with 6, and 6 (x = 4), now in
  // front, with 5. That leaves 7 1 5 3 below the split and 4 6 2 0 above it.
  EXPECT_EQ(bvh.order, (std::vector<int32_t>{7, 1, 5, 3, 4, 6, 2, 0}));
  EXPECT_EQ(bvh.count, (std::vector<int32_t>{0, 4, 4}));
  EXPECT_EQ(bvh.start, (std::vector<int32_t>{0, 0, 4}));
  const std::vector<float> rootAndLeft{0, 0, 0, 7, 0.1f, 0.1f, 0, 0, 0, 3, 0.1f, 0.1f};
  EXPECT_EQ(std::vector<float>(bvh.bounds.begin(), bvh.bounds.begin() + 12), rootAndLeft);
}

TEST(MeshPicker, BuildsAHierarchyOnlyAboveTheBruteForceLimit) {
  struct Case {
    int triangles;
    bool hasHierarchy;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{4096, false}, Case{4097, true}}) {
    SCOPED_TRACE(c.triangles);
    int calls = 0;
    const MeshPicker picker(makeMesh(randomSoup(c.triangles, 11)), {}, [&] {
      ++calls;
      return false;
    });
    EXPECT_EQ(picker.bvh() != nullptr, c.hasHierarchy);
    // A small mesh counts as prepared without a hierarchy, because brute force is its intended
    // path. The cancel callback is not consulted for it at all.
    EXPECT_TRUE(picker.isPrepared());
    EXPECT_EQ(calls, c.hasHierarchy ? 1 : 0);
  }
}

// The ray moved into model coordinates, searched by brute force, the point
// moved back: what pickHit must return.
std::optional<PickHit> expectedHit(const Mesh& mesh, Vec3 offset, const Ray& ray) {
  // Only the origin is shifted. A translation leaves the direction, the distance and the normal
  // unchanged, so the point is all that has to be moved back.
  std::optional<PickHit> hit = MeshPicker::pickBruteForce(mesh, {ray.origin - offset, ray.direction});
  if (hit) hit->point = hit->point + offset;
  return hit;
}

// Large triangles lying almost flat in a slab 0.01 thick: their boxes
// overlap, so the nearest hit is often not in the first leaf visited.
TriangleList thinStack(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> place(-10, 10), spread(-3, 3), height(0, 0.01f);
  TriangleList list;
  for (int i = 0; i < count; ++i) {
    const Vec3 c{place(random), place(random), 0};
    const auto corner = [&] { return c + Vec3{spread(random), spread(random), height(random)}; };
    // The corners are separate declarators, evaluated in order, so the random draws go to p, q and
    // r in a fixed sequence.
    const Vec3 p = corner(), q = corner(), r = corner();
    list.push_back({p, q, r, 0});
  }
  return list;
}

TEST(MeshPicker, HierarchyWalkFindsWhatBruteForceFinds) {
  const Vec3 offset{10, -5, 3};
  const struct {
    const char* name;
    TriangleList triangles;
  } meshes[] = {
      {"soup with NaN corners", randomSoup(6000, 21, 10.0f, 251)},
      {"thin stack", thinStack(5000, 23)},
  };
  for (const auto& m : meshes) {
    SCOPED_TRACE(m.name);
    const TriangleList& triangles = m.triangles;
    const auto mesh = makeMesh(triangles);
    const MeshPicker picker(mesh, offset);
    ASSERT_NE(picker.bvh(), nullptr);

    std::mt19937 random(22);
    std::uniform_real_distribution<float> far(-30, 30), near(-10, 10), unit(-1, 1);
    std::uniform_int_distribution<int> pickTriangle(0, int(triangles.size()) - 1), pickAxis(0, 2);
    int hits = 0, misses = 0;
    for (int i = 0; i < 4000; ++i) {
      Ray ray;
      switch (i % 4) {
        case 0: {  // from outside, aimed at a triangle's centroid
          const Triangle& t = triangles[pickTriangle(random)];
          ray.origin = Vec3{far(random), far(random), far(random)} + offset;
          // The direction is left unnormalised and reaches the centroid at exactly one length. A
          // triangle with a NaN corner has a NaN centroid, so a few rays carry NaN, and both
          // searches must agree on those too.
          ray.direction = (t.p + t.q + t.r) / 3.0f + offset - ray.origin;
          break;
        }
        case 1:  // from inside the cloud, any direction and length
          ray.origin = Vec3{near(random), near(random), near(random)} + offset;
          ray.direction = Vec3{unit(random), unit(random), unit(random)} * 3.0f;
          break;
        case 2: {  // along an axis
          ray.origin = Vec3{near(random), near(random), near(random)} + offset;
          // Only one component is set, so the case relies on a new Ray having a zero direction.
          // The lengths 1 and 0.5 cover both signs and a direction that is not a unit vector.
          ray.direction[static_cast<ModelAxis>(pickAxis(random))] = unit(random) < 0 ? -1.0f : 0.5f;
          break;
        }
        default:  // from far away in any direction, mostly missing
          ray.origin = Vec3{far(random), far(random), far(random)} * 3.0f + offset;
          ray.direction = Vec3{unit(random), unit(random), unit(random)};
          break;
      }
      const std::optional<PickHit> expected = expectedHit(*mesh, offset, ray);
      const std::optional<PickHit> actual = picker.pickHit(ray);
      // The results are compared whole and without tolerance, triangle number included, so the
      // hierarchy walk must settle ties between equally near triangles as brute force does.
      ASSERT_EQ(actual, expected) << "ray " << i;
      (actual ? hits : misses) += 1;
    }
    // Without these floors the comparison could pass while nearly all rays missed, or while nearly
    // all hit.
    EXPECT_GT(hits, 1000);
    EXPECT_GT(misses, 500);
  }
}

TEST(MeshPicker, ReturnsHitsInViewCoordinates) {
  // A square of two triangles around the model origin, drawn at (10, 0, 0).
  TriangleList square = {{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, 0}, {{-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, 0}};
  TriangleList large = randomSoup(5000, 31, 100.0f);
  // The square goes in front of the soup, and the 5,002 triangles are enough for a hierarchy, so
  // the same ray is answered once by brute force and once by the tree walk.
  large.insert(large.begin(), square.begin(), square.end());
  for (const auto& [name, triangles] : {std::pair{"small", square}, std::pair{"large", large}}) {
    SCOPED_TRACE(name);
    const MeshPicker picker(makeMesh(triangles), {10, 0, 0});
    // In model coordinates this ray starts at (0.25, 0.5, 5) and meets the square at z = 0 after 5
    // units; adding the offset gives the expected x of 10.25. These values are exact in float.
    const Ray ray{{10.25f, 0.5f, 5}, {0, 0, -1}};
    const std::optional<PickHit> hit = picker.pickHit(ray);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->point, (Vec3{10.25f, 0.5f, 0}));
    EXPECT_EQ(hit->distance, 5.0f);
    EXPECT_EQ(picker.pick(ray), (Vec3{10.25f, 0.5f, 0}));
    EXPECT_EQ(picker.pick({{0.25f, 0.5f, 5}, {0, 0, -1}}), std::nullopt) << "model position, not view";
  }
}

TEST(MeshPicker, TurnsTheNormalTowardsTheRay) {
  // The cube [0, 10]^3, outward-wound, and the same cube wound inward.
  TriangleList outward = test::unitCube();
  for (Triangle& t : outward) {
    t.p *= 10;
    t.q *= 10;
    t.r *= 10;
  }
  TriangleList inward;
  for (const Triangle& t : outward) inward.push_back(test::reversed(t));
  struct Case {
    const char* name;
    Ray ray;
    Vec3 point;
    float distance;
    Vec3 normal;
  };
  // Distance is counted in lengths of the direction vector: from z = 5 to 10 with direction (0, 0,
  // 2) it is 2.5, not 5. An origin lying on a face is a hit at distance 0. The normal opposes the
  // ray in each row, whichever way the cube is wound.
  const Case cases[] = {
      {"from above", {{3, 4, 20}, {0, 0, -1}}, {3, 4, 10}, 10, {0, 0, 1}},
      {"from inside upwards", {{3, 4, 5}, {0, 0, 2}}, {3, 4, 10}, 2.5f, {0, 0, -1}},
      {"from inside sideways", {{5, 4, 5}, {-1, 0, 0}}, {0, 4, 5}, 5, {1, 0, 0}},
      {"origin on the face", {{3, 4, 10}, {0, 0, 1}}, {3, 4, 10}, 0, {0, 0, -1}},
  };
  for (const auto& [winding, triangles] : {std::pair{"outward", outward}, std::pair{"inward", inward}}) {
    const auto mesh = makeMesh(triangles);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(winding) + ", " + c.name);
      const std::optional<PickHit> hit = MeshPicker::pickBruteForce(*mesh, c.ray);
      ASSERT_TRUE(hit);
      EXPECT_EQ(hit->point, c.point);
      EXPECT_EQ(hit->distance, c.distance);
      EXPECT_EQ(hit->normal, c.normal);
    }
  }
}

TEST(MeshPicker, BruteForceMissesAndTies) {
  // Two triangles sharing the diagonal x = y: a ray through it meets both at
  // the same t, and the lower index wins whichever triangle is listed first.
  const TriangleList pair = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, 0}, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}, 0}};
  const auto mesh = makeMesh(pair);
  const std::optional<PickHit> onEdge = MeshPicker::pickBruteForce(*mesh, {{0.5f, 0.5f, 1}, {0, 0, -1}});
  ASSERT_TRUE(onEdge);
  EXPECT_EQ(onEdge->triangleIndex, 0);
  const TriangleList swapped = {pair[1], pair[0]};
  EXPECT_EQ(MeshPicker::pickBruteForce(*makeMesh(swapped), {{0.5f, 0.5f, 1}, {0, 0, -1}})->triangleIndex, 0);

  // All three corners lie on the line x = y, so the triangle has no area, and even a ray aimed at
  // its middle corner must miss.
  const TriangleList degenerate = {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, 0}};
  const struct {
    const char* name;
    const TriangleList* triangles;
    Ray ray;
  } misses[] = {
      {"pointing away", &pair, {{0.5f, 0.25f, 1}, {0, 0, 1}}},
      {"beside the triangles", &pair, {{2, 0.5f, 1}, {0, 0, -1}}},
      {"parallel to the plane", &pair, {{0.5f, 0.25f, 0}, {1, 0, 0}}},
      {"zero direction", &pair, {{0.5f, 0.25f, 1}, {0, 0, 0}}},
      {"degenerate triangle", &degenerate, {{1, 1, 1}, {0, 0, -1}}},
  };
  for (const auto& c : misses) {
    EXPECT_EQ(MeshPicker::pickBruteForce(*makeMesh(*c.triangles), c.ray), std::nullopt) << c.name;
  }
  const MeshPicker empty(makeMesh({}), {1, 2, 3});
  EXPECT_EQ(empty.pickHit({{0, 0, 1}, {0, 0, -1}}), std::nullopt);
}

TEST(MeshPicker, AxisRaysOutsideASlabMissWithoutDividingByZero) {
  // Centres lie within 1 of the origin and corners add at most 0.5, so nothing reaches beyond 1.5
  // and the rays at distance 5 are clearly outside.
  const MeshPicker picker(makeMesh(randomSoup(5000, 41, 1.0f)), {});
  ASSERT_NE(picker.bvh(), nullptr);
  // Parallel to z but beside the whole cloud in x: every box is missed.
  EXPECT_EQ(picker.pickHit({{5, 0, 0}, {0, 0, 1}}), std::nullopt);
  EXPECT_EQ(picker.pickHit({{0, 5, -5}, {0, 0, 1}}), std::nullopt);
  // Through the cloud along each axis: the same answer as brute force.
  for (const Vec3 direction : {Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1}}) {
    // The ray starts 5 units before the cloud's middle; the small shift keeps it off the
    // coordinate axes themselves.
    const Ray ray{direction * -5.0f + Vec3{0.01f, 0.02f, 0.03f}, direction};
    // The picker has a zero offset, so its answer can be compared with brute force directly,
    // without expectedHit.
    EXPECT_EQ(picker.pickHit(ray), MeshPicker::pickBruteForce(*picker.mesh(), ray));
    EXPECT_TRUE(picker.pickHit(ray));
  }
}

TEST(MeshPicker, CancellationStopsTheBuild) {
  // 200,000 triangles give several checks during the split passes.
  const auto mesh = makeMesh(randomSoup(200'000, 51));
  int calls = 0;
  EXPECT_NO_THROW(MeshPicker(mesh, {}, [&] {
    ++calls;
    return false;
  }));
  ASSERT_GT(calls, 2);
  // The number of checks in an undisturbed build is measured, not written down, so the loop below
  // can also cancel at the very last one.
  const int uncancelledCalls = calls;

  for (int cancelAt : {1, 2, uncancelledCalls}) {
    SCOPED_TRACE(cancelAt);
    int seen = 0;
    try {
      // The callback answers true just once, at the chosen call. Ending with seen equal to
      // cancelAt shows that the build stopped there and did not ask again.
      MeshPicker picker(mesh, {}, [&] { return ++seen == cancelAt; });
      FAIL() << "not cancelled";
    } catch (const MeshLoadError& error) {
      EXPECT_EQ(error.kind, MeshLoadError::Kind::cancelled);
    }
    EXPECT_EQ(seen, cancelAt);
  }

  // A small mesh is never built, so never cancelled.
  EXPECT_NO_THROW(MeshPicker(makeMesh(randomSoup(4096, 52)), {}, [] { return true; }));
  // With a hierarchy of just over the limit the final check still cancels.
  EXPECT_THROW(MeshPicker(makeMesh(randomSoup(4097, 53)), {}, [] { return true; }), MeshLoadError);
}

TEST(MeshPicker, FallsBackToBruteForceUnderMemoryPressure) {
  const Vec3 offset{1, 2, 3};
  const auto mesh = makeMesh(randomSoup(5000, 61));
  // The last argument reports available memory. A report of 1000 is too little for 5,000
  // triangles, so the picker goes without a hierarchy and says it is not prepared; a report of 0
  // does not hold the build back.
  const MeshPicker starved(mesh, offset, {}, [] { return int64_t{1000}; });
  EXPECT_EQ(starved.bvh(), nullptr);
  EXPECT_FALSE(starved.isPrepared());
  const MeshPicker unknown(mesh, offset, {}, [] { return int64_t{0}; });
  EXPECT_NE(unknown.bvh(), nullptr);
  EXPECT_TRUE(unknown.isPrepared());

  // Called directly, the build throws; the picker above met the same shortage and was still
  // constructed.
  EXPECT_THROW(Bvh::build(*mesh, {}, 1000), MemoryPressure);

  std::mt19937 random(62);
  std::uniform_real_distribution<float> coordinate(-12, 12);
  int hits = 0;
  for (int i = 0; i < 300; ++i) {
    // Aimed near a corner of triangle i, in view coordinates.
    const Vec3 origin = Vec3{coordinate(random), coordinate(random), coordinate(random)} + offset;
    // The target lies 0.01 off corner 0 along each axis, so a ray may just hit or just miss its
    // triangle. Adding the offset puts the target into view coordinates like the origin.
    const Ray ray{origin, mesh->vertex(i, 0) + Vec3{0.01f, 0.01f, 0.01f} + offset - origin};
    const std::optional<PickHit> hit = starved.pickHit(ray);
    EXPECT_EQ(hit, expectedHit(*mesh, offset, ray));
    // The starved picker must agree with the one that has a hierarchy, so running short of memory
    // may cost time but may not change an answer.
    EXPECT_EQ(hit, unknown.pickHit(ray));
    hits += hit ? 1 : 0;
  }
  EXPECT_GT(hits, 0);
}

}  // namespace
}  // namespace quenlo::mesh
