/*
 * Tests EdgeCounter, which takes triangles one at a time and then tells whether each edge is used
 * exactly twice and, if so, whether the two uses run in opposite directions. Meshes are built as
 * loose triangles, fed in order and judged by finish(); referenceVerdict reaches the same answer
 * by plain sorting and serves as a second opinion. Further tests cover the entry sort, the
 * triangle limit, bucket sizes, cancelling and repeated finishes. The last one covers the corner
 * hash, on which matching corners depends.
 */
#include "mesh/edge_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "mesh/vertex_key.h"

namespace quenlo::mesh {
namespace {

using Triangle = std::array<Vec3, 3>;
using Soup = std::vector<Triangle>;

const EdgeVerdict closedOriented{true, true};
const EdgeVerdict closedNotOriented{true, false};
// Orientation has no value for an open mesh, which is different from false.
const EdgeVerdict open{false, std::nullopt};

// Swapping two corners reverses all three edge directions but leaves the undirected edges as they
// were.
Triangle flipped(Triangle t) { return {t[0], t[2], t[1]}; }

// Unit cube, 12 triangles wound counter-clockwise seen from outside.
Soup unitCube() {
  // The four corners of a quad go around its face in order, so the split below keeps the winding.
  const std::array<std::array<Vec3, 4>, 6> quads{{
      {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
      {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
      {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
      {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
      {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
      {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
  }};
  Soup soup;
  // The diagonal runs from q[2] to q[0] in the first triangle and from q[0] to q[2] in the second,
  // one use in each direction.
  for (const auto& q : quads) {
    soup.push_back({q[0], q[1], q[2]});
    soup.push_back({q[0], q[2], q[3]});
  }
  return soup;
}

// Replaces every zero coordinate of the odd-numbered triangles by -0.0.
Soup withNegativeZeros(Soup soup) {
  // Changing just the odd triangles gives corners shared with even ones both signs of zero, so the
  // edges match only if -0.0 and 0 count as the same coordinate.
  for (size_t i = 1; i < soup.size(); i += 2)
    for (Vec3& c : soup[i])
      for (float* v : {&c.x, &c.y, &c.z})
        if (*v == 0) *v = -0.0f;
  return soup;
}

// The vector must not be zero, or the division gives NaN.
Vec3 normalized(Vec3 v) { return v / std::sqrt(v.dot(v)); }

// Icosahedron subdivided `levels` times onto the unit sphere, every face
// wound outward. Midpoints are formed symmetrically, so both triangles of a
// shared edge get bit-identical midpoint corners.
Soup icosphere(int levels) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  const std::array<Vec3, 12> v{{{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}}};
  const int faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                            {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                            {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                            {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  Soup soup;
  for (const auto& f : faces) {
    Triangle tri{normalized(v[f[0]]), normalized(v[f[1]]), normalized(v[f[2]])};
    // The sum of the corners points from the centre towards the face. A negative product means the
    // normal points inward, so the winding in the index table need not be right.
    const Vec3 n = (tri[1] - tri[0]).cross(tri[2] - tri[0]);
    if (n.dot(tri[0] + tri[1] + tri[2]) < 0) tri = flipped(tri);
    soup.push_back(tri);
  }
  // Each level replaces a triangle by four with the same winding, giving 20 * 4^levels: 1,280 at
  // level 3 and 20,480 at level 5.
  for (int level = 0; level < levels; ++level) {
    Soup finer;
    finer.reserve(soup.size() * 4);
    for (const Triangle& tri : soup) {
      const Vec3 ab = normalized((tri[0] + tri[1]) * 0.5f);
      const Vec3 bc = normalized((tri[1] + tri[2]) * 0.5f);
      const Vec3 ca = normalized((tri[2] + tri[0]) * 0.5f);
      finer.push_back({tri[0], ab, ca});
      finer.push_back({ab, tri[1], bc});
      finer.push_back({ca, bc, tri[2]});
      finer.push_back({ab, bc, ca});
    }
    soup = std::move(finer);
  }
  return soup;
}

void feed(EdgeCounter& counter, const Soup& soup) {
  for (const Triangle& t : soup) counter.addTriangle(t[0], t[1], t[2]);
}

// The default limit is far above the small meshes judged here, so a missing verdict would not come
// from the limit.
std::optional<EdgeVerdict> verdictOf(const Soup& soup, int64_t limit = 1'000'000) {
  EdgeCounter counter(limit);
  feed(counter, soup);
  return counter.finish();
}

// Independent check: undirected edges as ordered pairs of corner hashes,
// sorted with std::sort and counted.
EdgeVerdict referenceVerdict(const Soup& soup) {
  // Smaller hash, larger hash, and whether the edge runs from the larger to the smaller. Sorting
  // thus puts all uses of an undirected edge side by side.
  std::vector<std::tuple<uint64_t, uint64_t, bool>> edges;
  for (const Triangle& t : soup) {
    const uint64_t h[3] = {vertexHash(t[0]), vertexHash(t[1]), vertexHash(t[2])};
    // A triangle with two coinciding corners is left out whole, the rule the counter is expected
    // to follow too.
    if (h[0] == h[1] || h[1] == h[2] || h[2] == h[0]) continue;
    for (int i = 0; i < 3; ++i) {
      const uint64_t a = h[i], b = h[(i + 1) % 3];
      edges.emplace_back(std::min(a, b), std::max(a, b), a > b);
    }
  }
  std::sort(edges.begin(), edges.end());
  bool oriented = true;
  for (size_t i = 0; i < edges.size();) {
    size_t j = i + 1;
    while (j < edges.size() && std::get<0>(edges[j]) == std::get<0>(edges[i]) &&
           std::get<1>(edges[j]) == std::get<1>(edges[i]))
      ++j;
    // One use is a border and three or more are a branching surface; both count as open. An empty
    // soup never gets here and is closed and oriented.
    if (j - i != 2) return open;
    // Two neighbours wound alike cross their shared edge in opposite directions, so equal flags
    // mean one of them is turned over.
    if (std::get<2>(edges[i]) == std::get<2>(edges[i + 1])) oriented = false;
    i = j;
  }
  return {true, oriented};
}

TEST(EdgeCounterTest, VerdictsOfSmallMeshes) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{0, 0, 1};
  const float nextToOne = std::nextafter(1.0f, 2.0f);
  Soup cubeFlipped = unitCube();
  cubeFlipped[7] = flipped(cubeFlipped[7]);
  Soup cubeMissing = unitCube();
  // The three neighbours of the removed triangle are left with an edge used once.
  cubeMissing.erase(cubeMissing.begin() + 4);
  Soup cubeNudged = unitCube();  // one corner off by the last bit of a float
  // Triangle 1 is (0,0,0), (1,1,0), (1,0,0), so x of (1,1,0) moves. The other triangles keep the
  // old corner, and the edges meeting there lose their partners.
  cubeNudged[1][1].x = cubeNudged[1][1].x == 1 ? nextToOne : cubeNudged[1][1].x;
  Soup cubeTwice = unitCube();  // every edge used four times
  // A separate copy is needed because a vector's insert must not be given a range of the same
  // vector.
  const Soup cube = unitCube();
  cubeTwice.insert(cubeTwice.end(), cube.begin(), cube.end());
  Soup cubeWithSlivers = unitCube();  // triangles with coincident corners add no edge
  cubeWithSlivers.push_back({a, a, b});
  // The last two corners coincide only when -0.0 is taken as 0, so this also tests the skip for
  // signed zeros.
  cubeWithSlivers.push_back({b, c, Vec3{-0.0f, 1, 0}});

  // Traced for the two windings: {a, b, c} has edges ab, bc, ca and {a, c, b} has ac, cb, ba, all
  // opposite. {b, c, a} has bc, ca, ab, the same directions again, so that mesh is closed but not
  // oriented.
  const struct {
    std::string name;
    Soup soup;
    EdgeVerdict expected;
  } cases[] = {
      {"nothing fed", {}, closedOriented},
      {"two triangles in opposite windings", {{a, b, c}, {a, c, b}}, closedOriented},
      {"two triangles in the same winding", {{a, b, c}, {b, c, a}}, closedNotOriented},
      {"single triangle", {{a, b, c}}, open},
      {"three triangles sharing one edge", {{a, b, c}, {b, a, d}, {a, b, Vec3{1, 1, 1}}}, open},
      {"only coincident-corner triangles", {{a, a, b}, {c, d, c}, {a, Vec3{-0.0f, 0, 0}, c}}, closedOriented},
      {"tetrahedron", {{a, c, b}, {a, b, d}, {a, d, c}, {b, c, d}}, closedOriented},
      {"unit cube", unitCube(), closedOriented},
      {"unit cube with -0.0 corners", withNegativeZeros(unitCube()), closedOriented},
      {"unit cube with one face flipped", cubeFlipped, closedNotOriented},
      {"unit cube with one triangle missing", cubeMissing, open},
      {"unit cube with a corner off by one bit", cubeNudged, open},
      {"unit cube fed twice", cubeTwice, open},
      {"unit cube with degenerate extras", cubeWithSlivers, closedOriented},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(verdictOf(tc.soup), tc.expected);
    EXPECT_EQ(referenceVerdict(tc.soup), tc.expected);
  }
}

TEST(EdgeCounterTest, LargeBucketsAgreeWithSortedReference) {
  const Soup sphere = icosphere(5);  // 20,480 triangles, about 240 entries per bucket
  const size_t n = sphere.size();
  // These helpers each change a fresh copy, so the cases do not build on one another.
  auto flippedAt = [&](size_t i) {
    Soup s = sphere;
    s[i] = flipped(s[i]);
    return s;
  };
  auto removedAt = [&](size_t i) {
    Soup s = sphere;
    s.erase(s.begin() + static_cast<ptrdiff_t>(i));
    return s;
  };
  auto duplicatedAt = [&](size_t i) {
    // The copy raises the uses of its three edges from two to three, which makes the mesh open.
    Soup s = sphere;
    s.push_back(s[i]);
    return s;
  };
  auto reversed = [&] {
    Soup s;
    // Turning all triangles reverses both uses of an edge, so they still oppose each other and the
    // result stays oriented.
    for (const Triangle& t : sphere) s.push_back(flipped(t));
    return s;
  };
  const struct {
    std::string name;
    Soup soup;
    EdgeVerdict expected;
  } cases[] = {
      {"closed sphere", sphere, closedOriented},
      {"sphere turned inside out", reversed(), closedOriented},
      {"sphere with -0.0 corners", withNegativeZeros(sphere), closedOriented},
      {"first triangle flipped", flippedAt(0), closedNotOriented},
      {"middle triangle flipped", flippedAt(n / 2), closedNotOriented},
      {"last triangle flipped", flippedAt(n - 1), closedNotOriented},
      {"first triangle removed", removedAt(0), open},
      {"a middle triangle removed", removedAt(n / 3), open},
      {"last triangle removed", removedAt(n - 1), open},
      {"a triangle duplicated", duplicatedAt(n / 5), open},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EdgeCounter counter(10'000'000);
    feed(counter, tc.soup);
    int64_t largest = 0;
    // Read before finish(), which gives the buckets up.
    for (int b = 0; b < EdgeCounter::bucketCount; ++b) largest = std::max(largest, counter.bucketSize(b));
    // Makes sure some bucket is large enough to take the sort beyond its path for short inputs;
    // otherwise this test would add little to the small meshes.
    ASSERT_GT(largest, 63);
    const auto verdict = counter.finish();
    EXPECT_EQ(verdict, tc.expected);
    EXPECT_EQ(verdict, referenceVerdict(tc.soup));
  }
}

// The bucket sort on its own: every size around the switch to the radix
// path and key sets where some bytes never vary (their passes are skipped).
TEST(EdgeCounterTest, SortsEntriesLikeStdSort) {
  // All entries share this top byte, so the order is the same whether or not the sort looks at it.
  const uint64_t top = uint64_t{0xa7} << 56;
  const struct {
    std::string name;
    uint64_t varyingBits;  // mask of the random bits below the fixed top byte
  } patterns[] = {
      {"all low bytes vary", 0x00ffffffffffffffULL},
      {"only byte 0 varies", 0xffULL},
      {"only byte 3 varies", 0xffULL << 24},
      {"bytes 1 and 6 vary", 0xffULL << 8 | 0xffULL << 48},
      {"only the direction bit varies", 1},
      {"nothing varies", 0},
  };
  // Runs on across patterns and sizes, so the keys differ from run to run of the loop yet are the
  // same each time the test is started.
  uint64_t seed = 1;
  for (const auto& pattern : patterns) {
    for (int64_t n : {0, 1, 2, 62, 63, 64, 65, 257, 5000}) {
      SCOPED_TRACE(pattern.name + ", " + std::to_string(n) + " entries");
      std::vector<uint64_t> entries(static_cast<size_t>(n));
      for (uint64_t& e : entries) e = top | (mixKey(seed++) & pattern.varyingBits);
      std::vector<uint64_t> expected = entries;
      std::sort(expected.begin(), expected.end());
      // As long as the input, but at least one element so that there is real storage when n is 0.
      std::vector<uint64_t> scratch(static_cast<size_t>(std::max<int64_t>(n, 1)));
      sortEdgeEntries(entries.data(), n, scratch.data());
      // The result must end up in entries itself. With one varying byte, a sort that swaps buffers
      // on each pass would finish in scratch.
      ASSERT_EQ(entries, expected);
    }
  }
}

TEST(EdgeCounterTest, LimitAndHint) {
  const Soup cube = unitCube();  // 12 triangles
  const struct {
    std::string name;
    // A limit of 0 or less gives no verdict, for -5 even with nothing fed, while limit 1 with
    // nothing fed is a closed mesh.
    int64_t limit;
    std::optional<int64_t> hint;
    size_t fed;
    std::optional<EdgeVerdict> expected;
  } cases[] = {
      {"limit reached exactly", 12, std::nullopt, 12, closedOriented},
      {"one triangle above the limit", 11, std::nullopt, 12, std::nullopt},
      {"hint above the limit alone", 11, 12, 0, std::nullopt},
      {"hint at the limit", 12, 12, 12, closedOriented},
      {"negative hint ignored", 12, -1, 12, closedOriented},
      {"zero limit", 0, std::nullopt, 12, std::nullopt},
      {"negative limit", -5, std::nullopt, 0, std::nullopt},
      {"limit 1, nothing fed", 1, std::nullopt, 0, closedOriented},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EdgeCounter counter(tc.limit);
    // Has to come before the first triangle, since a later hint is ignored.
    if (tc.hint) counter.expectTriangles(*tc.hint);
    feed(counter, Soup(cube.begin(), cube.begin() + static_cast<ptrdiff_t>(tc.fed)));
    EXPECT_EQ(counter.finish(), tc.expected);
  }

  // A triangle that adds no edge still counts against the limit.
  EdgeCounter counter(1);
  // Two corners coincide, so no edge is added, yet this uses up the limit of 1 and the next
  // triangle goes over it.
  counter.addTriangle({0, 0, 0}, {0, 0, 0}, {1, 0, 0});
  counter.addTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_TRUE(counter.abandoned());
  EXPECT_EQ(counter.finish(), std::nullopt);
}

TEST(EdgeCounterTest, HintSizesTheBuckets) {
  const struct {
    int64_t hint;
    // Integer division at each step. For 2,000,000: 6,000,000 / 256 = 23,437, times 9 / 8 =
    // 26,366, plus 16 = 26,382. For 85, 255 / 256 = 0 leaves just the 16.
    int64_t entriesEach;  // ((3n / 256) * 9) / 8 + 16
  } cases[] = {
      {0, 16},
      {85, 16},
      {86, 17},  // 258 / 256 = 1 -> 9 / 8 = 1
      {2'000'000, 26'382},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.hint);
    EdgeCounter counter(2'000'000);
    counter.expectTriangles(tc.hint);
    ASSERT_TRUE(counter.hasBuckets());
    for (int b = 0; b < EdgeCounter::bucketCount; ++b) ASSERT_EQ(counter.bucketCapacity(b), tc.entriesEach);
    // In the last case this hint also exceeds the counter's limit, and the capacity must still
    // stay as it was.
    counter.expectTriangles(tc.hint + 1000);  // buckets exist: ignored
    EXPECT_EQ(counter.bucketCapacity(0), tc.entriesEach);
  }

  // A count too large to reserve for is ignored rather than failing.
  for (int64_t hint : {int64_t{1} << 50, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(hint);
    // The largest possible limit keeps these hints from being refused as above it, so what is
    // tested is the reservation. Three times the larger hint would overflow int64_t.
    EdgeCounter counter(std::numeric_limits<int64_t>::max());
    counter.expectTriangles(hint);
    EXPECT_FALSE(counter.hasBuckets());
    EXPECT_FALSE(counter.abandoned());
    feed(counter, unitCube());
    EXPECT_EQ(counter.finish(), closedOriented);
  }

  // A hint after the first triangle changes nothing, not even above the limit.
  EdgeCounter late(100);
  // This triangle creates the buckets at their default capacity of 64, which the hint below must
  // leave alone.
  late.addTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  late.expectTriangles(1000);
  EXPECT_FALSE(late.abandoned());
  EXPECT_EQ(late.bucketCapacity(0), 64);

  // Without a hint every bucket starts at 64 entries and grows by half plus 16.
  EdgeCounter grown(1'000'000);
  feed(grown, icosphere(3));  // 3,840 entries, 15 per bucket on average
  for (int b = 0; b < EdgeCounter::bucketCount; ++b) {
    const int64_t size = grown.bucketSize(b);
    // Replays the growth: 64, then 64 + 32 + 16 = 112, then 112 + 56 + 16 = 184. A bucket with
    // exactly 64 entries has not grown yet.
    int64_t capacity = 64;
    while (capacity < size) capacity += capacity / 2 + 16;
    ASSERT_EQ(grown.bucketCapacity(b), capacity) << "bucket " << b;
  }
  EXPECT_EQ(grown.finish(), closedOriented);
  EXPECT_FALSE(grown.hasBuckets());

  // Whether the hint is short, exact or generous, the verdict is the same.
  const Soup sphere = icosphere(4);  // 5,120 triangles
  // By the formula above the buckets start at 16, 83 and 1,333 entries. About 60 arrive in each,
  // so the first hint forces growth and the last leaves most of the space empty.
  for (int64_t hint : {int64_t{10}, int64_t{5120}, int64_t{100'000}}) {
    SCOPED_TRACE(hint);
    EdgeCounter counter(1'000'000);
    counter.expectTriangles(hint);
    feed(counter, sphere);
    EXPECT_EQ(counter.finish(), closedOriented);
  }
}

TEST(EdgeCounterTest, CancellableFinish) {
  const Soup sphere = icosphere(2);

  // Polled before each of the 256 bucket positions, empty ones included.
  {
    EdgeCounter counter(1'000'000);
    // Two triangles make six entries, so at least 250 buckets are empty and must be polled all the
    // same.
    feed(counter, {unitCube()[0], flipped(unitCube()[0])});
    int polls = 0;
    EXPECT_EQ(counter.finish([&] {
      ++polls;
      return false;
    }),
              closedOriented);
    EXPECT_EQ(polls, 256);
  }

  // Cancelled part-way: raises cancelled, keeps the edges, and a later finish
  // still gives the right verdict.
  for (int cancelAt : {1, 100, 256}) {
    SCOPED_TRACE(cancelAt);
    EdgeCounter counter(1'000'000);
    Soup soup = sphere;
    // A finish that had lost its edges would report closed and oriented, as for an empty mesh. The
    // flipped triangle makes the right answer differ from that.
    soup[3] = flipped(soup[3]);
    feed(counter, soup);
    int polls = 0;
    try {
      // True at the chosen poll alone: 1 stops before any bucket is handled, 256 just before the
      // last.
      counter.finish([&] { return ++polls == cancelAt; });
      ADD_FAILURE() << "finish was not cancelled";
    } catch (const MeshLoadError& error) {
      EXPECT_EQ(error.kind, MeshLoadError::Kind::cancelled);
    }
    // No further poll may follow the one that cancelled.
    EXPECT_EQ(polls, cancelAt);
    EXPECT_EQ(counter.finish(), closedNotOriented);
  }

  // An abandoned check has no verdict and is not polled.
  EdgeCounter abandoned(0);
  // The callback would cancel at once, so getting an empty result instead of an exception shows it
  // was not called.
  EXPECT_EQ(abandoned.finish([] { return true; }), std::nullopt);
}

TEST(EdgeCounterTest, FinishIsTakenOnce) {
  EdgeCounter counter(100);
  feed(counter, unitCube());
  EXPECT_EQ(counter.finish(), closedOriented);
  // Counted, this lone triangle would leave three border edges and make the mesh open.
  counter.addTriangle({5, 5, 5}, {6, 5, 5}, {5, 6, 5});  // after the verdict: ignored
  EXPECT_EQ(counter.finish(), closedOriented);
  // The stored verdict is returned without polling; otherwise this callback would raise cancelled.
  EXPECT_EQ(counter.finish([] { return true; }), closedOriented);
}

TEST(VertexHashTest, KeyOfACorner) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Fixed values pin the hash bit for bit, so a changed mixing step fails here even when equal
  // corners still match.
  EXPECT_EQ(vertexHash(1, 2, 3), 0x45679dfe10a9f09dULL);
  EXPECT_EQ(vertexHash(-1.5f, 0.25f, 1e7f), 0x51d59f359d38b871ULL);
  EXPECT_EQ(vertexHash(0, 0, 0), 0u);  // the finaliser maps 0 to 0
  EXPECT_EQ(mixKey(1), 0x5692161d100b05e5ULL);
  EXPECT_EQ(mixKey(~uint64_t{0}), 0xb4d055fcf2cbbd7bULL);

  const struct {
    // NaN is unequal to itself as a number, but corners with the same NaN must still match.
    // Swapped coordinates and neighbouring floats must give different hashes.
    Vec3 a, b;
    bool same;
  } cases[] = {
      {{-0.0f, 0, 0}, {0, 0, 0}, true},
      {{0, -0.0f, 0}, {0, 0, 0}, true},
      {{0, 0, -0.0f}, {0, 0, 0}, true},
      {{-0.0f, -0.0f, -0.0f}, {0, 0, 0}, true},
      {{nan, 1, 2}, {nan, 1, 2}, true},
      {{1, 2, 3}, {std::nextafter(1.0f, 2.0f), 2, 3}, false},
      {{1, 2, 3}, {1, 2, std::nextafter(3.0f, 0.0f)}, false},
      {{1, 2, 3}, {2, 1, 3}, false},
      {{1, 2, 3}, {1, 3, 2}, false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(vertexHash(tc.a) == vertexHash(tc.b), tc.same)
        << tc.a.x << " " << tc.a.y << " " << tc.a.z << " vs " << tc.b.x << " " << tc.b.y << " " << tc.b.z;
  }
}

}  // namespace
}  // namespace quenlo::mesh
