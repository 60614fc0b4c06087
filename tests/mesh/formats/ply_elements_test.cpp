/*
 * Checks how readPly turns the elements of a PLY body into triangles, colours, warnings and
 * errors. The tests describe a file as declarations plus typed records, have plyFile write it in a
 * given byte order, and examine what the read left in the sink and the outcome. Records must
 * follow the order and types of the declarations, since plyFile gets the two separately. Many
 * tests place vertex k at x = k, so a triangle's x coordinates tell which indices it was made
 * from. Most of the layouts are run in each order of allPlyOrders, with the same result expected
 * from binary and ASCII.
 */
#include "mesh/formats/ply_elements.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/mesh/format_read_harness.h"
#include "tests/mesh/ply_test_files.h"

namespace quenlo::mesh {
namespace {

using namespace testing;
using Corners = std::array<int, 3>;

ReadOutcome readPlyBytes(const std::vector<uint8_t>& bytes, ReadSetup setup = {}) {
  return readBytes(&readPly, bytes, std::move(setup));
}

// n vertices; vertex k (zero-based) lies at x = k.
std::vector<PlyRecord> lineOfVertices(int n) {
  std::vector<PlyRecord> records;
  for (int k = 0; k < n; ++k) records.push_back(vertexRecord(k, 0, 0));
  return records;
}

// Recovers vertex indices from positions, so it is meaningful only for files whose vertices come
// from lineOfVertices. The order of the corners is kept, which lets a test see the winding as
// well: (2, 1, 3) and (1, 2, 3) differ.
std::vector<Corners> cornersOf(const ReadOutcome& out) {
  std::vector<Corners> list;
  for (const test::Triangle& t : out.sink.triangles) list.push_back({int(t.p.x), int(t.q.x), int(t.r.x)});
  return list;
}

// Declares eight vertices, so valid indices run from 0 to 7, and 8 is the first one out of range.
// Records for it come from lineOfVertices(8).
const std::string kVertex3 = "element vertex 8\nproperty float x\nproperty float y\nproperty float z\n";

// Writes the length as an int32 followed by int32 entries, to fit "property list int int". An
// entry of -1 is counted in the length like the others; it is the reader that takes it as a
// restart.
PlyRecord strip(std::initializer_list<int> entries) {
  PlyRecord r{i32(double(entries.size()))};
  for (int i : entries) r.push_back(i32(i));
  return r;
}

// A face of n corners becomes a fan of n - 2 triangles around its first corner, while a face with
// a bad index or fewer than three corners gives none and counts as one invalid face. Strips are
// judged triangle by triangle, so the good part of a strip is kept and each triangle touching a
// bad index counts by itself.
TEST(PlyElementsTest, PolygonsAndStrips) {
  const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n";
  const std::string strips = "element tristrips 1\nproperty list int int vertex_indices\n";
  struct Case {
    std::string name;
    std::string declarations;  // after the 8 vertices
    PlyRecord record;
    std::vector<Corners> triangles;
    int64_t invalidFaces;
  };
  // In a strip every second triangle has its first two corners swapped to keep the winding: 0 1 2
  // 3 gives (0, 1, 2) and (2, 1, 3). A restart begins again with an unswapped triangle. Triangles
  // with a repeated index are dropped without being counted as invalid, but still advance the
  // alternation: in 0 1 2 2 3 4 the fourth one, from 2 3 4, comes out as (3, 2, 4). In 0 1 2 8 3
  // the index 8 spoils two triangles, hence two invalid faces.
  const std::vector<Case> cases = {
      {"triangle", faces, faceRecord({0, 1, 2}), {{0, 1, 2}}, 0},
      {"pentagon fan", faces, faceRecord({0, 1, 2, 3, 4}), {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, 0},
      {"two corners", faces, faceRecord({0, 1}), {}, 1},
      {"no corners", faces, faceRecord({}), {}, 1},
      {"an index at the vertex count", faces, faceRecord({0, 1, 2, 8}), {}, 1},
      {"a negative index", faces, faceRecord({0, -1, 2}), {}, 1},
      {"strip with a restart", strips, strip({0, 1, 2, 3, -1, 4, 5, 6}),
       {{0, 1, 2}, {2, 1, 3}, {4, 5, 6}}, 0},
      {"strip with a repeated index", strips, strip({0, 1, 2, 2, 3, 4}), {{0, 1, 2}, {3, 2, 4}}, 0},
      {"strip of two entries", strips, strip({0, 1}), {}, 0},
      {"strip of restarts", strips, strip({-1, -1, 0, 1, -1, 2}), {}, 0},
      {"strip with an index out of range", strips, strip({0, 1, 2, 3, 9}), {{0, 1, 2}, {2, 1, 3}}, 1},
      {"strip triangle with a bad index", strips, strip({0, 1, 2, 8, 3}), {{0, 1, 2}}, 2},
      {"face without index list", "element face 1\nproperty uchar flags\n", {u8(3)}, {}, 1},
      {"index list found by item type",
       "element face 1\nproperty list uchar float weights\nproperty list uchar uint corners\n",
       {u8(1), f32(0.5), u8(3), u32(3), u32(4), u32(5)}, {{3, 4, 5}}, 0},
      {"index list named vertex_index", "element face 1\nproperty list uchar short vertex_index\n",
       {u8(3), i16(5), i16(6), i16(7)}, {{5, 6, 7}}, 0},
      {"float index list by name", "element face 1\nproperty list uchar float vertex_indices\n",
       {u8(3), f32(0), f32(1), f32(2.9)}, {{0, 1, 2}}, 0},
      {"float list with another name is no index list",
       "element face 1\nproperty list uchar float corners\n", {u8(3), f32(0), f32(1), f32(2)}, {}, 1},
      {"uint32 index beyond Int32", "element face 1\nproperty list uchar uint vertex_indices\n",
       {u8(3), u32(0), u32(1), u32(4000000000)}, {}, 1},
      {"other properties skipped",
       "element face 1\nproperty uchar flags\nproperty list uchar int vertex_indices\n"
       "property list uchar double extra\nproperty double w\n",
       {u8(7), u8(3), i32(5), i32(6), i32(7), u8(2), f64(1), f64(2), f64(3)}, {{5, 6, 7}}, 0},
  };
  for (const PlyByteOrder order : allPlyOrders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(formatWord(order)) + " " + c.name);
      std::vector<PlyRecord> records = lineOfVertices(8);
      records.push_back(c.record);
      // An extra valid triangle keeps the read from failing when this case
      // gives nothing; it sits in the other one of "face" and "tristrips".
      std::string declarations = kVertex3 + c.declarations;
      // The added element must have a name the case has not used, and its record must go in after
      // the case's own, as its declaration does.
      if (c.declarations.starts_with("element face")) {
        declarations += strips;
        records.push_back(strip({7, 6, 5}));
      } else {
        declarations += faces;
        records.push_back(faceRecord({7, 6, 5}));
      }
      const ReadOutcome out = readPlyBytes(plyFile(order, declarations, records));
      ASSERT_FALSE(out.error) << out.error->what();
      std::vector<Corners> expected = c.triangles;
      // The added triangle belongs to the element declared last, so it comes last in the sink.
      // That it arrives intact also shows that the case's record was consumed to exactly its end.
      expected.push_back({7, 6, 5});
      EXPECT_EQ(cornersOf(out), expected);
      EXPECT_EQ(out.invalidFaces, c.invalidFaces);
    }
  }
}

TEST(PlyElementsTest, FacesBeforeVerticesWaitForThem) {
  const std::string vertices = kVertex3;
  const std::string faces = "element face 3\nproperty list uchar int vertex_indices\n";
  const std::string strips = "element tristrips 1\nproperty list int int vertex_indices\n";
  // The quad gives two triangles, index 9 is beyond the eight vertices, and the last face is
  // valid, so three triangles and one invalid face come from these records.
  const std::vector<PlyRecord> faceRecords = {faceRecord({0, 1, 2, 3}), faceRecord({4, 5, 9}),
                                              faceRecord({5, 6, 7})};
  // The strip gives (1, 2, 3) and, swapped, (3, 2, 4); the two triangles that contain index 8 are
  // invalid.
  const PlyRecord stripRecord = strip({1, 2, 3, 4, 8, 5});
  for (const PlyByteOrder order : allPlyOrders) {
    SCOPED_TRACE(formatWord(order));
    std::vector<PlyRecord> first = lineOfVertices(8);
    first.insert(first.end(), faceRecords.begin(), faceRecords.end());
    first.push_back(stripRecord);
    std::vector<PlyRecord> later = faceRecords;
    later.push_back(stripRecord);
    const std::vector<PlyRecord> v = lineOfVertices(8);
    later.insert(later.end(), v.begin(), v.end());

    const ReadOutcome inOrder = readPlyBytes(plyFile(order, vertices + faces + strips, first));
    // The indices cannot be checked against the vertices when they are read here, yet the result
    // must equal the ordinary order's, down to the sequence of triangles and the count of invalid
    // faces.
    const ReadOutcome waiting = readPlyBytes(plyFile(order, faces + strips + vertices, later));
    ASSERT_FALSE(inOrder.error);
    ASSERT_FALSE(waiting.error);
    const std::vector<Corners> expected = {{0, 1, 2}, {0, 2, 3}, {5, 6, 7},
                                           {1, 2, 3}, {3, 2, 4}};
    EXPECT_EQ(cornersOf(inOrder), expected);
    EXPECT_EQ(cornersOf(waiting), expected);
    EXPECT_EQ(inOrder.invalidFaces, 3);  // one face, two strip triangles
    EXPECT_EQ(waiting.invalidFaces, 3);
    // The hint is the declared number of faces, although five triangles follow: neither the quad's
    // second triangle nor the strip adds to it. With the faces first no hint is given.
    EXPECT_EQ(inOrder.sink.hints, std::vector<int64_t>{3});
    EXPECT_TRUE(waiting.sink.hints.empty());
  }
}

TEST(PlyElementsTest, CapacityHintOnlyWhenTheSizeHoldsTheFaces) {
  // 4 bytes per binary face and 6 per ASCII face must fit in the source.
  const auto file = [](PlyByteOrder order, int64_t declaredFaces) {
    std::vector<PlyRecord> records = lineOfVertices(3);
    records.push_back(faceRecord({0, 1, 2}));
    return plyFile(order, "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                          "element face " + std::to_string(declaredFaces) +
                              "\nproperty list uchar int vertex_indices\n",
                   records);
  };
  for (const PlyByteOrder order : allPlyOrders) {
    SCOPED_TRACE(formatWord(order));
    const int64_t perFace = order == PlyByteOrder::ascii ? 6 : 4;
    const int64_t size = int64_t(file(order, 1).size());
    const int64_t most = size / perFace;  // same digit count as the size allows
    ReadSetup limited;
    limited.options.maxSourceTriangles = 2;
    // The hint is the smaller of the declared count and maxSourceTriangles: 1 stays 1 under a
    // limit of 2, while 5 declared faces are cut to 2 below.
    EXPECT_EQ(readPlyBytes(file(order, 1), limited).sink.hints, std::vector<int64_t>{1});
    EXPECT_EQ(readPlyBytes(file(order, most)).sink.hints.size(), 1u);
    EXPECT_EQ(readPlyBytes(file(order, 5), limited).sink.hints, std::vector<int64_t>{2});
    // As many faces as the file has bytes would need at least four times its size, so the claim
    // cannot be true and nothing is reserved for it.
    EXPECT_TRUE(readPlyBytes(file(order, size)).sink.hints.empty());
    ReadSetup unknown;
    unknown.sizeKnown = false;
    // Without a known size the claim cannot be checked, so even a correct count of one face gives
    // no hint.
    EXPECT_TRUE(readPlyBytes(file(order, 1), unknown).sink.hints.empty());
  }
}

TEST(PlyElementsTest, ListLengthLimit) {
  // 1,000,000 items read; 1,000,001 and negative counts fail, wherever the list is.
  struct Site {
    std::string name;
    std::string declarations;  // after the vertices
    std::function<std::vector<PlyRecord>(int64_t count)> records;
  };
  // Longer lists fail at their count: their items are left out.
  const auto items = [](PlyValue count, int64_t n, PlyValue item) {
    PlyRecord r{count};
    if (n <= PlyReader::maxListLength) r.insert(r.end(), size_t(std::max<int64_t>(n, 0)), item);
    return r;
  };
  const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n";
  // The three sites put the long list in a strip, in a face ahead of its index list, and in an
  // element that is skipped. Each file also holds one ordinary face after the list, which shows
  // that reading goes on correctly once a list of allowed length has been consumed.
  const std::vector<Site> sites = {
      {"strip entries", "element tristrips 1\nproperty list int uchar vertex_indices\n" + faces,
       [&](int64_t n) { return std::vector<PlyRecord>{items(i32(double(n)), n, u8(0)), faceRecord({0, 1, 2})}; }},
      {"other list of a face", "element face 1\nproperty list int uchar extra\nproperty list uchar int vertex_indices\n",
       [&](int64_t n) {
         PlyRecord r = items(i32(double(n)), n, u8(0));
         const PlyRecord f = faceRecord({0, 1, 2});
         r.insert(r.end(), f.begin(), f.end());
         return std::vector<PlyRecord>{r};
       }},
      {"list of a skipped element", "element extra 1\nproperty list int uchar v\n" + faces,
       [&](int64_t n) { return std::vector<PlyRecord>{items(i32(double(n)), n, u8(0)), faceRecord({0, 1, 2})}; }},
  };
  for (const PlyByteOrder order : {PlyByteOrder::little, PlyByteOrder::ascii}) {
    for (const Site& site : sites) {
      for (const int64_t count : {int64_t(1'000'000), int64_t(1'000'001), int64_t(-1)}) {
        SCOPED_TRACE(std::string(formatWord(order)) + " " + site.name + " " + std::to_string(count));
        std::vector<PlyRecord> records = lineOfVertices(8);
        std::vector<PlyRecord> more = site.records(count);
        records.insert(records.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
        ReadSetup setup;
        setup.maxChunk = 1 << 16;
        const ReadOutcome out = readPlyBytes(plyFile(order, kVertex3 + site.declarations, records), setup);
        if (count == 1'000'000) {
          ASSERT_FALSE(out.error) << out.error->what();
          // Only the ordinary face gives a triangle. In the strip case the million entries are all
          // index 0, so its triangles repeat an index and are dropped.
          EXPECT_EQ(out.sink.triangles.size(), 1u);
        } else {
          ASSERT_TRUE(out.error);
          EXPECT_EQ(*out.error, MeshLoadError::corrupt("PLY list length " + std::to_string(count)));
        }
      }
    }
  }
  // Counts of a vertex element's list and an int8 count of -1.
  const ReadOutcome vertexList = readPlyBytes(plyFile(
      PlyByteOrder::little,
      "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
      "property list uint uchar extra\n",
      {{f32(0), f32(0), f32(0), u32(1'000'001)}}));
  ASSERT_TRUE(vertexList.error);
  EXPECT_EQ(*vertexList.error, MeshLoadError::corrupt("PLY list length 1000001"));
  const ReadOutcome int8Count = readPlyBytes(plyFile(
      PlyByteOrder::big, kVertex3 + "element face 1\nproperty list char int vertex_indices\n",
      [] {
        std::vector<PlyRecord> r = lineOfVertices(8);
        r.push_back({i8(-1)});
        return r;
      }()));
  ASSERT_TRUE(int8Count.error);
  // The count byte has to be read as signed. Taken as unsigned it would be 255, a length within
  // the limit.
  EXPECT_EQ(*int8Count.error, MeshLoadError::corrupt("PLY list length -1"));
}

TEST(PlyElementsTest, SkippedElements) {
  const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n";
  std::vector<PlyRecord> records = lineOfVertices(8);
  // Each edge is two int32 values, as declared. If the skip consumed too little or too much, the
  // face after the edges would be read from the wrong place and the triangle below would not come
  // out.
  for (int i = 0; i < 3; ++i) records.push_back({i32(i), i32(i + 1)});
  records.push_back(faceRecord({0, 1, 2}));
  for (const PlyByteOrder order : allPlyOrders) {
    SCOPED_TRACE(formatWord(order));
    const ReadOutcome out = readPlyBytes(plyFile(
        order, kVertex3 + "element edge 3\nproperty int vertex1\nproperty int vertex2\n" + faces,
        records));
    ASSERT_FALSE(out.error) << out.error->what();
    EXPECT_EQ(cornersOf(out), (std::vector<Corners>{{0, 1, 2}}));
  }
  // 2^62 records of 8 bytes cannot be addressed; the error comes when the
  // element is reached, after the vertices.
  const ReadOutcome huge = readPlyBytes(plyFile(
      PlyByteOrder::little,
      kVertex3 + "element edge 4611686018427387904\nproperty int vertex1\nproperty int vertex2\n" + faces,
      records));
  ASSERT_TRUE(huge.error);
  EXPECT_EQ(*huge.error, MeshLoadError::corrupt("PLY element edge is impossibly large"));
  // An element cut short ends the body.
  std::vector<PlyRecord> cut = lineOfVertices(8);
  // One edge of the three declared, and nothing after it. No face was reached, so there is no
  // partial result to give and the read ends in an error instead of a warning.
  cut.push_back({i32(0), i32(1)});
  const ReadOutcome shortEdge = readPlyBytes(plyFile(
      PlyByteOrder::little, kVertex3 + "element edge 3\nproperty int vertex1\nproperty int vertex2\n" + faces, cut));
  ASSERT_TRUE(shortEdge.error);
  EXPECT_EQ(*shortEdge.error, MeshLoadError::truncated("PLY data ends before the first face"));
}

TEST(PlyElementsTest, VertexLayouts) {
  const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n";
  struct Case {
    std::string name;
    std::string declarations;
    std::vector<PlyRecord> vertices;
  };
  // Both layouts describe the points (1, 2, 3), (4, 2, 3) and (1, 5, 3). The coordinates of the
  // first point differ from each other, so mixing up two properties shows. In the second layout
  // the list has 2, 0 and 1 items, so binary records are 21, 13 and 17 bytes long and y and z have
  // no fixed offset.
  const std::vector<Case> cases = {
      {"mixed types and order",
       "element vertex 3\nproperty uchar flag\nproperty double z\nproperty short x\n"
       "property float nx\nproperty int y\n",
       {{u8(1), f64(3), i16(1), f32(0), i32(2)},
        {u8(1), f64(3), i16(4), f32(0), i32(2)},
        {u8(1), f64(3), i16(1), f32(0), i32(5)}}},
      {"with a list property (general path)",
       "element vertex 3\nproperty float x\nproperty list uchar int extra\nproperty float y\n"
       "property float z\n",
       {{f32(1), u8(2), i32(7), i32(8), f32(2), f32(3)},
        {f32(4), u8(0), f32(2), f32(3)},
        {f32(1), u8(1), i32(9), f32(5), f32(3)}}},
  };
  for (const PlyByteOrder order : allPlyOrders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(formatWord(order)) + " " + c.name);
      std::vector<PlyRecord> records = c.vertices;
      records.push_back(faceRecord({0, 1, 2}));
      const ReadOutcome out = readPlyBytes(plyFile(order, c.declarations + faces, records));
      ASSERT_FALSE(out.error) << out.error->what();
      ASSERT_EQ(out.sink.triangles.size(), 1u);
      EXPECT_EQ(out.sink.triangles[0].p, (Vec3{1, 2, 3}));
      EXPECT_EQ(out.sink.triangles[0].q, (Vec3{4, 2, 3}));
      EXPECT_EQ(out.sink.triangles[0].r, (Vec3{1, 5, 3}));
    }
  }
}

