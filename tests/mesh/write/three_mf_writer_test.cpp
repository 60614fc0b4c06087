/*
 * Checks the 3MF writer byte by byte and through the readers. Small meshes are turned into model
 * XML and compared with expected text assembled from shared head, vertex and tail pieces, which
 * pins down vertex numbering, material ids, number format and name escaping. Whole packages are
 * then walked header by header as ZIP data, and also read back into a ModelPart or loaded as a
 * mesh, so writer and readers have to agree. The remaining tests cover input that must be refused,
 * triangles that must be left out, and cancellation through a callback. Expected texts depend on
 * the triangle order of the fixtures, since vertices and colours are numbered by first use.
 */
#include "mesh/write/three_mf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/three_mf_model_part.h"
#include "mesh/formats/zip_archive.h"
#include "mesh/formats/zip_writer.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/mesh_source.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/source_stream.h"
#include "tests/mesh/writer_fixtures.h"
#include "tests/mesh/dictionary_event_handler.h"

namespace quenlo::mesh {
namespace {

using test::Bytes;
using test::TriangleList;

const char kContentTypes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    " <Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    " <Default Extension=\"model\" "
    "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
    "</Types>\n";

// The Target here has to name the same entry that the package test finds third, 3D/3dmodel.model,
// with a leading slash for the package root.
const char kRelationships[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
    "</Relationships>\n";

// Opens the model and resources elements and leaves them open for tail() to close. The unit is
// fixed, so only models written in millimeters can be compared with it.
const char kModelHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xml:lang=\"en-US\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
    " <metadata name=\"Application\">Quenlo</metadata>\n"
    " <resources>\n";

// Closes what kModelHead and the object lines opened, then places the object in the build. The id
// is "1" for a model without colours and "2" when a basematerials group has taken id 1.
std::string tail(const char* objectId) {
  return std::string(
             "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build>\n  <item "
             "objectid=\"") +
         objectId + "\"/>\n </build>\n</model>\n";
}

// The default name "part" is what the expected object lines contain whenever a test passes no
// name.
std::string modelText(const Mesh& mesh, LengthUnit unit = LengthUnit::millimeter,
                      std::string_view name = "part") {
  return test::textOf(MeshWriters::threeMfModelText(mesh, unit, name));
}

// The vertices stand in order of first use by the triangles: the first triangle brings in 0, 1 and
// 2, the second adds only 3, the third 4, 5 and 6, the fourth 7. The other eight triangles reuse
// these, so 36 corners share 8 vertices.
const char kCubeModel[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xml:lang=\"en-US\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
    " <metadata name=\"Application\">Quenlo</metadata>\n"
    " <resources>\n"
    "  <object id=\"1\" type=\"model\" name=\"cube\">\n"
    "   <mesh>\n"
    "    <vertices>\n"
    "     <vertex x=\"0\" y=\"0\" z=\"0\"/>\n"
    "     <vertex x=\"0\" y=\"1\" z=\"0\"/>\n"
    "     <vertex x=\"1\" y=\"1\" z=\"0\"/>\n"
    "     <vertex x=\"1\" y=\"0\" z=\"0\"/>\n"
    "     <vertex x=\"0\" y=\"0\" z=\"1\"/>\n"
    "     <vertex x=\"1\" y=\"0\" z=\"1\"/>\n"
    "     <vertex x=\"1\" y=\"1\" z=\"1\"/>\n"
    "     <vertex x=\"0\" y=\"1\" z=\"1\"/>\n"
    "    </vertices>\n"
    "    <triangles>\n"
    "     <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n"
    "     <triangle v1=\"0\" v2=\"2\" v3=\"3\"/>\n"
    "     <triangle v1=\"4\" v2=\"5\" v3=\"6\"/>\n"
    "     <triangle v1=\"4\" v2=\"6\" v3=\"7\"/>\n"
    "     <triangle v1=\"0\" v2=\"3\" v3=\"5\"/>\n"
    "     <triangle v1=\"0\" v2=\"5\" v3=\"4\"/>\n"
    "     <triangle v1=\"1\" v2=\"7\" v3=\"6\"/>\n"
    "     <triangle v1=\"1\" v2=\"6\" v3=\"2\"/>\n"
    "     <triangle v1=\"0\" v2=\"4\" v3=\"7\"/>\n"
    "     <triangle v1=\"0\" v2=\"7\" v3=\"1\"/>\n"
    "     <triangle v1=\"3\" v2=\"2\" v3=\"6\"/>\n"
    "     <triangle v1=\"3\" v2=\"6\" v3=\"5\"/>\n"
    "    </triangles>\n"
    "   </mesh>\n"
    "  </object>\n"
    " </resources>\n"
    " <build>\n"
    "  <item objectid=\"1\"/>\n"
    " </build>\n"
    "</model>\n";

TEST(ThreeMfWriter, FixedPartsHaveTheirByteCounts) {
  EXPECT_EQ(MeshWriters::threeMfContentTypes, kContentTypes);
  // The size enters the package layout too: PackageHoldsThreeStoredEntriesInOrder uses 324 to work
  // out where the second entry starts.
  EXPECT_EQ(MeshWriters::threeMfContentTypes.size(), 324u);
  EXPECT_EQ(MeshWriters::threeMfRelationships, kRelationships);
  EXPECT_EQ(MeshWriters::threeMfRelationships.size(), 263u);
}

// Nothing with three distinct corners: the object would hold no triangle,
// no model to print, so nothing is written.
TEST(ThreeMfWriter, MeshWithoutATriangleOfThreeDistinctCornersIsRefused) {
  // In the last case the first triangle has corners (0,0,0) and (-0,0,0), which count as one
  // vertex because the sign of zero is ignored, and the second repeats (2,2,2). Both therefore
  // have only two distinct corners.
  const struct {
    const char* what;
    TriangleList list;
  } cases[] = {
      {"no triangle", {}},
      {"one point", {{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, test::kRed}}},
      {"lines whose ends weld", {{{0, 0, 0}, {1, 0, 0}, {-0.0f, 0, 0}, 0}, {{2, 2, 2}, {2, 2, 2}, {3, 2, 2}, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto mesh = test::makeMesh(c.list);
    // Both entry points must refuse the mesh by themselves, the full package and the bare model
    // text, so each runs in its own try block.
    for (const auto& write : std::initializer_list<std::function<void()>>{
             [&] { MeshWriters::threeMF(*mesh, LengthUnit::millimeter, "x"); },
             [&] { MeshWriters::threeMfModelText(*mesh, LengthUnit::millimeter, "x"); }}) {
      try {
        write();
        ADD_FAILURE() << "written";
      } catch (const MeshLoadError& e) {
        EXPECT_EQ(e, MeshLoadError::empty(0));
      }
    }
  }
}

// Covers the number format: a negative zero keeps its sign as "-0", small and large values switch
// to an exponent, and 0.0001 stays in plain decimals. Without colours there is no basematerials
// group, so the object takes id 1 and has no pid.
TEST(ThreeMfWriter, OneTriangleModel) {
  EXPECT_EQ(modelText(*test::makeMesh(test::oneTriangle())),
            std::string(kModelHead) +
                "  <object id=\"1\" type=\"model\" name=\"part\">\n"
                "   <mesh>\n    <vertices>\n"
                "     <vertex x=\"-3.25\" y=\"-0\" z=\"1e-05\"/>\n"
                "     <vertex x=\"12\" y=\"0.1\" z=\"1e-05\"/>\n"
                "     <vertex x=\"0.0001\" y=\"1.6777218e+07\" z=\"1e-05\"/>\n"
                "    </vertices>\n    <triangles>\n"
                "     <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n" +
                tail("1"));
}

TEST(ThreeMfWriter, CubeModel) {
  EXPECT_EQ(modelText(*test::makeMesh(test::unitCube()), LengthUnit::millimeter, "cube"),
            kCubeModel);
}

// The part from the mesh tag to the opening triangles tag for the strip of test::colorSequence().
// Colours don't affect it, so the tests with different colours on the same strip share it.
const char kStripVertices[] =
    "   <mesh>\n    <vertices>\n"
    "     <vertex x=\"0\" y=\"0\" z=\"0\"/>\n"
    "     <vertex x=\"1\" y=\"0\" z=\"0\"/>\n"
    "     <vertex x=\"0\" y=\"1\" z=\"0\"/>\n"
    "     <vertex x=\"1\" y=\"1\" z=\"0\"/>\n"
    "     <vertex x=\"0\" y=\"2\" z=\"0\"/>\n"
    "     <vertex x=\"1\" y=\"2\" z=\"0\"/>\n"
    "    </vertices>\n    <triangles>\n";

// The colours run red, red, blue, red. Each distinct colour gets one entry in order of first use,
// so the fourth triangle goes back to p1 0 instead of adding a third entry. The group takes id 1,
// which moves the object to id 2.
TEST(ThreeMfWriter, ColorSequenceModel) {
  EXPECT_EQ(modelText(*test::makeMesh(test::colorSequence()), LengthUnit::millimeter, "strip"),
            std::string(kModelHead) +
                "  <basematerials id=\"1\">\n"
                "   <base name=\"color_FF0000\" displaycolor=\"#FF0000\"/>\n"
                "   <base name=\"color_0000FF\" displaycolor=\"#0000FF\"/>\n"
                "  </basematerials>\n"
                "  <object id=\"2\" type=\"model\" name=\"strip\" pid=\"1\" pindex=\"0\">\n" +
                kStripVertices +
                "     <triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"1\" p1=\"0\"/>\n"
                "     <triangle v1=\"1\" v2=\"3\" v3=\"2\" pid=\"1\" p1=\"0\"/>\n"
                "     <triangle v1=\"2\" v2=\"3\" v3=\"4\" pid=\"1\" p1=\"1\"/>\n"
                "     <triangle v1=\"3\" v2=\"5\" v3=\"4\" pid=\"1\" p1=\"0\"/>\n" +
                tail("2"));
}

TEST(ThreeMfWriter, ColorsAllZeroAreLikeNoColors) {
  TriangleList list = test::colorSequence();
  for (test::Triangle& t : list) t.argb = 0;
  // A colour of 0 means no colour. If a mesh with nothing but zeros produced a material group, the
  // object id would also shift from 1 to 2.
  EXPECT_EQ(modelText(*test::makeMeshWithColors(list)), modelText(*test::makeMesh(list)));
  EXPECT_EQ(modelText(*test::makeMesh(list)).find("pid"), std::string::npos);
}

// Entries are told apart by the full 32-bit value, though the text shows only its RGB part:
// 0x80FF0000 becomes index 0 and 0xFFFF0000 index 1. Triangles with colour 0 have no pid or p1 and
// add no entry, so the table starts with the second triangle's colour even though the first
// triangle comes before it.
TEST(ThreeMfWriter, MixedColorsAndAlphaVariants) {
  TriangleList list = test::colorSequence();
  list[0].argb = 0;
  list[1].argb = 0x80FF0000;  // same name and displaycolor as red, separate entry
  list[2].argb = 0xFFFF0000;
  list[3].argb = 0;
  EXPECT_EQ(modelText(*test::makeMesh(list)),
            std::string(kModelHead) +
                "  <basematerials id=\"1\">\n"
                "   <base name=\"color_FF0000\" displaycolor=\"#FF0000\"/>\n"
                "   <base name=\"color_FF0000\" displaycolor=\"#FF0000\"/>\n"
                "  </basematerials>\n"
                "  <object id=\"2\" type=\"model\" name=\"part\" pid=\"1\" pindex=\"0\">\n" +
                kStripVertices +
                "     <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n"
                "     <triangle v1=\"1\" v2=\"3\" v3=\"2\" pid=\"1\" p1=\"0\"/>\n"
                "     <triangle v1=\"2\" v2=\"3\" v3=\"4\" pid=\"1\" p1=\"1\"/>\n"
                "     <triangle v1=\"3\" v2=\"5\" v3=\"4\"/>\n" +
                tail("2"));
}

TEST(ThreeMfWriter, UnitNames) {
  const struct {
    LengthUnit unit;
    const char* name;
  } cases[] = {{LengthUnit::micron, "micron"},
               {LengthUnit::millimeter, "millimeter"},
               {LengthUnit::centimeter, "centimeter"},
               {LengthUnit::meter, "meter"},
               {LengthUnit::inch, "inch"},
               {LengthUnit::foot, "foot"}};
  for (const auto& c : cases) {
    const std::string text = modelText(*test::makeMesh(test::oneTriangle()), c.unit);
    // Including xml:lang in the search ties the match to the closing quote of the unit, so a
    // longer unit name can't pass.
    EXPECT_NE(text.find(std::string("<model unit=\"") + c.name + "\" xml:lang"), std::string::npos);
    // Coordinates are never converted.
    EXPECT_NE(text.find("<vertex x=\"12\" y=\"0.1\" z=\"1e-05\"/>"), std::string::npos);
  }
}

TEST(ThreeMfWriter, EscapingTable) {
  // Tab, line feed and carriage return are dropped, not turned into spaces or references, as are
  // other control characters below 0x20, while 0x7F stays. The NUL case needs its explicit length
  // of 13, since a plain literal would end at the NUL. Some literals are split because a hex
  // escape takes in every hex digit after it: "\xFF" followed directly by "byte" would swallow the
  // b.
  const struct {
    std::string given;
    std::string written;
  } cases[] = {
      {"a&b\"c'd<e>f", "a&amp;b&quot;c&apos;d&lt;e&gt;f"},
      {"tab\there\nline\rcr", "tabherelinecr"},
      {std::string("nul\0bell\aesc\x1b", 13), "nulbellesc"},
      {"del\x7F kept", "del\x7F kept"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e \xF0\x9F\x99\x82",
       "Gr\xC3\xB6\xC3\x9F"
       "e \xF0\x9F\x99\x82"},
      {"no\xEF\xBF\xBEnon\xEF\xBF\xBF"
       "chars",
       "nononchars"},  // U+FFFE, U+FFFF
      {"bad\xFF"
       "byte",
       "bad\xEF\xBF\xBD"
       "byte"},  // invalid UTF-8 -> U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MeshWriters::xmlEscaped(c.given), c.written) << c.given;
  const std::string text =
      modelText(*test::makeMesh(test::oneTriangle()), LengthUnit::millimeter, "<a & \"b\">\n");
  // The line feed at the end of the name is gone: the closing quote follows &gt; directly, and the
  // line feed in the search text is the one after the object tag.
  EXPECT_NE(text.find("name=\"&lt;a &amp; &quot;b&quot;&gt;\">\n"), std::string::npos);
}

// The stored entries of a package, walked by their local headers.
struct Entry {
  std::string name;
  Bytes data;
  uint32_t crc = 0;
  uint16_t flags = 0, method = 0;
  // Where the local header starts, not where the data starts; the data follows the 30 fixed bytes,
  // the name and the extra field.
  size_t offset = 0;
};

// Each byte is widened to uint32_t before the shift. As a plain int, a top byte of 0x80 or more
// shifted by 24 would not fit.
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Reads from the first byte and sets end to the first position that isn't a local header, which in
// a complete archive is the start of the central directory. The function returns a value, so it
// can only use EXPECT checks; gtest's ASSERT macros need a void function.
std::vector<Entry> localEntries(const Bytes& zip, size_t& end) {
  std::vector<Entry> entries;
  size_t at = 0;
  // The size test comes first so that le32 and the fixed fields below stay inside the buffer. The
  // central directory begins with another signature, and that ends the walk.
  while (at + 30 <= zip.size() && le32(zip, at) == 0x04034b50) {
    Entry e;
    e.offset = at;
    e.flags = le16(zip, at + 6);
    e.method = le16(zip, at + 8);
    e.crc = le32(zip, at + 14);
    const uint32_t size = le32(zip, at + 18);
    // Offset 18 holds the compressed size and 22 the uncompressed one. They must match because the
    // data is stored as it is, and the walk relies on the first to reach the next header.
    EXPECT_EQ(le32(zip, at + 22), size);
    const uint16_t nameLength = le16(zip, at + 26);
    e.name.assign(zip.begin() + long(at + 30), zip.begin() + long(at + 30 + nameLength));
    const size_t data = at + 30 + nameLength + le16(zip, at + 28);
    e.data.assign(zip.begin() + long(data), zip.begin() + long(data + size));
    entries.push_back(e);
    at = data + size;
  }
  end = at;
  return entries;
}

TEST(ThreeMfWriter, PackageHoldsThreeStoredEntriesInOrder) {
  const auto mesh = test::makeMesh(test::colorSequence());
  const Bytes zip = MeshWriters::threeMF(*mesh, LengthUnit::inch, "strip");
  size_t end = 0;
  const std::vector<Entry> entries = localEntries(zip, end);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "[Content_Types].xml");
  EXPECT_EQ(test::textOf(entries[0].data), kContentTypes);
  EXPECT_EQ(entries[1].name, "_rels/.rels");
  EXPECT_EQ(test::textOf(entries[1].data), kRelationships);
  EXPECT_EQ(entries[2].name, "3D/3dmodel.model");
  EXPECT_EQ(entries[2].data, MeshWriters::threeMfModelText(*mesh, LengthUnit::inch, "strip"));
  // The second header follows the first entry without a gap: 30 fixed bytes, the 19 characters of
  // [Content_Types].xml and 324 bytes of content put it at 373.
  EXPECT_EQ(entries[1].offset, 30u + 19u + 324u);
  for (const Entry& e : entries) {
    EXPECT_EQ(e.method, 0);
    // Zero flags mean, among other things, that no data descriptor follows the data, so the CRC
    // and sizes in the local header are the real ones that localEntries depends on.
    EXPECT_EQ(e.flags, 0);
    EXPECT_EQ(e.crc, crc32OfData(e.data));
  }
  // Central directory then the end record with three entries.
  ASSERT_GE(zip.size(), 22u);
  // The end record is 22 bytes long when the archive has no comment, so it is found by counting
  // back from the end. Offsets 8 and 10 hold the entry counts, 12 the size of the central
  // directory and 16 its start.
  const size_t record = zip.size() - 22;
  EXPECT_EQ(le32(zip, record), 0x06054b50u);
  EXPECT_EQ(le16(zip, record + 8), 3);
  EXPECT_EQ(le16(zip, record + 10), 3);
  EXPECT_EQ(le32(zip, record + 16), end);
  EXPECT_EQ(le32(zip, record + 12), record - end);
  // The same bytes as the ZIP writer gives for these three entries.
  ZipWriter expected;
  for (const Entry& e : entries) zipAddEntry(expected, e.name, e.data, false, false);
  EXPECT_EQ(zip, zipFinishArchive(expected));
}

// Reads the model part of a written package back through the archive reader
// and the model-part reader.
ModelPart readBack(const Bytes& zip) {
  const MeshSource source = MeshSource::bytes(makeByteBlock(zip), std::string("m.3mf"));
  bool isThreeMf = false;
  const std::vector<ZipItem> items = listArchiveItems(source, LoadOptions(), isThreeMf);
  EXPECT_TRUE(isThreeMf);
  EXPECT_EQ(items.size(), 3u);
  SourceStream raw(openZipEntryStream(source, "3D/3dmodel.model", LoadOptions(), {}));
  ParseSession session(MeshSource(), LoadOptions(), {}, nullptr, 0);
  ModelPart part;
  part.path = "3d/3dmodel.model";
  ModelPartReader reader(part, session, raw);
  FastXmlReader xml(raw);
  testing::DictionaryEventHandler handler(reader);
  xml.parseDocument(handler);
  raw.close();
  return part;
}

// Writes and reads the same list twice, first under the current locale and then under one with a
// decimal comma, where 0.1 could come out as "0,1" if the number code followed the locale.
TEST(ThreeMfWriter, RoundTripThroughTheReaders) {
  TriangleList list = test::colorSequence();
  list[3].argb = 0;  // takes the object's default: the first base material
  list.push_back(
      {{-0.0f, 0.0001f, 9999999}, {0.1f, 1e-30f, -2.5f}, {123456.79f, -7, 1e-05f}, 0xFF123456});
  const Bytes zip = MeshWriters::threeMF(*test::makeMesh(list), LengthUnit::inch, "strip");
  // ASSERT works in this lambda because it returns nothing, but a failed ASSERT leaves only the
  // lambda, and the test goes on.
  const auto check = [&](const ModelPart& part) {
    EXPECT_EQ(part.unit, LengthUnit::inch);
    ASSERT_EQ(part.build.size(), 1u);
    EXPECT_EQ(part.build[0].objectId, 2);
    ASSERT_EQ(part.objects.count(2), 1u);
    const ObjectDef& object = part.objects.at(2);
    ASSERT_EQ(object.triangles.size(), 3 * list.size());
    ASSERT_TRUE(object.colors.has_value());
    // The fourth triangle was written without a colour and reads back red: it takes the object's
    // pindex 0, and entry 0 is the red of the first triangle.
    const uint32_t expectedColors[] = {test::kRed, test::kRed, test::kBlue, test::kRed, 0xFF123456};
    for (size_t t = 0; t < list.size(); ++t) {
      const Vec3 corners[3] = {list[t].p, list[t].q, list[t].r};
      for (size_t k = 0; k < 3; ++k) {
        const int32_t v = object.triangles[3 * t + k];
        const Vec3 read{object.vertices[3 * size_t(v)], object.vertices[3 * size_t(v) + 1],
                        object.vertices[3 * size_t(v) + 2]};
        // The second comparison accepts a zero whose sign changed, since -0 and +0 weld to one
        // vertex and only one spelling is written.
        EXPECT_TRUE(test::sameBits(read, corners[k]) || (read == corners[k])) << t << " " << k;
      }
      EXPECT_EQ((*object.colors)[t], expectedColors[t]) << t;
    }
  };
  check(readBack(zip));
  test::DecimalCommaLocale locale;
  // The first check has already run here, so a skip drops only the part with the decimal comma.
  // The locale object has to stay alive until the end of the test, as both writing and reading are
  // repeated under it.
  if (!locale.active) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  EXPECT_EQ(MeshWriters::threeMF(*test::makeMesh(list), LengthUnit::inch, "strip"), zip);
  check(readBack(zip));
}

TEST(ThreeMfWriter, NonFiniteCoordinatesAreRefused) {
  // Built directly from nine floats, without the fixtures. Only the last one, the z of the third
  // corner, is infinite, so a check that stops early would miss it, and the empty bounds give no
  // hint of it.
  const Mesh mesh({0, 0, 0, 1, 0, 0, 0, 1, -INFINITY}, 1, Bounds::empty);
  try {
    MeshWriters::threeMF(mesh, LengthUnit::millimeter, "x");
    ADD_FAILURE() << "written";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::corrupt);
  }
}

// The source triangles whose corners are three distinct vertices (bit
// patterns with -0 as +0), in order.
TriangleList withThreeDistinctCorners(const TriangleList& list) {
  // Adding a zero vector turns -0 into +0 and leaves other finite values unchanged, so the bit
  // comparison that follows sees both zeros as equal.
  const auto same = [](Vec3 a, Vec3 b) { return test::sameBits(a + Vec3{}, b + Vec3{}); };
  TriangleList kept;
  for (const test::Triangle& t : list)
    if (!same(t.p, t.q) && !same(t.q, t.r) && !same(t.p, t.r)) kept.push_back(t);
  return kept;
}

TEST(ThreeMfWriter, TrianglesWithoutThreeDistinctCornersAreLeftOut) {
  // For the sphere, 16 segments by 8 bands give 256 triangles, of which 16 collapse at each pole,
  // leaving 224; the 7 rings between the poles hold 16 vertices each, plus 2 poles, which makes
  // 114. The collinear case has no area but is still written, because the rule looks at whether
  // corners differ, not at area.
  const struct {
    const char* what;
    TriangleList list;
    int64_t written;
    int64_t vertices;
  } cases[] = {
      {"cube and a sliver", test::cubeWithSliver(), 12, 8},
      {"UV sphere with collapsed poles", test::uvSphere(16, 8), 2 * 16 * 8 - 2 * 16, 16 * 7 + 2},
      {"collinear corners are distinct", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0}}, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto mesh = test::makeMesh(c.list);
    const MeshWriters::ThreeMfPackage package =
        MeshWriters::threeMfPackage(*mesh, LengthUnit::millimeter, "part");
    EXPECT_EQ(package.triangleCount, c.written);
    EXPECT_EQ(package.bounds, mesh->bounds);
    EXPECT_EQ(package.bytes, MeshWriters::threeMF(*mesh, LengthUnit::millimeter, "part"));

    // The model XML: every triangle names three distinct vertices, and
    // every vertex written belongs to a triangle written.
    const ModelPart part = readBack(package.bytes);
    // None of these lists leads to a material group, so the object has id 1.
    ASSERT_EQ(part.objects.count(1), 1u);
    const ObjectDef& object = part.objects.at(1);
    const size_t vertexCount = object.vertices.size() / 3;
    EXPECT_EQ(int64_t(vertexCount), c.vertices);
    ASSERT_EQ(int64_t(object.triangles.size()), 3 * c.written);
    std::vector<bool> used(vertexCount);
    const TriangleList kept = withThreeDistinctCorners(c.list);
    ASSERT_EQ(int64_t(kept.size()), c.written);
    // Written triangles keep the order of the source, so triangle t can be compared with the t-th
    // kept one, corner by corner, which also fixes the winding.
    for (size_t t = 0; t < kept.size(); ++t) {
      const int32_t* v = &object.triangles[3 * t];
      EXPECT_TRUE(v[0] != v[1] && v[1] != v[2] && v[0] != v[2]) << t;
      const Vec3 corners[3] = {kept[t].p, kept[t].q, kept[t].r};
      for (int k = 0; k < 3; ++k) {
        // The range checks must come before the index is used on used and object.vertices; an
        // EXPECT would let a bad index through to both.
        ASSERT_GE(v[k], 0);
        ASSERT_LT(size_t(v[k]), vertexCount);
        used[size_t(v[k])] = true;
        const float* xyz = &object.vertices[3 * size_t(v[k])];
        EXPECT_EQ((Vec3{xyz[0], xyz[1], xyz[2]}), corners[k]) << t << " " << k;
      }
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
  }
}

TEST(ThreeMfWriter, TheLoaderReadsWhatWasWrittenAndTheSolidsStayClosed) {
  // Leaving out collapsed triangles must not open a hole: once their equal corners are welded, the
  // neighbours still meet edge to edge. The loader has to find the same triangle count as the
  // package reports and no degenerate triangle.
  for (const TriangleList& list : {test::cubeWithSliver(), test::uvSphere(24, 12)}) {
    const MeshWriters::ThreeMfPackage package =
        MeshWriters::threeMfPackage(*test::makeMesh(list), LengthUnit::millimeter, "solid");
    const auto loaded = MeshLoader::load(
        MeshSource::bytes(makeByteBlock(package.bytes), std::string("solid.3mf")));
    EXPECT_EQ(loaded->stats.triangleCount, package.triangleCount);
    EXPECT_EQ(loaded->stats.degenerateTriangleCount, 0);
    EXPECT_EQ(loaded->stats.isClosed, true);
  }
}

// Colours and vertices that only left-out triangles use are not written: a
// collapsed triangle in front of the colour strip changes no byte.
TEST(ThreeMfWriter, LeftOutTrianglesLeaveNoMaterialOrVertex) {
  TriangleList list = test::colorSequence();
  // The first and third corners are equal, so this triangle is dropped. If its green still entered
  // the table, red would move from index 0 to 1, and its corners would shift the vertex numbers.
  list.insert(list.begin(), {{7, 7, 7}, {8, 8, 8}, {7, 7, 7}, 0xFF00FF00});
  // With one triangle already in front, position 3 lies just before the strip's blue triangle.
  // This one shares (0,0,0) with the strip, so (9,9,9) is the only vertex that could wrongly
  // appear.
  list.insert(list.begin() + 3, {{0, 0, 0}, {9, 9, 9}, {9, 9, 9}, test::kBlue});
  EXPECT_EQ(modelText(*test::makeMesh(list), LengthUnit::millimeter, "strip"),
            modelText(*test::makeMesh(test::colorSequence()), LengthUnit::millimeter, "strip"));
}

}  // namespace
}  // namespace quenlo::mesh

namespace quenlo::mesh {
namespace {

// A strip of 300,000 triangles: a package of about 20 MB, so the ZIP steps
// ask more than once.
std::shared_ptr<const Mesh> longStrip() {
  test::TriangleList list;
  // Each step adds one unit square as two triangles. Whole numbers up to 150,000 are exact in a
  // float, so the upper edge of a square matches the lower edge of the next bit for bit, and the
  // weld leaves 150,001 rows of 2 vertices.
  for (int i = 0; i < 150'000; ++i) {
    const float y = static_cast<float>(i);
    list.push_back({{0, y, 0}, {1, y, 0}, {0, y + 1, 0}, 0});
    list.push_back({{1, y, 0}, {1, y + 1, 0}, {0, y + 1, 0}, 0});
  }
  return test::makeMesh(list);
}

TEST(ThreeMfWriter, CancellingStopsAtEveryStepAndAskingChangesNoByte) {
  const std::shared_ptr<const Mesh> mesh = longStrip();
  const std::vector<uint8_t> plain = MeshWriters::threeMF(*mesh, LengthUnit::millimeter, "strip");
  int questions = 0;
  const std::vector<uint8_t> asked = MeshWriters::threeMF(
      *mesh, LengthUnit::millimeter, "strip", [&] { return ++questions, false; });
  EXPECT_EQ(asked, plain);
  // More than 8 questions also keeps the five positions below distinct: with 9 they would be 1, 2,
  // 4, 8 and 9.
  ASSERT_GT(questions, 8) << "asked in the weld, the text and the ZIP steps";
  // A yes at any question, the first and the last included, ends the work.
  for (int yesAt : {1, 2, questions / 2, questions - 1, questions}) {
    SCOPED_TRACE(yesAt);
    int n = 0;
    try {
      // The answer stays yes from question yesAt on, so a writer that asked again would still be
      // cancelled; only the count checked below would show it.
      MeshWriters::threeMF(*mesh, LengthUnit::millimeter, "strip", [&] { return ++n >= yesAt; });
      ADD_FAILURE() << "not cancelled";
    } catch (const MeshLoadError& error) {
      EXPECT_EQ(error.kind, MeshLoadError::Kind::cancelled);
    }
    // A count below yesAt would mean that the work ended before the yes was given. The check
    // relies on the same mesh raising the same number of questions in each run.
    EXPECT_EQ(n, yesAt) << "nothing is asked after a yes";
  }
}

}  // namespace
}  // namespace quenlo::mesh
