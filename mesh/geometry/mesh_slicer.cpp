/*
 * Cuts a triangle mesh with a plane perpendicular to one axis and measures the outline. section
 * and slice both run computeSection, which shifts a plane at the bounds inwards, lets cutTriangles
 * collect oriented segments as a flat float list, and lets joinSegments number their end points,
 * walk them into loops and sum up area and extent. Joining compares points bit by bit, so it
 * depends on how cutTriangles interpolates. section converts from view coordinates and turns
 * exceptions into an empty result; slice lets them through.
 */
#include "mesh/geometry/mesh_slicer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

#include "mesh/long_int_map.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {
namespace {

constexpr int64_t kCancelInterval = 65'536;
constexpr int64_t kFirstSegmentCapacity = 1024;  // floats
// End points are numbered in 32 bits: 2 * segments must stay below 2^31.
constexpr int64_t kMaxSegments = std::numeric_limits<int32_t>::max() / 2;

// Null and an empty function both mean no polling: section passes null, slice the address of a
// function that may be empty.
void checkCancelled(const std::function<bool()>* isCancelled) {
  if (isCancelled != nullptr && *isCancelled && (*isCancelled)()) throw MeshLoadError::cancelled();
}

// The segments of every triangle crossing the plane at height h, as
// (start u, start v, end u, end v) floats. isCancelled null: never polled.
std::vector<float> cutTriangles(const Mesh& mesh, ModelAxis axis, double h,
                                const std::function<bool()>* isCancelled) {
  const auto [uAxis, vAxis] = MeshSlicer::planeAxes(axis);
  const int a = rawValue(axis), ua = rawValue(uAxis), va = rawValue(vAxis);
  // E = u x v: +x, -y, +z.
  double e[3] = {0, 0, 0};
  e[a] = axis == ModelAxis::y ? -1.0 : 1.0;

  std::vector<float> segments;
  segments.reserve(kFirstSegmentCapacity);
  const float* positions = mesh.positions.data();
  for (int64_t i = 0; i < mesh.triangleCount; ++i) {
    if (isCancelled != nullptr && i % kCancelInterval == 0) checkCancelled(isCancelled);
    const float* c = positions + 9 * i;
    const double d[3] = {double(c[a]) - h, double(c[3 + a]) - h, double(c[6 + a]) - h};
    // A corner on the plane counts as upper, so a triangle has either no crossed edge or exactly
    // two, which is why pu and pv hold two values. A triangle lying in the plane gives no segment.
    const bool upper[3] = {d[0] >= 0, d[1] >= 0, d[2] >= 0};
    if (upper[0] == upper[1] && upper[1] == upper[2]) continue;

    float pu[2], pv[2];
    int found = 0;
    for (int k = 0; k < 3; ++k) {
      const int k2 = (k + 1) % 3;
      if (upper[k] == upper[k2]) continue;
      const int lower = upper[k] ? k2 : k, up = upper[k] ? k : k2;
      const float* lc = c + 3 * lower;
      const float* uc = c + 3 * up;
      // For finite corners d[lower] < 0 <= d[up], so the divisor is never zero: distances -1 and 3
      // give t = -1 / -4 = 0.25.
      const double t = d[lower] / (d[lower] - d[up]);
      pu[found] = static_cast<float>(double(lc[ua]) + t * (double(uc[ua]) - double(lc[ua])));
      pv[found] = static_cast<float>(double(lc[va]) + t * (double(uc[va]) - double(lc[va])));
      ++found;
    }
    // Happens when a triangle touches the plane from below with one corner, t being 1 on both
    // edges. Kept, the segment would become a one-point loop, which counts as open and makes
    // isClosed false.
    if (pu[0] == pu[1] && pv[0] == pv[1]) continue;

    const double e1[3] = {c[3] - c[0], c[4] - c[1], c[5] - c[2]};
    const double e2[3] = {c[6] - c[0], c[7] - c[1], c[8] - c[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    // w = e x n runs along the cut with the solid on its left when n faces outward: in a z cut, a
    // wall facing +x gives +y. A segment running against w has its ends swapped.
    const double w[3] = {e[1] * n[2] - e[2] * n[1], e[2] * n[0] - e[0] * n[2],
                         e[0] * n[1] - e[1] * n[0]};
    const double s = w[ua] * double(pu[1] - pu[0]) + w[va] * double(pv[1] - pv[0]);
    if (s < 0) {
      std::swap(pu[0], pu[1]);
      std::swap(pv[0], pv[1]);
    }

    if (segments.size() + 4 > segments.capacity()) {
      const int64_t old = static_cast<int64_t>(segments.capacity());
      segments.reserve(static_cast<size_t>(
          grownCapacity(old, static_cast<int64_t>(segments.size()) + 4, sizeof(float))));
    }
    segments.insert(segments.end(), {pu[0], pv[0], pu[1], pv[1]});
  }
  return segments;
}

// Key of a plane point: bits of u + 0 above, bits of v + 0 below (so -0 and
// +0 are one point).
int64_t pointKey(float u, float v) {
  // Widened to 64 bits so that the shift by 32 is defined; u = 1, v = 0 gives 0x3F80000000000000.
  // There is no tolerance: points one float step apart stay distinct.
  const uint64_t bu = std::bit_cast<uint32_t>(u + 0.0f);
  const uint64_t bv = std::bit_cast<uint32_t>(v + 0.0f);
  return static_cast<int64_t>(bu << 32 | bv);
}

// Joins the segments into loops and sums them up into `section` (axis,
// position and plane axes are set by the caller).
void joinSegments(const std::vector<float>& segments, CrossSection& section,
                  const std::function<bool()>* isCancelled) {
  const int64_t segmentCount = static_cast<int64_t>(segments.size() / 4);
  section.segmentCount = segmentCount;
  // Keeps the zero extents; the minimum and maximum search at the end would otherwise leave
  // infinities.
  if (segmentCount == 0) return;
  if (segmentCount > kMaxSegments) throw MeshLoadError::tooLarge(std::nullopt, kMaxSegments);
  const int32_t endCount = static_cast<int32_t>(2 * segmentCount);

  // Point identities: end point e (2s = start, 2s + 1 = end of segment s)
  // lies at segments[2e], segments[2e + 1].
  passLargeAllocation(int64_t{endCount} * 4);
  std::vector<int32_t> pointOf(static_cast<size_t>(endCount));
  std::vector<float> points;
  try {
    LongIntMap table(endCount);
    int32_t next = 0;
    for (int32_t e = 0; e < endCount; ++e) {
      const float u = segments[2 * size_t(e)], v = segments[2 * size_t(e) + 1];
      // Ids are dense and follow first appearance, so stored ids are below next and id == next
      // means a new point.
      const int32_t id = table.findOrInsert(pointKey(u, v), next);
      if (id == next) {
        ++next;
        if (points.size() + 2 > points.capacity()) {
          const int64_t old = static_cast<int64_t>(points.capacity());
          points.reserve(static_cast<size_t>(
              grownCapacity(old, static_cast<int64_t>(points.size()) + 2, sizeof(float))));
        }
        points.push_back(u);
        points.push_back(v);
      }
      pointOf[e] = id;
    }
  } catch (const MemoryPressure& pressure) {
    throw MeshLoadError::tooLarge(std::nullopt, pressure.available);
  }
  const int32_t pointCount = static_cast<int32_t>(points.size() / 2);

  // Incident end points of every point, in increasing end-point number.
  passLargeAllocation(int64_t{endCount} * 4);
  // Counts go in one slot late, so the running sum turns first[p] into the start of p's list. A
  // triangle outline with pointOf 0, 1, 1, 2, 2, 0 gives first = 0, 2, 4, 6 and incident = 0, 5,
  // 1, 2, 3, 4.
  std::vector<int32_t> first(static_cast<size_t>(pointCount) + 1, 0);
  for (int32_t e = 0; e < endCount; ++e) ++first[pointOf[e] + 1];
  for (int32_t p = 0; p < pointCount; ++p) first[p + 1] += first[p];
  std::vector<int32_t> cursor(first.begin(), first.end() - 1);
  std::vector<int32_t> incident(static_cast<size_t>(endCount));
  for (int32_t e = 0; e < endCount; ++e) incident[cursor[pointOf[e]]++] = e;
  // Filling moved each cursor to the end of its list; back at the starts, they mark the next entry
  // to try.
  std::copy(first.begin(), first.end() - 1, cursor.begin());
  std::vector<uint8_t> walked(static_cast<size_t>(segmentCount), 0);

  // Moves the cursor of p past walked segments; true when one is left.
  const auto hasUnwalked = [&](int32_t p) {
    // A reference, so skipped entries stay skipped in later walks; walked flags are never cleared.
    int32_t& c = cursor[p];
    while (c < first[p + 1] && walked[incident[c] >> 1]) ++c;
    return c < first[p + 1];
  };

  std::vector<int32_t> path;
  // Follows unwalked segments from point k, ignoring their direction, until it returns to k or
  // gets stuck, and uses up each segment it takes. The majority direction then decides the order
  // in which the points are stored.
  const auto walk = [&](int32_t k) {
    path.clear();
    path.push_back(k);
    int64_t forward = 0, backward = 0;
    int32_t current = k;
    bool closed = false;
    while (hasUnwalked(current)) {
      // End point 5 belongs to segment 5 >> 1 = 2, whose other end is 5 ^ 1 = 4; an even number
      // means the segment is left from its start.
      const int32_t e = incident[cursor[current]++];
      walked[e >> 1] = 1;
      if ((e & 1) == 0) {
        ++forward;
      } else {
        ++backward;
      }
      const int32_t next = pointOf[e ^ 1];
      if (next == k) {
        closed = true;
        break;
      }
      path.push_back(next);
      current = next;
    }
    const size_t n = path.size();
    if (!closed && n < 2) return;

    SectionLoop loop;
    loop.points.reserve(2 * n);
    const auto append = [&](size_t position) {
      loop.points.push_back(points[2 * size_t(path[position])]);
      loop.points.push_back(points[2 * size_t(path[position]) + 1]);
    };
    if (backward > forward) {
      // A closed path 0, 1, 2, 3 becomes 0, 3, 2, 1 and keeps its starting point; an open one is
      // reversed whole.
      if (closed) {
        append(0);
        for (size_t i = n - 1; i >= 1; --i) append(i);
      } else {
        for (size_t i = n; i-- > 0;) append(i);
      }
    } else {
      for (size_t i = 0; i < n; ++i) append(i);
    }
    loop.closed = closed && n >= 3;
    loop.signedArea = loop.closed ? MeshSlicer::shoelaceArea(loop.points) : 0.0;
    section.loops.push_back(std::move(loop));
  };

  // Open chains start at one of their (odd-degree) ends.
  for (int32_t p = 0; p < pointCount; ++p) {
    // These go first because a chain entered in its middle would be split in two. Afterwards each
    // point has an even number of unwalked ends, so the walks of the next pass return to their
    // start.
    if ((first[p + 1] - first[p]) % 2 == 0) continue;
    while (hasUnwalked(p)) walk(p);
  }
  for (int64_t s = 0; s < segmentCount; ++s) {
    if (isCancelled != nullptr && s % kCancelInterval == 0) checkCancelled(isCancelled);
    // Lower segments are all walked and incident lists are in increasing order, so this walk takes
    // segment s itself first. One walk per s is therefore enough.
    if (!walked[s]) walk(pointOf[2 * s]);
  }

  double total = 0;
  for (const SectionLoop& loop : section.loops) total += loop.signedArea;
  // Holes subtract: an outline of 16 and a hole of -4 give 12. For an inward-facing mesh the signs
  // are flipped, but the points keep their walking order.
  if (total < 0) {
    for (SectionLoop& loop : section.loops) loop.signedArea = -loop.signedArea;
  }
  section.area = std::fabs(total);
  section.isClosed = !section.loops.empty();
  for (const SectionLoop& loop : section.loops) section.isClosed = section.isClosed && loop.closed;

  constexpr float inf = std::numeric_limits<float>::infinity();
  float minU = inf, minV = inf, maxU = -inf, maxV = -inf;
  for (size_t i = 0; i < points.size(); i += 2) {
    minU = std::min(minU, points[i]);
    maxU = std::max(maxU, points[i]);
    minV = std::min(minV, points[i + 1]);
    maxV = std::max(maxV, points[i + 1]);
  }
  section.width = maxU - minU;
  section.height = maxV - minV;
  section.minU = minU;
  section.minV = minV;
}

CrossSection computeSection(const Mesh& mesh, ModelAxis axis, float position,
                            const std::function<bool()>* isCancelled) {
  CrossSection section;
  section.axis = axis;
  section.position = position;
  std::tie(section.uAxis, section.vAxis) = MeshSlicer::planeAxes(axis);
  const double h = MeshSlicer::nudgedPosition(mesh.bounds, axis, position);
  const std::vector<float> segments = cutTriangles(mesh, axis, h, isCancelled);
  joinSegments(segments, section, isCancelled);
  return section;
}

}  // namespace

// Uses the requested position, which can differ from the height actually cut by up to the eps of
// nudgedPosition.
Vec3 CrossSection::toModel(float u, float v) const {
  switch (axis) {
    case ModelAxis::x: return {position, u, v};
    case ModelAxis::y: return {u, position, v};
    case ModelAxis::z: break;
  }
  return {u, v, position};
}

SectionResult SectionResult::empty(ModelAxis axis) {
  SectionResult result;
  std::tie(result.uAxis, result.vAxis) = MeshSlicer::planeAxes(axis);
  return result;
}

namespace MeshSlicer {

// The order within each pair fixes the sign of e in cutTriangles; swapping one would reverse the
// loops of that axis.
std::pair<ModelAxis, ModelAxis> planeAxes(ModelAxis axis) {
  switch (axis) {
    case ModelAxis::x: return {ModelAxis::y, ModelAxis::z};
    case ModelAxis::y: return {ModelAxis::x, ModelAxis::z};
    case ModelAxis::z: break;
  }
  return {ModelAxis::x, ModelAxis::y};
}

double nudgedPosition(const Bounds& bounds, ModelAxis axis, float position) {
  const double p = position;
  if (bounds.isEmpty()) return p;
  const double lo = bounds.min[axis], hi = bounds.max[axis];
  // Bounds 0 to 10 give eps = 1e-5: p = 0 becomes 0.00001, p = 10 becomes 9.99999, and 5 or 12
  // stay. At the exact bottom all corners would count as upper and nothing would be cut.
  const double eps = std::max({1e-30, hi - lo, std::fabs(lo), std::fabs(hi)}) * 1e-6;
  if (p >= lo && p < lo + eps) return lo + eps;
  if (p <= hi) return std::min(p, hi - eps);
  return p;
}

double shoelaceArea(const std::vector<float>& points) {
  const size_t n = points.size() / 2;
  if (n == 0) return 0;
  const double u0 = points[0], v0 = points[1];
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    // Relative coordinates keep the products small for outlines far from the origin. The square
    // (10, 10) to (12, 12) sums to 8 and gives 4.
    const double au = double(points[2 * i]) - u0, av = double(points[2 * i + 1]) - v0;
    const double bu = double(points[2 * j]) - u0, bv = double(points[2 * j + 1]) - v0;
    sum += au * bv - av * bu;
  }
  return 0.5 * sum;
}

SectionResult section(const Mesh& mesh, ModelAxis axis, float position, Vec3 offset) {
  try {
    const CrossSection cut = computeSection(mesh, axis, position - offset[axis], nullptr);
    SectionResult result;
    result.width = cut.width;
    result.height = cut.height;
    result.area = cut.area;
    result.isClosedOutline = cut.isClosed;
    result.segmentCount = cut.segmentCount;
    result.uAxis = cut.uAxis;
    result.vAxis = cut.vAxis;
    return result;
  } catch (...) {
    return SectionResult::empty(axis);
  }
}

CrossSection slice(const Mesh& mesh, ModelAxis axis, float position,
                   const std::function<bool()>& isCancelled) {
  return computeSection(mesh, axis, position, &isCancelled);
}

}  // namespace MeshSlicer
}  // namespace quenlo::mesh
