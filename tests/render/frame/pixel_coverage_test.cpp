#include "render/frame/pixel_coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <sstream>

#include "render/frame/shared_corners.h"

namespace quenlo::render {
namespace {

constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 8;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Clip coordinates whose window position is the scene's x and y in pixels
// of a width x height target (w = 1).
Mat4 pixelMatrix(int32_t width = kWidth, int32_t height = kHeight) {
  return Mat4::fromRows({{{2.0f / static_cast<float>(width), 0, 0, -1},
                          {0, 2.0f / static_cast<float>(height), 0, -1},
                          {0, 0, 1, 0},
                          {0, 0, 0, 1}}});
}

// Window position x / z, y / z, with w = z: z <= 0 puts a corner on or
// behind the eye's plane.
Mat4 depthMatrix() {
  return Mat4::fromRows({{{2.0f / kWidth, 0, -1, 0}, {0, 2.0f / kHeight, -1, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}});
}

// Scene x, y translated by -shift (w = 1).
Mat4 shiftedPixelMatrix(float shift) {
  Mat4 m = pixelMatrix();
  m.m[3][0] = -1 - 2 * shift / kWidth;
  m.m[3][1] = -1 - 2 * shift / kHeight;
  return m;
}

using Triangle = std::array<float, 9>;

// Triangle in the plane z (pixels with pixelMatrix).
Triangle flat(float ax, float ay, float bx, float by, float cx, float cy, float z = 0) {
  return {ax, ay, z, bx, by, z, cx, cy, z};
}

std::vector<float> soup(const std::vector<Triangle>& triangles) {
  std::vector<float> positions;
  for (const Triangle& t : triangles) positions.insert(positions.end(), t.begin(), t.end());
  return positions;
}

// A chunk's soup with its first equal corners and corner tables.
struct Chunk {
  std::vector<float> positions;
  std::vector<uint32_t> firstEqual;
  DistinctCorners corners;
};

Chunk chunkOf(std::vector<float> positions, uint32_t blockTriangles = cornerBlockTriangles) {
  const PageVector<uint32_t> firstEqual = firstEqualCorners(positions);
  DistinctCorners corners = distinctCorners(firstEqual, blockTriangles);
  return {std::move(positions), std::vector<uint32_t>(firstEqual.begin(), firstEqual.end()), std::move(corners)};
}

std::vector<uint32_t> choose(const Chunk& chunk, const PixelCoverage& coverage, std::size_t first = 0,
                             std::size_t count = SIZE_MAX, int threads = 1) {
  if (count == SIZE_MAX) count = chunk.corners.triangleCount() - first;
  CoverageScratch scratch;
  std::vector<uint32_t> out = {77};  // cleared
  coveringIndices(chunk.positions, chunk.corners, first, count, coverage, threads, scratch, out);
  return out;
}

// The corner indices a draw of the listed triangles reads: for each corner
// the first corner with its bits.
std::vector<uint32_t> drawn(const std::vector<uint32_t>& firstEqual, const std::vector<std::size_t>& triangles) {
  std::vector<uint32_t> out;
  for (std::size_t t : triangles)
    for (std::size_t k = 0; k < 3; ++k) out.push_back(firstEqual[3 * t + k]);
  return out;
}

// Which triangles of [first, first + count) `out` keeps, when no two
// triangles are drawn through the same three indices. Fails when `out`
// is not a subsequence of the range's triangles.
std::vector<bool> keptTriangles(const std::vector<uint32_t>& firstEqual, std::size_t first, std::size_t count,
                                const std::vector<uint32_t>& out) {
  std::vector<bool> kept(count, false);
  std::size_t at = 0;
  for (std::size_t t = 0; t < count && at < out.size(); ++t) {
    const std::size_t c = 3 * (first + t);
    if (out[at] == firstEqual[c] && out[at + 1] == firstEqual[c + 1] && out[at + 2] == firstEqual[c + 2]) {
      kept[t] = true;
      at += 3;
    }
  }
  EXPECT_EQ(at, out.size()) << "not the range's triangles in order";
  return kept;
}

struct Case {
  const char* name;
  Triangle triangle;
  bool keep;
  Mat4 viewProj = pixelMatrix();
  Vec4 offset{};
};

// One triangle per case on a 16 x 8 target; centres lie at k + 0.5.
std::vector<Case> placementCases() {
  const float third = 1.0f / 32.0f;
  return {
      {"covers a centre", flat(1, 1, 3, 1, 1, 3), true},
      {"covers a centre, wound the other way", flat(1, 1, 1, 3, 3, 1), true},
      {"large, covering many centres", flat(-4, -4, 30, -4, -4, 30), true},
      {"tiny, between centres", flat(1.6f, 1.6f, 1.9f, 1.6f, 1.6f, 1.9f), false},
      {"tiny, across a pixel edge between centres", flat(1.8f, 1.7f, 2.2f, 1.7f, 2.0f, 1.95f), false},
      {"tiny, on a centre", flat(1.45f, 1.45f, 1.55f, 1.45f, 1.5f, 1.56f), true},
      // The centre lies 0.21 px beyond the long edge.
      {"box holds a centre the triangle misses", flat(1.1f, 1.4f, 1.6f, 1.9f, 1.1f, 1.9f), false},
      // A sliver along a diagonal: its box holds the centres (1.5 | 2.5, 0.5 | 1.5),
      // each beyond an edge by 0.14 px or more.
      {"sliver between four centres", flat(0.6f, 0.1f, 2.6f, 2.1f, 0.6f, 0.45f), false},
      {"centre on an edge", flat(1.5f, 1.2f, 1.5f, 1.8f, 2.3f, 1.5f), true},
      {"centre on an edge, left of it", flat(1.5f, 1.2f, 0.7f, 1.5f, 1.5f, 1.8f), true},
      {"centre on a corner", flat(1.5f, 1.5f, 2.3f, 1.6f, 2.0f, 2.2f), true},
      {"centre 1/32 px outside", flat(1.5f + third, 1.2f, 1.5f + third, 1.8f, 2.3f, 1.5f), true},
      {"centre 0.06 px outside", flat(1.56f, 1.2f, 1.56f, 1.8f, 2.3f, 1.5f), true},
      {"centre 0.06 px outside, beyond a corner", flat(1.56f, 1.56f, 2.3f, 1.6f, 2.0f, 2.2f), true},
      {"centre 0.15 px outside", flat(1.65f, 1.2f, 1.65f, 1.8f, 2.3f, 1.5f), false},
      // Its box holds the centre, 0.05 px beyond the long edge.
      {"centre 0.05 px beyond a slanted edge", flat(1.1f, 1.17f, 1.6f, 1.67f, 1.1f, 1.67f), true},
      // Too thin for its winding to be sure: kept although the centre lies
      // 0.14 px beyond its long edge.
      {"thin enough to turn", flat(0.2f, 0.4f, 0.8f, 1.0f, 0.22f, 0.41f), true},
      {"wholly right of the target", flat(16.2f, 1, 18, 1, 16.2f, 3), false},
      {"wholly left of the target", flat(-3, 1, -1.2f, 1, -3, 3), false},
      {"wholly below the target", flat(1, 8.6f, 3, 8.6f, 1, 11), false},
      {"wholly above the target", flat(1, -3, 3, -3, 1, -0.6f), false},
      {"partly outside, covering an inside centre", flat(-10, 0.2f, 1, 0.5f, -10, 0.8f), true},
      // Its box holds (0.5, 0.5), 0.33 px below its long edge.
      {"partly outside, missing the inside centres", flat(-10, 0.55f, 1, 0.85f, -10, 1.2f), false},
      {"covering the last centre", flat(15.2f, 7.2f, 16.5f, 7.2f, 15.2f, 8.5f), true},
      // Offsets move the corners onto a centre.
      {"offset onto a centre", flat(1.2f, 1.2f, 1.4f, 1.2f, 1.2f, 1.4f), true, pixelMatrix(), {0.25f, 0.25f, 0, 0}},
      {"offset off a centre", flat(1.45f, 1.45f, 1.65f, 1.45f, 1.45f, 1.65f), false, pixelMatrix(),
       {0.2f, -0.8f, 5, 0}},
      // Corners near or behind the eye's plane, or not finite, keep it.
      {"in front of the eye", flat(1.6f, 1.6f, 1.9f, 1.6f, 1.6f, 1.9f, 1), false, depthMatrix()},
      {"a corner behind the eye",
       {1.6f, 1.6f, 1, 1.9f, 1.6f, 1, 1.6f, 1.9f, -1}, true, depthMatrix()},
      {"a corner on the eye's plane",
       {1.6f, 1.6f, 1, 1.9f, 1.6f, 0, 1.6f, 1.9f, 1}, true, depthMatrix()},
      {"a corner just before the eye's plane",
       {1.6f, 1.6f, 1e-9f, 1.9f, 1.6f, 1, 1.6f, 1.9f, 1}, true, depthMatrix()},
      {"NaN corner", flat(1.6f, 1.6f, 1.9f, 1.6f, kNaN, 1.9f), true},
      {"infinite corner", flat(1.6f, 1.6f, kInf, 1.6f, 1.6f, 1.9f), true},
      // A long sliver between the centre rows: ndc x of the far corner is
      // 61.5, then 65.
      {"far corner within reach", flat(1.6f, 1.6f, 500, 1.62f, 1.6f, 1.7f), false},
      {"far corner out of reach", flat(1.6f, 1.6f, 528, 1.62f, 1.6f, 1.7f), true},
      // The same tiny triangle moved far off and back by the matrix: with a
      // large shift the rasterizer's float transform may place it a pixel
      // off.
      {"small shift", flat(1.625f + 1024, 1.625f + 1024, 1.875f + 1024, 1.625f + 1024, 1.625f + 1024, 1.875f + 1024),
       false, shiftedPixelMatrix(1024)},
      {"large shift",
       flat(1.625f + 1048576, 1.625f + 1048576, 1.875f + 1048576, 1.625f + 1048576, 1.625f + 1048576,
            1.875f + 1048576),
       true, shiftedPixelMatrix(1048576)},
  };
}

TEST(PixelCoverage, KeepsWhatMayCoverACentre) {
  for (const Case& c : placementCases()) {
    SCOPED_TRACE(c.name);
    const Chunk chunk = chunkOf(std::vector<float>(c.triangle.begin(), c.triangle.end()));
    const std::vector<uint32_t> out = choose(chunk, {c.viewProj, c.offset, kWidth, kHeight});
    EXPECT_EQ(out, c.keep ? chunk.firstEqual : std::vector<uint32_t>{});
  }
}

// All the plain cases in one chunk, with shared corners: the kept ones in
// their order, each through the first corner holding its position, and
// only those of the asked range.
TEST(PixelCoverage, KeepsTheOrderAndTheRange) {
  std::vector<Triangle> triangles;
  std::vector<bool> keep;
  for (const Case& c : placementCases()) {
    if (c.viewProj == pixelMatrix() && c.offset == Vec4{}) {
      triangles.push_back(c.triangle);
      keep.push_back(c.keep);
    }
  }
  // A fan of small triangles round the centre (3.5, 3.5), sharing corners.
  for (int k = 0; k < 8; ++k) {
    const double a0 = k * std::numbers::pi / 4, a1 = (k + 1) * std::numbers::pi / 4;
    triangles.push_back(flat(3.5f, 3.5f, 3.5f + static_cast<float>(0.3 * std::cos(a0)),
                             3.5f + static_cast<float>(0.3 * std::sin(a0)),
                             3.5f + static_cast<float>(0.3 * std::cos(a1)),
                             3.5f + static_cast<float>(0.3 * std::sin(a1))));
    keep.push_back(true);
  }
  const Chunk chunk = chunkOf(soup(triangles));
  const PixelCoverage coverage{pixelMatrix(), {}, kWidth, kHeight};
  const std::size_t n = triangles.size();
  const std::pair<std::size_t, std::size_t> ranges[] = {{0, n}, {0, 0}, {3, 5}, {n - 9, 9}, {n - 1, 1}, {7, 0}};
  for (const auto& [first, count] : ranges) {
    std::vector<std::size_t> want;
    for (std::size_t t = first; t < first + count; ++t)
      if (keep[t]) want.push_back(t);
    EXPECT_EQ(choose(chunk, coverage, first, count), drawn(chunk.firstEqual, want)) << first << " + " << count;
    // Without a coverage (a target of several samples): every triangle.
    CoverageScratch scratch;
    std::vector<uint32_t> all(3 * chooseAllTriangles(chunk.corners, first, count, scratch), 77);
    writeChosenIndices(chunk.corners, scratch, 2, all.data());
    std::vector<std::size_t> every(count);
    std::iota(every.begin(), every.end(), first);
    EXPECT_EQ(all, drawn(chunk.firstEqual, every)) << first << " + " << count;
  }
}

TEST(PixelCoverage, TargetWithoutPixelsKeepsNothing) {
  const Chunk chunk = chunkOf(soup({flat(-4, -4, 30, -4, -4, 30), flat(1, 1, 3, 1, 1, 3)}));
  const int32_t sizes[][2] = {{0, 0}, {0, kHeight}, {kWidth, 0}, {-3, kHeight}};
  for (const auto& size : sizes) {
    EXPECT_EQ(choose(chunk, {pixelMatrix(), {}, size[0], size[1]}), std::vector<uint32_t>{})
        << size[0] << " x " << size[1];
  }
}

// A grid of triangles a third of a pixel wide, slightly tilted, 7 x 65536
// triangles and more: every thread count chooses the same, warm or cold.
TEST(PixelCoverage, SameChoiceOnAnyNumberOfThreads) {
  const int columns = 700, rows = 360;  // 504000 triangles
  std::vector<float> positions;
  positions.reserve(static_cast<std::size_t>(18 * columns * rows));
  auto corner = [&](int i, int j) {
    const float x = -3.0f + 0.33f * static_cast<float>(i) + 0.01f * static_cast<float>(j);
    const float y = -2.0f + 0.34f * static_cast<float>(j) - 0.005f * static_cast<float>(i);
    positions.insert(positions.end(), {x, y, 0.001f * static_cast<float>(i)});
  };
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      corner(i, j);
      corner(i + 1, j);
      corner(i, j + 1);
      corner(i + 1, j);
      corner(i + 1, j + 1);
      corner(i, j + 1);
    }
  }
  const std::size_t n = positions.size() / 9;
  const Chunk chunk = chunkOf(std::move(positions));
  const std::vector<uint32_t>& firstEqual = chunk.firstEqual;
  ASSERT_GT(n, 7u * 65536);
  const PixelCoverage coverage{pixelMatrix(200, 100), {0.1f, 0.2f, 0, 0}, 200, 100};

