/*
 * Generates six sample models from formulas and constants and saves them as STL, OBJ, PLY or 3MF.
 * Each builder computes rings of points, hands faces, walls and single triangles to a MeshKit, and
 * returns the built mesh. Neighbouring surfaces are made from the same rings or the same
 * coordinates, so their edges meet; a changed ring has to change for every surface that uses it.
 * DemoModels::write ties the parts together: it picks format and name, builds the mesh, encodes it
 * and writes the file. The small switches at the end map models and formats to names, extensions
 * and MeshFormat values.
 */
#include "mesh/geometry/demo_models.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <system_error>
#include <vector>

#include "mesh/write/atomic_file.h"
#include "mesh/geometry/mesh_kit.h"
#include "mesh/write/obj_writer.h"
#include "mesh/write/ply_writer.h"
#include "mesh/write/stl_writers.h"
#include "mesh/write/three_mf_writer.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr size_t kReservedFloats = 9216;
constexpr Vec3 kUp{0, 0, 1};

using Ring = std::vector<Vec3>;
using Outline = std::vector<PlanePoint>;

PlanePoint point2(double x, double y) { return {static_cast<float>(x), static_cast<float>(y)}; }
Vec3 point3(double x, double y, double z) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

// An (x, y) outline at height z.
Ring atHeight(const Outline& outline, float z) {
  Ring ring;
  ring.reserve(outline.size());
  for (PlanePoint p : outline) ring.push_back({p.x, p.y, z});
  return ring;
}

Ring moved(const Ring& ring, Vec3 offset) {
  Ring out;
  out.reserve(ring.size());
  for (Vec3 p : ring) out.push_back(p + offset);
  return out;
}

// A (y, z) profile extruded along x from 0 to `length`: one rectangular face
// per profile edge (edge k from point k to point k + 1, the last one
// closing), with the holes `holesOf(k)` lists, then the two end faces.
template <typename HolesOf>
void extrude(MeshKit& kit, const Outline& profile, float length, HolesOf holesOf) {
  const size_t n = profile.size();
  for (size_t k = 0; k < n; ++k) {
    const PlanePoint p = profile[k], q = profile[(k + 1) % n];
    // A profile point's x and y carry the world y and z, while world x runs along the extrusion.
    const Vec3 face[4] = {{0, p.x, p.y}, {length, p.x, p.y}, {length, q.x, q.y}, {0, q.x, q.y}};
    // This is the edge direction turned by a quarter, which points outwards when the profile runs
    // counter-clockwise in (y, z). The bracket's first edge, (0, 0) to (50, 0), gives (0, 0, -50):
    // downwards, with the edge's length rather than length 1.
    const Vec3 normal{0, q.y - p.y, -(q.x - p.x)};
    const std::vector<Ring> holes = holesOf(k);
    kit.addPolygon(face, holes, normal);
  }
  // Both end rings list the points in the same order; the normal passed with each tells the two
  // sides apart.
  Ring start, end;
  for (PlanePoint p : profile) {
    start.push_back({0, p.x, p.y});
    end.push_back({length, p.x, p.y});
  }
  kit.addPolygon(start, {}, {-1, 0, 0});
  kit.addPolygon(end, {}, {1, 0, 0});
}

// ---- Gear -----------------------------------------------------------------

constexpr int kGearTeeth = 24;
// 24 teeth at module 2 give a pitch radius of 24, and the base circle is that radius times the
// cosine of the pressure angle. The derived constants here are literals, so changing the tooth
// count or a radius means recomputing them and the angles inside gearOutline.
constexpr double kBaseRadius = 22.552622898861802;  // 24 cos 20 degrees: module 2
constexpr double kRootRadius = 21.5;
constexpr double kTipRadius = 26;
constexpr double kHalfToothAngle = 0.0803542308171238;  // pi / 48 + involute of 20 degrees
constexpr double kRootClearance = 0.012;
constexpr double kFlankDepth = 3.4473771011381977;  // tip radius - base radius

