/*
 * Checks PLY reading from the header to the finished mesh: which files fail and with what exact
 * error, how numbers and colours convert, when cut data is only a warning, and whether the result
 * matches the OBJ reader's. The tests build a file as text or from typed records, run it through
 * readPlyText or readPlyBytes, and inspect the ReadOutcome: an optional error, the warnings and
 * the triangles the sink received. Errors are compared as whole values, so changing a message or a
 * number in the reader breaks tests here. The last test wires session, sinks and stream itself,
 * then repeats the comparison through MeshLoader.
 */
#include "mesh/formats/ply_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/mesh/format_read_harness.h"
#include "mesh/formats/obj_reader.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_stats_collector.h"
#include "tests/mesh/ply_test_files.h"

namespace quenlo::mesh {
namespace {

using namespace testing;

// The setup is taken by value and moved on, so a caller may pass a named ReadSetup and use it
// again for a second read, as VertexRecordLimit does.
ReadOutcome readPlyBytes(const std::vector<uint8_t>& bytes, ReadSetup setup = {}) {
  return readBytes(&readPly, bytes, std::move(setup));
}

ReadOutcome readPlyText(const std::string& text, ReadSetup setup = {}) {
  return readText(&readPly, text, std::move(setup));
}

// A valid ASCII body for the standard declarations of 3 vertices, 1 face.
const std::string kBody = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

// Adds only the magic and the format line. The caller supplies end_header and the body, which lets
// the header cases stop at whichever line they are about.
std::string withFormat(const std::string& lines) {
  return "ply\nformat ascii 1.0\n" + lines;
}

// Each case either reads to exactly one triangle or fails with the given corrupt reason. The
// reading cases pin down what the header parser tolerates, so making it stricter breaks them just
// as making it looser breaks the others.
TEST(PlyReaderTest, HeaderFailures) {
  const std::string standard = standardDeclarations(3, 1);
  struct Case {
    std::string name;
    std::string text;
    std::string reason;  // "" when the file reads
  };
  // Many failing texts stop right after the bad line and have no end_header, so the error must be
  // raised at that line, before the missing end_header is noticed. Order also matters within a
  // line: "list foo bar v" blames bar, so the item type is checked before the count type.
  // "property list uchar vertex_indices" is one word too short for a list, and the word list is
  // then reported as an unknown type. The count 9223372036854775808 is one more than Int64 can
  // hold.
  const std::vector<Case> cases = {
      {"no data", "", "missing PLY magic"},
      {"capital magic", "PLY\nformat ascii 1.0\n" + standard + "end_header\n" + kBody,
       "missing PLY magic"},
      {"magic with a suffix", "plyx\n", "missing PLY magic"},
      {"magic with spaces", "  ply \t\nformat ascii 1.0\n" + standard + "end_header\n" + kBody, ""},
      {"magic with a no-break space", "ply\xC2\xA0\nformat ascii 1.0\n" + standard + "end_header\n" + kBody, ""},
      {"magic after a byte-order mark",
       "\xEF\xBB\xBFply\r\nformat ascii 1.0\r\n" + standard + "end_header\r\n" + kBody, ""},
      {"no end_header", withFormat(standard), "PLY header has no end_header"},
      {"end_header before format", "ply\n" + standard + "end_header\n" + kBody,
       "PLY header has no format"},
      {"format without encoding", "ply\nformat\n", "PLY format line"},
      {"unknown encoding", "ply\nformat binary 1.0\n", "unknown PLY format binary"},
      {"encoding without version",
       "ply\nformat ascii\n" + standard + "end_header\n" + kBody, ""},
      {"a later format line wins",
       "ply\nformat binary_big_endian 1.0\nformat ascii 1.0\n" + standard + "end_header\n" + kBody, ""},
      {"element line of two words", withFormat("element vertex\n"), "PLY element line"},
      {"element count with a point", withFormat("element vertex 8.0\n"), "PLY element count"},
      {"negative element count", withFormat("element vertex -1\n"), "PLY element count"},
      {"element count beyond Int64", withFormat("element vertex 9223372036854775808\n"),
       "PLY element count"},
      {"element count with a plus",
       withFormat("element vertex +3\nproperty float x\nproperty float y\nproperty float z\n"
                  "element face 1\nproperty list uchar int vertex_indices\nend_header\n") + kBody, ""},
      {"property before element", withFormat("property float x\n"), "PLY property before element"},
      {"property of two words", withFormat("element vertex 3\nproperty float\n"), "PLY property line"},
      {"list without item type", withFormat("element face 1\nproperty list uchar vertex_indices\n"),
       "unknown PLY type list"},
      {"list with two unknown types", withFormat("element face 1\nproperty list foo bar v\n"),
       "unknown PLY type bar"},
      {"unknown count type", withFormat("element face 1\nproperty list foo int v\n"),
       "unknown PLY type foo"},
      {"type names are case-sensitive", withFormat("element vertex 3\nproperty Float x\n"),
       "unknown PLY type Float"},
      {"vertex without z",
       withFormat("element vertex 3\nproperty float x\nproperty float y\nend_header\n0 0\n"),
       "PLY vertex element without x, y, z"},
      {"comments, unknown and empty lines",
       withFormat("comment made by hand\n\nobj_info x\n   \nwhatever 1 2\n" + standard) +
           "end_header\n" + kBody, ""},
  };
  // SCOPED_TRACE adds the case name to a failure message. An ASSERT that fails returns from the
  // whole test, so the cases after it do not run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome out = readPlyText(c.text);
    if (c.reason.empty()) {
      // The streamed message is evaluated only when the assertion fails, that is, when an error is
      // present, so what() is not reached on a missing error.
      ASSERT_FALSE(out.error) << out.error->what();
      EXPECT_EQ(out.sink.triangles.size(), 1u);
    } else {
      // This must be an ASSERT: the next line dereferences the error, and an EXPECT would carry on
      // without one.
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, MeshLoadError::corrupt(c.reason)) << out.error->what();
    }
  }
}