TEST(PlyElementsTest, ColoursOfFacesAndVertices) {
  const std::string vertices =
      "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  // Without face colours a triangle takes the average of its corners' colours, channel by channel,
  // with 1 added before the division by 3 so that the result is rounded to the nearest. The reds
  // of the second triangle are 10, 11 and 11: (32 + 1) / 3 = 11, or 0x0B.
  const std::vector<PlyRecord> v = {{f32(0), f32(0), f32(0), u8(10), u8(0), u8(200)},
                                    {f32(1), f32(0), f32(0), u8(10), u8(1), u8(100)},
                                    {f32(1), f32(1), f32(0), u8(11), u8(1), u8(0)},
                                    {f32(0), f32(1), f32(0), u8(11), u8(2), u8(0)}};
  for (const PlyByteOrder order : allPlyOrders) {
    SCOPED_TRACE(formatWord(order));
    std::vector<PlyRecord> plain = v;
    plain.push_back(faceRecord({0, 1, 2, 3}));
    const ReadOutcome averaged = readPlyBytes(plyFile(
        order, vertices + "element face 1\nproperty list uchar int vertex_indices\n", plain));
    ASSERT_FALSE(averaged.error);
    ASSERT_EQ(averaged.sink.triangles.size(), 2u);
    EXPECT_EQ(averaged.sink.triangles[0].argb, 0xFF0A0164u);  // (31+1)/3, (2+1)/3, (300+1)/3
    EXPECT_EQ(averaged.sink.triangles[1].argb, 0xFF0B0143u);  // (32+1)/3, (4+1)/3, (200+1)/3

    std::vector<PlyRecord> coloured = v;
    PlyRecord face = faceRecord({0, 1, 2, 3});
    // The colour goes in front of the index list, as in the declarations of the reads below.
    face.insert(face.begin(), {f32(1), f32(0.5), f32(0)});
    coloured.push_back(face);
    const ReadOutcome faceColour = readPlyBytes(plyFile(
        order, vertices + "element face 1\nproperty float r\nproperty float g\nproperty float b\n"
                          "property list uchar int vertex_indices\n",
        coloured));
    ASSERT_FALSE(faceColour.error);
    ASSERT_EQ(faceColour.sink.triangles.size(), 2u);
    // A face's own colour takes precedence over those of its vertices and applies to both
    // triangles of the quad. Float channels run from 0 to 1: 0.5 x 255 = 127.5 becomes 128, or
    // 0x80, and the alpha is full.
    EXPECT_EQ(faceColour.sink.triangles[0].argb, 0xFFFF8000u);
    EXPECT_EQ(faceColour.sink.triangles[1].argb, 0xFFFF8000u);

    ReadSetup noColours;
    noColours.options.readColors = false;
    const ReadOutcome off = readPlyBytes(plyFile(
        order, vertices + "element face 1\nproperty float r\nproperty float g\nproperty float b\n"
                          "property list uchar int vertex_indices\n",
        coloured), noColours);
    ASSERT_FALSE(off.error);
    // With colours off the value is 0, alpha included, which cannot be confused with opaque black.
    EXPECT_EQ(off.sink.triangles[0].argb, 0u);
    EXPECT_EQ(off.sink.triangles[1].argb, 0u);
  }
}

