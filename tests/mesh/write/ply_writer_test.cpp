/*
 * Checks MeshWriters::ply in its ASCII, little-endian and big-endian encodings. Expected files are
 * put together independently: header() builds the text part, and binaryFile() appends the body
 * field by field in the wanted byte order. Most tests run one mesh through several encodings and
 * compare whole files, while the byte order test looks at single fields. The final test reads each
 * encoding back through readPly and compares triangles bit for bit, first under the normal locale
 * and then with a decimal comma.
 */
#include "mesh/write/ply_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh/read/byte_stream.h"
#include "mesh/formats/ply_reader.h"
#include "mesh/mesh_load_error.h"
#include "tests/mesh/writer_fixtures.h"

namespace quenlo::mesh {
namespace {

using test::Bytes;
using test::TriangleList;

// Colours belong to the faces, so the three colour properties come after the index list. That
// order also fixes the body layout: a face's colour follows its indices.
std::string header(const char* format, int vertices, int faces, bool colors) {
  std::string h = std::string("ply\nformat ") + format + " 1.0\ncomment Written by Quenlo\n" +
                  "element vertex " + std::to_string(vertices) + "\n" +
                  "property float x\nproperty float y\nproperty float z\n" + "element face " +
                  std::to_string(faces) + "\n" + "property list uchar int vertex_indices\n";
  if (colors) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  return h + "end_header\n";
}

// Zero-based vertex indices and a colour. Only the low 24 bits of argb reach the file; binaryFile
// drops the alpha byte.
struct Face {
  int32_t a, b, c;
  uint32_t argb;
};

// The binary file of these vertices and faces, built field by field.
Bytes binaryFile(bool bigEndian, const std::vector<float>& positions,
                 const std::vector<Face>& faces, bool colors) {
  // The body takes 12 bytes per vertex and 13 per face (one count byte and three 4-byte indices),
  // or 16 per face with colours.
  Bytes out;
  test::putText(out, header(bigEndian ? "binary_big_endian" : "binary_little_endian",
                            int(positions.size() / 3), int(faces.size()), colors));
  for (float v : positions) test::putF32(out, v, bigEndian);
  for (const Face& f : faces) {
    // The list count is a single byte, so it is the same in both byte orders, as are the colour
    // bytes below.
    out.push_back(3);
    for (int32_t i : {f.a, f.b, f.c}) test::putU32(out, uint32_t(i), bigEndian);
    if (colors)
      out.insert(out.end(), {uint8_t(f.argb >> 16), uint8_t(f.argb >> 8), uint8_t(f.argb)});
  }
  return out;
}

// The faces are those of the OBJ cube with indices counted from 0 instead of 1: "3 0 1 2" here is
// "f 1 2 3" there. The leading 3 is the list length.
const char kCubeAsciiPly[] =
    "ply\n"
    "format ascii 1.0\n"
    "comment Written by Quenlo\n"
    "element vertex 8\n"
    "property float x\n"
    "property float y\n"
    "property float z\n"
    "element face 12\n"
    "property list uchar int vertex_indices\n"
    "end_header\n"
    "0 0 0\n"
    "0 1 0\n"
    "1 1 0\n"
    "1 0 0\n"
    "0 0 1\n"
    "1 0 1\n"
    "1 1 1\n"
    "0 1 1\n"
    "3 0 1 2\n"
    "3 0 2 3\n"
    "3 4 5 6\n"
    "3 4 6 7\n"
    "3 0 3 5\n"
    "3 0 5 4\n"
    "3 1 7 6\n"
    "3 1 6 2\n"
    "3 0 4 7\n"
    "3 0 7 1\n"
    "3 3 2 6\n"
    "3 3 6 5\n";

// The six shared vertices of the colour sequence in order of first use. The second triangle (1, 3,
// 2) adds only vertex 3, and the last (3, 5, 4) only vertex 5.
const std::vector<float> kStripPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0};
const std::vector<Face> kStripFaces = {
    {0, 1, 2, test::kRed}, {1, 3, 2, test::kRed}, {2, 3, 4, test::kBlue}, {3, 5, 4, test::kRed}};

// Other tests loop over allPlyEncodings or index it, and the locale test relies on entry 0 being
// ASCII.
TEST(PlyWriter, EncodingsInOrderWithFormatTexts) {
  ASSERT_EQ(allPlyEncodings.size(), 3u);
  EXPECT_EQ(formatText(allPlyEncodings[0]), "ascii");
  EXPECT_EQ(formatText(allPlyEncodings[1]), "binary_little_endian");
  EXPECT_EQ(formatText(allPlyEncodings[2]), "binary_big_endian");
}

TEST(PlyWriter, EmptyMeshIsHeaderOnly) {
  for (PlyEncoding encoding : allPlyEncodings) {
    const std::string format(formatText(encoding));
    EXPECT_EQ(test::textOf(MeshWriters::ply(*test::emptyMesh(), encoding)),
              header(format.c_str(), 0, 0, false));
    // A colour array with no entries still declares the colour properties, although no face
    // follows.
    EXPECT_EQ(test::textOf(MeshWriters::ply(*test::makeMeshWithColors({}), encoding)),
              header(format.c_str(), 0, 0, true));
  }
}

TEST(PlyWriter, OneTriangleInEveryEncoding) {
  const auto mesh = test::makeMesh(test::oneTriangle());
  EXPECT_EQ(test::textOf(MeshWriters::ply(*mesh, PlyEncoding::ascii)),
            header("ascii", 3, 1, false) +
                "-3.25 -0 1e-05\n"
                "12 0.1 1e-05\n"
                "0.0001 1.6777218e+07 1e-05\n"
                "3 0 1 2\n");
  // The same nine coordinates as floats. In binary they are stored bit for bit, so -0.0f must keep
  // its sign bit.
  const std::vector<float> positions = {-3.25f, -0.0f,   1e-05f,      12,    0.1f,
                                        1e-05f, 0.0001f, 16777218.0f, 1e-05f};
  for (bool big : {false, true}) {
    EXPECT_EQ(MeshWriters::ply(
                  *mesh, big ? PlyEncoding::binaryBigEndian : PlyEncoding::binaryLittleEndian),
              binaryFile(big, positions, {{0, 1, 2, 0}}, false));
  }
}

TEST(PlyWriter, CubeInEveryEncoding) {
  const auto mesh = test::makeMesh(test::unitCube());
  EXPECT_EQ(test::textOf(MeshWriters::ply(*mesh, PlyEncoding::ascii)), kCubeAsciiPly);
  const std::vector<float> positions = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0,
                                        0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  const std::vector<Face> faces = {{0, 1, 2, 0}, {0, 2, 3, 0}, {4, 5, 6, 0}, {4, 6, 7, 0},
                                   {0, 3, 5, 0}, {0, 5, 4, 0}, {1, 7, 6, 0}, {1, 6, 2, 0},
                                   {0, 4, 7, 0}, {0, 7, 1, 0}, {3, 2, 6, 0}, {3, 6, 5, 0}};
  for (bool big : {false, true}) {
    EXPECT_EQ(MeshWriters::ply(
                  *mesh, big ? PlyEncoding::binaryBigEndian : PlyEncoding::binaryLittleEndian),
              binaryFile(big, positions, faces, false));
  }
}

TEST(PlyWriter, ColorSequenceInEveryEncoding) {
  const auto mesh = test::makeMesh(test::colorSequence());
  EXPECT_EQ(test::textOf(MeshWriters::ply(*mesh, PlyEncoding::ascii)),
            header("ascii", 6, 4, true) +
                "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 2 0\n1 2 0\n"
                "3 0 1 2 255 0 0\n"
                "3 1 3 2 255 0 0\n"
                "3 2 3 4 0 0 255\n"
                "3 3 5 4 255 0 0\n");
  for (bool big : {false, true}) {
    EXPECT_EQ(MeshWriters::ply(
                  *mesh, big ? PlyEncoding::binaryBigEndian : PlyEncoding::binaryLittleEndian),
              binaryFile(big, kStripPositions, kStripFaces, true));
  }
}

// The face record has a fixed layout, so a triangle without a colour cannot leave its colour out
// and gets 0 0 0. The coloured one, 0x80102030, becomes 16 32 48.
TEST(PlyWriter, UncoloredTrianglesOfAColoredMeshGetBlack) {
  TriangleList list = test::colorSequence();
  for (test::Triangle& t : list) t.argb = 0;
  list[2].argb = 0x80102030;  // alpha is not written
  const auto mesh = test::makeMeshWithColors(list);
  EXPECT_EQ(test::textOf(MeshWriters::ply(*mesh, PlyEncoding::ascii)),
            header("ascii", 6, 4, true) +
                "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 2 0\n1 2 0\n"
                "3 0 1 2 0 0 0\n3 1 3 2 0 0 0\n3 2 3 4 16 32 48\n3 3 5 4 0 0 0\n");
  // Starts from the strip's faces to keep the indices and replaces only the colours.
  std::vector<Face> faces = kStripFaces;
  for (Face& f : faces) f.argb = 0;
  faces[2].argb = 0x102030;
  EXPECT_EQ(MeshWriters::ply(*mesh, PlyEncoding::binaryLittleEndian),
            binaryFile(false, kStripPositions, faces, true));
}

TEST(PlyWriter, ByteOrders) {
  const auto mesh = test::makeMesh({{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, 0}});
  // The body starts right after the header, so the length of the expected header gives the offset
  // of the first coordinate. That coordinate is 1.0f, whose bits are 0x3F800000, so the two byte
  // orders are easy to tell apart.
  const size_t body = header("binary_big_endian", 3, 1, false).size();
  const Bytes big = MeshWriters::ply(*mesh, PlyEncoding::binaryBigEndian);
  EXPECT_EQ(Bytes(big.begin() + long(body), big.begin() + long(body) + 4),
            (Bytes{0x3F, 0x80, 0x00, 0x00}));
  // Second face index (vertex 1): after 9 floats and the count byte.
  const size_t face = body + 36 + 1;
  EXPECT_EQ(Bytes(big.begin() + long(face) + 4, big.begin() + long(face) + 8), (Bytes{0, 0, 0, 1}));
  const size_t littleBody = header("binary_little_endian", 3, 1, false).size();
  const Bytes little = MeshWriters::ply(*mesh, PlyEncoding::binaryLittleEndian);
  EXPECT_EQ(Bytes(little.begin() + long(littleBody), little.begin() + long(littleBody) + 4),
            (Bytes{0x00, 0x00, 0x80, 0x3F}));
  const size_t littleFace = littleBody + 36 + 1;
  EXPECT_EQ(Bytes(little.begin() + long(littleFace) + 4, little.begin() + long(littleFace) + 8),
            (Bytes{1, 0, 0, 0}));
}

TEST(PlyWriter, SameBytesUnderDecimalCommaLocale) {
  const auto mesh = test::makeMesh(test::oneTriangle());
  std::vector<Bytes> before;
  // The reference bytes are written before the locale changes; the loop below repeats the writes
  // under the decimal comma.
  for (PlyEncoding encoding : allPlyEncodings) before.push_back(MeshWriters::ply(*mesh, encoding));
  test::DecimalCommaLocale locale;
  if (!locale.active) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  for (size_t i = 0; i < allPlyEncodings.size(); ++i)
    EXPECT_EQ(MeshWriters::ply(*mesh, allPlyEncodings[i]), before[i]);
  // Looks for one line with decimal points in the reference text, so that two equally wrong
  // outputs could not pass as equal.
  EXPECT_NE(test::textOf(before[0]).find("\n0.0001 1.6777218e+07 1e-05\n"), std::string::npos);
}

TEST(PlyWriter, NonFiniteCoordinatesAreRefused) {
  // Binary PLY could store an infinity, yet every encoding has to refuse it in the same way.
  const Mesh mesh({0, 0, 0, 1, 0, 0, 0, INFINITY, 0}, 1, Bounds::empty);
  for (PlyEncoding encoding : allPlyEncodings) {
    try {
      MeshWriters::ply(mesh, encoding);
      ADD_FAILURE() << "written";
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e.kind, MeshLoadError::Kind::corrupt);
    }
  }
}