Outline gearOutline() {
  Outline outline;
  // Each tooth adds 21 points: 1 at the root, 7 up the flank, 2 on the tip, 7 down the flank and 4
  // along the gap, 504 in all.
  outline.reserve(kGearTeeth * 21);
  const auto polar = [&outline](double r, double angle) {
    outline.push_back(point2(r * std::cos(angle), r * std::sin(angle)));
  };
  // Returns the radius at step e of 6 and the involute angle there. Step 0 lies on the base circle
  // with angle 0, step 6 on the tip circle at 26 with about 0.0528. The min keeps the ratio within
  // the domain of acos.
  const auto involute = [](int e) {
    const double r = kBaseRadius + e * kFlankDepth / 6;
    const double alpha = std::acos(std::min(1.0, kBaseRadius / r));
    return std::pair{r, std::tan(alpha) - alpha};
  };
  for (int a = 0; a < kGearTeeth; ++a) {
    const double c = 2 * kPi * a / kGearTeeth;
    // The root circle lies inside the base circle, where no involute exists, so a nearly radial
    // line joins this point to the flank. The clearance angle sets it slightly outside the tooth.
    polar(kRootRadius, c - kHalfToothAngle - kRootClearance);
    for (int e = 0; e <= 6; ++e) {
      const auto [r, inv] = involute(e);
      polar(r, c + inv - kHalfToothAngle);
    }
    // The flanks reach the tip circle 0.0803542 - 0.0528331 = 0.0275212 either side of the tooth's
    // centre. The two points split the arc between them into thirds.
    polar(kTipRadius, c - 0.027521170519883356 + 0.01834744701325557);
    polar(kTipRadius, c - 0.027521170519883356 + 0.03669489402651114);
    // The second flank mirrors the first and is walked from tip to base, which keeps the outline
    // counter-clockwise.
    for (int e = 6; e >= 0; --e) {
      const auto [r, inv] = involute(e);
      polar(r, c - inv + kHalfToothAngle);
    }
    const double from = c + kHalfToothAngle + kRootClearance;
    // 0.2617993877991494 is one tooth pitch, 2 pi / 24, so this is the angle of the next tooth's
    // first root point. The loop stops at three quarters of the way because that tooth adds the
    // point itself; after the last tooth the outline closes onto the first.
    const double to = c + 0.2617993877991494 - kHalfToothAngle - kRootClearance;
    for (int k = 0; k < 4; ++k) polar(kRootRadius, from + k * (to - from) / 4);
  }
  return outline;
}

// Points run counter-clockwise from angle 0. The first point is not repeated at the end, so users
// of the ring must close it themselves.
Outline circle(double radius, int segments, double cx = 0, double cy = 0) {
  Outline ring;
  ring.reserve(static_cast<size_t>(segments));
  for (int j = 0; j < segments; ++j) {
    const double t = 2 * kPi * j / segments;
    ring.push_back(point2(radius * std::cos(t) + cx, radius * std::sin(t) + cy));
  }
  return ring;
}

std::shared_ptr<const Mesh> gear() {
  MeshKit kit(kReservedFloats);
  const Outline outline = gearOutline();
  const Outline hub = circle(10, 48);
  std::vector<Outline> holes;
  for (int k = 0; k < 6; ++k) {
    // The holes are centred at 15.75 with radius 3.6 and so reach from 12.15 to 19.35, clear of
    // the hub at 10 and the root circle at 21.5.
    const double phi = 2 * kPi * k / 6 + kPi / 6;
    holes.push_back(circle(3.6, 24, 15.75 * std::cos(phi), 15.75 * std::sin(phi)));
  }
  Outline bore;
  for (int i = 0; i <= 40; ++i) {
    // The bore is an arc of radius 4 that leaves a gap at the top for the keyway. It starts at pi
    // / 2 + asin(1 / 4), where x is -1, and sweeps round to x = 1; the two points at y = 5.2 then
    // close a slot 2 wide.
    const double angle = 1.8234765819369751 + i * 5.777824796895429 / 40;
    bore.push_back(point2(4 * std::cos(angle), 4 * std::sin(angle)));
  }
  bore.push_back({1, 5.2f});
  bore.push_back({-1, 5.2f});

  std::vector<Ring> holes0, holes8;
  for (const Outline& hole : holes) {
    holes0.push_back(atHeight(hole, 0));
    holes8.push_back(atHeight(hole, 8));
  }
  const Ring outline0 = atHeight(outline, 0), outline8 = atHeight(outline, 8);
  const Ring hub8 = atHeight(hub, 8), hub14 = atHeight(hub, 14);
  const Ring bore0 = atHeight(bore, 0), bore14 = atHeight(bore, 14);

  // The bottom face is pierced by the bore, but the plate's top face has the whole hub circle cut
  // out, since the hub rises from it. The bore opens again in the hub's top face at 14.
  std::vector<Ring> bottomHoles{bore0};
  bottomHoles.insert(bottomHoles.end(), holes0.begin(), holes0.end());
  kit.addPolygon(outline0, bottomHoles, -kUp);
  std::vector<Ring> plateHoles{hub8};
  plateHoles.insert(plateHoles.end(), holes8.begin(), holes8.end());
  kit.addPolygon(outline8, plateHoles, kUp);
  kit.addWalls(outline0, outline8, true, kUp);
  for (size_t k = 0; k < holes.size(); ++k) kit.addWalls(holes0[k], holes8[k], false, kUp);
  kit.addWalls(hub8, hub14, true, kUp);
  kit.addPolygon(hub14, std::vector<Ring>{bore14}, kUp);
  // The bore wall runs from 0 to 14 in one piece. It needs no ring at height 8, because the hub
  // covers the plate's top face around it.
  kit.addWalls(bore0, bore14, false, kUp);
  return kit.build();
}