TEST(PlyReaderTest, HeaderLineLimit) {
  // "end_header" as line 10,000 after "ply" reads; one comment more fails.
  const std::string standard = standardDeclarations(3, 1);
  const int fixedLines = 1 + 6 + 1;  // format, six declarations, end_header
  for (const int lines : {10'000, 10'001}) {
    SCOPED_TRACE(lines);
    std::string text = "ply\nformat ascii 1.0\n";
    // For 10,000 lines this writes 9,992 comments, which with the 8 fixed lines makes end_header
    // the last permitted line. If standardDeclarations gains or loses a line, fixedLines has to
    // follow.
    for (int i = 0; i < lines - fixedLines; ++i) text += "comment\n";
    text += standard + "end_header\n" + kBody;
    const ReadOutcome out = readPlyText(text);
    if (lines == 10'000) {
      EXPECT_FALSE(out.error);
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, MeshLoadError::corrupt("PLY header too long"));
    }
  }
}

TEST(PlyReaderTest, HeaderByteLimit) {
  // The header may end exactly at byte 1,048,576, not one byte later.
  const std::string start = "ply\nformat ascii 1.0\n" + standardDeclarations(3, 1) + "comment ";
  // Both newlines count towards the header size. The first one ends the long comment line, the
  // second is the header's last byte.
  const std::string tail = "\nend_header\n";
  for (const size_t headerBytes : {size_t(1'048'576), size_t(1'048'577)}) {
    SCOPED_TRACE(headerBytes);
    // The filler takes what is left after start and tail, so start, filler and tail together are
    // exactly headerBytes long and kBody begins at the next byte. The two texts differ by a single
    // 'c'.
    const std::string text =
        start + std::string(headerBytes - start.size() - tail.size(), 'c') + tail + kBody;
    ReadSetup setup;
    setup.maxChunk = 1 << 16;
    const ReadOutcome out = readPlyText(text, std::move(setup));
    if (headerBytes == 1'048'576) {
      EXPECT_FALSE(out.error);
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, MeshLoadError::corrupt("PLY header too long"));
    }
  }
}