TEST(PlyElementsTest, TruncatedBodies) {
  const std::string standard = "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                               "element face 2\nproperty list uchar int vertex_indices\n";
  const std::vector<PlyRecord> vertices = lineOfVertices(4);
  for (const PlyByteOrder order : allPlyOrders) {
    SCOPED_TRACE(formatWord(order));
    // Vertices cut short with the faces first: faces on complete vertices load.
    std::vector<PlyRecord> facesFirst = {faceRecord({0, 1, 2}), faceRecord({1, 2, 3})};
    // Leaves out the last of the four vertices, so face (0, 1, 2) is complete and face (1, 2, 3)
    // refers to a vertex that is declared but not there.
    facesFirst.insert(facesFirst.end(), vertices.begin(), vertices.end() - 1);
    std::vector<uint8_t> bytes = plyFile(
        order,
        "element face 2\nproperty list uchar int vertex_indices\n"
        "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n",
        facesFirst);
    const ReadOutcome out = readPlyBytes(bytes);
    ASSERT_FALSE(out.error) << out.error->what();
    EXPECT_EQ(cornersOf(out), (std::vector<Corners>{{0, 1, 2}}));
    EXPECT_EQ(out.invalidFaces, 1);
    // Both face records were read; the one on the missing vertex is invalid.
    EXPECT_EQ(out.warnings, std::vector<LoadWarning>{LoadWarning::truncated(2, 2)});

    // With the size unknown the same file reads the same way.
    ReadSetup unknown;
    unknown.sizeKnown = false;
    EXPECT_EQ(cornersOf(readPlyBytes(bytes, unknown)), (std::vector<Corners>{{0, 1, 2}}));
  }
  // A known size too small for the declared vertices marks the body cut
  // short, even when the records that are there are complete.
  std::vector<PlyRecord> records = lineOfVertices(4);
  // All four vertices are there but only one of the two declared faces. The warning holds the
  // faces declared and the faces read, here 2 and 1, and the face that was read is kept.
  records.push_back(faceRecord({0, 1, 2}));
  std::vector<uint8_t> bytes = plyFile(PlyByteOrder::little, standard, records);
  const ReadOutcome out = readPlyBytes(bytes);
  ASSERT_FALSE(out.error) << out.error->what();
  EXPECT_EQ(out.warnings, std::vector<LoadWarning>{LoadWarning::truncated(2, 1)});
}