// ---- Vase -----------------------------------------------------------------

constexpr uint32_t kVaseColor = 0xFFC8693D;
constexpr int kVaseSegments = 120;
constexpr double kVaseHeight = 120;
// Widening the float keeps its rounding, so the wall is about 2.20000005 rather than the double
// 2.2.
constexpr double kVaseWall = static_cast<double>(2.2f);
// Knots are fractions of the height and must rise strictly, because the slopes divide by their
// differences. The widest knot, radius 42 at 0.34, sits at height 40.8.
constexpr double kKnotT[7] = {0, 0.22, 0.34, 0.6, 0.82, 0.92, 1.0};
constexpr double kKnotR[7] = {30, 41, 42, 33, 24, 23.5, 27.5};

// Cubic Hermite profile through the knots, slopes by finite differences.
double vaseRadius(double t) {
  constexpr int last = 6;
  // Falls back to the last span when t lies above the last knot; the clamp below then yields the
  // end radius. For t = 0.5 the search gives span 2, from 0.34 to 0.6, and s is about 0.615.
  int i = last - 1;
  for (int k = 0; k < last; ++k) {
    if (t <= kKnotT[k + 1]) {
      i = k;
      break;
    }
  }
  // Inner knots use the difference across both neighbours, for example (42 - 30) / 0.34 at knot 1,
  // and the two ends use their single span. Adjacent spans share the slope at their common knot,
  // so the profile has no kink there.
  const auto slope = [](int k) {
    if (k == 0) return (kKnotR[1] - kKnotR[0]) / (kKnotT[1] - kKnotT[0]);
    if (k == last) return (kKnotR[last] - kKnotR[last - 1]) / (kKnotT[last] - kKnotT[last - 1]);
    return (kKnotR[k + 1] - kKnotR[k - 1]) / (kKnotT[k + 1] - kKnotT[k - 1]);
  };
  const double dt = kKnotT[i + 1] - kKnotT[i];
  const double s = std::clamp((t - kKnotT[i]) / dt, 0.0, 1.0);
  const double s2 = s * s, s3 = s * s * s;
  const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s;
  const double h01 = 3 * s2 - 2 * s3, h11 = s3 - s2;
  // Slopes are per unit of t while the basis works in s, hence the factor dt. At s = 0 the sum is
  // the left knot's radius, at s = 1 the right one's.
  return h00 * kKnotR[i] + h10 * dt * slope(i) + h01 * kKnotR[i + 1] + h11 * dt * slope(i + 1);
}

Ring vaseRing(double z, double inset) {
  const double t = z / kVaseHeight;
  const double profile = vaseRadius(t);
  Ring ring;
  ring.reserve(kVaseSegments);
  for (int i = 0; i < kVaseSegments; ++i) {
    const double theta = 2 * kPi * i / kVaseSegments;
    // Eight lobes vary the radius by 4.5 percent, so at the foot it lies between 28.65 and 31.35.
    // The phase grows by 2.2 pi from foot to rim, which twists the lobes by 49.5 degrees over the
    // height.
    const double wobble = 1 + 0.045 * std::cos(8 * theta + 6.911503837897546 * t);
    // The inset is taken off after the wobble, so the inner surface follows the lobes at a
    // constant radial distance.
    const double r = profile * wobble - inset;
    ring.push_back(point3(r * std::cos(theta), r * std::sin(theta), z));
  }
  return ring;
}

// Triangles (c, d, f) and (c, f, e) of every quad between two rings, each
// turned to face away from the axis (towards it for an inward strip).
void addStrip(MeshKit& kit, const Ring& a, const Ring& b, bool inward) {
  // Both rings need the same number of points at matching angles, since point i of one is joined
  // to point i of the other.
  const size_t n = a.size();
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    const Vec3 c = a[i], d = a[j], e = b[i], f = b[j];
    const Vec3 g = (c + d + e + f) * 0.25f;
    // The quad's centre with z dropped serves as the direction away from the axis, which works
    // because the vase surrounds the z axis. Each triangle is tested on its own, as the four
    // corners need not lie in one plane.
    const Vec3 h = inward ? Vec3{-g.x, -g.y, 0} : Vec3{g.x, g.y, 0};
    if ((d - c).cross(f - c).dot(h) < 0)
      kit.addTriangle(c, f, d);
    else
      kit.addTriangle(c, d, f);
    if ((f - c).cross(e - c).dot(h) < 0)
      kit.addTriangle(c, e, f);
    else
      kit.addTriangle(c, f, e);
  }
}

