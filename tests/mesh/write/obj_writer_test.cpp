/*
 * Checks the text that MeshWriters::obj and MeshWriters::mtl produce, mostly by comparing whole
 * files against literals. Meshes come from the shared fixtures, pass through objText or mtl, and
 * are compared as strings, so vertex order, face order and number format are all pinned. The last
 * test instead feeds both outputs to readObj and compares the triangles bit for bit. Tests that
 * switch to the decimal comma locale do their ordinary checks first, because they skip the rest
 * when that locale is not installed.
 */
#include "mesh/write/obj_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh/read/byte_stream.h"
#include "mesh/formats/obj_reader.h"
#include "mesh/mesh_load_error.h"
#include "tests/mesh/writer_fixtures.h"

namespace quenlo::mesh {
namespace {

using test::Bytes;
using test::TriangleList;

// A library of nullopt asks for geometry only. A name adds the mtllib and usemtl lines, but only
// for a mesh that has colours.
std::string objText(const Mesh& mesh, std::optional<std::string_view> library,
                    std::string_view name) {
  return test::textOf(MeshWriters::obj(mesh, library, name));
}

// Vertices are numbered from 1 in the order the triangles first use them, and shared corners are
// written once: the 36 corners of 12 triangles become 8 lines. The second face, "1 3 4", adds only
// vertex 4.
const char kCubeObj[] =
    "# Written by Quenlo\n"
    "o cube\n"
    "v 0 0 0\n"
    "v 0 1 0\n"
    "v 1 1 0\n"
    "v 1 0 0\n"
    "v 0 0 1\n"
    "v 1 0 1\n"
    "v 1 1 1\n"
    "v 0 1 1\n"
    "f 1 2 3\n"
    "f 1 3 4\n"
    "f 5 6 7\n"
    "f 5 7 8\n"
    "f 1 4 6\n"
    "f 1 6 5\n"
    "f 2 8 7\n"
    "f 2 7 3\n"
    "f 1 5 8\n"
    "f 1 8 2\n"
    "f 4 3 7\n"
    "f 4 7 6\n";

// A usemtl line is written at each change of colour, not once per colour. The triangles run red,
// red, blue, red, so red is named twice while the first two faces share one line.
const char kStripObj[] =
    "# Written by Quenlo\n"
    "mtllib strip.mtl\n"
    "o strip\n"
    "v 0 0 0\n"
    "v 1 0 0\n"
    "v 0 1 0\n"
    "v 1 1 0\n"
    "v 0 2 0\n"
    "v 1 2 0\n"
    "usemtl color_FF0000\n"
    "f 1 2 3\n"
    "f 2 4 3\n"
    "usemtl color_0000FF\n"
    "f 3 4 5\n"
    "usemtl color_FF0000\n"
    "f 4 6 5\n";

// Each colour is defined once, in order of first use, even though kStripObj switches to red twice.
const char kStripMtl[] =
    "# Written by Quenlo\n"
    "newmtl color_FF0000\n"
    "Kd 1.000000 0.000000 0.000000\n"
    "newmtl color_0000FF\n"
    "Kd 0.000000 0.000000 1.000000\n";

TEST(ObjWriter, EmptyMesh) {
  EXPECT_EQ(objText(*test::emptyMesh(), std::nullopt, "part"), "# Written by Quenlo\no part\n");
  // Without colours the library is not named even when given.
  EXPECT_EQ(objText(*test::emptyMesh(), "part.mtl", "part"), "# Written by Quenlo\no part\n");
  // This mesh has a colour array with no entries. Having the array is what counts, so the library
  // is named although there are no triangles.
  EXPECT_EQ(objText(*test::makeMeshWithColors({}), "part.mtl", "part"),
            "# Written by Quenlo\nmtllib part.mtl\no part\n");
  EXPECT_EQ(test::textOf(MeshWriters::mtl(*test::emptyMesh())), "# Written by Quenlo\n");
}

// The coordinates cover the number format: the sign of -0 is kept, 0.0001 stays plain, and
// 16777218, just above 2^24, takes the exponent form.
TEST(ObjWriter, OneTriangleByteForByte) {
  EXPECT_EQ(objText(*test::makeMesh(test::oneTriangle()), "part.mtl", "part"),
            "# Written by Quenlo\n"
            "o part\n"
            "v -3.25 -0 1e-05\n"
            "v 12 0.1 1e-05\n"
            "v 0.0001 1.6777218e+07 1e-05\n"
            "f 1 2 3\n");
}

TEST(ObjWriter, CubeByteForByte) {
  EXPECT_EQ(objText(*test::makeMesh(test::unitCube()), std::nullopt, "cube"), kCubeObj);
}

TEST(ObjWriter, ColorSequenceWithLibrary) {
  const auto mesh = test::makeMesh(test::colorSequence());
  EXPECT_EQ(objText(*mesh, "strip.mtl", "strip"), kStripObj);
  EXPECT_EQ(test::textOf(MeshWriters::mtl(*mesh)), kStripMtl);
  // Without a library the colours are left out.
  const std::string plain = objText(*mesh, std::nullopt, "strip");
  EXPECT_EQ(plain.find("usemtl"), std::string::npos);
  EXPECT_EQ(plain.find("mtllib"), std::string::npos);
}

// An argb of 0 means no colour. The mesh still has a colour array, so the library is named, but
// the library itself defines nothing and "none" stays undefined.
TEST(ObjWriter, AllColorsZeroNameOneUndefinedMaterial) {
  TriangleList list = test::colorSequence();
  for (test::Triangle& t : list) t.argb = 0;
  const auto mesh = test::makeMeshWithColors(list);
  const std::string text = objText(*mesh, "m.mtl", "m");
  EXPECT_EQ(text.substr(0, text.find("v ")), "# Written by Quenlo\nmtllib m.mtl\no m\n");
  // The searched text starts at the last vertex line and runs through the last face, so it also
  // proves that usemtl stands directly before the faces and is not repeated.
  EXPECT_NE(text.find("v 1 2 0\nusemtl none\nf 1 2 3\nf 2 4 3\nf 3 4 5\nf 4 6 5\n"),
            std::string::npos);
  EXPECT_EQ(test::textOf(MeshWriters::mtl(*mesh)), "# Written by Quenlo\n");
}

TEST(ObjWriter, UncoloredTrianglesSwitchToNone) {
  // All three triangles have the same corners, so each face reads "1 2 3" and only the material
  // lines differ. Repeated triangles are kept.
  const TriangleList list = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0},
                             {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0xFF00FF00},
                             {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0}};
  const std::string text = objText(*test::makeMesh(list), "m.mtl", "m");
  EXPECT_NE(text.find("usemtl none\nf 1 2 3\nusemtl color_00FF00\nf 1 2 3\nusemtl none\nf 1 2 3\n"),
            std::string::npos);
}

