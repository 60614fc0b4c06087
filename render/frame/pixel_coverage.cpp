#include "render/frame/pixel_coverage.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "render/frame/parallel_parts.h"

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

// Places the points [begin, end) of the corners' drawIndex, whose positions
// are read from the soup, at window[2 (i - begin)].
void placePoints(std::span<const float> positions, const uint32_t* drawIndex, std::size_t begin,
                 std::size_t end, const PixelCoverage& c, float* window) {
  // Rows x, y and w of the matrix, and the offset, in double precision.
  double m[3][4];
  const int rows[3] = {0, 1, 3};
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 4; ++j) m[r][j] = c.viewProj.at(rows[r], j);
  const double ox = c.offset.x, oy = c.offset.y, oz = c.offset.z;
  const double halfW = 0.5 * c.width, halfH = 0.5 * c.height;
  for (std::size_t i = begin; i < end; ++i) {
    const float* in = positions.data() + 3 * std::size_t{drawIndex[i]};
    const double x = in[0] + ox, y = in[1] + oy, z = in[2] + oz;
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
    float* out = window + 2 * (i - begin);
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

// Whether the triangle with these corners (window x, y; NaN: not placed)
// may cover a pixel centre of a width x height target.
bool keeps(const float* a, const float* b, const float* c, float width, float height) {
  const float ax = a[0], ay = a[1], bx = b[0], by = b[1], cx = c[0], cy = c[1];
  // An unplaced corner (NaN) fails every comparison: the triangle stays.
  if (!(ax == ax && bx == bx && cx == cx)) return true;
  const Centres xs = centresIn(std::min(ax, std::min(bx, cx)) - kMargin,
                               std::max(ax, std::max(bx, cx)) + kMargin, width);
  const Centres ys = centresIn(std::min(ay, std::min(by, cy)) - kMargin,
                               std::max(ay, std::max(by, cy)) + kMargin, height);
  if (xs.count() <= 0 || ys.count() <= 0) return false;
  return xs.count() * ys.count() > kCentresLookedAt || mayCover(ax, ay, bx, by, cx, cy, xs, ys);
}

// The blocks that hold triangles of the range chosen last, and the part of
// the range in each.
struct Blocks {
  std::size_t first = 0;  // block
  std::size_t count = 0;
  std::size_t begin(const CoverageScratch& s, std::size_t block, std::size_t size) const {
    return std::max(s.firstTriangle, block * size);
  }
  std::size_t end(const CoverageScratch& s, std::size_t block, std::size_t size) const {
    return std::min(s.firstTriangle + s.triangleCount, (block + 1) * size);
  }
};

Blocks blocksOf(const DistinctCorners& corners, const CoverageScratch& s) {
  if (s.triangleCount == 0) return {};
  const std::size_t size = corners.blockTriangles;
  const std::size_t first = s.firstTriangle / size;
  return {first, (s.firstTriangle + s.triangleCount + size - 1) / size - first};
}

// How many parts `count` blocks of `triangles` triangles are cut into.
std::size_t partsFor(std::size_t count, std::size_t triangles, int threads) {
  return std::clamp<std::size_t>(std::min(count, triangles / kPerThread), 1,
                                 static_cast<std::size_t>(std::max(threads, 1)));
}

// Sets the range, clears its bits and makes room for the block offsets.
Blocks startChoice(const DistinctCorners& corners, std::size_t firstTriangle, std::size_t triangleCount,
                   bool all, CoverageScratch& scratch) {
  assert(firstTriangle + triangleCount <= corners.triangleCount());
  scratch.firstTriangle = firstTriangle;
  scratch.triangleCount = triangleCount;
  scratch.all = all;
  const std::size_t words = (corners.triangleCount() + 63) / 64;
  if (scratch.chosen.size() < words) scratch.chosen.resize(words);
  const Blocks blocks = blocksOf(corners, scratch);
  scratch.blockOffsets.assign(blocks.count + 1, 0);
  return blocks;
}

// Block offsets from the counts they hold; the total.
std::size_t sumBlocks(CoverageScratch& scratch) {
  std::size_t total = 0;
  for (std::size_t& entry : scratch.blockOffsets) {
    const std::size_t count = entry;
    entry = total;
    total += count;
  }
  return total;
}

}  // namespace