void addUpward(MeshKit& kit, Vec3 a, Vec3 b, Vec3 c) {
  // The sign of the cross product's z tells whether the triangle faces down; swapping two corners
  // turns it over.
  if ((b - a).cross(c - a).z < 0)
    kit.addTriangle(a, c, b);
  else
    kit.addTriangle(a, b, c);
}

std::shared_ptr<const Mesh> vase() {
  MeshKit kit(kReservedFloats);
  kit.color = kVaseColor;
  std::vector<Ring> outer, inner;
  for (int k = 0; k <= 72; ++k) outer.push_back(vaseRing(k * kVaseHeight / 72, 0));
  // The inner surface starts at height 3, which leaves a solid floor, and its last ring lands on 3
  // + 117 = 120, level with the outer rim.
  for (int k = 0; k <= 70; ++k) inner.push_back(vaseRing(3 + k * 117.0 / 70, kVaseWall));

  for (size_t k = 0; k + 1 < outer.size(); ++k) addStrip(kit, outer[k], outer[k + 1], false);
  for (size_t k = 0; k + 1 < inner.size(); ++k) addStrip(kit, inner[k], inner[k + 1], true);
  kit.addFan(outer.front(), {0, 0, 0}, -kUp);
  kit.addFan(inner.front(), {0, 0, 3}, kUp);
  const Ring& top = outer.back();
  const Ring& lip = inner.back();
  for (size_t i = 0; i < top.size(); ++i) {
    // The predecessor index wraps, so i = 0 pairs with the last point and closes the flat ring
    // between the outer rim and the lip.
    const size_t p = (i + top.size() - 1) % top.size();
    addUpward(kit, top[p], top[i], lip[i]);
    addUpward(kit, top[p], lip[i], lip[p]);
  }
  return kit.build();
}

// ---- Angle bracket ----------------------------------------------------------

std::shared_ptr<const Mesh> bracket() {
  MeshKit kit(kReservedFloats);
  Outline profile{{0, 0}, {50, 0}, {50, 5}, {9, 5}};
  for (int k = 1; k <= 8; ++k) {
    // The fillet has radius 4 around (9, 9) and turns from straight below the centre to straight
    // left of it. It starts at k = 1 because (9, 5) is already in the profile, and its last point
    // is written as a literal so that it matches the upright's y = 5 exactly.
    const double angle = 3 * kPi / 2 - k * kPi / 16;
    profile.push_back(k == 8 ? PlanePoint{5, 9}
                             : point2(9 + 4 * std::cos(angle), 9 + 4 * std::sin(angle)));
  }
  profile.push_back({5, 45});
  profile.push_back({0, 45});
  // Edge numbers equal the index of their first point: four corners come first, then eight fillet
  // points, which puts (5, 9) at 11. Adding or removing profile points shifts these numbers and
  // the 0 and 2 tested below.
  const size_t uprightInner = 11;  // (5, 9) -> (5, 45)
  const size_t uprightOuter = profile.size() - 1;

  const double slotCentres[2] = {10, 30};
  // Two half circles of 13 points each; the straight sides arise where one half's end joins the
  // other's start. The slot is 5.5 wide and runs from y = 27 to y = 39.
  const auto slot = [](double x0, float z) {
    Ring ring;
    for (int k = 0; k <= 12; ++k) {
      const double a = k * kPi / 12;
      ring.push_back(point3(x0 + 2.75 * std::cos(a), 36.25 + 2.75 * std::sin(a), z));
    }
    for (int k = 0; k <= 12; ++k) {
      const double a = kPi + k * kPi / 12;
      ring.push_back(point3(x0 + 2.75 * std::cos(a), 29.75 + 2.75 * std::sin(a), z));
    }
    return ring;
  };
  const auto hole = [](double x0, float y) {
    Ring ring;
    for (int j = 0; j < 24; ++j) {
      const double t = 2 * kPi * j / 24;
      ring.push_back(point3(x0 + 2.75 * std::cos(t), y, 29 + 2.75 * std::sin(t)));
    }
    return ring;
  };
  std::vector<Ring> slots0, slots5, holes0, holes5;
  for (double x0 : slotCentres) {
    slots0.push_back(slot(x0, 0));
    slots5.push_back(slot(x0, 5));
    holes0.push_back(hole(x0, 0));
    holes5.push_back(hole(x0, 5));
  }

  // Edge 0 is the underside and edge 2 the top of the foot, at z = 0 and z = 5, matching the
  // heights of the slot rings. The upright's two faces at y = 0 and y = 5 take the round holes in
  // the same way.
  extrude(kit, profile, 40, [&](size_t edge) -> std::vector<Ring> {
    if (edge == 0) return slots0;
    if (edge == 2) return slots5;
    if (edge == uprightInner) return holes5;
    if (edge == uprightOuter) return holes0;
    return {};
  });
  // Each wall joins the two rings already cut out of opposite faces, along z for the slots and
  // along y for the holes, turning paired openings into through holes.
  for (size_t k = 0; k < slots0.size(); ++k) kit.addWalls(slots0[k], slots5[k], false, kUp);
  for (size_t k = 0; k < holes0.size(); ++k) kit.addWalls(holes0[k], holes5[k], false, {0, 1, 0});
  return kit.build();
}