TEST(PlyWriter, RoundTripThroughTheReaderInEveryEncodingAndLocale) {
  TriangleList list = test::icosphere(1, 2.5f);
  list.push_back({{-0.0f, 0.0001f, 9999999}, {0.1f, 1e-30f, -2.5f}, {123456.79f, -7, 1e-05f}, 0});
  const uint32_t colors[] = {test::kRed, test::kRed, 0, test::kBlue, 0x80123456};
  for (size_t i = 0; i < list.size(); ++i) list[i].argb = colors[i % 5];
  const auto mesh = test::makeMesh(list);
  // The writing happens inside the lambda, so the second call tests writer and reader together
  // under the other locale.
  const auto roundTrip = [&] {
    for (PlyEncoding encoding : allPlyEncodings) {
      const MeshSource source = MeshSource::bytes(makeByteBlock(MeshWriters::ply(*mesh, encoding)),
                                                  std::string("round.ply"));
      const TriangleList back = test::readThrough(readPly, source);
      ASSERT_EQ(back.size(), list.size()) << formatText(encoding);
      for (size_t i = 0; i < list.size(); ++i) {
        // Face colours carry red, green and blue; an uncoloured triangle of a
        // coloured mesh is written 0 0 0 and comes back opaque black.
        test::Triangle expected = list[i];
        // Unlike the OBJ round trip, 0 does not come back as 0: it becomes 0xFF000000. 0x80123456
        // becomes 0xFF123456, as it does there.
        expected.argb = 0xFF000000u | (list[i].argb & 0xFFFFFFu);
        EXPECT_TRUE(test::sameBits(back[i], expected))
            << formatText(encoding) << " " << i << " " << std::hex << back[i].argb;
      }
    }
  };
  roundTrip();
  test::DecimalCommaLocale locale;
  if (!locale.active) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  roundTrip();
}

}  // namespace
}  // namespace quenlo::mesh