// Each limit is tried at 1,000 and at 1,001, so an off-by-one in either direction shows up.
TEST(PlyReaderTest, ElementAndPropertyLimits) {
  for (const int extra : {998, 999}) {  // 1,000 and 1,001 elements with vertex and face
    SCOPED_TRACE(extra);
    std::string declarations = standardDeclarations(3, 1);
    // The extra elements declare 0 records, so they add nothing to the body and kBody still fits
    // the header.
    for (int i = 0; i < extra; ++i) declarations += "element e" + std::to_string(i) + " 0\n";
    const ReadOutcome out = readPlyText(withFormat(declarations) + "end_header\n" + kBody);
    if (extra == 998) {
      EXPECT_FALSE(out.error);
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, MeshLoadError::corrupt("too many PLY elements"));
    }
  }
  // The limit holds for one element, not for the file: with 997 extras the vertex element has
  // 1,000 properties and the face element adds one more, 1,001 in total, yet the file reads.
  for (const int extra : {997, 998}) {  // 1,000 and 1,001 vertex properties
    SCOPED_TRACE(extra);
    std::string declarations = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    std::string zeros;
    for (int i = 0; i < extra; ++i) {
      declarations += "property uchar p" + std::to_string(i) + "\n";
      // Each extra property needs a value in each vertex record. Without these zeros the ASCII
      // values would shift and the file would fail for a different reason.
      zeros += " 0";
    }
    declarations += "element face 1\nproperty list uchar int vertex_indices\n";
    const ReadOutcome out =
        readPlyText(withFormat(declarations) + "end_header\n0 0 0" + zeros + "\n1 0 0" + zeros +
                    "\n0 1 0" + zeros + "\n3 0 1 2\n");
    if (extra == 997) {
      EXPECT_FALSE(out.error) << out.error->what();
      EXPECT_EQ(out.sink.triangles.size(), 1u);
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, MeshLoadError::corrupt("too many properties"));
    }
  }
}

// Tests the two conversion helpers directly, without a file. clampToInt cuts towards zero and
// turns NaN into 0.
TEST(PlyReaderTest, ValueConversions) {
  EXPECT_EQ(clampToInt(std::nan("")), 0);
  // 9.2e18 is still below the Int64 maximum of about 9.223e18, yet the result is the maximum
  // itself: clamping starts a little before the true limit, on the negative side too.
  EXPECT_EQ(clampToInt(9.2e18), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(clampToInt(-9.2e18), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(clampToInt(2.9), 2);
  EXPECT_EQ(clampToInt(-2.9), -2);
  struct Channel {
    PlyType type;
    double value;
    uint32_t channel;
  };
  // The type decides the scale. Float types span 0 to 1 and are scaled by 255 and rounded: 0.5
  // gives 127.5 and so 128. Integer types are taken as 0 to 255 without scaling, so a uint16 of
  // 300 is clamped to 255 rather than scaled down, and 254.9 as int32 is cut to 254. NaN gives 0.
  const Channel channels[] = {
      {PlyType::uint8, 200, 200},   {PlyType::uint16, 300, 255}, {PlyType::int8, -5, 0},
      {PlyType::float32, 0.5, 128}, {PlyType::float32, 1.2, 255}, {PlyType::float64, -0.1, 0},
      {PlyType::float64, std::nan(""), 0}, {PlyType::int32, 254.9, 254},
  };
  for (const Channel& c : channels) EXPECT_EQ(colorChannel(c.type, c.value), c.channel) << c.value;
}

// One triangle of three vertices that all carry the given colour values.
std::vector<uint8_t> colouredTriangle(PlyByteOrder order, const std::string& colourDeclarations,
                                      const PlyRecord& colour) {
  const std::string declarations =
      "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n" +
      colourDeclarations + "element face 1\nproperty list uchar int vertex_indices\n";
  std::vector<PlyRecord> records;
  for (int i = 0; i < 3; ++i) {
    // Yields (0,0,0), (1,0,0) and (0,1,0) for i = 0, 1, 2. The colour values go after x, y, z
    // because colourDeclarations stands after them in the header; a record's values must follow
    // the declared order.
    PlyRecord r = vertexRecord(i == 1, i == 2, 0);
    r.insert(r.end(), colour.begin(), colour.end());
    records.push_back(r);
  }
  records.push_back(faceRecord({0, 1, 2}));
  return plyFile(order, declarations, records);
}

// Runs the colour conversion through whole files, for each scalar type and each entry of
// allPlyOrders. As the three vertices share one colour, the triangle's colour does not depend on
// how corner colours are combined.
TEST(PlyReaderTest, VertexColourChannelsOfEveryType) {
  struct Case {
    const char* type;
    PlyValue (*make)(double);
    double r, g, b;
    uint32_t color;
  };
  // Expected colours are ARGB with alpha FF. For double, 1, 0.25 and 0 become 255, 63.75 rounded
  // to 64, and 0, hence FF4000. The uint value 4000000000 does not fit a signed 32-bit integer, so
  // reading it as signed would give a negative number and 0 instead of FF.
  const Case cases[] = {
      {"char", i8, 100, -3, 7, 0xFF640007},       {"uchar", u8, 200, 0, 255, 0xFFC800FF},
      {"short", i16, 300, -1, 12, 0xFFFF000C},    {"ushort", u16, 65535, 1, 2, 0xFFFF0102},
      {"int", i32, 70000, 128, 0, 0xFFFF8000},    {"uint", u32, 4000000000, 9, 10, 0xFFFF090A},
      {"float", f32, 0.5, 1.2, -0.1, 0xFF80FF00}, {"double", f64, 1, 0.25, 0, 0xFFFF4000},
  };
  for (const PlyByteOrder order : allPlyOrders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(formatWord(order)) + " " + c.type);
      const std::string t = c.type;
      const ReadOutcome out = readPlyBytes(colouredTriangle(
          order, "property " + t + " red\nproperty " + t + " green\nproperty " + t + " blue\n",
          {c.make(c.r), c.make(c.g), c.make(c.b)}));
      ASSERT_FALSE(out.error) << out.error->what();
      ASSERT_EQ(out.sink.triangles.size(), 1u);
      EXPECT_EQ(out.sink.triangles[0].argb, c.color);
    }
  }
}