// ---- Phone stand ------------------------------------------------------------

std::shared_ptr<const Mesh> phoneStand() {
  MeshKit kit(kReservedFloats);
  // The profile runs counter-clockwise in (y, z): base, rear of the leaning support, its rounded
  // top, its front, then the front lip with a rounded end. The support edges are numbered by first
  // point, so inserting points before them changes supportRear and supportFront.
  Outline profile{{0, 0}, {85, 0}, {85, 6}, {25.6f, 6}};
  for (int i = 0; i <= 6; ++i)
    profile.push_back(point2(66.3 + 3.3 * std::cos(i * kPi / 6), 101 + 3.3 * std::sin(i * kPi / 6)));
  profile.push_back({19, 6});
  profile.push_back({5, 6});
  for (int k = 0; k <= 6; ++k)
    profile.push_back(point2(2.5 + 2.5 * std::cos(k * kPi / 6), 16 + 2.5 * std::sin(k * kPi / 6)));
  const size_t supportRear = 3;   // (25.6, 6) -> support top
  const size_t supportFront = 10;  // support top -> (19, 6)

  // The cable slot: a stadium on the support's front face, running along
  // the support direction (0.4202692, 0.9073995) in (y, z).
  const double dy = 0.4202692f, dz = 0.9073995f;
  Ring front;
  const auto half = [&front, dy, dz](double cx, double start) {
    for (int m = 0; m <= 10; ++m) {
      const double t = start + m * kPi / 10;
      // The offset is measured along the leaning face, so the slot's outline stays in the plane of
      // that face. The centre line at (28.68, 26.9) lies on the edge from (19, 6) to (63, 101).
      const double along = 5 * std::sin(t);
      front.push_back(point3(cx + 5 * std::cos(t), 28.68 + along * dy, 26.9 + along * dz));
    }
  };
  // The right half turns around x = 39 and the left around x = 31, so the slot spans 26 to 44 and
  // is centred on the stand's length of 70.
  half(39, -kPi / 2);
  half(31, kPi / 2);
  // The same outline on the rear face; the wall pairs every front point with
  // its own moved copy, the rear face's hole runs the other way round.
  const Ring throughSlot = moved(front, {0, 5.434267f, -2.516924f});
  const Ring rear(throughSlot.rbegin(), throughSlot.rend());

  extrude(kit, profile, 70, [&](size_t edge) -> std::vector<Ring> {
    if (edge == supportRear) return {rear};
    if (edge == supportFront) return {front};
    return {};
  });
  kit.addWalls(front, throughSlot, false, {0, 0.9073995f, -0.4202692f});
  return kit.build();
}

// ---- Calibration cube -------------------------------------------------------

Outline glyph(char letter) {
  switch (letter) {
    case 'X':
      return {{-1, -1}, {-0.55f, -1}, {0, -0.290323f}, {0.55f, -1},  {1, -1},  {0.225f, 0},
              {1, 1},   {0.55f, 1},   {0, 0.290323f},  {-0.55f, 1},  {-1, 1},  {-0.225f, 0}};
    case 'Y':
      return {{-0.22f, -1}, {0.22f, -1}, {0.22f, -0.1f}, {1, 1},         {0.58f, 1},
              {0, 0.182051f}, {-0.58f, 1}, {-1, 1},      {-0.22f, -0.1f}};
    default:
      return {{-1, -1}, {1, -1}, {1, -0.68f}, {-0.4f, -0.68f}, {1, 0.68f},
              {1, 1},   {-1, 1}, {-1, 0.68f}, {0.4f, 0.68f},   {-1, -0.68f}};
  }
}