std::size_t chooseCoveringTriangles(std::span<const float> positions, const DistinctCorners& corners,
                                    std::size_t firstTriangle, std::size_t triangleCount,
                                    const PixelCoverage& coverage, int threads, CoverageScratch& scratch) {
  assert(positions.size() >= 9 * corners.triangleCount());
  const bool noPixels = coverage.width <= 0 || coverage.height <= 0;
  const Blocks blocks = startChoice(corners, firstTriangle, noPixels ? 0 : triangleCount, false, scratch);
  if (blocks.count == 0) return 0;
  const std::size_t parts = partsFor(blocks.count, triangleCount, threads);
  // Made here, not on the threads, and kept.
  if (scratch.windows.size() < parts) scratch.windows.resize(parts);
  for (std::size_t k = 0; k < parts; ++k)
    scratch.windows[k].resize(2 * 3 * std::size_t{corners.blockTriangles});
  const auto width = static_cast<float>(coverage.width);
  const auto height = static_cast<float>(coverage.height);
  const std::size_t size = corners.blockTriangles;
  const uint16_t* tri = corners.trianglePoints.data();
  runInParts(blocks.count, parts, [&](std::size_t k, std::size_t from, std::size_t to) {
    float* window = scratch.windows[k].data();
    for (std::size_t i = from; i < to; ++i) {
      const std::size_t block = blocks.first + i;
      const uint32_t pointsBegin = corners.blockStart[block], pointsEnd = corners.blockStart[block + 1];
      placePoints(positions, corners.drawIndex.data(), pointsBegin, pointsEnd, coverage, window);
      // The block's words are its own (it is whole words long).
      uint64_t* bits = scratch.chosen.data() + block * size / 64;
      std::fill(bits, bits + (std::min(corners.triangleCount(), (block + 1) * size) - block * size + 63) / 64,
                uint64_t{0});
      std::size_t count = 0;
      const std::size_t end = blocks.end(scratch, block, size);
      for (std::size_t t = blocks.begin(scratch, block, size); t < end; ++t) {
        const float* a = window + 2 * std::size_t{tri[3 * t]};
        const float* b = window + 2 * std::size_t{tri[3 * t + 1]};
        const float* c = window + 2 * std::size_t{tri[3 * t + 2]};
        if (!keeps(a, b, c, width, height)) continue;
        const std::size_t local = t - block * size;
        bits[local / 64] |= uint64_t{1} << (local % 64);
        ++count;
      }
      scratch.blockOffsets[i] = count;
    }
  });
  return sumBlocks(scratch);
}

std::size_t chooseAllTriangles(const DistinctCorners& corners, std::size_t firstTriangle,
                               std::size_t triangleCount, CoverageScratch& scratch) {
  const Blocks blocks = startChoice(corners, firstTriangle, triangleCount, true, scratch);
  const std::size_t size = corners.blockTriangles;
  for (std::size_t i = 0; i < blocks.count; ++i) {
    const std::size_t block = blocks.first + i;
    scratch.blockOffsets[i] = blocks.end(scratch, block, size) - blocks.begin(scratch, block, size);
  }
  return sumBlocks(scratch);
}

void writeChosenIndices(const DistinctCorners& corners, const CoverageScratch& scratch, int threads,
                        uint32_t* out) {
  const Blocks blocks = blocksOf(corners, scratch);
  if (blocks.count == 0) return;
  const std::size_t size = corners.blockTriangles;
  const uint16_t* tri = corners.trianglePoints.data();
  const uint64_t* bits = scratch.chosen.data();
  const std::size_t parts = partsFor(blocks.count, scratch.triangleCount, threads);
  runInParts(blocks.count, parts, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const std::size_t block = blocks.first + i;
      const uint32_t* points = corners.drawIndex.data() + corners.blockStart[block];
      uint32_t* at = out + 3 * scratch.blockOffsets[i];
      const std::size_t end = blocks.end(scratch, block, size);
      for (std::size_t t = blocks.begin(scratch, block, size); t < end; ++t) {
        if (!scratch.all && !(bits[t / 64] >> (t % 64) & 1)) continue;
        at[0] = points[tri[3 * t]];
        at[1] = points[tri[3 * t + 1]];
        at[2] = points[tri[3 * t + 2]];
        at += 3;
      }
    }
  });
}

void coveringIndices(std::span<const float> positions, const DistinctCorners& corners,
                     std::size_t firstTriangle, std::size_t triangleCount, const PixelCoverage& coverage,
                     int threads, CoverageScratch& scratch, std::vector<uint32_t>& out) {
  const std::size_t kept =
      chooseCoveringTriangles(positions, corners, firstTriangle, triangleCount, coverage, threads, scratch);
  out.assign(3 * kept, 0);
  writeChosenIndices(corners, scratch, threads, out.data());
}

}  // namespace quenlo::render