TEST(ObjWriter, LineBreaksAreDroppedFromNames) {
  const auto mesh = test::makeMesh(test::colorSequence());
  const std::string text = objText(*mesh, "lib\r\n.mtl", "two\nline\r\nname");
  EXPECT_EQ(text.substr(0, text.find("v ")),
            "# Written by Quenlo\nmtllib lib.mtl\no twolinename\n");
  // Everything else in a name is written as given.
  const std::string spaced = objText(*mesh, "my lib \xC3\xA9.mtl", " a\tb ");
  EXPECT_EQ(spaced.substr(0, spaced.find("v ")),
            "# Written by Quenlo\nmtllib my lib \xC3\xA9.mtl\no  a\tb \n");
}

TEST(MtlWriter, DiffuseTextAndAlphaVariants) {
  // The first and third colours differ only in alpha. They count as two colours but get the same
  // name and the same Kd, so color_80FF00 is defined twice. The fourth repeats the first exactly
  // and adds nothing, and 0 defines no material. Channels are divided by 255: 0x80 is 128 / 255 =
  // 0.501961.
  const TriangleList list = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0xFF80FF00},
                             {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0},
                             {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0x4080FF00},
                             {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0xFF80FF00},
                             {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0xFF010203}};
  const char expected[] =
      "# Written by Quenlo\n"
      "newmtl color_80FF00\n"
      "Kd 0.501961 1.000000 0.000000\n"
      "newmtl color_80FF00\n"
      "Kd 0.501961 1.000000 0.000000\n"
      "newmtl color_010203\n"
      "Kd 0.003922 0.007843 0.011765\n";
  const auto mesh = test::makeMesh(list);
  EXPECT_EQ(test::textOf(MeshWriters::mtl(*mesh)), expected);
  test::DecimalCommaLocale locale;
  if (!locale.active) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  EXPECT_EQ(test::textOf(MeshWriters::mtl(*mesh)), expected);
  EXPECT_EQ(objText(*test::makeMesh(test::oneTriangle()), std::nullopt, "part"),
            "# Written by Quenlo\no part\nv -3.25 -0 1e-05\nv 12 0.1 1e-05\n"
            "v 0.0001 1.6777218e+07 1e-05\nf 1 2 3\n");
}