TEST(PlyElementsTest, CancellationInTheRecordLoops) {
  int calls = 0;
  ReadSetup setup;
  setup.maxChunk = 1 << 20;  // one refill: only the record loops poll
  // The first poll lets the read continue and the second cancels it, so the test passes only if
  // polling is repeated. The faces take 8 bytes each in ASCII, 160,000 in all, well below the
  // chunk size set above.
  setup.isCancelled = [&calls] { return ++calls > 1; };
  std::vector<PlyRecord> records = lineOfVertices(3);
  for (int i = 0; i < 20'000; ++i) records.push_back(faceRecord({0, 1, 2}));
  const ReadOutcome out = readPlyBytes(
      plyFile(PlyByteOrder::ascii, standardDeclarations(3, 20'000), records), setup);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->kind, MeshLoadError::Kind::cancelled);
}

TEST(PlyElementsTest, EveryCutAndDamagedByteEndsCleanly) {
  // Faces before vertices, a skipped element, strips and colours: every
  // prefix and every single damaged byte must end in a result or in a
  // MeshLoadError, never anything else.
  const std::string declarations =
      "element face 2\nproperty uchar flags\nproperty list uchar int vertex_indices\n"
      "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
      "element edge 1\nproperty list uchar short v\n"
      "element tristrips 1\nproperty list int int vertex_indices\n";
  // The records stand in the order of the declarations: two faces, four vertices, one edge, one
  // strip. The edge has a list, so its length is not fixed and skipping it means reading its
  // count.
  const std::vector<PlyRecord> records = {
      {u8(1), u8(4), i32(0), i32(1), i32(2), i32(3)},
      {u8(0), u8(3), i32(3), i32(2), i32(1)},
      {f32(0), f32(0), f32(0), u8(1), u8(2), u8(3)},
      {f32(1), f32(0), f32(0), u8(4), u8(5), u8(6)},
      {f32(1), f32(1), f32(0), u8(7), u8(8), u8(9)},
      {f32(0), f32(1), f32(1), u8(10), u8(11), u8(12)},
      {u8(2), i16(0), i16(1)},
      strip({0, 1, 2, -1, 1, 2, 3})};
  for (const PlyByteOrder order : allPlyOrders) {
    SCOPED_TRACE(formatWord(order));
    const std::vector<uint8_t> file = plyFile(order, declarations, records);
    const ReadOutcome whole = readPlyBytes(file);
    ASSERT_FALSE(whole.error) << whole.error->what();
    // Two triangles from the quad, one from the second face and two from the strip, one on each
    // side of its restart. This proves the undamaged file good before it is cut and altered.
    EXPECT_EQ(whole.sink.triangles.size(), 5u);
    // Runs from the empty prefix to the file without its last byte, each with the size known and
    // unknown, because a cut may be noticed in different ways in the two cases.
    for (size_t cut = 0; cut < file.size(); ++cut) {
      const std::vector<uint8_t> prefix(file.begin(), file.begin() + std::ptrdiff_t(cut));
      for (const bool sizeKnown : {true, false}) {
        ReadSetup setup;
        setup.sizeKnown = sizeKnown;
        const ReadOutcome out = readPlyBytes(prefix, setup);
        // Only the final line break of an ASCII body may go unnoticed.
        const bool complete = order == PlyByteOrder::ascii && cut + 1 == file.size();
        // A cut file may still give a result, but then it must carry a warning; a partial model
        // must not pass as a whole one.
        if (!out.error && !complete) {
          EXPECT_FALSE(out.warnings.empty()) << cut;
        }
      }
    }
    for (size_t at = 0; at < file.size(); ++at) {
      // The four values are a zero byte, a byte with all bits set, a digit and a line break. In
      // turn they replace each byte of header and body, so they strike keywords, counts, indices
      // and separators alike.
      for (const uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t('9'), uint8_t('\n')}) {
        std::vector<uint8_t> damaged = file;
        damaged[at] = value;
        readPlyBytes(damaged);  // a foreign exception or a sanitizer report fails the test
      }
    }
  }
}

}  // namespace
}  // namespace quenlo::mesh
