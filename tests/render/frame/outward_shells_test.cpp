/*
 * Checks the test for meshes whose shells are all closed and wound outwards. Most inputs are boxes
 * built as triangle lists, then joined or altered by one triangle to break a single condition; a
 * large torus repeats the check at size. A last test covers cancelling.
 */
#include "render/frame/outward_shells.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using mesh::Vec3;
using testing::Triangle;

// The 12 triangles of an axis-aligned box, wound outwards (inwards when
// `inverted`).
std::vector<Triangle> box(Vec3 lo, Vec3 hi, bool inverted = false) {
  // Corners 0 to 3 go round the box at lo.z, and 4 to 7 lie above them at hi.z in the same order.
  const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                     {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  // Each face runs counterclockwise seen from outside; {0, 3, 2, 1}, for example, faces down
  // towards -z.
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                           {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  std::vector<Triangle> out;
  for (const auto& f : faces) {
    Triangle a{c[f[0]], c[f[1]], c[f[2]]}, b{c[f[0]], c[f[2]], c[f[3]]};
    // Swapping two corners turns a triangle over. With all of them turned, shared edges still run
    // in opposite directions, so an inverted box stays closed and only its facing is wrong.
    if (inverted) std::swap(a[1], a[2]), std::swap(b[1], b[2]);
    out.push_back(a);
    out.push_back(b);
  }
  return out;
}

std::vector<Triangle> join(std::vector<Triangle> a, const std::vector<Triangle>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EveryShellClosedAndOutward, Table) {
  const std::vector<Triangle> cube = box({0, 0, 0}, {10, 10, 10});
  std::vector<Triangle> open = cube;
  open.pop_back();
  std::vector<Triangle> oneFlipped = cube;
  std::swap(oneFlipped[3][1], oneFlipped[3][2]);
  std::vector<Triangle> signedZeroSeam = box({0, 0, 0}, {10, 10, 10});
  // Only the first triangle gets -0. Its corners still compare equal to its neighbours' but differ
  // in their bits, and the table expects that seam to count as open.
  for (Triangle& t : signedZeroSeam)
    for (Vec3& p : t)
      if (p.x == 0 && &t == &signedZeroSeam.front()) p.x = -0.0f;
  std::vector<Triangle> doubled = join(cube, cube);
  // From a corner to the far corner and back, through the inside: a loop
  // edge once and an edge each way.
  std::vector<Triangle> withSliver = cube;
  withSliver.push_back({Vec3{0, 0, 0}, Vec3{0, 0, 0}, Vec3{10, 10, 10}});
  // Large enough that its edges are looked at in several parts.
  const auto bigTorus = testing::wavyTorus(420);
  std::vector<Triangle> torus;
  for (int64_t t = 0; t < bigTorus->triangleCount; ++t)
    torus.push_back({bigTorus->vertex(t, 0), bigTorus->vertex(t, 1), bigTorus->vertex(t, 2)});
  std::vector<Triangle> torusFlipped = torus;
  // The turned triangle is number 176,400, in the middle of the list and far from both ends.
  std::swap(torusFlipped[torus.size() / 2][1], torusFlipped[torus.size() / 2][2]);
  struct Case {
    const char* name;
    std::vector<Triangle> triangles;
    bool want;
  };
  // Shells are judged one by one: overlapping boxes pass, while a cavity wound inwards fails
  // although it lies inside an outward box. A mesh without triangles gives false.
  const Case cases[] = {
      {"outward box", cube, true},
      {"inverted box", box({0, 0, 0}, {10, 10, 10}, true), false},
      {"two outward boxes apart", join(cube, box({20, 0, 0}, {25, 5, 5})), true},
      {"two outward boxes overlapping", join(cube, box({5, 5, 5}, {15, 15, 15})), true},
      {"an inverted box beside an outward one", join(cube, box({20, 0, 0}, {22, 2, 2}, true)), false},
      {"a cavity wound inwards inside a box", join(cube, box({2, 2, 2}, {8, 8, 8}, true)), false},
      {"one triangle missing", open, false},
      {"one triangle wound the other way", oneFlipped, false},
      {"a seam whose corners differ in the sign of a zero", signedZeroSeam, false},
      {"every triangle twice", doubled, false},
      {"a box with a sliver inside", withSliver, true},
      {"a torus of 352,800 triangles", torus, true},
      {"that torus with one triangle wound the other way", torusFlipped, false},
      {"no triangles", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(everyShellClosedAndOutward(*testing::makeMesh(c.triangles)), c.want) << c.name;
  }
}

TEST(EveryShellClosedAndOutward, CancelledGivesFalse) {
  const auto mesh = testing::makeMesh(box({0, 0, 0}, {1, 1, 1}));
  int asked = 0;
  // The callback cancels at the first question. The same box passes below with a callback that
  // lets the work finish, so the false here comes from the cancelling and not from the shape.
  EXPECT_FALSE(everyShellClosedAndOutward(*mesh, [&] { return ++asked >= 1; }));
  EXPECT_TRUE(everyShellClosedAndOutward(*mesh, [] { return false; }));
}

}  // namespace
}  // namespace quenlo::render