TEST(ObjWriter, NonFiniteCoordinatesAreRefused) {
  // The mesh is built directly from nine floats, with a NaN as the last coordinate, so the writer
  // is the one that has to refuse it.
  const Mesh mesh({0, 0, 0, 1, 0, 0, 0, 1, std::nanf("")}, 1, Bounds::empty);
  try {
    MeshWriters::obj(mesh, std::nullopt, "x");
    ADD_FAILURE() << "written";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::corrupt);
  }
}

// Writes `list` as OBJ with its library and reads both back through the OBJ
// reader, as the loader would beside each other.
TriangleList objRoundTrip(const TriangleList& list) {
  // The name given to obj must equal the key under which the library bytes are attached, or the
  // reader could not match the mtllib line to them.
  const auto mesh = test::makeMesh(list);
  const MeshSource source = MeshSource::bytes(
      makeByteBlock(MeshWriters::obj(*mesh, "round.mtl", "round")), std::string("round.obj"),
      {{"round.mtl", makeByteBlock(MeshWriters::mtl(*mesh))}});
  return test::readThrough(readObj, source);
}

TEST(ObjWriter, RoundTripThroughTheReaderUnderEitherLocale) {
  TriangleList list = test::icosphere(1, 2.5f);
  // Adds values that are easily lost in text: a negative zero, both sides of the switch to
  // exponent form, and a number needing eight digits.
  list.push_back({{-0.0f, 0.0001f, 9999999}, {0.1f, 1e-30f, -2.5f}, {123456.79f, -7, 1e-05f}, 0});
  const uint32_t colors[] = {test::kRed, test::kRed, 0, test::kBlue, 0x80123456};
  for (size_t i = 0; i < list.size(); ++i) list[i].argb = colors[i % 5];
  const auto check = [&](const TriangleList& back) {
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      // Kd carries red, green and blue; alpha comes back opaque. Triangles
      // naming the undefined "none" come back without a colour.
      const uint32_t c = list[i].argb;
      // Example: 0x80123456 is expected back as 0xFF123456, and 0 stays 0.
      test::Triangle expected = list[i];
      expected.argb = c == 0 ? 0 : 0xFF000000u | (c & 0xFFFFFFu);
      EXPECT_TRUE(test::sameBits(back[i], expected)) << i << " " << std::hex << back[i].argb;
    }
  };
  check(objRoundTrip(list));
  // The locale object lives to the end of the test, so the second round trip both writes and reads
  // under the decimal comma.
  test::DecimalCommaLocale locale;
  if (!locale.active) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  check(objRoundTrip(list));
}

}  // namespace
}  // namespace quenlo::mesh