TEST(PlyReaderTest, ColourPropertyNames) {
  struct Case {
    std::string name;
    std::string declarations;
    PlyRecord values;
    uint32_t color;
    // Cases that leave this out get true through the default member initialiser, so it has to stay
    // the last field.
    bool readColors = true;
  };
  // An expected colour of 0 means the triangle carries none; a real colour has alpha FF and cannot
  // be 0. In the first case red = 4 replaces r = 1 while g and b still supply 2 and 3, so names
  // are resolved for each channel separately. In the list case the first value is the list's count
  // and the second its one item, and both must be consumed for green and blue to line up.
  const std::vector<Case> cases = {
      {"red wins over r wherever it stands",
       "property uchar r\nproperty uchar g\nproperty uchar b\nproperty uchar red\n",
       {u8(1), u8(2), u8(3), u8(4)}, 0xFF040203},
      {"diffuse names", "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n",
       {u8(9), u8(8), u8(7)}, 0xFF090807},
      {"alpha is ignored", "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n",
       {u8(9), u8(8), u8(7), u8(0)}, 0xFF090807},
      {"a missing channel means no colour", "property uchar red\nproperty uchar green\n",
       {u8(9), u8(8)}, 0},
      {"lists are not colours",
       "property list uchar uchar red\nproperty uchar green\nproperty uchar blue\n",
       {u8(1), u8(9), u8(8), u8(7)}, 0},
      {"colours not read", "property uchar red\nproperty uchar green\nproperty uchar blue\n",
       {u8(9), u8(8), u8(7)}, 0, false},
  };
  for (const PlyByteOrder order : allPlyOrders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(formatWord(order)) + " " + c.name);
      ReadSetup setup;
      setup.options.readColors = c.readColors;
      const ReadOutcome out =
          readPlyBytes(colouredTriangle(order, c.declarations, c.values), std::move(setup));
      ASSERT_FALSE(out.error) << out.error->what();
      ASSERT_EQ(out.sink.triangles.size(), 1u);
      EXPECT_EQ(out.sink.triangles[0].argb, c.color);
    }
  }
}

