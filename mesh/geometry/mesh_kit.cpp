/*
 * Builds triangle lists for solids out of planar outlines, walls, fans, cones and subdivided
 * icosahedra. A polygon with holes is first flattened to 2D. Its holes are then spliced into the
 * outer ring through bridges, and ears are clipped off the resulting single ring. The 2D steps
 * pass corner numbers instead of points, so their results can index the caller's 3D points as long
 * as both sides list the outer ring first and the holes in the same order. The shape operations
 * all end in addTriangle, which appends to the shared position list and keeps the optional colour
 * list in step, and build turns both into a mesh.
 */
#include "mesh/geometry/mesh_kit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <unordered_map>

namespace quenlo::mesh {

namespace {

// ---- Polygon triangulation (double precision) -----------------------------

// Shared coordinate lists; rings are lists of corner numbers into them.
struct Corners {
  std::vector<double> xs, ys;
};

// Twice the signed area (shoelace) of a ring: positive when anticlockwise.
double shoelace(const Corners& c, const std::vector<uint32_t>& ring) {
  double sum = 0;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a = ring[i], b = ring[(i + 1) % n];
    sum += c.xs[a] * c.ys[b] - c.xs[b] * c.ys[a];
  }
  return sum;
}

// (cur - prev) x (next - prev): > 0 when prev, cur, next turn anticlockwise.
double turn(const Corners& c, uint32_t prev, uint32_t cur, uint32_t next) {
  return (c.xs[cur] - c.xs[prev]) * (c.ys[next] - c.ys[prev]) -
         (c.ys[cur] - c.ys[prev]) * (c.xs[next] - c.xs[prev]);
}

// Side of p relative to the edge a -> b.
double edgeSide(double px, double py, double ax, double ay, double bx, double by) {
  // Positive when p lies left of a -> b: for a = (0,0), b = (1,0), p = (0,1) the result is (-1)(0)
  // - (-1)(1) = 1.
  return (px - bx) * (ay - by) - (ax - bx) * (py - by);
}

// Inside or on the triangle: the three edge tests are not of mixed sign.
bool insideOrOn(double px, double py, double ax, double ay, double bx, double by, double cx,
                double cy) {
  const double d1 = edgeSide(px, py, ax, ay, bx, by);
  const double d2 = edgeSide(px, py, bx, by, cx, cy);
  const double d3 = edgeSide(px, py, cx, cy, ax, ay);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  // A NaN coordinate makes comparisons false, so a point with NaN counts as inside and blocks the
  // ear being tested.
  return !(negative && positive);
}

// Largest x of a ring, NaN ignored (-infinity when none), so that the sort
// of the holes always sees a strict weak order.
double largestX(const Corners& c, const std::vector<uint32_t>& ring) {
  double best = -std::numeric_limits<double>::infinity();
  for (uint32_t k : ring)
    if (c.xs[k] > best) best = c.xs[k];
  return best;
}

// Splices `hole` into `outline` through a bridge from the hole's rightmost
// point. Returns false (outline unchanged) when the hole is empty or the
// ray from that point meets no edge of the outline.
bool bridgeHole(const Corners& c, std::vector<uint32_t>& outline, const std::vector<uint32_t>& hole) {
  if (hole.empty() || outline.empty()) return false;

  size_t m = 0;
  for (size_t i = 1; i < hole.size(); ++i) {
    const double x = c.xs[hole[i]], y = c.ys[hole[i]];
    const double bx = c.xs[hole[m]], by = c.ys[hole[m]];
    // On equal x the lower point wins, and an exact duplicate keeps the first one found.
    if (x > bx || (x == bx && y < by)) m = i;
  }
  const double mx = c.xs[hole[m]], my = c.ys[hole[m]];

  // Ray from M towards +x: the nearest edge with exactly one endpoint
  // strictly above the line y = M.y.
  const size_t n = outline.size();
  bool found = false;
  size_t edge = 0;
  double hitX = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a = outline[i], b = outline[(i + 1) % n];
    const double ay = c.ys[a], by = c.ys[b];
    // An endpoint exactly on the line counts as not above, so a corner on the ray is not counted
    // twice where the outline crosses it. Horizontal edges are skipped too, which keeps by - ay
    // below from being zero.
    if ((ay > my) == (by > my)) continue;
    // For an edge from (4,-1) to (6,3) and my = 1 this gives 4 + 2 * 2 / 4 = 5.
    const double x = c.xs[a] + (c.xs[b] - c.xs[a]) * (my - ay) / (by - ay);
    // Written as a negation so that a NaN crossing is dropped along with those left of M.
    if (!(x >= mx)) continue;
    if (found && !(x < hitX)) continue;
    found = true;
    edge = i;
    hitX = x;
  }
  if (!found) return false;

