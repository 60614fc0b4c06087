#include "render/frame/pixel_coverage.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <thread>

namespace quenlo::render {
namespace {

// Bound, as a multiple of a row's absolute terms, of the rasterizer's error
// in a clip coordinate: the single-precision offset addition and four
// products summed in any order come to under 6 units of the last place.
constexpr double kClipError = 8.0 * 0x1p-24;
// A point whose window position may be off by more than this is not placed.
constexpr double kPlacedWithin = 1.0 / 32.0;
// How far in pixels a corner may be from where the rasterizer puts it: the
// error above, sub-pixel snapping (half of 1/256), the viewport transform's
// and this file's own rounding, with room to spare.
constexpr float kMargin = 1.0f / 16.0f;
// Points further out (in normalized device units) are not placed.
constexpr double kFarOut = 64.0;
// Below this many triangles one thread does it all.
constexpr std::size_t kPerThread = 65536;

constexpr float kNotPlaced = std::numeric_limits<float>::quiet_NaN();

void placePoints(const DistinctCorners& corners, const PixelCoverage& c, std::size_t begin,
                 std::size_t end, float* window) {
  // Rows x, y and w of the matrix, and the offset, in double precision.
  double m[3][4];
  const int rows[3] = {0, 1, 3};
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 4; ++j) m[r][j] = c.viewProj.at(rows[r], j);
  const double ox = c.offset.x, oy = c.offset.y, oz = c.offset.z;
  const double halfW = 0.5 * c.width, halfH = 0.5 * c.height;
  const float* in = corners.points.data();
  for (std::size_t i = begin; i < end; ++i) {
    const double x = in[3 * i] + ox, y = in[3 * i + 1] + oy, z = in[3 * i + 2] + oz;
    const double tx[4] = {m[0][0] * x, m[0][1] * y, m[0][2] * z, m[0][3]};
    const double ty[4] = {m[1][0] * x, m[1][1] * y, m[1][2] * z, m[1][3]};
    const double tw[4] = {m[2][0] * x, m[2][1] * y, m[2][2] * z, m[2][3]};
    const double vx = (tx[0] + tx[1]) + (tx[2] + tx[3]);
    const double vy = (ty[0] + ty[1]) + (ty[2] + ty[3]);
    const double w = (tw[0] + tw[1]) + (tw[2] + tw[3]);
    const double sx = (std::fabs(tx[0]) + std::fabs(tx[1])) + (std::fabs(tx[2]) + std::fabs(tx[3]));
    const double sy = (std::fabs(ty[0]) + std::fabs(ty[1])) + (std::fabs(ty[2]) + std::fabs(ty[3]));
    const double sw = (std::fabs(tw[0]) + std::fabs(tw[1])) + (std::fabs(tw[2]) + std::fabs(tw[3]));
    const double ew = kClipError * sw;
    float* out = window + 2 * i;
    out[0] = out[1] = kNotPlaced;
    // Also false for NaN.
    if (!(w > 2.0 * ew) || !(w - ew > 0.0)) continue;
    const double inv = 1.0 / w;
    const double nx = vx * inv, ny = vy * inv;
    if (!(std::fabs(nx) <= kFarOut && std::fabs(ny) <= kFarOut)) continue;
    const double spread = 1.0 / (w - ew);
    const double ex = (kClipError * sx + std::fabs(nx) * ew) * spread * halfW;
    const double ey = (kClipError * sy + std::fabs(ny) * ew) * spread * halfH;
    if (!(ex <= kPlacedWithin && ey <= kPlacedWithin)) continue;
    out[0] = static_cast<float>((nx + 1.0) * halfW);
    out[1] = static_cast<float>((ny + 1.0) * halfH);
  }
}

// The pixels k, in [0, size), whose centre k + 0.5 lies in [lo, hi]: first
// and last (empty when last < first). The bounds are those of placed
// points, so they convert to int without overflow.
struct Centres {
  int32_t first = 0;
  int32_t last = -1;
  int32_t count() const { return last - first + 1; }
};

Centres centresIn(float lo, float hi, float size) {
  const float from = std::max(lo - 0.5f, 0.0f);
  const float to = std::min(hi - 0.5f, size - 1.0f);
  if (!(to >= from)) return {};
  auto first = static_cast<int32_t>(from);
  if (static_cast<float>(first) < from) ++first;  // ceil, from >= 0
  return {first, static_cast<int32_t>(to)};      // floor, to >= 0
}

float length1(float x, float y) { return std::fabs(x) + std::fabs(y); }

// Whether the triangle may cover one of the centres of pixels [x0, x1] x
// [y0, y1] when each corner may be off by up to kMargin. A centre is out
// only when an edge has it on its outer side by more than that error can
// turn; a triangle whose winding that error could turn keeps them all.
bool mayCover(float ax, float ay, float bx, float by, float cx, float cy, Centres xs, Centres ys) {
  constexpr float e = kMargin;
  const float area2 = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  const float perimeter = length1(bx - ax, by - ay) + length1(cx - bx, cy - by) + length1(ax - cx, ay - cy);
  if (!(std::fabs(area2) > e * perimeter + 6 * e * e)) return true;
  const float s = area2 > 0 ? 1.0f : -1.0f;
  for (int32_t j = ys.first; j <= ys.last; ++j) {
    for (int32_t i = xs.first; i <= xs.last; ++i) {
      const float px = static_cast<float>(i) + 0.5f, py = static_cast<float>(j) + 0.5f;
      const float da = length1(px - ax, py - ay), db = length1(px - bx, py - by),
                  dc = length1(px - cx, py - cy);
      const float eab = s * ((bx - ax) * (py - ay) - (by - ay) * (px - ax));
      const float ebc = s * ((cx - bx) * (py - by) - (cy - by) * (px - bx));
      const float eca = s * ((ax - cx) * (py - cy) - (ay - cy) * (px - cx));
      const bool out = eab < -(e * (da + db) + 2 * e * e) || ebc < -(e * (db + dc) + 2 * e * e) ||
                       eca < -(e * (dc + da) + 2 * e * e);
      if (!out) return true;
    }
  }
  return false;
}

// Triangles whose box holds more centres than this are kept without a look
// at their edges.
constexpr int32_t kCentresLookedAt = 4;

// Writes the draw indices of the chosen triangles of [begin, end) from
// `out` on; returns the end of what it wrote.
uint32_t* chooseTriangles(const DistinctCorners& corners, const float* window, float width,
                          float height, std::size_t begin, std::size_t end, uint32_t* out) {
  const uint32_t* tri = corners.trianglePoints.data();
  const uint32_t* drawIndex = corners.drawIndex.data();
  for (std::size_t t = begin; t < end; ++t) {
    const uint32_t a = tri[3 * t], b = tri[3 * t + 1], c = tri[3 * t + 2];
    const float ax = window[2 * a], ay = window[2 * a + 1];
    const float bx = window[2 * b], by = window[2 * b + 1];
    const float cx = window[2 * c], cy = window[2 * c + 1];
    // An unplaced corner (NaN) fails every comparison: the triangle stays.
    bool keep = !(ax == ax && bx == bx && cx == cx);
    if (!keep) {
      const Centres xs = centresIn(std::min(ax, std::min(bx, cx)) - kMargin,
                                   std::max(ax, std::max(bx, cx)) + kMargin, width);
      const Centres ys = centresIn(std::min(ay, std::min(by, cy)) - kMargin,
                                   std::max(ay, std::max(by, cy)) + kMargin, height);
      if (xs.count() > 0 && ys.count() > 0) {
        keep = xs.count() * ys.count() > kCentresLookedAt || mayCover(ax, ay, bx, by, cx, cy, xs, ys);
      }
    }
    // Written always, kept by moving on.
    out[0] = drawIndex[a];
    out[1] = drawIndex[b];
    out[2] = drawIndex[c];
    out += keep ? 3 : 0;
  }
  return out;
}

// How many parts spread() cuts `count` items into.
std::size_t partsFor(std::size_t count, int threads) {
  return std::clamp<std::size_t>(count / kPerThread, 1, static_cast<std::size_t>(std::max(threads, 1)));
}

// Calls work(k, begin, end) for each part k, part 0 on the calling thread.
template <typename Work>
void spread(std::size_t count, int threads, Work&& work) {
  const std::size_t parts = partsFor(count, threads);
  std::vector<std::jthread> helpers;
  helpers.reserve(parts - 1);
  for (std::size_t k = 1; k < parts; ++k)
    helpers.emplace_back([&work, k, count, parts] { work(k, count * k / parts, count * (k + 1) / parts); });
  work(0, 0, count / parts);
}

void placeCorners(const DistinctCorners& corners, const PixelCoverage& coverage, int threads,
                  CoverageScratch& scratch) {
  const std::size_t points = corners.drawIndex.size();
  scratch.window.resize(2 * points);
  float* window = scratch.window.data();
  spread(points, threads, [&](std::size_t, std::size_t begin, std::size_t end) {
    placePoints(corners, coverage, begin, end, window);
  });
}

void choosePlaced(const DistinctCorners& corners, std::size_t firstTriangle,
                  std::size_t triangleCount, const PixelCoverage& coverage, int threads,
                  CoverageScratch& scratch, std::vector<uint32_t>& out) {
  assert(firstTriangle + triangleCount <= corners.trianglePoints.size() / 3);
  assert(scratch.window.size() == 2 * corners.drawIndex.size());
  const float* window = scratch.window.data();
  const auto width = static_cast<float>(coverage.width);
  const auto height = static_cast<float>(coverage.height);
  const std::size_t parts = partsFor(triangleCount, threads);
  if (scratch.parts.size() < parts) scratch.parts.resize(parts);
  scratch.lengths.assign(parts, 0);
  spread(triangleCount, threads, [&](std::size_t k, std::size_t begin, std::size_t end) {
    // Room for every triangle, kept from frame to frame.
    std::vector<uint32_t>& part = scratch.parts[k];
    if (part.size() < 3 * (end - begin)) part.resize(3 * (end - begin));
    const uint32_t* last = chooseTriangles(corners, window, width, height, firstTriangle + begin,
                                           firstTriangle + end, part.data());
    scratch.lengths[k] = static_cast<std::size_t>(last - part.data());
  });
  for (std::size_t k = 0; k < parts; ++k)
    out.insert(out.end(), scratch.parts[k].begin(),
               scratch.parts[k].begin() + static_cast<std::ptrdiff_t>(scratch.lengths[k]));
}

}  // namespace

void coveringIndices(const DistinctCorners& corners, std::size_t firstTriangle,
                     std::size_t triangleCount, const PixelCoverage& coverage, int threads,
                     CoverageScratch& scratch, std::vector<uint32_t>& out) {
  out.clear();
  if (coverage.width <= 0 || coverage.height <= 0) return;
  placeCorners(corners, coverage, threads, scratch);
  choosePlaced(corners, firstTriangle, triangleCount, coverage, threads, scratch, out);
}

}  // namespace quenlo::render