// Covers which spellings of a number the ASCII body accepts. List counts and indices must be
// written as integers, with an optional sign; coordinates may be any number with a decimal point.
TEST(PlyReaderTest, AsciiNumbers) {
  // Four vertices make both 2 and 3 valid indices, so a reader that cut or rounded 2.9 would
  // deliver a triangle, and the case would fail instead of passing by way of a range error.
  const std::string header = withFormat(standardDeclarations(4, 1)) + "end_header\n";
  const std::string vertices = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n";
  struct Case {
    std::string name;
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"index written as a fraction", header + vertices + "3 0 1 2.9\n", "PLY integer expected"},
      {"index below one written as a fraction", header + vertices + "3 0 1 0.5\n", "PLY integer expected"},
      {"count written as a fraction", header + vertices + "3.2 0 1 2\n", "PLY integer expected"},
      {"index with an exponent", header + vertices + "3 0 1 1e3\n", "PLY integer expected"},
      {"count with an exponent", header + vertices + "3e0 0 1 2\n", "PLY integer expected"},
      {"index with a sign", header + vertices + "+3 0 1 +2\n", ""},
      {"index that is a letter", header + vertices + "3 0 1 x\n", "PLY integer expected"},
      {"index that is nan", header + vertices + "3 0 1 nan\n", "PLY integer expected"},
      {"value that is not a number", header + "0 0 0\n1 y 0\n0 1 0\n1 1 0\n3 0 1 2\n",
       "PLY value is not a number"},
      {"decimal comma is no number", header + "0 0 0\n1,5 0 0\n0 1 0\n1 1 0\n3 0 1 2\n",
       "PLY value is not a number"},
      {"records across lines", header + "0 0\n0\n1\n0 0\n0 1\n0\n1 1 0\n3 0\n1 2\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome out = readPlyText(c.text);
    if (c.reason.empty()) {
      ASSERT_FALSE(out.error) << out.error->what();
      ASSERT_EQ(out.sink.triangles.size(), 1u);
      // The third corner is vertex 2 at (0,1,0). In the case with records spread over lines this
      // shows that values are taken one after another, whatever the line breaks.
      EXPECT_EQ(out.sink.triangles[0].r, (Vec3{0, 1, 0}));
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, MeshLoadError::corrupt(c.reason));
    }
  }
  // A double with more digits than a float holds is read with float precision.
  const ReadOutcome precise = readPlyText(
      withFormat("element vertex 3\nproperty double x\nproperty double y\nproperty double z\n"
                 "element face 1\nproperty list uchar int vertex_indices\nend_header\n") +
      "0.1000000000000000055511151231257827 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  ASSERT_FALSE(precise.error);
  // Compares bits instead of using a tolerance: the long decimal must end up as the very float
  // that 0.1f is.
  EXPECT_TRUE(test::sameBits(precise.sink.triangles[0].p.x, 0.1f));
}

// Covers the outcome of a whole read: empty, corrupt, truncated as an error, or truncated as a
// warning. Cut data is an error until one face has been read completely; after that the read
// succeeds with a warning.
TEST(PlyReaderTest, Verdicts) {
  const std::string standard3 = standardDeclarations(3, 1);
  const std::vector<PlyRecord> vertices = {vertexRecord(0, 0, 0), vertexRecord(1, 0, 0),
                                           vertexRecord(0, 1, 0)};
  // Drops the last cut bytes of a little-endian file. The cut must not exceed the file size, since
  // the unsigned subtraction would wrap.
  const auto binary = [](const std::string& declarations, const std::vector<PlyRecord>& records,
                         size_t cut = 0) {
    std::vector<uint8_t> bytes = plyFile(PlyByteOrder::little, declarations, records);
    bytes.resize(bytes.size() - cut);
    return bytes;
  };
  std::vector<PlyRecord> twoFaces = vertices;
  twoFaces.push_back(faceRecord({0, 1, 2}));
  twoFaces.push_back(faceRecord({2, 1, 0}));
  std::vector<PlyRecord> badFaces = vertices;
  badFaces.push_back(faceRecord({0, 1, 1000}));

  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::optional<MeshLoadError> error;
    std::vector<LoadWarning> warnings;
    size_t triangles;
  };
  // A triangle record takes 13 bytes: a one-byte count and three four-byte indices. Cutting 1 byte
  // therefore spoils only the second face, giving truncated(2, 1), while cutting 14 removes the
  // second face and the last byte of the first. In the five-face case the body is empty, and the
  // missing vertex element is still reported in preference to the truncation.
  const std::vector<Case> cases = {
      {"no face records", binary(standardDeclarations(3, 0), vertices), MeshLoadError::empty(3), {}, 0},
      {"no elements", binary("", {}), MeshLoadError::empty(0), {}, 0},
      {"faces refer past the vertices", binary(standard3, badFaces),
       MeshLoadError::corrupt("no PLY face references valid vertices"), {}, 0},
      {"cut in the second face", binary(standardDeclarations(3, 2), twoFaces, 1), std::nullopt,
       {LoadWarning::truncated(2, 1)}, 1},
      {"cut in the first face", binary(standardDeclarations(3, 2), twoFaces, 14),
       MeshLoadError::truncated("PLY data ends before the first face"), {}, 0},
      {"cut in the vertices", binary(standard3, vertices, 5),
       MeshLoadError::truncated("PLY data ends before the first face"), {}, 0},
      {"faces without a vertex element",
       plyFile(PlyByteOrder::little, "element face 1\nproperty list uchar int vertex_indices\n",
               {faceRecord({0, 1, 2})}),
       MeshLoadError::corrupt("PLY faces without a vertex element"), {}, 0},
      {"faces without a vertex element, cut short",
       plyFile(PlyByteOrder::little, "element face 5\nproperty list uchar int vertex_indices\n", {}),
       MeshLoadError::corrupt("PLY faces without a vertex element"), {}, 0},
      {"vertex element without records",
       binary("element vertex 0\nproperty float x\nproperty float y\nproperty float z\n", {}),
       MeshLoadError::empty(0), {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome out = readPlyBytes(c.bytes);
    if (c.error) {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, *c.error) << out.error->what();
    } else {
      ASSERT_FALSE(out.error) << out.error->what();
    }
    // Checked for failed reads as well: in these cases an error comes with no warnings and no
    // triangles.
    EXPECT_EQ(out.warnings, c.warnings);
    EXPECT_EQ(out.sink.triangles.size(), c.triangles);
  }
}