  const size_t ia = edge, ib = (edge + 1) % n;
  // P is the end of the hit edge with the larger x. It is the bridge target unless a reflex corner
  // below replaces it.
  const size_t pPos = c.xs[outline[ia]] > c.xs[outline[ib]] ? ia : ib;
  const uint32_t p = outline[pPos];
  const double px = c.xs[p], py = c.ys[p];

  // A reflex corner inside the triangle (M, I, P) would make the bridge
  // cross the outline: take the one seen at the smallest angle from M.
  size_t bridgePos = pPos;
  bool haveReflex = false;
  double bestAngle = 0, bestDistance = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t t = outline[i];
    // Compares corner numbers, so the second copy of P left by an earlier bridge is skipped as
    // well.
    if (t == p) continue;
    const uint32_t prev = outline[(i + n - 1) % n], next = outline[(i + 1) % n];
    const double tx = c.xs[t], ty = c.ys[t];
    // Same value as turn(prev, t, next). The outline runs anticlockwise, so a negative result
    // marks a reflex corner.
    const double reflex =
        (c.ys[next] - c.ys[prev]) * (tx - c.xs[prev]) - (c.xs[next] - c.xs[prev]) * (ty - c.ys[prev]);
    if (!(reflex < 0)) continue;
    if (!insideOrOn(tx, ty, mx, my, hitX, my, px, py)) continue;
    const double angle = std::fabs(std::atan2(ty - my, tx - mx));
    const double distance = (tx - mx) * (tx - mx) + (ty - my) * (ty - my);
    // Equal angles are settled by the shorter distance, since the nearer corner would otherwise
    // lie on the bridge to the farther one.
    if (haveReflex && !(angle < bestAngle || (angle == bestAngle && distance < bestDistance)))
      continue;
    haveReflex = true;
    bridgePos = i;
    bestAngle = angle;
    bestDistance = distance;
  }

  std::vector<uint32_t> spliced;
  // The two extra places hold the second copies of the bridge's ends. With outline 0 1 2 3, hole 4
  // 5 6 7, m = 1 and bridgePos = 2 the result is 0 1 2 5 6 7 4 5 2 3, which is 4 + 4 + 2 corners.
  spliced.reserve(n + hole.size() + 2);
  spliced.insert(spliced.end(), outline.begin(), outline.begin() + static_cast<ptrdiff_t>(bridgePos) + 1);
  for (size_t k = 0; k <= hole.size(); ++k) spliced.push_back(hole[(m + k) % hole.size()]);
  spliced.push_back(outline[bridgePos]);
  spliced.insert(spliced.end(), outline.begin() + static_cast<ptrdiff_t>(bridgePos) + 1, outline.end());
  outline = std::move(spliced);
  return true;
}

bool samePoint(const Corners& c, uint32_t a, uint32_t b) {
  return c.xs[a] == c.xs[b] && c.ys[a] == c.ys[b];
}

// An ear is a strictly convex corner whose triangle holds no other ring point, borders included.
// Each test walks the whole ring.
bool isEar(const Corners& c, const std::vector<uint32_t>& ring, size_t i) {
  const size_t n = ring.size();
  const uint32_t prev = ring[(i + n - 1) % n], cur = ring[i], next = ring[(i + 1) % n];
  // Collinear corners and NaN turns both fail here.
  if (!(turn(c, prev, cur, next) > 0)) return false;
  for (uint32_t k : ring) {
    if (k == prev || k == cur || k == next) continue;
    // The repeated bridge corners sit exactly on the triangle's corners.
    if (samePoint(c, k, prev) || samePoint(c, k, cur) || samePoint(c, k, next)) continue;
    if (insideOrOn(c.xs[k], c.ys[k], c.xs[prev], c.ys[prev], c.xs[cur], c.ys[cur], c.xs[next],
                   c.ys[next]))
      return false;
  }
  return true;
}