struct CubeFace {
  Vec3 corners[4];
  Vec3 normal;
  char letter;  // 0: none
};

// A glyph point placed on its face: 4 across, 5.5 up, centred.
Vec3 onFace(char letter, PlanePoint g) {
  switch (letter) {
    // The cube spans -10 to 10 in x and y and 0 to 20 in z. A glyph point (1, 1) on the right face
    // becomes (10, 4, 15.5), well inside the face's corners at 9 and 19.
    case 'X': return {4 * g.x, -10, 10 + 5.5f * g.y};  // front
    case 'Y': return {10, 4 * g.x, 10 + 5.5f * g.y};   // right
    default: return {4 * g.x, 5.5f * g.y, 20};         // top
  }
}

// Triangles split from the quad a, b, c, d and every corner triangle are
// turned to face away from the cube's centre.
void addOutward(MeshKit& kit, Vec3 a, Vec3 b, Vec3 c) {
  constexpr Vec3 centre{0, 0, 10};
  // The vector from the cube's centre to the triangle's centroid is a valid outward direction
  // because the cube is convex and contains that centre.
  const Vec3 out = (a + b + c) * (1.0f / 3) - centre;
  if ((b - a).cross(c - a).dot(out) < 0)
    kit.addTriangle(a, c, b);
  else
    kit.addTriangle(a, b, c);
}

void addOutwardQuad(MeshKit& kit, Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  // The quad is split along a to c, so the corners must be given in order around it. Either
  // direction works, since each half is turned separately.
  addOutward(kit, a, b, c);
  addOutward(kit, a, c, d);
}

std::shared_ptr<const Mesh> calibrationCube() {
  MeshKit kit(kReservedFloats);
  const CubeFace faces[6] = {
      {{{10, -9, 1}, {10, 9, 1}, {10, 9, 19}, {10, -9, 19}}, {1, 0, 0}, 'Y'},
      {{{-10, -9, 1}, {-10, -9, 19}, {-10, 9, 19}, {-10, 9, 1}}, {-1, 0, 0}, 0},
      {{{-9, 10, 1}, {-9, 10, 19}, {9, 10, 19}, {9, 10, 1}}, {0, 1, 0}, 0},
      {{{-9, -10, 1}, {9, -10, 1}, {9, -10, 19}, {-9, -10, 19}}, {0, -1, 0}, 'X'},
      {{{-9, -9, 20}, {9, -9, 20}, {9, 9, 20}, {-9, 9, 20}}, {0, 0, 1}, 'Z'},
      {{{-9, -9, 0}, {-9, 9, 0}, {9, 9, 0}, {9, -9, 0}}, {0, 0, -1}, 0},
  };
  for (const CubeFace& face : faces) {
    if (face.letter == 0) {
      kit.addPolygon(face.corners, {}, face.normal);
      continue;
    }
    Ring letter;
    for (PlanePoint g : glyph(face.letter)) letter.push_back(onFace(face.letter, g));
    // The face normals have length 1, so the letter is sunk by exactly 1. The ring that cuts the
    // face is also the top of the walls, and the moved ring is both their foot and the floor's
    // edge.
    const Ring floor = moved(letter, -face.normal);
    kit.addPolygon(face.corners, std::vector<Ring>{letter}, face.normal);
    kit.addWalls(floor, letter, false, face.normal);
    kit.addPolygon(floor, {}, face.normal);
  }

  // Chamfers: along x, along y, along z.
  for (float s : {-1.0f, 1.0f}) {
    for (float t : {-1.0f, 1.0f}) {
      // The faces stop 1 short of the cube's edges and these strips bridge the gap. For s = t = 1
      // the strip joins y = 10, z = 19 on the back face to y = 9, z = 20 on the top.
      addOutwardQuad(kit, {-9, 10 * s, 10 + 9 * t}, {9, 10 * s, 10 + 9 * t},
                     {9, 9 * s, 10 + 10 * t}, {-9, 9 * s, 10 + 10 * t});
    }
  }
  for (float s : {-1.0f, 1.0f}) {
    for (float t : {-1.0f, 1.0f}) {
      addOutwardQuad(kit, {10 * s, -9, 10 + 9 * t}, {10 * s, 9, 10 + 9 * t},
                     {9 * s, 9, 10 + 10 * t}, {9 * s, -9, 10 + 10 * t});
    }
  }
  for (float s : {-1.0f, 1.0f}) {
    for (float t : {-1.0f, 1.0f}) {
      addOutwardQuad(kit, {10 * s, 9 * t, 1}, {10 * s, 9 * t, 19}, {9 * s, 10 * t, 19},
                     {9 * s, 10 * t, 1});
    }
  }
  // One triangle closes each of the eight corners. With all signs positive it joins (10, 9, 19),
  // (9, 10, 19) and (9, 9, 20), the nearest corners of the three faces that meet there.
  for (float sx : {-1.0f, 1.0f})
    for (float sy : {-1.0f, 1.0f})
      for (float sz : {-1.0f, 1.0f})
        addOutward(kit, {10 * sx, 9 * sy, 10 + 9 * sz}, {9 * sx, 10 * sy, 10 + 9 * sz},
                   {9 * sx, 9 * sy, 10 + 10 * sz});
  return kit.build();
}