TEST(PlyReaderTest, TruncatedPolygonFileCountsRecordsOnBothSides) {
  // Three of five quads (six triangles), and two of four strips of three
  // triangles: the loaded count is of records, like the expected one.
  std::vector<PlyRecord> records = {vertexRecord(0, 0, 0), vertexRecord(1, 0, 0),
                                    vertexRecord(1, 1, 0), vertexRecord(0, 1, 0)};
  std::vector<PlyRecord> quads = records;
  // Each quad becomes two triangles, so three quads give six triangles but count as three records.
  for (int i = 0; i < 3; ++i) quads.push_back(faceRecord({0, 1, 2, 3}));
  std::vector<PlyRecord> strips = records;
  // A strip of n indices gives n - 2 triangles, here 5 - 2 = 3, so two strips also make six.
  for (int i = 0; i < 2; ++i) strips.push_back(faceRecord({0, 1, 2, 3, 0}));
  const std::string stripDeclarations = "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                                        "element tristrips 4\nproperty list uchar int vertex_indices\n";
  for (const PlyByteOrder order : allPlyOrders) {
    SCOPED_TRACE(formatWord(order));
    const ReadOutcome fromQuads = readPlyBytes(plyFile(order, standardDeclarations(4, 5), quads));
    ASSERT_FALSE(fromQuads.error);
    EXPECT_EQ(fromQuads.sink.triangles.size(), 6u);
    // The first argument is the declared number of records, the second the number read.
    EXPECT_EQ(fromQuads.warnings, std::vector<LoadWarning>{LoadWarning::truncated(5, 3)});

    const ReadOutcome fromStrips = readPlyBytes(plyFile(order, stripDeclarations, strips));
    ASSERT_FALSE(fromStrips.error);
    EXPECT_EQ(fromStrips.sink.triangles.size(), 6u);
    EXPECT_EQ(fromStrips.warnings, std::vector<LoadWarning>{LoadWarning::truncated(4, 2)});
  }
}

// The second face-like element declares records too, so the expected total is a sum over both. A
// wrapped sum would be -2, and the warning would report that as the expected count.
TEST(PlyReaderTest, FaceRecordTotalSaturates) {
  // Two counts whose sum leaves Int64: the declared total stays at the limit.
  const std::string declarations =
      "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 9223372036854775807\nproperty list uchar int vertex_indices\n"
      "element tristrips 9223372036854775807\nproperty list int int vertex_indices\n";
  const ReadOutcome out = readPlyBytes(plyFile(
      PlyByteOrder::little, declarations,
      {vertexRecord(0, 0, 0), vertexRecord(1, 0, 0), vertexRecord(0, 1, 0), faceRecord({0, 1, 2})}));
  // One complete face is enough for success, however many records were declared.
  ASSERT_FALSE(out.error) << out.error->what();
  EXPECT_EQ(out.warnings, std::vector<LoadWarning>{LoadWarning::truncated(
                              std::numeric_limits<int64_t>::max(), 1)});
}