// Emits the corner with its two neighbours in ring order, so a convex corner of an anticlockwise
// ring gives an anticlockwise triangle. The ring must be read before the erase shifts it.
void clipCorner(std::vector<uint32_t>& ring, size_t i, std::vector<uint32_t>& out) {
  const size_t n = ring.size();
  out.push_back(ring[(i + n - 1) % n]);
  out.push_back(ring[i]);
  out.push_back(ring[(i + 1) % n]);
  ring.erase(ring.begin() + static_cast<ptrdiff_t>(i));
}

void clipEars(const Corners& c, std::vector<uint32_t> ring, std::vector<uint32_t>& out) {
  if (ring.size() < 3) return;
  size_t scan = 0, failures = 0;
  while (ring.size() > 3) {
    const size_t n = ring.size();
    // The scan position can equal n after a failure on the last corner or a clip, so it wraps to
    // 0.
    const size_t i = scan < n ? scan : 0;
    if (isEar(c, ring, i)) {
      clipCorner(ring, i, out);
      // Removing corner i changes the angle at the corner before it, which may have become an ear,
      // so the scan steps back by one.
      scan = i > 0 ? i - 1 : 0;
      failures = 0;
      continue;
    }
    scan = i + 1;
    // The count restarts at each clip. With n = 5, five failed tests in a row are counted and the
    // sixth forces a clip, by which time every corner has been tried.
    if (failures < n) {
      ++failures;
      continue;
    }
    // No ear in a whole round (self-intersecting or degenerate outline):
    // clip the first strictly convex corner, or corner 0, so the loop ends.
    size_t j = 0;
    for (size_t k = 0; k < n; ++k) {
      if (turn(c, ring[(k + n - 1) % n], ring[k], ring[(k + 1) % n]) > 0) {
        j = k;
        break;
      }
    }
    clipCorner(ring, j, out);
    scan = 0;
    failures = 0;
  }
  if (turn(c, ring[0], ring[1], ring[2]) == 0) return;  // a NaN turn still emits
  out.insert(out.end(), ring.begin(), ring.end());
}

// ---- Icosahedron ----------------------------------------------------------

constexpr float kGolden = 1.618034f;

// The numbers index the twelve vertices in the order addIcosphere lists them. Each face runs
// anticlockwise seen from outside, and the subdivision and final output rely on that because
// neither checks the winding again.
constexpr std::array<std::array<uint32_t, 3>, 20> kIcosahedronFaces{{
    {0, 11, 5}, {0, 5, 1},   {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9},  {5, 11, 4},
    {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6},  {3, 6, 8},
    {3, 8, 9},  {4, 9, 5},   {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1},
}};

}  // namespace

std::pair<Vec3, Vec3> planeBasis(Vec3 n) {
  n = n.normalizedOrZero();
  // The helper must not be nearly parallel to n, or the cross product would shrink towards zero
  // and lose its direction.
  const Vec3 h = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 u = n.cross(h).normalizedOrZero();
  // u, v and n form a right-handed set, so anticlockwise in (u, v) means anticlockwise seen from
  // the tip of n. For n = (0,0,1) this gives u = (0,1,0) and v = (-1,0,0).
  return {u, n.cross(u)};
}