// ---- Owl --------------------------------------------------------------------

constexpr uint32_t kOwlBrown = 0xFFA1683A;
constexpr uint32_t kOwlBelly = 0xFFE8C9A0;
constexpr uint32_t kOwlEye = 0xFFF5F3EC;
constexpr uint32_t kOwlPupil = 0xFF2B2624;
constexpr uint32_t kOwlOrange = 0xFFF28C28;

std::shared_ptr<const Mesh> owl() {
  MeshKit kit(kReservedFloats);
  const float sides[2] = {-1, 1};

  // The body is built in a kit of its own so that its triangles can be read back from pos, nine
  // floats each, and added to the owl with a colour chosen one by one.
  MeshKit body(kReservedFloats);
  body.addIcosphere(2, IcospherePart::body());
  for (size_t i = 0; i + 8 < body.pos.size(); i += 9) {
    const float* p = body.pos.data() + i;
    const Vec3 a{p[0], p[1], p[2]}, b{p[3], p[4], p[5]}, c{p[6], p[7], p[8]};
    const float cy = (a.y + b.y + c.y) / 3, cz = (a.z + b.z + c.z) / 3;
    // The centroid decides: triangles towards the front, at negative y like the beak, and between
    // heights 4 and 25 become the belly. The colour has to be set before the triangle is added.
    kit.color = cy < -7 && cz >= 4 && cz <= 25 ? kOwlBelly : kOwlBrown;
    kit.addTriangle(a, b, c);
  }

  kit.color = kOwlBrown;
  for (float s : sides) kit.addIcosphere(1, IcospherePart::wing(s));
  for (float s : sides) kit.addCone(6, {6 * s, -1, 34}, {11.5f * s, 0, 45}, 4);
  for (float s : sides) {
    kit.color = kOwlEye;
    kit.addIcosphere(2, IcospherePart::eye(s));
    kit.color = kOwlPupil;
    kit.addIcosphere(1, IcospherePart::pupil(s));
  }
  kit.color = kOwlOrange;
  kit.addCone(6, {0, -11, 26}, {0, -15.5f, 23.5f}, 2.2f);
  for (float s : sides)
    for (float t : {-1.9f, 0.0f, 1.9f}) kit.addIcosphere(1, IcospherePart::toe(s, t));
  return kit.build();
}

std::vector<uint8_t> encode(const Mesh& mesh, DemoFileFormat format, const std::string& name,
                            const std::filesystem::path& directory) {
  switch (format) {
    case DemoFileFormat::stlBinary:
      return MeshWriters::binaryStl(mesh, MeshWriters::defaultHeader, false);
    case DemoFileFormat::stlAscii: return MeshWriters::asciiStl(mesh, name);
    case DemoFileFormat::obj: {
      if (!mesh.triangleColors) return MeshWriters::obj(mesh, std::nullopt, name);
      const std::string library = name + ".mtl";
      // A coloured OBJ comes as two files. The material library is written here, as a side effect
      // and before the caller writes the OBJ, so the library is in place when the file naming it
      // appears.
      writeFileAtomically(directory / library, MeshWriters::mtl(mesh));
      return MeshWriters::obj(mesh, library, name);
    }
    case DemoFileFormat::plyAscii: return MeshWriters::ply(mesh, PlyEncoding::ascii);
    case DemoFileFormat::plyBinary: return MeshWriters::ply(mesh, PlyEncoding::binaryLittleEndian);
    case DemoFileFormat::threeMF:
      return MeshWriters::threeMF(mesh, LengthUnit::millimeter, name);
  }
  return {};
}

}  // namespace

// The extension has no leading dot; write adds it. Both STL encodings share one extension, as do
// both PLY encodings.
std::string_view fileExtension(DemoFileFormat format) {
  switch (format) {
    case DemoFileFormat::stlBinary:
    case DemoFileFormat::stlAscii: return "stl";
    case DemoFileFormat::obj: return "obj";
    case DemoFileFormat::plyAscii:
    case DemoFileFormat::plyBinary: return "ply";
    case DemoFileFormat::threeMF: return "3mf";
  }
  return "";
}