TEST(PlyReaderTest, VertexRecordLimit) {
  // The count in the header is free to disagree with the body, which holds a single vertex. The
  // files stay tiny while declaring hundreds of millions of records.
  const auto file = [](int64_t count) {
    return plyFile(PlyByteOrder::little,
                   "element vertex " + std::to_string(count) +
                       "\nproperty float x\nproperty float y\nproperty float z\n",
                   {vertexRecord(0, 0, 0)});
  };
  ReadSetup unknownSize;
  unknownSize.sizeKnown = false;
  // (The source limit is raised so that the record limit is the one met.)
  unknownSize.options.maxSourceTriangles = 1'000'000'000;
  const ReadOutcome over = readPlyBytes(file(715'827'883), unknownSize);
  ASSERT_TRUE(over.error);
  // The error carries the declared count first, then the limit, which it exceeds by one.
  EXPECT_EQ(*over.error, MeshLoadError::tooLarge(MeshLoadError::Limit::vertices, 715'827'883, 715'827'882));
  // At the limit with no size known: nothing is allocated for the declared
  // count; the one record present is read and the data ends.
  const ReadOutcome at = readPlyBytes(file(715'827'882), unknownSize);
  ASSERT_TRUE(at.error);
  EXPECT_EQ(*at.error, MeshLoadError::truncated("PLY data ends before the first face"));
  // With the size known, the count is bounded by the bytes left.
  const ReadOutcome known = readPlyBytes(file(int64_t(1) << 40));
  ASSERT_TRUE(known.error);
  EXPECT_EQ(*known.error, MeshLoadError::truncated("PLY data ends before the first face"));
}

// The same closed, coloured model in four files.
struct Model {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<int, 3>> colors;  // 0...255, one channel above 1
  std::vector<std::vector<int>> faces;     // zero-based
};

// Bits 0, 1 and 2 of i choose x, y and z, so vertex 5 (binary 101) is at (2.5, 0, 0.75). The sizes
// are exact in binary, so no rounding enters the coordinates. Red runs from 5 to 145, which keeps
// one channel above 1 for each vertex.
Model colouredBox() {
  Model m;
  for (int i = 0; i < 8; ++i) {
    m.positions.push_back({float(i & 1) * 2.5f, float((i >> 1) & 1) * 1.25f, float(i >> 2) * 0.75f});
    m.colors.push_back({20 * i + 5, 255 - 30 * i, (i * 77) % 256});
  }
  // Each edge is walked once in each direction, for example 1 to 0 in the first face and 0 to 1 in
  // the third, with the faces wound outwards. The closed, oriented and positive-volume checks
  // depend on this order.
  m.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  return m;
}

std::string asObj(const Model& m) {
  std::string text = "# box\no box\n";
  char line[160];
  for (size_t i = 0; i < m.positions.size(); ++i) {
    const auto& p = m.positions[i];
    const auto& c = m.colors[i];
    // Nine significant digits are enough for a float to survive the trip through text unchanged,
    // which the bitwise comparison with the PLY output needs.
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g %d %d %d\n", p[0], p[1], p[2], c[0], c[1], c[2]);
    text += line;
  }
  for (const auto& f : m.faces) {
    text += "f";
    // OBJ indices start at 1, the model's at 0.
    for (int i : f) text += " " + std::to_string(i + 1);
    text += "\n";
  }
  return text;
}

std::vector<uint8_t> asPly(const Model& m, PlyByteOrder order) {
  const std::string declarations =
      "element vertex " + std::to_string(m.positions.size()) +
      "\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
      "element face " + std::to_string(m.faces.size()) + "\nproperty list uchar int vertex_indices\n";
  std::vector<PlyRecord> records;
  for (size_t i = 0; i < m.positions.size(); ++i) {
    const auto& p = m.positions[i];
    const auto& c = m.colors[i];
    records.push_back({f32(p[0]), f32(p[1]), f32(p[2]), u8(c[0]), u8(c[1]), u8(c[2])});
  }
  for (const auto& f : m.faces) {
    // The record begins with the list's count, followed by one int per corner. The count is
    // declared as uchar, so a face may have at most 255 corners.
    PlyRecord r{u8(double(f.size()))};
    for (int i : f) r.push_back(i32(i));
    records.push_back(r);
  }
  return plyFile(order, declarations, records);
}