  const std::vector<uint32_t> one = choose(chunk, coverage, 0, n, 1);
  const std::vector<bool> kept = keptTriangles(firstEqual, 0, n, one);
  const auto keptCount = static_cast<std::size_t>(std::count(kept.begin(), kept.end(), true));
  // About one triangle in five holds a centre of the 200 x 100 target.
  EXPECT_GT(keptCount, n / 20);
  EXPECT_LT(keptCount, n / 2);

  CoverageScratch scratch;
  std::vector<uint32_t> out;
  for (int threads : {2, 7, 1, 7, 3}) {
    coveringIndices(chunk.positions, chunk.corners, 0, n, coverage, threads, scratch, out);
    EXPECT_EQ(out, one) << threads << " threads";
  }
  // A range that starts inside the grid, in parts on several threads.
  const std::size_t first = 12345, count = n - 20000;
  std::vector<std::size_t> want;
  for (std::size_t t = first; t < first + count; ++t)
    if (kept[t]) want.push_back(t);
  for (int threads : {1, 7}) {
    coveringIndices(chunk.positions, chunk.corners, first, count, coverage, threads, scratch, out);
    EXPECT_EQ(out, drawn(firstEqual, want)) << threads << " threads";
  }
}

// A random perspective camera looking at triangles from a twentieth of a
// pixel to a few pixels wide, many near centres or touching them.
struct Camera {
  Mat4 viewProj;
  double fx, fy;          // projection scale
  double right[3], up[3], back[3], eye[3];
};

Camera randomCamera(std::mt19937& random, int32_t width, int32_t height) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double fov = (30 + 60 * unit(random)) * std::numbers::pi / 180;
  Camera c;
  c.fy = 1 / std::tan(fov / 2);
  c.fx = c.fy * height / width;
  const double yaw = 2 * std::numbers::pi * unit(random), pitch = (unit(random) - 0.5) * 2.5;
  c.back[0] = std::cos(pitch) * std::cos(yaw);
  c.back[1] = std::cos(pitch) * std::sin(yaw);
  c.back[2] = std::sin(pitch);
  c.right[0] = -std::sin(yaw);
  c.right[1] = std::cos(yaw);
  c.right[2] = 0;
  // up = back x right
  c.up[0] = c.back[1] * c.right[2] - c.back[2] * c.right[1];
  c.up[1] = c.back[2] * c.right[0] - c.back[0] * c.right[2];
  c.up[2] = c.back[0] * c.right[1] - c.back[1] * c.right[0];
  for (double& e : c.eye) e = (unit(random) - 0.5) * 200;
  const double near = 0.1, far = 100;
  const double a = -(far + near) / (far - near), b = -2 * far * near / (far - near);
  auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  std::array<std::array<float, 4>, 4> rows{};
  for (int k = 0; k < 3; ++k) {
    rows[0][k] = static_cast<float>(c.fx * c.right[k]);
    rows[1][k] = static_cast<float>(c.fy * c.up[k]);
    rows[2][k] = static_cast<float>(a * c.back[k]);
    rows[3][k] = static_cast<float>(-c.back[k]);
  }
  rows[0][3] = static_cast<float>(-c.fx * dot(c.right, c.eye));
  rows[1][3] = static_cast<float>(-c.fy * dot(c.up, c.eye));
  rows[2][3] = static_cast<float>(-a * dot(c.back, c.eye) + b);
  rows[3][3] = static_cast<float>(dot(c.back, c.eye));
  c.viewProj = Mat4::fromRows(rows);
  return c;
}

