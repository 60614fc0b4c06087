/*
 * Checks binary and ASCII STL output against expected bytes written out by hand, then checks it
 * again by reading it back through the loader. Small helpers rebuild the 80-byte header, the count
 * and the 50-byte records separately from the writers, so a layout change shows up as a mismatch.
 * Triangles come from shared fixtures, whose corner order the expected tables here repeat. Other
 * cases cover header and solid-name cleaning, colour packing, degenerate normals, refusal of
 * non-finite coordinates, and output that must not change with the process locale.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mesh/formats/binary_stl_reader.h"
#include "mesh/read/byte_stream.h"
#include "mesh/write/stl_writers.h"
#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/mesh_source.h"
#include "tests/mesh/writer_fixtures.h"

namespace quenlo::mesh {
namespace {

using test::Bytes;
using test::TriangleList;

// Returns the full 80 bytes with their trailing fill, so a comparison with padded() checks the
// padding as well as the text.
std::string headerText(std::string_view header) {
  const std::array<uint8_t, 80> bytes = ScaledStlExporter::headerBytes(header);
  return std::string(bytes.begin(), bytes.end());
}

// Fills with spaces, not zero bytes, up to the fixed header size. Text longer than 80 bytes would
// be cut by the same resize.
std::string padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

// One 50-byte record: normal, corners, attribute word.
void putRecord(Bytes& out, Vec3 n, const test::Triangle& t, uint16_t attribute) {
  // Four vectors of three floats make 48 bytes, and the attribute word brings the record to 50
  // with no alignment padding.
  for (Vec3 v : {n, t.p, t.q, t.r}) {
    test::putF32(out, v.x);
    test::putF32(out, v.y);
    test::putF32(out, v.z);
  }
  // Low byte first, since binary STL is little-endian: 0xFC00 goes out as 00 then FC.
  out.push_back(uint8_t(attribute));
  out.push_back(uint8_t(attribute >> 8));
}

// Builds the 84 bytes before the first record. The text is neither cleaned nor prefixed here, so
// pass plain ASCII that does not begin with "solid", or the expectation will differ from what the
// header rules produce.
Bytes binaryHead(std::string_view header, uint32_t count) {
  Bytes out;
  test::putText(out, padded(std::string(header)));
  test::putU32(out, count);
  return out;
}

// Outward normals of test::unitCube(), two triangles per face.
const Vec3 kCubeNormals[12] = {{0, 0, -1}, {0, 0, -1}, {0, 0, 1}, {0, 0, 1},
                               {0, -1, 0}, {0, -1, 0}, {0, 1, 0}, {0, 1, 0},
                               {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {1, 0, 0}};

TEST(BinaryStlWriter, EmptyMeshIsHeaderAndZeroCount) {
  EXPECT_EQ(MeshWriters::binaryStl(*test::emptyMesh(), MeshWriters::defaultHeader, true),
            binaryHead("Binary STL written by Quenlo", 0));
}

// Uses the exporter's default header, whose text ("exported by") differs from the writer's own
// default ("written by") in the empty-mesh test. Colours are requested, yet the attribute stays 0
// for this triangle.
TEST(BinaryStlWriter, OneTriangleByteForByte) {
  const TriangleList list = test::oneTriangle();
  Bytes expected = binaryHead("Binary STL exported by Quenlo", 1);
  putRecord(expected, {0, 0, 1}, list[0], 0);
  EXPECT_EQ(MeshWriters::binaryStl(*test::makeMesh(list), ScaledStlExporter::defaultHeader, true),
            expected);
}

TEST(BinaryStlWriter, CubeByteForByte) {
  const TriangleList cube = test::unitCube();
  Bytes expected = binaryHead("cube", 12);
  // Normals are matched to triangles by index, so reordering test::unitCube() means reordering
  // kCubeNormals and kCubeAscii too.
  for (size_t i = 0; i < cube.size(); ++i) putRecord(expected, kCubeNormals[i], cube[i], 0);
  EXPECT_EQ(MeshWriters::binaryStl(*test::makeMesh(cube), "cube", true), expected);
}

TEST(BinaryStlWriter, ColorSequenceWithAndWithoutColors) {
  const TriangleList list = test::colorSequence();
  const auto mesh = test::makeMesh(list);
  // Bit 15 marks a colour as present, red fills bits 10 to 14 and blue bits 0 to 4, giving 0xFC00
  // and 0x801F.
  const uint16_t red = 0x8000 | 0x7C00, blue = 0x8000 | 0x001F;
  const uint16_t words[4] = {red, red, blue, red};
  Bytes colored = binaryHead("x", 4), plain = binaryHead("x", 4);
  // Triangles 1 and 3 have edge vectors (0, 1, 0) and (-1, 1, 0): their
  // normal's y is 0 * -1 - 0 * 0 = -0.
  const Vec3 normals[4] = {{0, 0, 1}, {0, -0.0f, 1}, {0, 0, 1}, {0, -0.0f, 1}};
  // The sign of zero matters because whole files are compared byte by byte: -0.0f and 0.0f are
  // equal as floats but differ in their sign bit.
  for (size_t i = 0; i < list.size(); ++i) {
    putRecord(colored, normals[i], list[i], words[i]);
    putRecord(plain, normals[i], list[i], 0);
  }
  EXPECT_EQ(MeshWriters::binaryStl(*mesh, "x", true), colored);
  EXPECT_EQ(MeshWriters::binaryStl(*mesh, "x", false), plain);
}

// Skips the 84-byte head, the earlier records and the 48 bytes of floats: triangle 2 has its word
// at 84 + 100 + 48 = 232. The index is not checked against the file size.
uint16_t attributeOf(const Bytes& file, size_t triangle) {
  const size_t at = 84 + 50 * triangle + 48;
  return uint16_t(file[at] | file[at + 1] << 8);
}

TEST(BinaryStlWriter, AttributeWords) {
  struct Case {
    uint32_t argb;
    uint16_t word;
  };
  // Each channel keeps its top five bits. For 0xFF80FF40, 0x80 >> 3 is 16, 0xFF >> 3 is 31 and
  // 0x40 >> 3 is 8. Whether a colour exists depends on the whole 32-bit value being non-zero, so
  // 0x00000001 still sets bit 15 although its channels all round down to 0.
  const Case cases[] = {
      {0xFFFF0000, 0xFC00},  // opaque red
      {0xFF000000, 0x8000},  // opaque black is a colour
      {0x00000001, 0x8000},  // non-zero: only the top five bits of each byte count
      {0x00FFFFFF, 0xFFFF},  // alpha is ignored
      {0xFF80FF40, 0x8000 | 16 << 10 | 31 << 5 | 8},
      {0, 0},  // no colour of its own
  };
  TriangleList list;
  for (const Case& c : cases) list.push_back({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.argb});
  const Bytes file = MeshWriters::binaryStl(*test::makeMesh(list), "", true);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(attributeOf(file, i), cases[i].word) << std::hex << cases[i].argb;

  // Asking for colours must not invent them: a mesh without any still gets zero words.
  const Bytes uncolored = MeshWriters::binaryStl(*test::makeMesh(test::unitCube()), "", true);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(attributeOf(uncolored, i), 0);
}

TEST(BinaryStlWriter, PositionsBeyondTheCountAreIgnored) {
  std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // One more triangle's worth of floats after the counted one. The NaN makes a writer that scans
  // the whole array throw instead of merely writing too much.
  const std::vector<float> extra = {7, 7, 7, std::nanf(""), 5, 5, 5, 5, 5};
  positions.insert(positions.end(), extra.begin(), extra.end());
  const Mesh mesh(positions, 1, Bounds::empty);
  const Bytes file = MeshWriters::binaryStl(mesh, "", false);
  Bytes expected = binaryHead("", 1);
  putRecord(expected, {0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0}, 0);
  EXPECT_EQ(file, expected);
  // A mesh holding just the counted triangle serves as the ASCII reference, so no text has to be
  // spelled out.
  const auto alone = test::makeMesh({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0}});
  EXPECT_EQ(MeshWriters::asciiStl(mesh, "s"), MeshWriters::asciiStl(*alone, "s"));
}

TEST(StlHeader, Table) {
  struct Case {
    std::string header;
    std::string text;
  };
  // Many readers take a file that starts with "solid" for ASCII, so such headers get "STL " in
  // front. The match ignores case and leading spaces and needs no word end, hence "solidity" is
  // prefixed too. The literals split before "e" keep that letter from being read as another hex
  // digit of the escape.
  const Case cases[] = {
      {"solid part", "STL solid part"},
      {"  SOLIDWORKS export", "STL   SOLIDWORKS export"},
      {"solidity", "STL solidity"},
      {"solid", "STL solid"},
      {"soli", "soli"},
      {"a solid", "a solid"},
      {"\tsolid", "?solid"},  // the tab becomes "?" before the check
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       "Gr??e"},  // one "?" per scalar, not per byte
      {"part\t1", "part?1"},
      {"line\nbreak\x7F", "line?break?"},
      {"\xF0\x9F\x99\x82 ok", "? ok"},       // a four-byte scalar
      {"bad \xFF\xC3 utf8", "bad ?? utf8"},  // invalid sequences
      {"", ""},
      {"Binary STL written by Quenlo", "Binary STL written by Quenlo"},
  };
  for (const Case& c : cases) EXPECT_EQ(headerText(c.header), padded(c.text)) << c.header;
}

TEST(StlHeader, LongTextIsCutAfterEightyBytes) {
  std::string longText;
  // A repeating alphabet rather than one letter, so a cut at the wrong end or offset would show.
  for (int i = 0; i < 100; ++i) longText += char('A' + i % 26);
  EXPECT_EQ(headerText(longText), longText.substr(0, 80));
  // The prefix pushes the end of an already long text out.
  const std::string solid = "solid " + std::string(74, 'x');
  // The input is exactly 80 bytes; with the prefix it is 84, so the last four x characters drop
  // off.
  EXPECT_EQ(headerText(solid), ("STL " + solid).substr(0, 80));
}

// Floats appear with just enough digits to restore them (0.1, not 0.100000001) and keep the sign
// of zero. 1e-05 and 1.6777218e+07 take exponent form, while 0.0001 and 12 stay plain.
const char kOneTriangleAscii[] =
    "solid part\n"
    "  facet normal 0 0 1\n"
    "    outer loop\n"
    "      vertex -3.25 -0 1e-05\n"
    "      vertex 12 0.1 1e-05\n"
    "      vertex 0.0001 1.6777218e+07 1e-05\n"
    "    endloop\n"
    "  endfacet\n"
    "endsolid part\n";

TEST(AsciiStlWriter, EmptyMeshIsTwoLines) {
  EXPECT_EQ(test::textOf(MeshWriters::asciiStl(*test::emptyMesh(), "part")),
            "solid part\nendsolid part\n");
}

TEST(AsciiStlWriter, OneTriangleByteForByte) {
  EXPECT_EQ(test::textOf(MeshWriters::asciiStl(*test::makeMesh(test::oneTriangle()), "part")),
            kOneTriangleAscii);
}

TEST(AsciiStlWriter, ColorSequenceWritesNoColors) {
  std::string expected = "solid strip\n";
  const char* corners[4][3] = {{"0 0 0", "1 0 0", "0 1 0"},
                               {"1 0 0", "1 1 0", "0 1 0"},
                               {"0 1 0", "1 1 0", "0 2 0"},
                               {"1 1 0", "1 2 0", "0 2 0"}};
  // The same negative zeros as in the binary colour test, here visible as "-0" in the text.
  const char* normals[4] = {"0 0 1", "0 -0 1", "0 0 1", "0 -0 1"};
  for (int i = 0; i < 4; ++i) {
    const auto& t = corners[i];
    expected += std::string("  facet normal ") + normals[i] + "\n    outer loop\n";
    for (const char* c : t) expected += std::string("      vertex ") + c + "\n";
    expected += "    endloop\n  endfacet\n";
  }
  expected += "endsolid strip\n";
  EXPECT_EQ(test::textOf(MeshWriters::asciiStl(*test::makeMesh(test::colorSequence()), "strip")),
            expected);
}

TEST(AsciiStlWriter, SolidNames) {
  struct Case {
    std::string given;
    std::string written;
  };
  // Solid names keep only the characters from "!" to "~"; spaces, control characters and non-ASCII
  // text are dropped, not replaced by "?" as in the binary header. If nothing is left, the name
  // becomes "model". It must be the same on the first and last lines.
  const Case cases[] = {
      {"my part", "mypart"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       "Gre"},
      {"  \xC3\xA9\xC3\xA9 ", "model"},
      {"", "model"},
      {"a\tb\nc\x7F"
       "d~!",
       "abcd~!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::textOf(MeshWriters::asciiStl(*test::emptyMesh(), c.given)),
              "solid " + c.written + "\nendsolid " + c.written + "\n")
        << c.given;
  }
}

// Corner order decides each normal. In the first facet the edges from corner one are (0, 1, 0) and
// (1, 1, 0), whose cross product is (0, 0, -1), pointing out of the cube.
const char kCubeAscii[] =
    "solid cube\n"
    "  facet normal 0 0 -1\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 0 1 0\n"
    "      vertex 1 1 0\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal 0 0 -1\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 1 1 0\n"
    "      vertex 1 0 0\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal 0 0 1\n"
    "    outer loop\n"
    "      vertex 0 0 1\n"
    "      vertex 1 0 1\n"
    "      vertex 1 1 1\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal 0 0 1\n"
    "    outer loop\n"
    "      vertex 0 0 1\n"
    "      vertex 1 1 1\n"
    "      vertex 0 1 1\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal 0 -1 0\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 1 0 0\n"
    "      vertex 1 0 1\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal 0 -1 0\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 1 0 1\n"
    "      vertex 0 0 1\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal 0 1 0\n"
    "    outer loop\n"
    "      vertex 0 1 0\n"
    "      vertex 0 1 1\n"
    "      vertex 1 1 1\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal 0 1 0\n"
    "    outer loop\n"
    "      vertex 0 1 0\n"
    "      vertex 1 1 1\n"
    "      vertex 1 1 0\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal -1 0 0\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 0 0 1\n"
    "      vertex 0 1 1\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal -1 0 0\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 0 1 1\n"
    "      vertex 0 1 0\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal 1 0 0\n"
    "    outer loop\n"
    "      vertex 1 0 0\n"
    "      vertex 1 1 0\n"
    "      vertex 1 1 1\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet normal 1 0 0\n"
    "    outer loop\n"
    "      vertex 1 0 0\n"
    "      vertex 1 1 1\n"
    "      vertex 1 0 1\n"
    "    endloop\n"
    "  endfacet\n"
    "endsolid cube\n";

TEST(AsciiStlWriter, CubeByteForByte) {
  EXPECT_EQ(test::textOf(MeshWriters::asciiStl(*test::makeMesh(test::unitCube()), "cube")),
            kCubeAscii);
}

TEST(StlWriters, DegenerateTrianglesGetZeroNormal) {
  const TriangleList list = {
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 0},  // collinear
      {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}, 0},  // repeated corner
      {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, 0},  // a point
  };
  const auto mesh = test::makeMesh(list);
  const Bytes binary = MeshWriters::binaryStl(*mesh, "", false);
  // The first 12 bytes of a record are its normal. Requiring zero bytes rules out NaN from
  // dividing by a zero length, and also -0.
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t k = 0; k < 12; ++k) EXPECT_EQ(binary[84 + 50 * i + k], 0) << i;
  const std::string ascii = test::textOf(MeshWriters::asciiStl(*mesh, "d"));
  size_t zeroNormals = 0;
  // The newline in the pattern ties the match to the whole line, and the "facet normal" part keeps
  // vertex lines at the origin from being counted.
  for (size_t at = ascii.find("facet normal 0 0 0\n"); at != std::string::npos;
       at = ascii.find("facet normal 0 0 0\n", at + 1))
    ++zeroNormals;
  EXPECT_EQ(zeroNormals, list.size());
}

TEST(StlWriters, NormalFollowsWindingAndIsUnitLength) {
  // The cross product of the edges is (0, 0, 6), scaled to length 1. Swapping the last two corners
  // below flips its sign.
  const Vec3 up = MeshWriters::facetNormal({0, 0, 0}, {2, 0, 0}, {0, 3, 0});
  EXPECT_EQ(up, (Vec3{0, 0, 1}));
  const Vec3 down = MeshWriters::facetNormal({0, 0, 0}, {0, 3, 0}, {2, 0, 0});
  EXPECT_EQ(down, (Vec3{0, 0, -1}));
  // Tiny triangles whose float cross product would underflow still get a
  // unit normal: the product is taken in double.
  const Vec3 tiny = MeshWriters::facetNormal({0, 0, 0}, {1e-30f, 0, 0}, {0, 1e-30f, 0});
  EXPECT_EQ(tiny, (Vec3{0, 0, 1}));
  // Edges (1, 0, 0) and (0, 1, 1) give (0, -1, 1) with length sqrt(2), so the components are
  // inexact and compared with a tolerance.
  const Vec3 slanted = MeshWriters::facetNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 1});
  EXPECT_FLOAT_EQ(slanted.y, -1 / std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(slanted.z, 1 / std::sqrt(2.0f));
}

TEST(StlWriters, NonFiniteCoordinatesAreRefused) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float value : bad) {
    // Slots 0, 4 and 8 are the first corner's x, the second's y and the third's z, so every corner
    // and every axis is hit once.
    for (int slot = 0; slot < 9; slot += 4) {
      std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 2, 2, 3, 2, 2, 2, 3, 2};
      // The offset of 9 puts the bad value in the second triangle, so checking the first one alone
      // is not enough.
      positions[9 + size_t(slot)] = value;
      const Mesh mesh(positions, 2, Bounds::empty);
      for (bool ascii : {false, true}) {
        try {
          if (ascii) {
            MeshWriters::asciiStl(mesh, "x");
          } else {
            MeshWriters::binaryStl(mesh, "x", false);
          }
          // Reached only when the writer returned normally, which means the bad value was
          // accepted.
          ADD_FAILURE() << "written with " << value << " in slot " << slot;
        } catch (const MeshLoadError& e) {
          EXPECT_EQ(e.kind, MeshLoadError::Kind::corrupt);
          EXPECT_EQ(e.reason, "mesh has a non-finite coordinate");
        }
      }
    }
  }
}

TEST(StlWriters, SameBytesUnderDecimalCommaLocale) {
  const auto mesh = test::makeMesh(test::oneTriangle());
  // Both references are written before the locale object exists; made after it, they could carry
  // the same locale error and still match.
  const Bytes ascii = MeshWriters::asciiStl(*mesh, "part");
  const Bytes binary = MeshWriters::binaryStl(*mesh, "part", true);
  test::DecimalCommaLocale locale;
  if (!locale.active) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  EXPECT_EQ(test::textOf(MeshWriters::asciiStl(*mesh, "part")), kOneTriangleAscii);
  EXPECT_EQ(MeshWriters::asciiStl(*mesh, "part"), ascii);
  EXPECT_EQ(MeshWriters::binaryStl(*mesh, "part", true), binary);
}

// Reads `file` back through the loader's public read entry point.
TriangleList readBack(const Bytes& file, const char* name) {
  test::RecordingSink sink;
  MeshLoader::read(MeshSource::bytes(makeByteBlock(file), std::string(name)), sink);
  return sink.triangles;
}

TriangleList roundTripFixture() {
  // The sphere supplies ordinary fractional coordinates; the triangle added below brings negative
  // zero, the subnormal 1e-40f and a value just under the readers' limit.
  TriangleList list = test::icosphere(1, 3.7f);
  // The readers keep coordinates up to 1e7 in magnitude.
  list.push_back(
      {{-0.0f, 1e-05f, 9999999.0f}, {0.1f, 1e-40f, -2.5e-30f}, {123456.79f, -7, 0.0001f}, 0});
  // Five colours repeat over the list, including 0 for no colour and 0x80123456, whose channels
  // lose low bits when packed.
  const uint32_t colors[] = {0xFFFF0000, 0, 0xFF00FF00, 0xFF0000FF, 0x80123456};
  for (size_t i = 0; i < list.size(); ++i) list[i].argb = colors[i % 5];
  return list;
}

TEST(StlWriters, BinaryRoundTripKeepsCornersAndFiveBitColors) {
  const TriangleList list = roundTripFixture();
  const auto mesh = test::makeMesh(list);
  const TriangleList back =
      readBack(MeshWriters::binaryStl(*mesh, ScaledStlExporter::defaultHeader, true), "m.stl");
  ASSERT_EQ(back.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    test::Triangle expected = list[i];
    const uint32_t c = list[i].argb;
    // Packs the colour here independently of the writer. 0x80123456 gives red 2, green 6 and blue
    // 10, so the word is 0x88CA; the reader's own conversion then turns it into the expected
    // colour.
    const uint16_t word =
        c == 0
            ? 0
            : uint16_t(0x8000 | ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31));
    expected.argb = binaryStlColor(word, std::nullopt);
    EXPECT_TRUE(test::sameBits(back[i], expected)) << i;
  }
  // Fixed values, because the loop above takes its expectation from binaryStlColor and would not
  // notice a mistake in that function.
  EXPECT_EQ(back[0].argb, 0xFFFF0000u);  // full channels survive the five bits
  EXPECT_EQ(back[1].argb, 0u);
}

TEST(StlWriters, AsciiRoundTripKeepsEveryBitUnderEitherLocale) {
  TriangleList list = roundTripFixture();
  // ASCII output carries no colours, so they are cleared to let whole triangles be compared after
  // reading.
  for (test::Triangle& t : list) t.argb = 0;
  const auto mesh = test::makeMesh(list);
  const Bytes file = MeshWriters::asciiStl(*mesh, "sphere");
  // A failed ASSERT_EQ leaves only this lambda, not the test, but that is enough to stop the loop
  // from indexing past a shorter result.
  const auto check = [&](const TriangleList& back) {
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_TRUE(test::sameBits(back[i], list[i])) << i;
  };
  check(readBack(file, "m.stl"));
  // Created after the first check, so that check still counts where the locale is missing. Past
  // this point both writing and parsing are repeated, since a comma locale could break either one.
  test::DecimalCommaLocale locale;
  if (!locale.active) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  EXPECT_EQ(MeshWriters::asciiStl(*mesh, "sphere"), file);
  check(readBack(file, "m.stl"));
}

}  // namespace
}  // namespace quenlo::mesh