std::vector<uint32_t> triangulatePolygon(std::span<const PlanePoint> outer,
                                         std::span<const std::vector<PlanePoint>> holes) {
  Corners c;
  size_t total = outer.size();
  for (const auto& hole : holes) total += hole.size();
  c.xs.reserve(total);
  c.ys.reserve(total);

  const auto addRing = [&c](std::span<const PlanePoint> points) {
    std::vector<uint32_t> ring(points.size());
    // Numbering starts at the current list size, so it has to happen before the points are pushed.
    // An outer ring of 4 and a hole of 3 get 0 to 3 and 4 to 6.
    std::iota(ring.begin(), ring.end(), static_cast<uint32_t>(c.xs.size()));
    for (const PlanePoint& p : points) {
      c.xs.push_back(p.x);
      c.ys.push_back(p.y);
    }
    return ring;
  };
  std::vector<uint32_t> outline = addRing(outer);
  std::vector<std::vector<uint32_t>> holeRings;
  holeRings.reserve(holes.size());
  for (const auto& hole : holes) holeRings.push_back(addRing(hole));

  // Only the corner numbers are reversed. The coordinates stay put, so returned numbers still
  // match the caller's point order.
  if (shoelace(c, outline) < 0) std::reverse(outline.begin(), outline.end());
  for (auto& ring : holeRings)
    if (ring.size() > 1 && shoelace(c, ring) > 0) std::reverse(ring.begin(), ring.end());

  // Holes farthest to the right first, so that later bridges never cross
  // earlier ones; a hole without points is skipped.
  std::vector<std::pair<double, size_t>> order;
  order.reserve(holeRings.size());
  for (size_t h = 0; h < holeRings.size(); ++h)
    if (!holeRings[h].empty()) order.emplace_back(largestX(c, holeRings[h]), h);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Each splice enlarges the outline, so a later hole may bridge to a corner of an earlier one. If
  // a hole finds no bridge the outline stays as it was and that area is filled.
  for (const auto& [x, h] : order) bridgeHole(c, outline, holeRings[h]);

  std::vector<uint32_t> triangles;
  // A ring of n corners yields at most n - 2 triangles: a square with a square hole has 4 + 4 + 2
  // = 10 corners, so 8 triangles and 24 numbers.
  if (outline.size() >= 3) triangles.reserve(3 * (outline.size() - 2));
  clipEars(c, std::move(outline), triangles);
  return triangles;
}

// The result is twice the enclosed area, so a unit square gives 2 or -2. An empty ring gives 0.
float signedRingArea(std::span<const Vec3> ring, Vec3 axis) {
  const auto [u, v] = planeBasis(axis);
  const size_t n = ring.size();
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const Vec3 a = ring[i], b = ring[(i + 1) % n];
    const double ax = a.dot(u), ay = a.dot(v), bx = b.dot(u), by = b.dot(v);
    sum += ax * by - bx * ay;
  }
  return static_cast<float>(sum);
}

Vec3 IcospherePart::map(Vec3 p) const {
  switch (kind) {
    case Kind::body: {
      // The lower half widens by up to 8 percent: at p.z = -0.5 the factor is 1.04.
      const float s = p.z >= 0 ? 1.0f : 1.0f + 0.08f * std::min(1.0f, -p.z);
      // Everything with p.z at or below -0.925 is flattened to z = 0, since 20 * -0.925 + 20 =
      // 1.5. The top ends at 38.5.
      return {16 * s * p.x, 14 * s * p.y, std::max(1.5f, 20 * p.z + 20) - 1.5f};
    }
    // side only shifts the centre and does not mirror the shape. The scale factors stay positive,
    // so the faces keep their outward winding.
    case Kind::wing: return {3.5f * p.x + 14.5f * side, 9 * p.y + 1, 12 * p.z + 17};
    case Kind::eye: return {5.4f * p.x + 6.2f * side, 2.6f * p.y - 10.6f, 5.4f * p.z + 30};
    case Kind::pupil: return {2.5f * p.x + 6.2f * side, 1.4f * p.y - 12.6f, 2.5f * p.z + 30.4f};
    case Kind::toe:
      // The clamp flattens the underside to z = 0 wherever p.z is at or below -0.75.
      return {1.6f * p.x + 5 * side + offset, 2.2f * p.y - 10.5f, std::max(0.0f, 1.6f * p.z + 1.2f)};
  }
  return p;
}

MeshKit::MeshKit(size_t reservedFloats) { pos.reserve(reservedFloats); }