MeshFormat meshFormat(DemoFileFormat format) {
  switch (format) {
    case DemoFileFormat::stlBinary: return MeshFormat::stlBinary;
    case DemoFileFormat::stlAscii: return MeshFormat::stlAscii;
    case DemoFileFormat::obj: return MeshFormat::obj;
    case DemoFileFormat::plyAscii:
    case DemoFileFormat::plyBinary: return MeshFormat::ply;
    case DemoFileFormat::threeMF: return MeshFormat::threeMF;
  }
  return MeshFormat::stlBinary;
}

std::string_view rawValue(DemoModel model) {
  switch (model) {
    case DemoModel::gear: return "gear";
    case DemoModel::vase: return "vase";
    case DemoModel::bracket: return "bracket";
    case DemoModel::phoneStand: return "phoneStand";
    case DemoModel::calibrationCube: return "calibrationCube";
    case DemoModel::owl: return "owl";
  }
  return "";
}

std::optional<DemoModel> demoModelFromRawValue(std::string_view raw) {
  // Compares exactly, including case, and relies on rawValue giving each model a different string.
  // File names are not accepted where they differ: "l-bracket" finds nothing, "bracket" does.
  for (DemoModel model : allDemoModels)
    if (rawValue(model) == raw) return model;
  return std::nullopt;
}

std::string_view fileName(DemoModel model) {
  switch (model) {
    case DemoModel::gear: return "gear";
    case DemoModel::vase: return "vase";
    case DemoModel::bracket: return "l-bracket";
    case DemoModel::phoneStand: return "phone-stand";
    case DemoModel::calibrationCube: return "calibration-cube";
    case DemoModel::owl: return "owl";
  }
  return "";
}

DemoFileFormat fileFormat(DemoModel model) {
  switch (model) {
    case DemoModel::gear: return DemoFileFormat::stlBinary;
    case DemoModel::vase: return DemoFileFormat::obj;
    case DemoModel::bracket: return DemoFileFormat::threeMF;
    case DemoModel::phoneStand: return DemoFileFormat::plyBinary;
    case DemoModel::calibrationCube: return DemoFileFormat::stlAscii;
    case DemoModel::owl: return DemoFileFormat::threeMF;
  }
  return DemoFileFormat::stlBinary;
}

// Describes the model's default file format; a format passed to write does not affect it.
MeshFormat format(DemoModel model) { return meshFormat(fileFormat(model)); }

namespace DemoModels {

// Every call builds the geometry again, so a caller that needs the mesh repeatedly should keep the
// pointer. A value outside the enumeration yields the mesh of an empty kit.
std::shared_ptr<const Mesh> mesh(DemoModel model) {
  switch (model) {
    case DemoModel::gear: return gear();
    case DemoModel::vase: return vase();
    case DemoModel::bracket: return bracket();
    case DemoModel::phoneStand: return phoneStand();
    case DemoModel::calibrationCube: return calibrationCube();
    case DemoModel::owl: return owl();
  }
  return MeshKit().build();
}

std::filesystem::path write(DemoModel model, const std::filesystem::path& directory,
                            std::optional<DemoFileFormat> format,
                            std::optional<std::string> fileName) {
  try {
    const DemoFileFormat chosen = format.value_or(fileFormat(model));
    // The parameter hides the function of the same name, so the function needs its full
    // qualification.
    const std::string name = fileName ? *fileName : std::string(quenlo::mesh::fileName(model));
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // Thrown inside the try block on purpose: the last handler turns it into a MeshLoadError like
    // other foreign exceptions.
    if (error) throw std::system_error(error);
    const std::shared_ptr<const Mesh> built = mesh(model);
    const std::filesystem::path target =
        directory / (name + "." + std::string(fileExtension(chosen)));
    // The bytes are encoded in full before the write begins, so an encoder that throws leaves an
    // existing target untouched.
    writeFileAtomically(target, encode(*built, chosen, name, directory));
    return target;
  } catch (const MeshLoadError&) {
    // Passes on unchanged, so that the general handler below does not convert an error that
    // already has the right type.
    throw;
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
}

std::map<DemoModel, std::filesystem::path> writeAll(const std::filesystem::path& directory) {
  std::map<DemoModel, std::filesystem::path> written;
  // Uses each model's default format and name. The first failure ends the loop and the map is
  // lost, while files written before it stay on disk.
  for (DemoModel model : allDemoModels) written[model] = write(model, directory);
  return written;
}

}  // namespace DemoModels

}  // namespace quenlo::mesh