// The OBJ result serves as the reference: it is first checked against known facts about the box,
// then each PLY encoding must reproduce it exactly.
TEST(PlyReaderTest, OneModelInEveryEncodingReadsTheSame) {
  const Model box = colouredBox();
  struct Result {
    test::TriangleList triangles;
    MeshStats stats;
  };
  // Feeds one reader into two sinks at once, so that the recorded triangles and the statistics
  // come from the same pass. The tee and the guard refer to the sinks before them, and the results
  // are taken only after the reader has returned.
  const auto run = [](ReaderFunction reader, const std::vector<uint8_t>& bytes) {
    Result result;
    test::RecordingSink recording;
    MeshStatsCollector collector(1000);
    TeeSink tee = TriangleSinks::tee(recording, collector);
    ParseSession session(MeshSource(), LoadOptions(), {}, nullptr, 0, int64_t(bytes.size()));
    GuardSink guard(tee, session.options.maxSourceTriangles, true, {});
    SourceStream input(chunking(bytes, 5));
    reader(session, input, guard);
    EXPECT_TRUE(session.warnings.empty());
    result.triangles = recording.triangles;
    result.stats = collector.stats(1);
    return result;
  };
  const Result obj = run(&readObj, bytesOf(asObj(box)));
  // Six quads split into two triangles each.
  ASSERT_EQ(obj.triangles.size(), 12u);
  EXPECT_EQ(obj.stats.isClosed, std::optional<bool>(true));
  EXPECT_EQ(obj.stats.isOriented, std::optional<bool>(true));
  EXPECT_NEAR(obj.stats.volume, 2.5 * 1.25 * 0.75, 1e-6);
  for (const PlyByteOrder order : allPlyOrders) {
    SCOPED_TRACE(formatWord(order));
    const Result ply = run(&readPly, asPly(box, order));
    ASSERT_EQ(ply.triangles.size(), obj.triangles.size());
    for (size_t i = 0; i < ply.triangles.size(); ++i) {
      // The order of the triangles and of their corners must agree as well, not just the shape.
      EXPECT_TRUE(test::sameBits(ply.triangles[i], obj.triangles[i])) << i;
    }
    EXPECT_EQ(ply.stats, obj.stats);
  }

  // The load driver detects and reads every one of them alike.
  const auto load = [](const std::vector<uint8_t>& bytes, const char* name) {
    return MeshLoader::load(MeshSource::bytes(makeByteBlock(bytes), name));
  };
  const auto fromObj = load(bytesOf(asObj(box)), "box.obj");
  EXPECT_EQ(fromObj->format, MeshFormat::obj);
  EXPECT_EQ(fromObj->stats.objectCount, 1);
  for (const PlyByteOrder order : allPlyOrders) {
    SCOPED_TRACE(formatWord(order));
    const auto fromPly = load(asPly(box, order), "box.ply");
    EXPECT_EQ(fromPly->format, MeshFormat::ply);
    EXPECT_EQ(fromPly->stats, fromObj->stats);
    // The loops below and the colour comparison assume 12 triangles, so the test stops here if the
    // count differs.
    ASSERT_EQ(fromPly->mesh->triangleCount, 12);
    for (int64_t t = 0; t < 12; ++t) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(fromPly->mesh->vertex(t, c), fromObj->mesh->vertex(t, c));
    }
    // Must hold before the dereference below.
    ASSERT_TRUE(fromPly->mesh->triangleColors);
    // This form of std::equal takes no end for the second range and reads 12 entries from it
    // unchecked.
    EXPECT_TRUE(std::equal(fromObj->mesh->triangleColors->begin(),
                           fromObj->mesh->triangleColors->begin() + 12,
                           fromPly->mesh->triangleColors->begin()));
    EXPECT_TRUE(fromPly->warnings.empty());
  }
}

}  // namespace
}  // namespace quenlo::mesh