// The scene point seen at window (x, y) at this distance before the eye.
std::array<double, 3> unproject(const Camera& c, double x, double y, double distance, int32_t width,
                                int32_t height) {
  const double vx = (2 * x / width - 1) * distance / c.fx, vy = (2 * y / height - 1) * distance / c.fy;
  std::array<double, 3> p;
  for (int k = 0; k < 3; ++k) p[k] = c.eye[k] + vx * c.right[k] + vy * c.up[k] - distance * c.back[k];
  return p;
}

struct Window {
  double x, y, w;
};

// In double precision from the float matrix, position and offset.
Window windowOf(const PixelCoverage& cov, const float* p) {
  const double s[4] = {double{p[0]} + cov.offset.x, double{p[1]} + cov.offset.y, double{p[2]} + cov.offset.z, 1};
  double clip[4] = {0, 0, 0, 0};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) clip[r] += double{cov.viewProj.at(r, k)} * s[k];
  return {(clip[0] / clip[3] + 1) * 0.5 * cov.width, (clip[1] / clip[3] + 1) * 0.5 * cov.height, clip[3]};
}

// Whether the triangle, of either winding, holds the point, those on an
// edge included.
bool holds(const double (&x)[3], const double (&y)[3], double px, double py) {
  int positive = 0, negative = 0;
  for (int k = 0; k < 3; ++k) {
    const int l = (k + 1) % 3;
    const double e = (x[l] - x[k]) * (py - y[k]) - (y[l] - y[k]) * (px - x[k]);
    positive += e >= 0;
    negative += e <= 0;
  }
  return positive == 3 || negative == 3;
}

