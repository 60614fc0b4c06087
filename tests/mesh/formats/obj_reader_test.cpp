/*
 * Feeds OBJ texts to readObj and checks the triangles that reach the sink, together with the
 * counts of invalid faces, unusable triangles and objects, and the error that ends a failed read.
 * The texts are put together from small helpers; vertices() gives each vertex its own number as x,
 * so cornersOf() can turn triangles back into the indices they were built from. Most tests walk a
 * table of cases, and the limits are tried with a value that just fits and one that is one too
 * large. The last test goes through MeshLoader instead, to cover the reader together with the
 * finished mesh and its material library.
 */
#include "mesh/formats/obj_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/mesh/format_read_harness.h"
#include "mesh/load/mesh_loader.h"

namespace quenlo::mesh {
namespace {

using testing::ReadOutcome;
using testing::ReadSetup;
using Corners = std::array<int, 3>;

ReadOutcome readObjText(const std::string& text, ReadSetup setup = {}) {
  return testing::readText(&readObj, text, std::move(setup));
}

// `line` written `times` times.
std::string repeatedLines(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

// n vertices; vertex k (one-based) lies at x = k, so triangles show the
// vertices they use.
std::string vertices(int n, int from = 1) {
  // A second call with from set to the count so far plus 1 carries the numbering on: vertices(3)
  // followed by vertices(1, 4) makes four vertices with x from 1 to 4. All of them lie on one
  // line, so the triangles have no area, and the reader is expected to pass them on regardless.
  std::string text;
  for (int k = from; k < from + n; ++k) text += "v " + std::to_string(k) + " 0 0\n";
  return text;
}

std::vector<Corners> cornersOf(const ReadOutcome& out) {
  std::vector<Corners> list;
  // The conversion to int loses nothing, as the x values compared in these tests are small whole
  // numbers.
  for (const test::Triangle& t : out.sink.triangles) list.push_back({int(t.p.x), int(t.q.x), int(t.r.x)});
  return list;
}

TEST(ObjReaderTest, Faces) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<Corners> triangles;
    int64_t invalidFaces;
  };
  // Polygons are cut into fans around their first corner: "5 4 3 2 1" gives 5 4 3, 5 3 2 and 5 2
  // 1. A negative index counts back from the vertices read so far, so with four of them -3 is 4 -
  // 3 + 1 = 2, and with three of them -4 would be 0 and is invalid. Only the part before the first
  // slash is used, which is why "2/x" is a good reference. A face counts as invalid once, however
  // many bad references it has.
  const std::vector<Case> cases = {
      {"quad fan", vertices(4) + "f 1 2 3 4\n", {{1, 2, 3}, {1, 3, 4}}, 0},
      {"pentagon fan", vertices(5) + "f 5 4 3 2 1\n", {{5, 4, 3}, {5, 3, 2}, {5, 2, 1}}, 0},
      {"relative", vertices(4) + "f -3 -2 -1\n", {{2, 3, 4}}, 0},
      {"relative counts vertices so far",
       vertices(3) + "f -1 -2 -3\n" + vertices(1, 4) + "f -1 -2 -3\n", {{3, 2, 1}, {4, 3, 2}}, 0},
      {"relative before the first vertex", vertices(3) + "f -4 1 2\n", {}, 1},
      {"texture and normal references", vertices(3) + "f 1/1/1 2/2/2 3/3/3\nf 1//1 2//2 3//3\nf 3/ 2/x 1\n",
       {{1, 2, 3}, {1, 2, 3}, {3, 2, 1}}, 0},
      {"fo keyword", vertices(3) + "fo 1 2 3\n", {{1, 2, 3}}, 0},
      {"comment ends the face", vertices(4) + "f 1 2 3 # 4\n", {{1, 2, 3}}, 0},
      {"index 0", vertices(3) + "f 1 2 0\n", {}, 1},
      {"index past the end", vertices(3) + "f 1 2 9\nf 1 2 4\n", {}, 2},
      {"two corners", vertices(3) + "f 1 2\n", {}, 1},
      {"not a number", vertices(3) + "f 1 x 3\nf /1 2 3\nf 1 2 3#\nf 1 2 +\n", {}, 4},
      {"bad reference loses the face, once", vertices(4) + "f 1 0 9 x 2 3 4\n", {}, 1},
      {"empty face", vertices(3) + "f\nf   # nothing\n", {}, 2},
      {"nineteen digits", vertices(3) + "f 1 2 0000000000000000003\n", {}, 1},
      {"upper-case keywords are unknown", vertices(3) + "F 1 2 3\nV 9 9 9\nf -1 -2 -3\n",
       {{3, 2, 1}}, 0},
      {"continued face", vertices(3) + "f 1 2 \\\n3\n", {{1, 2, 3}}, 0},
      {"continued face, spaces after the backslash", vertices(3) + "f 1 2\\  \n  3\n",
       {{1, 2, 3}}, 0},
      {"continued over three lines", vertices(4) + "f 1\\\n2\\\n3 4\n", {{1, 2, 3}, {1, 3, 4}}, 0},
      {"continued vertex", "v 1 \\\n0 0\n" + vertices(2, 2) + "f 1 2 3\n", {{1, 2, 3}}, 0},
      {"continuation at the end of data", vertices(3) + "f 1 2 3 \\", {{1, 2, 3}}, 0},
      {"line endings", "v 1 0 0\r\nv 2 0 0\rv 3 0 0\nf 1 2 3\r", {{1, 2, 3}}, 0},
      {"byte-order mark", "\xEF\xBB\xBFv 1 0 0\nv 2 0 0\nv 3 0 0\nf 1 2 3", {{1, 2, 3}}, 0},
      {"leading white space and tabs", "\t v\t1 0 0\n v 2 0 0\nv 3 0 0\n  f\t1 2 3\n",
       {{1, 2, 3}}, 0},
      {"ignored statements", vertices(3) + "vt 0 0\nvn 0 0 1\ns off\nl 1 2\ng\nusemtl x\nf 1 2 3\n",
       {{1, 2, 3}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome out = readObjText(c.text);
    // A text with faces but no usable one has to end in an error. The triangles and the
    // invalid-face count are compared after an error too, so the harness outcome must stay filled
    // in.
    if (c.triangles.empty()) {
      ASSERT_TRUE(out.error);
    } else {
      ASSERT_FALSE(out.error) << out.error->what();
    }
    EXPECT_EQ(cornersOf(out), c.triangles);
    EXPECT_EQ(out.invalidFaces, c.invalidFaces);
  }
}

TEST(ObjReaderTest, VertexValues) {
  struct Case {
    std::string coordinates;  // after "v "
    uint32_t color;           // of a triangle of three such vertices
    bool usable;
  };
  // Three numbers after the coordinates form a colour, and further ones do not change it. With
  // fewer than three, or with one that is not a number, the vertex is still good but has no
  // colour. The decimal comma, which a library's Kd rejects, is accepted here: 0,5 gives 127.5,
  // rounded to 128 or 0x80.
  const Case cases[] = {
      {"1 2 3 1 0 0", 0xFFFF0000, true},
      {"1 2 3 255 128 0", 0xFFFF8000, true},  // 0...255 scale
      {"1 2 3 0,5 0 0", 0xFF800000, true},    // decimal comma
      {"1 2 3 0 0 1 0.5", 0xFF0000FF, true},  // a seventh value is read and unused
      {"1 2 3 1 0 0 1 1 1", 0xFFFF0000, true},
      {"1 2 3 1 0 0 # comment", 0xFFFF0000, true},
      {"1 2 3 1 0", 0, true},
      {"1 2 3 1", 0, true},
      {"1 2 3 x 0 0", 0, true},
      {"1 2 3", 0, true},
      {"1 2", 0, false},  // too few numbers: the vertex is unusable
      {"1 x 3", 0, false},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coordinates);
    const std::string v = "v " + c.coordinates + "\n";
    // The three vertices are the same, so their mean is the colour of one of them and the case
    // tests nothing but the parsing.
    const ReadOutcome out = readObjText(v + v + v + "f 1 2 3\n");
    ASSERT_FALSE(out.error) << out.error->what();
    if (c.usable) {
      ASSERT_EQ(out.sink.triangles.size(), 1u);
      EXPECT_EQ(out.sink.triangles[0].argb, c.color);
      EXPECT_EQ(out.sink.triangles[0].p, (Vec3{1, 2, 3}));
    } else {
      EXPECT_TRUE(out.sink.triangles.empty());
      // An unusable vertex keeps its place in the numbering, so the face's references are still
      // valid and the load succeeds. The triangle is held back from the sink and counted here
      // instead.
      EXPECT_EQ(out.nonFinite, 1);
    }
  }
}

TEST(ObjReaderTest, ColourRules) {
  const std::string red = "newmtl red\nKd 1 0 0\n";
  struct Case {
    std::string name;
    std::string text;
    std::vector<uint32_t> colors;
    // Cases that leave this out get true. Only the last one turns colours off, and it does so with
    // both vertex colours and a material present, neither of which may show.
    bool readColors = true;
  };
  // A triangle takes the mean of its corners if all three have a colour, otherwise the current
  // material, otherwise 0. The mean is rounded per channel: 10, 10 and 11 give 10.33 and so 0x0A,
  // while 10, 11 and 11 give 10.67 and so 0x0B. This is decided per triangle and not per face: in
  // the fan case 1 2 3 is blue, but 1 3 4 has the uncoloured vertex 4 and turns red.
  const std::vector<Case> cases = {
      {"material", vertices(3) + "usemtl red\nf 1 2 3\n", {0xFFFF0000}},
      {"vertex mean rounds to nearest",
       "v 0 0 0 10 0 0\nv 1 0 0 10 0 0\nv 0 1 0 11 0 0\nv 1 1 0 11 0 0\nf 1 2 3\nf 1 3 4\n",
       {0xFF0A0000, 0xFF0B0000}},
      {"vertex mean of every channel", "v 0 0 0 255 0 3\nv 1 0 0 0 255 3\nv 0 1 0 0 0 4\nf 1 2 3\n",
       {0xFF555503}},
      {"vertex colours win over the material",
       "v 0 0 0 0 0 1\nv 1 0 0 0 0 1\nv 0 1 0 0 0 1\nusemtl red\nf 1 2 3\n", {0xFF0000FF}},
      {"one uncoloured corner takes the material",
       "v 0 0 0 0 0 1\nv 1 0 0 0 0 1\nv 0 1 0\nusemtl red\nf 1 2 3\n", {0xFFFF0000}},
      {"one uncoloured corner without material",
       "v 0 0 0 0 0 1\nv 1 0 0 0 0 1\nv 0 1 0\nf 1 2 3\n", {0}},
      {"colours begin after uncoloured vertices",
       "v 0 0 0\nv 1 0 0 0 0 1\nv 0 1 0 0 0 1\nv 1 1 0 0 0 1\nusemtl red\nf 1 2 3\nf 2 3 4\n",
       {0xFFFF0000, 0xFF0000FF}},
      {"fan triangles decide one by one",
       "v 0 0 0 0 0 1\nv 1 0 0 0 0 1\nv 1 1 0 0 0 1\nv 0 1 0\nusemtl red\nf 1 2 3 4\n",
       {0xFF0000FF, 0xFFFF0000}},
      {"unknown material clears the colour",
       vertices(3) + "usemtl red\nf 1 2 3\nusemtl nothing\nf 1 2 3\n", {0xFFFF0000, 0}},
      {"colours not read", "v 0 0 0 0 0 1\nv 1 0 0 0 0 1\nv 0 1 0 0 0 1\nusemtl red\nf 1 2 3\n",
       {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadSetup setup;
    setup.source = MeshSource::bytes(makeByteBlock({}), "m.obj",
                                     {{"m.mtl", makeByteBlock(testing::bytesOf(red))}});
    setup.options.readColors = c.readColors;
    // The library is loaded in each case, also where the text has no usemtl line, so a case
    // without a material shows that loading alone colours nothing.
    const ReadOutcome out = readObjText("mtllib m.mtl\n" + c.text, std::move(setup));
    ASSERT_FALSE(out.error) << out.error->what();
    // Comparing the whole list checks the number of triangles and their order along with the
    // colours.
    std::vector<uint32_t> colors;
    for (const test::Triangle& t : out.sink.triangles) colors.push_back(t.argb);
    EXPECT_EQ(colors, c.colors);
  }
}

TEST(ObjReaderTest, ObjectCount) {
  const std::string face = "f 1 2 3\n";
  struct Case {
    std::string name;
    std::string statements;
    int64_t objects;
  };
  // What counts is the number of different names that have at least one valid face. Groups are
  // counted only when there are no "o" names, and the result is 1 when there are neither. Names
  // are trimmed at the ends but not inside: "a b", "a  b" and " a b " make two objects.
  const std::vector<Case> cases = {
      {"two objects", "o a\n" + face + "o b\n" + face, 2},
      {"the same name twice", "o a\n" + face + "o a\n" + face, 1},
      {"an object without faces", "o a\no b\n" + face, 1},
      {"invalid faces do not count", "o a\nf 1 2 9\no b\n" + face, 1},
      {"groups only", "g x\n" + face + "g y\n" + face + "g z\n", 2},
      {"objects before groups", "o a\ng x\n" + face + "g y\n" + face, 1},
      {"empty group name", "g\n" + face, 1},
      {"names keep inner spaces", "o a b\n" + face + "o a  b\n" + face + "o  a b \n" + face, 2},
      {"neither", face + face, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome out = readObjText(vertices(3) + c.statements);
    ASSERT_FALSE(out.error) << out.error->what();
    EXPECT_EQ(out.objectCount, c.objects);
  }
}

TEST(ObjReaderTest, Verdicts) {
  struct Case {
    std::string name;
    std::string text;
    MeshLoadError error;
  };
  // The argument of empty() is the number of vertices read, hence 3 for vertices without faces.
  // USEMAP in upper case has to count as known: with two known statements to one unknown the
  // verdict would be unsupported, as it is for upper-case V and F. Faces are resolved when they
  // are read, so vertices that come after them do not help.
  const std::vector<Case> cases = {
      {"no data", "", MeshLoadError::empty(0)},
      {"vertices without faces", vertices(3), MeshLoadError::empty(3)},
      {"comments only", "# one\n\n  # two\n", MeshLoadError::empty(0)},
      {"known statements without geometry", "vt 0 0\ns off\nUSEMAP x\n", MeshLoadError::empty(0)},
      // Without vertices and faces, lines that are mostly not OBJ
      // statements are a text, not an OBJ: fewer than twenty known
      // statements for each unknown one.
      {"unknown statements only", "hello world\n", MeshLoadError::unsupported()},
      {"upper-case statements only", "V 1 2 3\nF 1 2 3\n", MeshLoadError::unsupported()},
      {"comments and prose", "# Notes\nStep 1: print it.\nStep 2: measure it.\nThat is all.\n",
       MeshLoadError::unsupported()},
      {"nineteen known statements for one unknown", repeatedLines("s off\n", 19) + "Kd 1 0 0\n",
       MeshLoadError::unsupported()},
      {"twenty known statements for one unknown", repeatedLines("s off\n", 20) + "Kd 1 0 0\n",
       MeshLoadError::empty(0)},
      {"faces without valid vertices", vertices(3) + "f 1 2 5\n",
       MeshLoadError::corrupt("no OBJ face references valid vertices")},
      {"faces before their vertices", "f 1 2 3\n" + vertices(3),
       MeshLoadError::corrupt("no OBJ face references valid vertices")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome out = readObjText(c.text);
    ASSERT_TRUE(out.error);
    // Compares the whole error and not just its kind, which sets the vertex count of empty() and
    // the text of a corrupt error as well.
    EXPECT_EQ(*out.error, c.error) << out.error->what();
  }
}

TEST(ObjReaderTest, PhysicalLineLimit) {
  // The longest line the 16 MiB buffer holds together with its terminator.
  const size_t longest = 16'777'215;
  for (const size_t length : {longest, longest + 1}) {
    SCOPED_TRACE(length);
    ReadSetup setup;
    // Reads of up to 4 MiB keep the number of reads for a 16 MiB line small.
    setup.maxChunk = 1 << 22;
    // The '#' is part of the length, so length - 1 fill characters follow it. The geometry before
    // the comment is valid, which leaves the length as the only cause for an error.
    const ReadOutcome out =
        readObjText(vertices(3) + "f 1 2 3\n#" + std::string(length - 1, 'x') + "\n", std::move(setup));
    if (length == longest) {
      EXPECT_FALSE(out.error);
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, MeshLoadError::corrupt("line or record longer than 16777216 bytes"));
    }
  }
}

TEST(ObjReaderTest, JoinedStatementLimit) {
  // Two segments, each followed by one space: 16,777,216 bytes in all fit.
  const size_t first = 8'000'000;
  for (const size_t total : {size_t(16'777'216), size_t(16'777'217)}) {
    SCOPED_TRACE(total);
    // The 2 stands for the space after each segment. For a total of 16,777,216 the second segment
    // has 8,777,214 bytes, and 8,000,000 + 1 + 8,777,214 + 1 is the total again. Each physical
    // line stays far below its own limit, so only the joined length can fail.
    const size_t second = total - first - 2;
    ReadSetup setup;
    setup.maxChunk = 1 << 22;
    const ReadOutcome out = readObjText(vertices(3) + "f 1 2 3\n#" + std::string(first - 1, 'x') +
                                            "\\\n" + std::string(second, 'y') + "\n",
                                        std::move(setup));
    if (total == 16'777'216) {
      EXPECT_FALSE(out.error);
    } else {
      ASSERT_TRUE(out.error);
      // The text differs from the one for a physical line that is too long, which tells the two
      // limits apart.
      EXPECT_EQ(*out.error, MeshLoadError::corrupt("OBJ statement too long"));
    }
  }
}

TEST(ObjReaderTest, PolygonCornerLimit) {
  for (const int corners : {1'000'000, 1'000'001}) {
    SCOPED_TRACE(corners);
    std::string face = "f";
    face.reserve(size_t(corners) * 2 + 2);
    // Two vertices in turn are enough, since the limit is on corners and not on different
    // vertices. At two bytes per corner the line has about 2 MB and stays well within the line
    // limit.
    for (int i = 0; i < corners; ++i) face += i % 2 ? " 2" : " 1";
    ReadSetup setup;
    setup.maxChunk = 1 << 20;
    // A second, valid face keeps the read from failing.
    const ReadOutcome out = readObjText(vertices(3) + face + "\nf 1 2 3\n", std::move(setup));
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.invalidFaces, corners == 1'000'000 ? 0 : 1);
    // A polygon of n corners gives n - 2 triangles, so 1,000,000 corners give 999,998, and the
    // second face adds one. One corner more drops the whole polygon rather than cutting it short,
    // and only the second face is left.
    EXPECT_EQ(out.sink.triangles.size(), corners == 1'000'000 ? size_t(corners - 2 + 1) : 1u);
  }
}

TEST(ObjReaderTest, AFileWhoseFacesAreOverTheCornerLimitSaysSo) {
  // 1,000,001 valid references: the face is dropped for its size, not for
  // its vertices.
  std::string overLimit = "f";
  overLimit.reserve(2'000'010);
  for (int i = 0; i < 1'000'001; ++i) overLimit += i % 2 ? " 2" : " 1";
  const MeshLoadError cornerLimit = MeshLoadError::corrupt("OBJ face with more than 1000000 corners");
  const MeshLoadError noValidVertices = MeshLoadError::corrupt("no OBJ face references valid vertices");
  struct Case {
    std::string name;
    std::string faces;
    MeshLoadError error;
  };
  // The corner limit is named as the cause when some face was dropped for its size alone, even
  // beside a face with a bad reference. In the last case the bad 9 stands behind the 1,000,001
  // good references, so the reader has to go on checking references after the limit has been
  // passed.
  const std::vector<Case> cases = {
      {"one face over the limit", overLimit + "\n", cornerLimit},
      {"beside a face with an invalid reference", "f 1 2 9\n" + overLimit + "\n", cornerLimit},
      {"over the limit with an invalid reference too", overLimit + " 9\n", noValidVertices},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadSetup setup;
    setup.maxChunk = 1 << 20;
    const ReadOutcome out = readObjText(vertices(3) + c.faces, std::move(setup));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, c.error) << out.error->what();
  }
}

TEST(ObjReaderTest, SourceTriangleLimitAndCancellation) {
  ReadSetup limited;
  limited.options.maxSourceTriangles = 2;
  // The quad gives two triangles, which reaches the limit of 2, and the next face would be the
  // third.
  const ReadOutcome tooMany = readObjText(vertices(5) + "f 1 2 3 4\nf 1 2 5\n", std::move(limited));
  ASSERT_TRUE(tooMany.error);
  EXPECT_EQ(tooMany.error->kind, MeshLoadError::Kind::tooLarge);

  ReadSetup cancelled;
  // Cancelled from the start, so even a text this short has to be polled at least once before the
  // read ends.
  cancelled.isCancelled = [] { return true; };
  const ReadOutcome stopped = readObjText(vertices(3) + "f 1 2 3\n", std::move(cancelled));
  ASSERT_TRUE(stopped.error);
  EXPECT_EQ(stopped.error->kind, MeshLoadError::Kind::cancelled);
}

TEST(ObjReaderTest, EveryCutAndDamagedByteEndsCleanly) {
  // Touches many branches of the reader in a few lines: a library, objects and groups, coloured
  // and plain vertices, slashes, relative indices, a continued line and the fo keyword. A cut or a
  // changed byte can therefore land in any of them.
  const std::string text =
      "mtllib m.mtl\no a\nv 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0\nv 0 1 0 0 0 1\n"
      "usemtl red\nf 1/1 2/2 3/3 4/4\ng b\nf -1 -2 \\\n -3\nfo 1 3 4\n";
  const std::string library = "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n";
  // Builds a new setup for each read, because readObjText takes its setup over by move.
  const auto setup = [&](const std::string& lib) {
    ReadSetup s;
    s.source = MeshSource::bytes(makeByteBlock({}), "a.obj",
                                 {{"m.mtl", makeByteBlock(testing::bytesOf(lib))}});
    return s;
  };
  const ReadOutcome whole = readObjText(text, setup(library));
  ASSERT_FALSE(whole.error) << whole.error->what();
  // Shows first that the undamaged text reads in full: two triangles from the quad, one from the
  // continued face and one from fo.
  EXPECT_EQ(whole.sink.triangles.size(), 4u);
  // The results of the damaged reads are not looked at, since a load may rightly succeed or fail.
  // What is tested is that each read returns.
  for (size_t cut = 0; cut < text.size(); ++cut) readObjText(text.substr(0, cut), setup(library));
  for (size_t cut = 0; cut < library.size(); ++cut) readObjText(text, setup(library.substr(0, cut)));
  for (size_t at = 0; at < text.size(); ++at) {
    // Apart from the zero byte and one that is invalid in UTF-8, these bytes have a meaning to the
    // reader: a minus makes an index relative, a backslash can join lines and a carriage return
    // splits one.
    for (const char value : {'\0', '\xFF', '-', '\\', '\r'}) {
      std::string damaged = text;
      damaged[at] = value;
      readObjText(damaged, setup(library));  // a foreign exception or a sanitizer report fails
    }
  }
}

TEST(ObjReaderTest, LoadedWithItsMaterialLibrary) {
  const std::string text = "mtllib colours.mtl missing.mtl\no part\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                           "usemtl red\nf 1 2 3\nf -1 -2 -3\n";
  // The siblings are listed by path, and the library lies in the model's folder under another
  // case. The model asks for plain "colours.mtl", so it is found only if the folder is taken into
  // account and case is ignored.
  const MeshSource source = MeshSource::bytes(
      makeByteBlock(testing::bytesOf(text)), "folder/part.obj",
      {{"folder/Colours.MTL", makeByteBlock(testing::bytesOf("newmtl red\nKd 1 0 0\n"))}});
  const auto model = MeshLoader::load(source);
  EXPECT_EQ(model->format, MeshFormat::obj);
  EXPECT_EQ(model->stats.triangleCount, 2);
  EXPECT_EQ(model->stats.objectCount, 1);
  // ASSERT stops the test here, as the lines below dereference the colours.
  ASSERT_TRUE(model->mesh->triangleColors);
  EXPECT_EQ((*model->mesh->triangleColors)[0], 0xFFFF0000u);
  EXPECT_EQ((*model->mesh->triangleColors)[1], 0xFFFF0000u);
  // No file is called "colours.mtl missing.mtl", so the argument is split. The first piece is
  // found, and the second is reported under the name written in the model, without the folder.
  EXPECT_EQ(model->warnings,
            std::vector<LoadWarning>{LoadWarning::materialLibraryMissing("missing.mtl")});
}

}  // namespace
}  // namespace quenlo::mesh