void MeshKit::addTriangle(Vec3 a, Vec3 b, Vec3 c) {
  pos.insert(pos.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
  if (color == 0 && !colors) return;
  // pos already holds the new triangle, hence the minus 1: if the fourth triangle is the first
  // coloured one, three zeros are filled in and its colour is pushed next. Once the list exists,
  // colour 0 is pushed too, keeping one entry per triangle.
  if (!colors) colors.emplace(static_cast<size_t>(triangleCount() - 1), 0u);
  colors->push_back(color);
}

void MeshKit::addPolygon(std::span<const Vec3> outer, std::span<const std::vector<Vec3>> holes,
                         Vec3 n) {
  const auto [u, v] = planeBasis(n);
  std::vector<Vec3> points(outer.begin(), outer.end());
  std::vector<PlanePoint> outer2;
  outer2.reserve(outer.size());
  for (Vec3 p : outer) outer2.push_back({p.dot(u), p.dot(v)});
  std::vector<std::vector<PlanePoint>> holes2;
  holes2.reserve(holes.size());
  for (const auto& hole : holes) {
    auto& ring = holes2.emplace_back();
    ring.reserve(hole.size());
    for (Vec3 p : hole) {
      ring.push_back({p.dot(u), p.dot(v)});
      // Points are appended in the same order triangulatePolygon numbers its corners, so its
      // results index this list directly.
      points.push_back(p);
    }
  }
  const std::vector<uint32_t> corners = triangulatePolygon(outer2, holes2);
  for (size_t k = 0; k + 2 < corners.size(); k += 3) {
    const Vec3 a = points[corners[k]];
    Vec3 b = points[corners[k + 1]], c = points[corners[k + 2]];
    // Ears already face n because the basis is right-handed, but a forced clip may come out
    // reversed.
    if ((b - a).cross(c - a).dot(n) < 0) std::swap(b, c);
    addTriangle(a, b, c);
  }
}

void MeshKit::addWalls(std::span<const Vec3> a, std::span<const Vec3> b, bool outward, Vec3 axis) {
  if (a.size() != b.size()) return;
  const float s = signedRingArea(a, axis);
  // For an anticlockwise ring, edge x axis points away from the inside, and for a clockwise one it
  // points in. The sign is therefore +1 for anticlockwise with outward, and for clockwise with
  // inward. A ring of zero area is treated as clockwise.
  const float sign = (s > 0) == outward ? 1.0f : -1.0f;
  const size_t m = a.size();
  for (size_t i = 0; i < m; ++i) {
    const size_t j = (i + 1) % m;
    const Vec3 o = sign * (a[j] - a[i]).cross(axis);
    // The quad is split along a[i] to b[j], and each half is tested against o on its own, so a
    // twisted quad still gets both halves turned to the wanted side.
    if ((a[j] - a[i]).cross(b[j] - a[i]).dot(o) < 0)
      addTriangle(a[i], b[j], a[j]);
    else
      addTriangle(a[i], a[j], b[j]);
    if ((b[j] - a[i]).cross(b[i] - a[i]).dot(o) < 0)
      addTriangle(a[i], b[i], b[j]);
    else
      addTriangle(a[i], b[j], b[i]);
  }
}

// Each triangle is oriented separately, so the ring may wind either way. Overlaps are not checked:
// the ring should be visible in full from the apex.
void MeshKit::addFan(std::span<const Vec3> ring, Vec3 apex, Vec3 n) {
  const size_t m = ring.size();
  for (size_t i = 0; i < m; ++i) {
    const size_t j = (i + 1) % m;
    const float t = (ring[i] - apex).cross(ring[j] - apex).dot(n);
    if (t < 0)
      addTriangle(apex, ring[j], ring[i]);
    else
      addTriangle(apex, ring[i], ring[j]);
  }
}

void MeshKit::addCone(int segments, Vec3 base, Vec3 apex, float radius) {
  if (segments <= 0) return;
  const Vec3 axis = apex - base;
  const Vec3 n = axis.normalizedOrZero();
  const auto [u, v] = planeBasis(n);
  std::vector<Vec3> ring;
  ring.reserve(static_cast<size_t>(segments));
  for (int j = 0; j < segments; ++j) {
    const double t = j * 2 * std::numbers::pi / segments;
    const float ct = static_cast<float>(std::cos(t)), st = static_cast<float>(std::sin(t));
    ring.push_back(base + radius * ct * u + radius * st * v);
  }
  const size_t k = ring.size();
  for (size_t i = 0; i < k; ++i) {
    const Vec3 p = ring[i], q = ring[(i + 1) % k];
    // Reference direction for the side: from the base centre to the middle of the edge, tilted
    // slightly towards the apex.
    const Vec3 out = (p + q) * 0.5f - base + 0.01f * axis;
    if ((q - p).cross(apex - p).dot(out) < 0)
      addTriangle(p, apex, q);
    else
      addTriangle(p, q, apex);
  }
  // Reuses the same ring points, so the disc meets the sides exactly, and faces away from the apex
  // to close the solid.
  addFan(ring, base, -n);
}

void MeshKit::addIcosphere(int level, IcospherePart part) {
  std::vector<Vec3> vertices;
  for (Vec3 p : {Vec3{-1, kGolden, 0}, Vec3{1, kGolden, 0}, Vec3{-1, -kGolden, 0},
                 Vec3{1, -kGolden, 0}, Vec3{0, -1, kGolden}, Vec3{0, 1, kGolden},
                 Vec3{0, -1, -kGolden}, Vec3{0, 1, -kGolden}, Vec3{kGolden, 0, -1},
                 Vec3{kGolden, 0, 1}, Vec3{-kGolden, 0, -1}, Vec3{-kGolden, 0, 1}})
    vertices.push_back(p.normalizedOrZero());
  std::vector<std::array<uint32_t, 3>> faces(kIcosahedronFaces.begin(), kIcosahedronFaces.end());

  for (int l = 0; l < level; ++l) {
    std::unordered_map<uint64_t, uint32_t> midpoints;
    // Each edge is shared by two faces, so there are 3/2 as many edges as faces. The first pass
    // adds 30 midpoints to 12 vertices and turns 20 faces into 80.
    midpoints.reserve(faces.size() * 3 / 2);
    const auto midpoint = [&](uint32_t i, uint32_t j) {
      // Ordering the pair lets both neighbouring faces find the same midpoint: (3,7) and (7,3)
      // share one key, so no duplicate vertex appears.
      const uint64_t key = uint64_t{std::min(i, j)} << 32 | std::max(i, j);
      const auto [it, isNew] = midpoints.try_emplace(key, static_cast<uint32_t>(vertices.size()));
      // The plain midpoint lies inside the sphere, so it is normalised to push it back onto the
      // surface. Its index was taken from the list size just before this push.
      if (isNew) vertices.push_back(((vertices[i] + vertices[j]) * 0.5f).normalizedOrZero());
      return it->second;
    };
    std::vector<std::array<uint32_t, 3>> next;
    next.reserve(faces.size() * 4);
    for (const auto& [a, b, c] : faces) {
      const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      // Three corner triangles and the middle one, all in the parent's winding.
      next.push_back({a, ab, ca});
      next.push_back({b, bc, ab});
      next.push_back({c, ca, bc});
      next.push_back({ab, bc, ca});
    }
    faces = std::move(next);
  }

  // Mapping waits until all passes are done, because the midpoint step assumes vertices on the
  // unit sphere.
  for (Vec3& p : vertices) p = part.map(p);
  pos.reserve(pos.size() + faces.size() * 9);
  for (const auto& [a, b, c] : faces) addTriangle(vertices[a], vertices[b], vertices[c]);
}

std::shared_ptr<const Mesh> MeshKit::build() const {
  const int64_t count = triangleCount();
  Vec3 lo{Bounds::kInf, Bounds::kInf, Bounds::kInf};
  Vec3 hi{-Bounds::kInf, -Bounds::kInf, -Bounds::kInf};
  // With no triangles the loop does not run and the bounds keep their starting values.
  for (size_t i = 0; i + 2 < static_cast<size_t>(count) * 9; i += 3) {
    const Vec3 p{pos[i], pos[i + 1], pos[i + 2]};
    lo = minIgnoringNaN(lo, p);
    hi = maxIgnoringNaN(hi, p);
  }
  std::optional<std::vector<uint32_t>> triangleColors;
  if (colors) {
    // `colors` is a public field: a short list is padded with "no colour"
    // rather than handed to the mesh short.
    triangleColors.emplace(*colors);
    // The resize also cuts a list that is too long, so the mesh gets exactly one colour per
    // triangle.
    triangleColors->resize(static_cast<size_t>(count), 0u);
  }
  return Mesh::make(pos, count, Bounds{lo, hi}, std::move(triangleColors));
}

}  // namespace quenlo::mesh