// Whether some pixel centre of the target lies in the triangle once its
// corners are moved by up to `error` px along x and y (each corner to the
// corners of its error square, and not moved).
bool mayHoldACentre(const Window (&w)[3], double error, int32_t width, int32_t height) {
  double lo[2] = {w[0].x, w[0].y}, hi[2] = {w[0].x, w[0].y};
  for (const Window& c : w) {
    lo[0] = std::min(lo[0], c.x), hi[0] = std::max(hi[0], c.x);
    lo[1] = std::min(lo[1], c.y), hi[1] = std::max(hi[1], c.y);
  }
  const int i0 = std::max(0, static_cast<int>(std::ceil(lo[0] - error - 0.5)));
  const int i1 = std::min(width - 1, static_cast<int>(std::floor(hi[0] + error - 0.5)));
  const int j0 = std::max(0, static_cast<int>(std::ceil(lo[1] - error - 0.5)));
  const int j1 = std::min(height - 1, static_cast<int>(std::floor(hi[1] + error - 0.5)));
  const double moves[5][2] = {{0, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (int j = j0; j <= j1; ++j) {
    for (int i = i0; i <= i1; ++i) {
      for (int m = 0; m < 125; ++m) {
        const int ma = m % 5, mb = m / 5 % 5, mc = m / 25;
        const double x[3] = {w[0].x + error * moves[ma][0], w[1].x + error * moves[mb][0],
                             w[2].x + error * moves[mc][0]};
        const double y[3] = {w[0].y + error * moves[ma][1], w[1].y + error * moves[mb][1],
                             w[2].y + error * moves[mc][1]};
        if (holds(x, y, i + 0.5, j + 0.5)) return true;
      }
    }
  }
  return false;
}

// Every triangle left out lies, for every corner error up to just under
// 1/16 px, off every pixel centre, with all its corners before the eye and
// within reach; and the choice leaves out most of those that cover none.
TEST(PixelCoverage, NeverLeavesOutATriangleThatMayCoverACentre) {
  const int32_t width = 64, height = 48;
  const double error = 0.06;
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> unit(0, 1);
  std::size_t total = 0, dropped = 0, coverNone = 0, wrong = 0;
  for (int camera = 0; camera < 12; ++camera) {
    const Camera cam = randomCamera(random, width, height);
    const Vec4 offset{static_cast<float>((unit(random) - 0.5) * 50), static_cast<float>((unit(random) - 0.5) * 50),
                      static_cast<float>((unit(random) - 0.5) * 50), 0};
    const PixelCoverage coverage{cam.viewProj, offset, width, height};
    std::vector<float> positions;
    auto put = [&](double x, double y, double distance) {
      const auto p = unproject(cam, x, y, distance, width, height);
      for (int k = 0; k < 3; ++k) {
        const float o = k == 0 ? offset.x : k == 1 ? offset.y : offset.z;
        positions.push_back(static_cast<float>(p[k] - o));
      }
    };
    const int triangles = 20000;
    for (int t = 0; t < triangles; ++t) {
      double cx = -3 + (width + 6) * unit(random), cy = -3 + (height + 6) * unit(random);
      const double roll = unit(random);
      if (roll < 0.3) {  // near a centre
        cx = std::floor(cx) + 0.5 + (unit(random) - 0.5) * 0.3;
        cy = std::floor(cy) + 0.5 + (unit(random) - 0.5) * 0.3;
      }
      const double size = 0.05 * std::pow(80.0, unit(random));  // 0.05 to 4 px
      const double distance = 0.5 + 30 * unit(random);
      double x[3], y[3], d[3];
      for (int k = 0; k < 3; ++k) {
        x[k] = cx + size * (unit(random) - 0.5);
        y[k] = cy + size * (unit(random) - 0.5);
        d[k] = distance * (1 + 0.05 * (unit(random) - 0.5));
      }
      if (roll > 0.9) {  // a corner on a centre
        x[0] = std::floor(cx) + 0.5;
        y[0] = std::floor(cy) + 0.5;
      }
      if (roll > 0.98) d[1] = unit(random) < 0.5 ? -d[1] : 1e-5;  // behind or at the eye
      for (int k = 0; k < 3; ++k) put(x[k], y[k], d[k]);
    }
    // Blocks of 640 triangles, so that points repeat across blocks.
    const Chunk chunk = chunkOf(positions, camera % 2 == 0 ? 640 : cornerBlockTriangles);
    const std::vector<bool> kept =
        keptTriangles(chunk.firstEqual, 0, triangles, choose(chunk, coverage, 0, triangles, 1 + camera % 3));
    for (int t = 0; t < triangles; ++t) {
      Window w[3];
      bool placed = true;
      for (int k = 0; k < 3; ++k) {
        w[k] = windowOf(coverage, &positions[9 * t + 3 * k]);
        const double nx = 2 * w[k].x / width - 1, ny = 2 * w[k].y / height - 1;
        placed = placed && w[k].w > 0 && std::fabs(nx) <= 64 && std::fabs(ny) <= 64;
      }
      const bool may = !placed || mayHoldACentre(w, error, width, height);
      ++total;
      dropped += !kept[t];
      coverNone += !may;
      if (kept[t] || !may || ++wrong > 10) continue;
      std::ostringstream where;
      where.precision(9);
      for (const Window& c : w) where << " (" << c.x << ", " << c.y << ", w " << c.w << ")";
      ADD_FAILURE() << "camera " << camera << " triangle " << t << " left out:" << where.str();
    }
  }
  EXPECT_EQ(wrong, 0u);
  // The choice is worth having: most triangles that cover no centre even
  // when moved go.
  EXPECT_GT(dropped, coverNone * 3 / 4) << dropped << " of " << total << " left out, " << coverNone
                                         << " cover no centre";
  EXPECT_GT(coverNone, total / 4);
  EXPECT_GT(total - coverNone, total / 10);
}

}  // namespace
}  // namespace quenlo::render
