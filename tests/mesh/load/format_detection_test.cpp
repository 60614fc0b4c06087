/*
 * Checks how the first bytes, the name, the MIME type and the size of a source lead to a format
 * verdict. Small builders make byte vectors of binary STL, UTF-16, UTF-32 and other content;
 * sourceOf() wraps them in a source, and table-driven tests pass it to the detector or on to the
 * loader. Other tests call the detector's single content tests directly on the bytes. Two helper
 * types replace the plain source where the number of openings or a misbehaving stream matters. The
 * tests share no changing state, so they can run alone and in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/mesh/chunking_stream.h"
#include "mesh/read/data_byte_stream.h"
#include "mesh/load/format_signatures.h"
#include "mesh/load/mesh_format_detector.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatDetection; inside the unnamed namespace below it would not be found and failures would
// print raw bytes.
void PrintTo(const FormatDetection& d, std::ostream* os) {
  // Indexed by the numeric value of Kind, so the order must follow the enumerators, and a new kind
  // needs a string here or the index runs past the array.
  static const char* kinds[] = {"supported", "unsupported", "unknown", "empty"};
  *os << kinds[static_cast<int>(d.kind)];
  if (d.kind == FormatDetection::Kind::supported) *os << "(" << rawValue(d.format) << ")";
  if (d.kind == FormatDetection::Kind::unsupported) *os << "(" << rawValue(d.unsupportedFormat) << ")";
}

namespace {

using Data = std::vector<uint8_t>;

// The length comes from the view. A plain literal ends at its first zero byte, so input with zeros
// inside must arrive as a std::string built with an explicit length, as the UTF-16 rows do.
Data text(std::string_view s) { return Data(s.begin(), s.end()); }

// Overwrites four bytes in place, lowest byte first: 98 becomes 62 00 00 00. The vector must
// already reach to at + 4, since nothing is appended.
void putU32(Data& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Stores the float's exact bits, so NaN, infinities, negative zero and subnormals reach the
// detector unchanged; 1.0f is written as 00 00 80 3F.
void putF32(Data& d, size_t at, float v) { putU32(d, at, std::bit_cast<uint32_t>(v)); }

// A binary STL: 80-byte header starting with `header`, the declared count,
// and `records` small triangles; the normals of the first `badNormals`
// sampled records are out of range.
Data binaryStl(size_t records, uint32_t declared, std::string_view header = "", size_t badNormals = 0) {
  // The zero fill supplies the header padding and the two attribute bytes that end each record.
  // `header` must be at most 80 bytes, because the copy is not clamped and the count is written
  // over bytes 80 to 83 afterwards. `declared` is independent of `records`, which lets a test make
  // the count disagree with the size.
  Data d(84 + 50 * records, 0);
  std::memcpy(d.data(), header.data(), header.size());
  putU32(d, 80, declared);
  for (size_t i = 0; i < records; ++i) {
    const size_t r = 84 + 50 * i;
    // Offset 8 is the z component of the normal; x and y stay zero. The good value 1 gives a unit
    // normal, while 5 lies beyond the limit of 1.5 that the plausibility table further down
    // exercises.
    putF32(d, r + 8, i < badNormals ? 5.0f : 1.0f);
    // The z of the last corner is the record's index, so the records differ from each other while
    // staying ordinary small numbers.
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, float(i)};
    for (int k = 0; k < 9; ++k) putF32(d, r + 12 + 4 * k, corners[k]);
  }
  return d;
}

// `total` letters with `control` bytes 0x01 spread among them.
Data controlBytes(size_t control, size_t total = 8192) {
  Data d(total, 'a');
  // A step of 48 keeps the bytes inside the vector: the 164th lands at 100 + 163 * 48 = 7924,
  // below the default total of 8192. Other totals must leave the same room.
  for (size_t i = 0; i < control; ++i) d[100 + i * 48] = 1;
  return d;
}

// A first line of `columns` bytes whose column 73 onward is `tail`.
Data igesStart(size_t columns, std::string_view tail) {
  std::string line(72, ' ');
  // The replacement text is exactly 12 characters long, so the line keeps its 72 columns and
  // `tail` begins at column 73.
  line.replace(0, 12, "IGES example");
  line += tail;
  // Cuts or pads to the wanted width. An eight-character tail fills 80 columns exactly, and a
  // width of 90 adds ten spaces after it, which tests the longest line still accepted; 91 is one
  // too many.
  line.resize(columns, ' ');
  return text(line + "\n" + std::string(72, ' ') + "G0000001\n");
}

// Makes the vote's two sides adjustable: 100 vertex lines against 5 unknown ones meet the ratio of
// 20 to 1 exactly, while 6 unknown ones would need 120.
Data objVote(int vertices, int unknown) {
  std::string s = "# made by hand\n";
  for (int i = 0; i < vertices; ++i) s += "v 1 2 3\n";
  for (int i = 0; i < unknown; ++i) s += "zz 1\n";
  return text(s);
}

// The first two bytes are equal, so their order cannot matter. The length at offset 2 is 64 plus
// the delta: 0 declares the vector's true size and 1 declares 65, which must be enough to reject
// the file.
Data threeDs(int32_t lengthDelta) {
  Data d(64, 0);
  d[0] = 0x4D;
  d[1] = 0x4D;
  putU32(d, 2, static_cast<uint32_t>(64 + lengthDelta));
  d[6] = 0x02;
  return d;
}

// Takes the data by value, so a caller's vector stays as it was and a temporary is moved instead
// of copied.
Data withTail(Data d, std::string_view tail) {
  d.insert(d.end(), tail.begin(), tail.end());
  return d;
}

// An absent name or MIME type is set as nullopt, which leaves the content alone to decide. That is
// how a table row separates a content rule from a name rule.
MeshSource sourceOf(Data data, std::optional<std::string> name = std::nullopt,
                    std::optional<std::string> mime = std::nullopt) {
  MeshSource source = testing::chunkingSource(std::move(data), 4093);
  source.displayName = std::move(name);
  source.mimeType = std::move(mime);
  return source;
}

FormatDetection supported(MeshFormat f) { return FormatDetection::supported(f); }
FormatDetection unsupported(UnsupportedFormat f) { return FormatDetection::unsupported(f); }

// Each row pins one rule or one side of a limit, often with its neighbour in the next row. Three
// command lines of five are 60 % and pass as G-code, three of six are 50 % and do not. Three bad
// normals leave 29 of 32 records good, enough when the size is 84 + 50 * 40 = 2084 but not with
// seven bytes more. A head of 84 + 49 = 133 bytes holds no whole record, one of 134 does.
TEST(FormatDetectionTest, HeadsAndNamesToVerdicts) {
  using U = UnsupportedFormat;
  using M = MeshFormat;
  const std::string zeros(26, '\0');  // completes a 30-byte local header
  struct Case {
    const char* what;
    Data data;
    // Empty braces in a row mean that there is no name or MIME type at all, not an empty string.
    std::optional<std::string> name;
    std::optional<std::string> mime;
    FormatDetection expected;
  } cases[] = {
      // Empty input, whatever the name.
      {"empty input", {}, "part.stl", "model/stl", FormatDetection::empty()},
      // Content before name.
      {"solid text named .obj", text("solid cube\nfacet normal 0 0 1\n"), "model.obj", {}, supported(M::stlAscii)},
      {"binary STL whose header starts with solid", binaryStl(3, 3, "solid binary"), {}, {}, supported(M::stlBinary)},
      {"solid, tab", text("solid\tname\n"), {}, {}, supported(M::stlAscii)},
      {"solid at the end of the head", text(" \r\n solid"), {}, {}, supported(M::stlAscii)},
      {"SOLID after BOM and spaces", text("\xEF\xBB\xBF  SOLID x\n"), {}, {}, supported(M::stlAscii)},
      {"solidworks is not the keyword", text("solidworks part\n"), {}, {}, FormatDetection::unknown()},
      {"facet, vertex, loop anywhere", text("  facet normal 0 0 1 outer LOOP VERTEX 0 0 0\n"), {}, {}, supported(M::stlAscii)},
      // ZIP, PLY and binary magics come first.
      {"ZIP local header", withTail(text("PK\x03\x04"), zeros), {}, {}, unsupported(U::archive)},
      {"empty ZIP archive", withTail(text("PK\x05\x06"), std::string(18, '\0')), "x.zip", {}, unsupported(U::archive)},
      {"ZIP named .3mf", withTail(text("PK\x03\x04"), zeros), "x.3mf", {}, supported(M::threeMF)},
      {"ZIP with the 3MF MIME type", withTail(text("PK\x03\x04"), zeros), {}, "model/3mf", supported(M::threeMF)},
      {"ZIP named .usdz", withTail(text("PK\x03\x04"), zeros), "scene.usdz", {}, unsupported(U::usd)},
      {"PK 1 2 is no ZIP", withTail(text("PK\x01\x02"), zeros), {}, {}, FormatDetection::unknown()},
      {"ply CR LF", text("ply\r\nformat ascii 1.0\n"), {}, {}, supported(M::ply)},
      {"ply after BOM", text("\xEF\xBB\xBFply\nformat ascii 1.0\n"), {}, {}, supported(M::ply)},
      {"PLY in capitals", text("PLY\nformat ascii 1.0\n"), {}, {}, FormatDetection::unknown()},
      {"ply then space", text("ply \nformat ascii 1.0\n"), {}, {}, FormatDetection::unknown()},
      {"glb", text("glTF\x02"), {}, {}, unsupported(U::glb)},
      {"fbx", withTail(text("Kaydara FBX Binary  "), zeros), {}, {}, unsupported(U::fbx)},
      {"blend", text("BLENDER-v300"), {}, {}, unsupported(U::blend)},
      {"binary dxf", text("AutoCAD Binary DXF\r\n"), {}, {}, unsupported(U::dxf)},
      {"usdc", text("PXR-USDC"), {}, {}, unsupported(U::usd)},
      {"binary gcode", text("GCDE"), {}, {}, unsupported(U::gcode)},
      {"skp", text("\xFF\xFE\xFF\x0E"), {}, {}, unsupported(U::skp)},
      // Text with too many control bytes for 8-bit text is still text
      // (as 16-bit units), never binary STL.
      {"164 control bytes named .stl", controlBytes(164), "x.stl", {}, supported(M::stlAscii)},
      // UTF-16 fails the byte test but is named as text.
      {"UTF-16 named .stl", text(std::string("s\0o\0l\0i\0d\0 \0", 12)), "x.stl", {}, supported(M::stlAscii)},
      // Text signatures in their order.
      {"step", text("ISO-10303-21;\nHEADER;\n"), {}, {}, unsupported(U::step)},
      {"vrml", text("#VRML V2.0 utf8\n"), {}, {}, unsupported(U::vrml)},
      {"usda", text("#usda 1.0\n"), {}, {}, unsupported(U::usd)},
      {"fbx text", text("; FBX 7.4.0 project file\n"), {}, {}, unsupported(U::fbx)},
      {"fbx text without space", text(";FBX\n"), {}, {}, unsupported(U::fbx)},
      {"IGES 80 columns", igesStart(80, "S0000001"), {}, {}, unsupported(U::iges)},
      {"IGES 73 columns", igesStart(73, "G"), {}, {}, unsupported(U::iges)},
      {"IGES 90 columns", igesStart(90, "S0000001"), {}, {}, unsupported(U::iges)},
      {"IGES 91 columns", igesStart(91, "S0000001"), {}, {}, FormatDetection::unknown()},
      {"IGES 72 columns", igesStart(72, ""), {}, {}, FormatDetection::unknown()},
      {"IGES letter after S", igesStart(80, "S000000A"), {}, {}, FormatDetection::unknown()},
      {"DXF", text("0\nSECTION\n2\nHEADER\n"), {}, {}, unsupported(U::dxf)},
      {"DXF padded with blank lines", text("\n  0\r\n\n SECTION\n"), {}, {}, unsupported(U::dxf)},
      {"DXF after a 999 comment", text("999\nmade by hand\n0\nSECTION\n"), {}, {}, unsupported(U::dxf)},
      {"999 without SECTION", text("999\nnote\n2\nHEADER\n"), {}, {}, FormatDetection::unknown()},
      {"gltf json", text("{ \"asset\": { \"version\": \"2.0\" } }"), {}, {}, unsupported(U::gltf)},
      {"collada", text("<?xml version=\"1.0\"?>\n<COLLADA>"), {}, {}, unsupported(U::dae)},
      {"x3d", text("<?xml version=\"1.0\"?>\n<X3D>"), {}, {}, unsupported(U::x3d)},
      {"amf", text("<?xml version=\"1.0\"?>\n<amf unit=\"mm\">"), {}, {}, unsupported(U::amf)},
      {"G-code at 60 %", text("G1 X0\nG1 X1\nM104 S200\nhello\nworld\n"), {}, {}, unsupported(U::gcode)},
      {"G-code below 60 %", text("G1 X0\nG1 X1\nM104 S200\nhello\nworld\nagain\n"), {}, {}, FormatDetection::unknown()},
      {"G-code comments are good lines", text("; a\n; b\ng1\nm2\nt0\n"), {}, {}, unsupported(U::gcode)},
      {"N numbers hide commands", text("N10 G1 X0\nN20 G1 X1\nN30 M104\n"), {}, {}, FormatDetection::unknown()},
      // The OBJ vote: known >= 20 x unknown, with some v or f.
      {"100 v and 5 unknown", objVote(100, 5), {}, {}, supported(M::obj)},
      {"100 v and 6 unknown", objVote(100, 6), {}, {}, FormatDetection::unknown()},
      {"comments and mtllib only", text("# x\nmtllib a.mtl\nmtllib b.mtl\n"), {}, {}, FormatDetection::unknown()},
      // Binary tests: size rule, content signatures, plausibility.
      {"declared count fits the size", binaryStl(5, 5), {}, {}, supported(M::stlBinary)},
      {"dwg", withTail(text("AC1015"), zeros), {}, {}, unsupported(U::dwg)},
      {"3ds chunk length equals size", threeDs(0), {}, {}, unsupported(U::threeDS)},
      {"3ds chunk length differs", threeDs(1), {}, {}, FormatDetection::unknown()},
      {"29 of 32 good on the record grid", binaryStl(40, 0, "", 3), {}, {}, supported(M::stlBinary)},
      {"29 of 32 good off the grid", withTail(binaryStl(40, 0, "", 3), "1234567"), {}, {}, FormatDetection::unknown()},
      {"32 of 32 good off the grid", withTail(binaryStl(40, 0), "1234567"), {}, {}, supported(M::stlBinary)},
      {"133-byte head", withTail(binaryStl(0, 7), std::string(49, '\0')), {}, {}, FormatDetection::unknown()},
      {"134-byte head", binaryStl(1, 7), {}, {}, supported(M::stlBinary)},
      // A name makes a binary head a binary STL only when its records look
      // like records; unbounded normals are no reason to refuse it.
      {"named .stl, records off the grid", withTail(binaryStl(40, 0, "", 3), "1234567"), "a.stl", {},
       supported(M::stlBinary)},
      {"named .stl, a head without a record", withTail(binaryStl(0, 7), std::string(49, '\0')), "a.stl", {},
       supported(M::stlBinary)},
      {"named .stl, floats far beyond a model", withTail(binaryStl(0, 7), std::string(2000, '\x7E') + '\0'),
       "a.stl", {}, FormatDetection::unknown()},
      {"MIME of STL, floats far beyond a model", withTail(binaryStl(0, 7), std::string(2000, '\x7E') + '\0'),
       {}, "model/stl", FormatDetection::unknown()},
      // Name tests: extension and MIME type only when the content is inconclusive.
      {"text named part.stl", text("hello world\n"), "part.stl", {}, supported(M::stlAscii)},
      // A text that cannot be a PLY, 3MF or ZIP is none by its name; a PLY
      // header without its magic line is still a (damaged) PLY, and one
      // whose magic line the reader takes is a PLY.
      {"text named PART.PLY", text("hello world\n"), "dir/PART.PLY", {}, FormatDetection::unknown()},
      {"text with the PLY MIME type", text("hello world\n"), {}, "model/ply", FormatDetection::unknown()},
      {"PLY header without its magic named .ply", text("format ascii 1.0\nend_header\n"), "a.ply", {},
       supported(M::ply)},
      {"ply then space named .ply", text("ply \nformat ascii 1.0\n"), "a.ply", {}, supported(M::ply)},
      {"binary named .ply", withTail(text("\x01\x02"), zeros), "a.ply", {}, supported(M::ply)},
      {"text named a.3mf", text("hello world\n"), "a.3mf", {}, FormatDetection::unknown()},
      {"binary named a.3mf", withTail(text("\x01\x02"), zeros), "a.3mf", {}, supported(M::threeMF)},
      {"text named a.zip", text("hello world\n"), "a.zip", {}, FormatDetection::unknown()},
      {"binary named a.zip", withTail(text("\x01\x02"), zeros), "a.zip", {}, unsupported(U::archive)},
      {"text with an unknown name", text("hello world\n"), "notes.txt", {}, FormatDetection::unknown()},
      {"binary named drawing.step", withTail(text("\x01\x02"), zeros), "drawing.step", {}, unsupported(U::step)},
      {"MIME normalised", text("hello world\n"), {}, " Model/STL ; charset=x", supported(M::stlAscii)},
      {"MIME of an unsupported format", text("hello world\n"), {}, "\tModel/STEP", unsupported(U::step)},
      {"text with the ZIP MIME type", text("hello world\n"), {}, "\tApplication/ZIP", FormatDetection::unknown()},
      {"binary with the ZIP MIME type", withTail(text("\x01\x02"), zeros), {}, "application/zip",
       unsupported(U::archive)},
      {"readable MIME before unsupported extension", text("hello\n"), "a.step", "model/obj", supported(M::obj)},
      {"unsupported extension before MIME", text("hello\n"), "a.iges", "model/gltf-binary", unsupported(U::iges)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MeshSource source = sourceOf(c.data, c.name, c.mime);
    EXPECT_EQ(MeshFormatDetector::detect(source, LoadOptions()), c.expected);
    // A callback that never cancels must not alter the verdict. The same source is used again, so
    // the result must not depend on it being read for the first time.
    EXPECT_EQ(MeshFormatDetector::detect(source, LoadOptions(), [] { return false; }), c.expected);
  }
}

// The control-byte threshold of 8-bit text: 50 x 163 <= 8192 < 50 x 164.
TEST(FormatSignaturesTest, ControlByteThresholdOfText) {
  // The share is taken over the bytes present, up to 8192. With 163 control bytes, 8150 bytes are
  // exactly 50 * 163 and pass, and 8149 fail. The last row has 663 control bytes in 8692, which
  // would fail if the tail were counted.
  struct Case {
    const char* what;
    Data data;
    bool text;
  } cases[] = {
      {"163 control bytes", controlBytes(163), true},
      {"164 control bytes", controlBytes(164), false},
      {"one control byte in exactly fifty", controlBytes(163, 8150), true},
      {"one control byte in less than fifty", controlBytes(163, 8149), false},
      {"only the first 8192 bytes count", withTail(controlBytes(163), std::string(500, '\x01')), true},
  };
  for (const Case& c : cases) EXPECT_EQ(MeshFormatDetector::looksLikeText(c.data), c.text) << c.what;
}

// `text` (ASCII) as UTF-16, with or without a byte-order mark, padded with
// spaces to `bytes` bytes.
Data utf16(std::string text, bool bigEndian, bool marked, size_t bytes) {
  Data d;
  // Emits one 16-bit unit in the chosen order; the casts keep the low eight bits. The mark goes
  // through here too, giving FF FE or FE FF, so it agrees with the text that follows.
  const auto unit = [&](uint16_t u) {
    d.push_back(uint8_t(bigEndian ? u >> 8 : u));
    d.push_back(uint8_t(bigEndian ? u : u >> 8));
  };
  if (marked) unit(0xFEFF);
  // Pads or cuts the text so that mark and text together fill `bytes`: 234 bytes with a mark leave
  // (234 - 2) / 2 = 116 characters. `bytes` should be even, as an odd value comes out one byte
  // short, and at least 2 with a mark, because the subtraction is unsigned.
  text.resize((bytes - d.size()) / 2, ' ');
  for (char c : text) unit(uint8_t(c));
  return d;
}

// An XAML window, repeated to the length wanted.
std::string xamlText(size_t characters) {
  const std::string window =
      "<Window x:Class=\"Sample.MainWindow\"\r\n"
      "        xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"\r\n"
      "        Title=\"Main window\" Height=\"350\" Width=\"525\">\r\n"
      "  <Grid Margin=\"10,0,10,10\">\r\n"
      "    <TextBlock Text=\"Hello, world 1.0\" FontSize=\"12\"/>\r\n"
      "  </Grid>\r\n"
      "</Window>\r\n";
  std::string out;
  while (out.size() < characters) out += window;
  // The loop adds whole windows, so the text may be too long; cutting it gives the exact length,
  // possibly in the middle of a tag.
  out.resize(characters);
  return out;
}

// UTF-16 text, little- and big-endian, with and without a byte-order mark,
// of sizes on the binary STL record grid (84 + 50 n) and off it, is
// classified as the same text in UTF-8 is: unknown without a model name,
// named by its extension otherwise, never binary STL.
TEST(FormatDetectionTest, Utf16TextIsClassifiedLikeOtherText) {
  // The first three sizes are 234, 2084 and 100,084, all on the grid; 1002 - 84 = 918 is no
  // multiple of 50. All four are even, as whole UTF-16 units need. The third is also longer than
  // 65,536 bytes, the longest input the head test below expects to be covered by one opening.
  for (const size_t bytes : {size_t{84 + 50 * 3}, size_t{84 + 50 * 40}, size_t{84 + 50 * 2000}, size_t{1002}}) {
    for (const bool bigEndian : {false, true}) {
      for (const bool marked : {false, true}) {
        SCOPED_TRACE(::testing::Message() << bytes << " bytes, big-endian " << bigEndian
                                        << ", byte-order mark " << marked);
        const Data wide = utf16(xamlText(bytes / 2), bigEndian, marked, bytes);
        ASSERT_EQ(wide.size(), bytes);
        EXPECT_TRUE(MeshFormatDetector::looksLikeUtf16Text(wide));
        // Without a mark the only difference from the narrow text is the zero byte in each unit,
        // and that alone must fail the 8-bit test. Detection therefore needs the UTF-16 test as
        // well.
        EXPECT_FALSE(MeshFormatDetector::looksLikeText(wide));
        // The 8-bit form serves as the reference, so the loop needs no table of expected verdicts
        // for the four names.
        const Data narrow = text(xamlText(bytes / 2));
        for (const std::optional<std::string>& name :
             {std::optional<std::string>(), std::optional<std::string>("MainWindow.xaml"),
              std::optional<std::string>("notes.xml"), std::optional<std::string>("renamed.stl")}) {
          SCOPED_TRACE(name.value_or("(no name)"));
          const FormatDetection verdict = MeshFormatDetector::detect(sourceOf(wide, name), LoadOptions());
          EXPECT_EQ(verdict, MeshFormatDetector::detect(sourceOf(narrow, name), LoadOptions()));
          // Needed beside the comparison above, which would also hold if both forms were wrongly
          // taken for binary STL.
          EXPECT_NE(verdict, supported(MeshFormat::stlBinary));
          // The loader (and so the preview and the batch) opens no model.
          try {
            MeshLoader::load(sourceOf(wide, name));
            ADD_FAILURE() << "loaded as a model";
          } catch (const MeshLoadError& e) {
            // Without an .stl name detection finds no format, so the error is fixed. With that
            // name the text is handed on as an STL and fails later, and only the type of the error
            // is required.
            if (!name || !name->ends_with(".stl")) {
              EXPECT_EQ(e, MeshLoadError::unsupported());
            }
          }
        }
      }
    }
  }
}

// Covers the unit rules: a zero, private-use or reversed-mark unit rejects the data, and so does
// an unpaired low surrogate. A high surrogate as the last unit is accepted, since a head may be
// cut between the two halves. The 11 bytes of the 8-bit row show that an odd last byte does no
// harm. A leading FF FE is not enough by itself: the STL row has zero units in its padded header.
TEST(FormatSignaturesTest, Utf16TextTest) {
  using MeshFormatDetector::looksLikeUtf16Text;
  // Works on raw 16-bit units without checking them, so a table row can hold half a surrogate
  // pair. The zero-unit row passes a length of 5, as the literal would otherwise end after "ab".
  const auto le = [](std::u16string s) {
    Data d;
    for (char16_t u : s) d.insert(d.end(), {uint8_t(u), uint8_t(u >> 8)});
    return d;
  };
  struct Case {
    const char* what;
    Data data;
    bool expected;
  } cases[] = {
      {"ASCII, little-endian", le(u"solid cube\n"), true},
      {"Cyrillic after a byte-order mark", le(u"\uFEFF\u041A\u0443\u0431 \u043C\u043E\u0434\u0435\u043B\u044C"), true},
      {"Cyrillic without a byte-order mark", le(u"\u041A\u0443\u0431 \u043C\u043E\u0434\u0435\u043B\u044C"), true},
      {"Chinese without a byte-order mark", le(u"\u6A21\u578B\u6587\u4EF6"), true},
      {"a private-use unit", le(u"\uFEFFab\uE000cd"), false},
      {"a byte-order mark read in the wrong order", le(u"ab\uFFFEcd"), false},
      {"a surrogate pair", le(u"\uFEFFa \U0001F642 b"), true},
      {"a lone low surrogate", le(u"\uFEFFa \xDE42 b"), false},
      {"a high surrogate cut off at the end", le(u"\uFEFFabc \xD83D"), true},
      {"a zero unit", le(std::u16string(u"ab\0cd", 5)), false},
      {"one control unit in fifty", le(u"\x01" + std::u16string(49, u'a')), true},
      {"one control unit in forty-nine", le(u"\x01" + std::u16string(48, u'a')), false},
      {"a single byte", text("a"), false},
      // 8-bit text reads as 16-bit units too; detection asks only after
      // the byte test has failed.
      {"ASCII text", text("solid cube\n"), true},
      {"Greek without a byte-order mark, big-endian", text("\x03\xBC\x03\xBF\x03\xBD"), true},
      {"binary STL whose header starts FF FE", binaryStl(4, 4, "\xFF\xFEpart exported as STL"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeUtf16Text(c.data), c.expected) << c.what;
}

// Unlike in UTF-16, a surrogate value is never valid here. The upper limit does most of the work
// of telling formats apart: the UTF-16 bytes 61 00 62 00 read as 0x00620061 or 0x61006200, both
// beyond 0x10FFFF, and the letters "soli" of the STL header are too large in either order as well.
TEST(FormatSignaturesTest, Utf32TextTest) {
  using MeshFormatDetector::looksLikeUtf32Text;
  const auto le = [](std::u32string s) {
    Data d;
    for (char32_t u : s) d.insert(d.end(), {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)});
    return d;
  };
  const auto be = [&](std::u32string s) {
    Data d = le(std::move(s));
    // Turns each group of four bytes round. The little-endian form is always a multiple of four
    // long, so no partial group is left over.
    for (size_t i = 0; i + 4 <= d.size(); i += 4) std::reverse(d.begin() + long(i), d.begin() + long(i) + 4);
    return d;
  };
  struct Case {
    const char* what;
    Data data;
    bool expected;
  } cases[] = {
      {"ASCII, little-endian", le(U"solid cube\n"), true},
      {"Greek, big-endian", be(U"\u03BC\u03BF\u03BD\u03C4\u03AD\u03BB\u03BF"), true},
      {"a byte-order mark, little-endian", le(U"\uFEFFab"), true},
      {"a byte-order mark, big-endian", be(U"\uFEFFab"), true},
      {"beyond U+10FFFF", le(std::u32string(U"ab") + char32_t(0x110000)), false},
      {"a surrogate", le(std::u32string(U"ab") + char32_t(0xD800)), false},
      {"a zero unit", le(std::u32string(U"ab\0c", 4)), false},
      {"one control unit in forty-nine", le(U"\x02" + std::u32string(48, U'a')), false},
      {"UTF-16 text", text(std::string("a\0b\0c\0d\0", 8)), false},
      {"a binary STL", binaryStl(4, 4, "solid part"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeUtf32Text(c.data), c.expected) << c.what;
}

// A paragraph of `text` repeated to about `bytes` bytes in UTF-16 or UTF-32,
// either byte order, with or without a byte-order mark.
Data encoded(std::u32string_view text, int unitBytes, bool bigEndian, bool marked, size_t bytes) {
  // Builds the wide text from whole characters and whole paragraphs. A character is first turned
  // into one or two units, then each unit into bytes.
  Data d;
  const auto put = [&](uint32_t u, int width) {
    for (int i = 0; i < width; ++i) {
      // Picks the byte to write at position i: for two bytes the shifts run 8, 0 in big-endian
      // order and 0, 8 in little-endian.
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      d.push_back(uint8_t(u >> shift));
    }
  };
  const auto unit = [&](char32_t c) {
    if (unitBytes == 4) return put(uint32_t(c), 4);
    if (c < 0x10000) return put(uint32_t(c), 2);
    // Characters above 0xFFFF need a surrogate pair in UTF-16. For U+1F642 the remainder is
    // 0xF642; its upper bits give 0x3D and so 0xD83D, its lower ten bits 0x242 and so 0xDE42.
    put(uint32_t(0xD800 + ((c - 0x10000) >> 10)), 2);
    put(uint32_t(0xDC00 + ((c - 0x10000) & 0x3FF)), 2);
  };
  if (marked) unit(U'\uFEFF');
  // The body runs at least once, so even a target of 0 yields one full paragraph. The size is
  // checked between paragraphs only, which makes `bytes` a minimum: the result can be longer, but
  // never ends inside a character.
  do {
    for (char32_t c : text) unit(c);
  } while (d.size() < bytes);
  return d;
}

// Text in several scripts and in every wide encoding, named .stl: it is
// never taken for a binary STL and never opens as a model; named .txt it is
// not a model either. Sizes on the binary STL record grid and off it.
TEST(FormatDetectionTest, WideTextInAnyScriptNamedStlIsNeverAModel) {
  // The last entry ends in a character outside the 16-bit range, so the UTF-16 runs also contain
  // surrogate pairs.
  const std::u32string_view scripts[] = {
      U"A cube of twenty millimetres, printed in PLA.\r\n",
      U"\u041A\u0443\u0431 \u0434\u0432\u0430\u0434\u0446\u0430\u0442\u044C "
      U"\u043C\u0438\u043B\u043B\u0438\u043C\u0435\u0442\u0440\u043E\u0432\n",
      U"\u039A\u03CD\u03B2\u03BF\u03C2 \u03B5\u03AF\u03BA\u03BF\u03C3\u03B9 "
      U"\u03C7\u03B9\u03BB\u03B9\u03BF\u03C3\u03C4\u03CE\u03BD\n",
      U"\u0645\u0643\u0639\u0628 \u0639\u0634\u0631\u064A\u0646 \u0645\u0644\u064A\u0645\u062A\u0631\u0627\n",
      U"\u05E7\u05D5\u05D1\u05D9\u05D4 \u05E9\u05DC \u05E2\u05E9\u05E8\u05D9\u05DD "
      U"\u05DE\u05D9\u05DC\u05D9\u05DE\u05D8\u05E8\n",
      U"\u4E8C\u5341\u6BEB\u7C73\u7684\u7ACB\u65B9\u4F53\u3002\n",
      U"\u4E8C\u5341\u6BEB\u7C73\u7684\u7ACB\u65B9\u4F53\U0001F642",
  };
  for (const std::u32string_view script : scripts) {
    for (const int unitBytes : {2, 4}) {
      for (const bool bigEndian : {false, true}) {
        for (const bool marked : {false, true}) {
          for (const size_t bytes : {size_t{84 + 50 * 40}, size_t{3001}}) {
            const Data wide = encoded(script, unitBytes, bigEndian, marked, bytes);
            SCOPED_TRACE(::testing::Message() << "script " << (&script - scripts) << ", UTF-" << 8 * unitBytes
                                              << (bigEndian ? " BE" : " LE") << (marked ? " with mark" : "")
                                              << ", " << wide.size() << " bytes");
            // Only the binary verdict is ruled out here. Which other verdict the name leads to is
            // left open, and the load below must fail in any case.
            EXPECT_NE(MeshFormatDetector::detect(sourceOf(wide, "notes.stl"), LoadOptions()),
                      supported(MeshFormat::stlBinary));
            EXPECT_EQ(MeshFormatDetector::detect(sourceOf(wide, "notes.txt"), LoadOptions()),
                      FormatDetection::unknown());
            EXPECT_THROW(MeshLoader::load(sourceOf(wide, "notes.stl")), MeshLoadError);
          }
        }
      }
    }
  }
}

// A UTF-32 text whose size happens to fit the count its bytes 80-83 would
// declare as a binary STL ('b' = 98 records) is still text.
TEST(FormatDetectionTest, WideTextWhoseSizeFitsACountIsText) {
  // 1246 characters of four bytes are 4984 bytes, the same as 84 + 50 * 98. Character 20 starts at
  // byte 80, where the count of a binary STL sits, and little-endian 'b' reads as 98 there. A
  // byte-order mark would shift everything by four bytes, so none is written.
  std::u32string chars(1246, U'a');
  chars[20] = U'b';
  const Data wide = encoded(chars, 4, false, false, 0);
  ASSERT_EQ(wide.size(), 84u + 50u * 98u);
  EXPECT_EQ(MeshFormatDetector::detect(sourceOf(wide), LoadOptions()), FormatDetection::unknown());
  EXPECT_EQ(MeshFormatDetector::detect(sourceOf(wide, "a.stl"), LoadOptions()), supported(MeshFormat::stlAscii));
}

// A head of 84 bytes and 32 copies of one record.
Data recordsOf(std::array<float, 12> values) {
  // Because the 32 records are identical, it does not matter which of them are sampled: one bad
  // value makes all of them bad, and the verdict depends on that record alone.
  Data d(84 + 50 * 32, 0);
  putU32(d, 80, 0);
  for (size_t i = 0; i < 32; ++i)
    for (size_t k = 0; k < 12; ++k) putF32(d, 84 + 50 * i + 4 * k, values[k]);
  return d;
}

TEST(FormatSignaturesTest, PlausibleBinaryStlRecords) {
  // A thousand times the smallest subnormal is about 1.4e-42, still far below the smallest normal
  // float of about 1.2e-38, so both sides of that border are tested.
  const float subnormal = std::numeric_limits<float>::denorm_min() * 1000;
  const float smallestNormal = std::numeric_limits<float>::min();
  struct Case {
    const char* what;
    // Values 0 to 2 are the normal and 3 to 11 the three corners, each group with its own limit:
    // 1.6 is refused in a normal, while a coordinate may reach 1e7 in either direction but not
    // 1.1e7. Zero and negative zero are not counted as subnormal.
    std::array<float, 12> record;
    bool expected;
  } cases[] = {
      {"normal floats", {0, 0, 1, -12.5f, 3.25f, 1e-3f, 7, 8, 9, 1e7f, -1e7f, 0.1f}, true},
      {"zeros everywhere", {}, true},
      {"negative zeros", {-0.0f, -0.0f, -0.0f, -0.0f, 1, 2, 3, -0.0f, 5, 6, 7, 8}, true},
      {"the smallest normal float", {smallestNormal, 0, 1, smallestNormal, 0, 0, 1, 0, 0, 0, 1, 0}, true},
      {"a subnormal coordinate", {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, subnormal, 0}, false},
      {"a subnormal normal component", {subnormal, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, false},
      {"a negative subnormal", {0, 0, 1, 0, 0, 0, 1, 0, -std::numeric_limits<float>::denorm_min(), 0, 1, 0}, false},
      {"a normal beyond 1.5", {0, 0, 1.6f, 0, 0, 0, 1, 0, 0, 0, 1, 0}, false},
      {"a coordinate beyond 1e7", {0, 0, 1, 0, 0, 0, 1.1e7f, 0, 0, 0, 1, 0}, false},
      {"a NaN coordinate", {0, 0, 1, 0, 0, 0, NAN, 0, 0, 0, 1, 0}, false},
      {"an infinite normal", {INFINITY, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    const Data head = recordsOf(c.record);
    EXPECT_EQ(MeshFormatDetector::plausibleBinaryStl(head, int64_t(head.size())), c.expected) << c.what;
  }
  // UTF-16 text read as records: every value subnormal or out of range.
  for (const bool bigEndian : {false, true}) {
    // The 5000 characters are cut to (5084 - 2) / 2 = 2541, so the file is exactly 100 records
    // long and its size gives no reason to refuse it.
    const Data wide = utf16(xamlText(5000), bigEndian, true, 84 + 50 * 100);
    EXPECT_FALSE(MeshFormatDetector::plausibleBinaryStl(wide, int64_t(wide.size()))) << bigEndian;
  }
}

// Real binary STL files still pass, also when only the records can tell:
// a declared count of 0 and no name leave the decision to plausibility.
TEST(FormatDetectionTest, RealBinaryStlStillPasses) {
  // Binary mode keeps the bytes untranslated; a text-mode read could change them on some
  // platforms.
  const auto sample = [] {
    std::ifstream in(QUENLO_SOURCE_DIR "/samples/calibration_cube.stl", std::ios::binary);
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const auto undeclared = [](Data d) {
    putU32(d, 80, 0);
    return d;
  };
  const auto zeroNormals = [](Data d) {
    // Twelve zero bytes are three floats of +0.0, the way a normal is written when it is left to
    // the reader. The corners start at offset 12 and are not touched.
    for (size_t r = 84; r + 50 <= d.size(); r += 50) std::fill_n(d.begin() + long(r), 12, 0);
    return d;
  };
  // Every record coloured (bit 15 set) and "COLOR=" in a header of text.
  const auto coloured = [](Data d) {
    const std::string header = "solid exported COLOR=\x80\x40\x20 by a slicer";
    // Clears just the 80 header bytes, so the declared count behind them survives.
    std::fill_n(d.begin(), 80, ' ');
    std::copy(header.begin(), header.end(), d.begin());
    for (size_t r = 84; r + 50 <= d.size(); r += 50) {
      // Offsets 48 and 49 are the attribute word, low byte first, so the two bytes form 0xFC1F,
      // which has bit 15 set.
      d[r + 48] = 0x1F;
      d[r + 49] = 0xFC;
    }
    return d;
  };
  // Normals written as raw cross products, far longer than 1.
  const auto longNormals = [](Data d) {
    // A z component of 40 breaks the limit on normals in each record, so the contents alone cannot
    // identify such a file once its size no longer fits the count.
    for (size_t r = 84; r + 50 <= d.size(); r += 50) putF32(d, r + 8, 40.0f);
    return d;
  };
  const auto cutShort = [](Data d) {
    // Ends the file inside a record while the count still promises all of them. For 400 records,
    // 20,084 bytes become 10,059, which is 199 records and 25 bytes.
    d.resize(d.size() / 2 + 17);
    return d;
  };
  // The rows remove one clue at a time: the size rule by a count of 0 or a cut, the record grid by
  // three extra bytes, and the normals by long values. What is left must still be enough, if need
  // be together with the name.
  struct Case {
    const char* what;
    Data data;
    bool detectedWithoutName = true;  // a damaged file is found by its name
  } cases[] = {
      {"the repository's sample", sample()},
      {"zero normals, declared count 0", undeclared(zeroNormals(binaryStl(40, 40)))},
      {"the sample with declared count 0", undeclared(sample())},
      {"the sample cut off mid-record", withTail(undeclared(sample()), "abc")},
      {"a \"solid\" header", binaryStl(40, 40, "solid cube exported in binary")},
      {"a \"solid\" header, coloured", coloured(binaryStl(40, 40))},
      {"a \"solid\" header, coloured, cut short", cutShort(coloured(binaryStl(400, 400))), false},
      {"the sample cut short", cutShort(sample()), false},
      {"long normals, cut short", cutShort(longNormals(binaryStl(400, 400))), false},
  };
  ASSERT_GT(cases[0].data.size(), 134u) << "samples/calibration_cube.stl is missing";
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.detectedWithoutName) {
      EXPECT_EQ(MeshFormatDetector::detect(sourceOf(c.data), LoadOptions()), supported(MeshFormat::stlBinary));
    }
    // The name must settle the damaged files too, and must not spoil the verdict for the sound
    // ones.
    EXPECT_EQ(MeshFormatDetector::detect(sourceOf(c.data, "part.stl"), LoadOptions()),
              supported(MeshFormat::stlBinary));
    // Detection alone is not the goal: the load must succeed as well, so a file that ends before
    // its declared count is still expected to give a model.
    EXPECT_EQ(MeshLoader::load(sourceOf(c.data, "part.stl"))->format, MeshFormat::stlBinary);
  }
}

// A source over `data` that counts its openings and may hide its size.
struct CountingSource {
  explicit CountingSource(Data data, bool sizeKnown) : data(makeByteBlock(std::move(data))) {
    // The parameter hides the member of the same name and has already been moved from, hence
    // `this->data`.
    source.sizeBytes = sizeKnown ? std::optional<int64_t>(static_cast<int64_t>(this->data->size())) : std::nullopt;
    // The callback keeps a pointer to this object. The object must therefore not be copied or
    // moved, and must outlive each copy of `source`, including the one carried in a Detected.
    source.open = [this]() -> std::unique_ptr<ByteStream> {
      ++opens;
      // Each opening gets a new stream that starts at the first byte of the shared block, so a
      // second pass sees the same data.
      return std::make_unique<DataByteStream>(this->data);
    };
  }
  ByteBlock data;
  int opens = 0;
  MeshSource source;
};

TEST(FormatDetectionTest, HeadCompletenessDecidesTheSizeOfAnUnsizedSource) {
  struct Case {
    size_t bytes;
    // Up to 65,536 bytes the head reaches the end of the source, and its length is the size. One
    // byte more leaves it cut off, and because zeros are binary content the source is opened again
    // to be counted.
    int opens;  // a second opening counts the bytes
  } cases[] = {{100, 1}, {65'536, 1}, {65'537, 2}, {300'000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    CountingSource counting(Data(c.bytes, 0), false);
    const Detected d = MeshFormatDetector::inspect(counting.source, LoadOptions());
    EXPECT_EQ(d.size, static_cast<int64_t>(c.bytes));
    EXPECT_EQ(counting.opens, c.opens);
  }

  // A text head is never counted: its size stays unknown when cut off.
  CountingSource textSource(Data(70'000, 'a'), false);
  EXPECT_EQ(MeshFormatDetector::inspect(textSource.source, LoadOptions()).size, std::nullopt);
  EXPECT_EQ(textSource.opens, 1);

  // A known size wins over the head, even when the head is complete.
  CountingSource sized(text("solid x\n"), true);
  // The stated size contradicts the 8 bytes of data on purpose: a result of 1234 proves that the
  // stated value was used and not the length read.
  sized.source.sizeBytes = 1234;
  EXPECT_EQ(MeshFormatDetector::inspect(sized.source, LoadOptions()).size, 1234);
}

// The result holds the source itself, name included, and the size of the 8 bytes read, so a caller
// can go on to load without keeping them separately.
TEST(FormatDetectionTest, TheAnswerCarriesTheInspectedSource) {
  MeshSource source = sourceOf(text("solid a\n"), "a.stl");
  const Detected d = MeshFormatDetector::inspectCancellable(source, LoadOptions(), [] { return false; });
  EXPECT_EQ(d.detection, supported(MeshFormat::stlAscii));
  EXPECT_EQ(d.source.displayName, std::optional<std::string>("a.stl"));
  EXPECT_EQ(d.size, 8);
}

TEST(FormatDetectionTest, CancellationIsSeenOnlyWhileCountingBytes) {
  // Binary content, longer than the head and of unknown size: the combination that forces the
  // counting pass, which is where the callback is asked.
  CountingSource binary(Data(70'000, 0), false);
  int polls = 0;
  try {
    // Cancels at the first poll. The count of 1 checked afterwards shows that counting stops there
    // and that nothing polls again on the way out.
    MeshFormatDetector::detect(binary.source, LoadOptions(), [&] { return ++polls > 0; });
    FAIL() << "detect must throw cancelled";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e, MeshLoadError::cancelled());
  }
  EXPECT_EQ(polls, 1);
  // The head and the content tests are not interrupted.
  CountingSource textSource(text("solid x\n"), false);
  // The callback would cancel at once if it were asked. A small text needs no counting, so the
  // verdict comes back normally.
  EXPECT_EQ(MeshFormatDetector::detect(textSource.source, LoadOptions(), [] { return true; }),
            supported(MeshFormat::stlAscii));
}

class OverReportingStream final : public ByteStream {
 public:
  // Breaks the rule that a read returns at most the size asked for, and leaves the buffer
  // untouched. A reader that took the result as given would go past the end of its buffer.
  size_t read(uint8_t*, size_t size) override { return size + 1; }
  void close() override {}
};

// Four sources cover the ways an opening or a read can go wrong or yield nothing: an exception, an
// empty stream, a false length and a null stream. Empty is a verdict and not an error; the other
// three must surface as MeshLoadError, so that callers have one type to catch.
TEST(FormatDetectionTest, SourceErrors) {
  MeshSource throwing;
  throwing.open = []() -> std::unique_ptr<ByteStream> { throw std::runtime_error("disk gone"); };
  MeshSource emptyStream(std::nullopt, std::nullopt,
                     [] { return std::unique_ptr<ByteStream>(std::make_unique<DataByteStream>(
                              makeByteBlock(Data{}))); });
  MeshSource lying(std::nullopt, std::nullopt,
                   [] { return std::unique_ptr<ByteStream>(std::make_unique<OverReportingStream>()); });
  MeshSource noStream(std::nullopt, std::nullopt, [] { return std::unique_ptr<ByteStream>(); });

  try {
    MeshFormatDetector::detect(throwing, LoadOptions());
    FAIL();
  } catch (const MeshLoadError& e) {
    // A foreign exception from open() becomes an io error that keeps the original message.
    EXPECT_EQ(e.kind, MeshLoadError::Kind::io);
    EXPECT_EQ(e.message, "disk gone");
  }
  EXPECT_EQ(MeshFormatDetector::detect(emptyStream, LoadOptions()), FormatDetection::empty());
  try {
    MeshFormatDetector::detect(lying, LoadOptions());
    FAIL();
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e, MeshLoadError::io("stream returned more bytes than requested", false));
  }
  EXPECT_THROW(MeshFormatDetector::detect(noStream, LoadOptions()), MeshLoadError);
}

TEST(FormatDetectionTest, LoadErrorMapping) {
  // The generic parameter keeps the exact type of the exception; a std::exception parameter would
  // slice it and the mapping could not tell the cases apart.
  const auto mapped = [](auto error) { return loadErrorFrom(std::make_exception_ptr(error)); };
  EXPECT_EQ(mapped(MeshLoadError::truncated("x")), MeshLoadError::truncated("x"));
  EXPECT_EQ(mapped(std::runtime_error("boom")), MeshLoadError::corrupt("unexpected content: boom"));
  // bad_alloc is itself a std::exception, so it must be recognised before the general case above,
  // or running out of memory would be reported as a corrupt file. No triangle count is known then.
  EXPECT_EQ(mapped(std::bad_alloc()).kind, MeshLoadError::Kind::tooLarge);
  EXPECT_EQ(mapped(std::bad_alloc()).triangleCount, std::nullopt);
}

// Everything from the semicolon on is dropped, the rest is trimmed and put in lower case. Trimming
// covers spaces and tabs but not line breaks, as the last row shows.
TEST(FormatSignaturesTest, NormalizedMimeType) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Model/STL", "model/stl"},
               {" \tmodel/stl ; charset=binary", "model/stl"},
               {"model/stl;", "model/stl"},
               {"", ""},
               {"\nmodel/stl", "\nmodel/stl"}};
  for (const Case& c : cases) EXPECT_EQ(MeshFormatDetector::normalizedMimeType(c.in), c.out) << c.in;
}

TEST(FormatSignaturesTest, MayBePly) {
  struct Case {
    const char* what;
    Data head;
    // Tells whether the head is the whole file. "hello world" without a line break may be PLY when
    // the head is cut, because the first line is still open, but not when it is complete.
    bool complete;
    bool expected;
  } cases[] = {
      // The reader's magic line: "ply" once spaces are trimmed.
      {"ply LF", text("ply\nformat ascii 1.0\n"), true, true},
      {"ply CR", text("ply\rformat ascii 1.0\r"), true, true},
      {"ply between spaces and tabs", text(" \tply  \n"), true, true},
      {"ply after a no-break space", text("\xC2\xA0ply\n"), true, true},
      {"ply after a byte-order mark", text("\xEF\xBB\xBFply\n"), true, true},
      {"a head cut inside its first line", text("hello world"), false, true},
      // No magic line: a PLY header's own words keep it a PLY.
      {"PLY in capitals and a format line", text("PLY\nformat ascii 1.0\n"), true, true},
      {"ply after an empty line", text("\nply\nformat ascii 1.0\n"), true, true},
      {"an indented element line", text("header\n  element vertex 8\n"), true, true},
      {"end_header at the end", text("x\r\nend_header"), true, true},
      {"a property line after CR", text("x\rproperty float x\r"), true, true},
      // Neither: a text.
      {"words", text("hello world\n"), true, false},
      {"a whole head without a line break", text("hello world"), true, false},
      {"ply inside a word", text("reply to all\n"), true, false},
      {"ply then words", text("ply files are text\n"), true, false},
      {"header words inside words", text("hello\nformatting\nelements\n"), true, false},
      {"ply in UTF-16", Data{'p', 0, 'l', 0, 'y', 0, '\n', 0, 'f', 0, 'o', 0}, true, false},
  };
  // Header words count only as whole words at the start of a line, after any indentation, so
  // "formatting" and "elements" do not make a text a PLY.
  for (const Case& c : cases) EXPECT_EQ(MeshFormatDetector::mayBePly(c.head, c.complete), c.expected) << c.what;
}

TEST(FormatSignaturesTest, HeadLines) {
  using MeshFormatDetector::headLines;
  const auto strings = [](const std::vector<MeshFormatDetector::Bytes>& lines) {
    std::vector<std::string> out;
    for (auto l : lines) out.emplace_back(l.begin(), l.end());
    return out;
  };
  // The literal is split after the byte-order mark because the following 'a' is a hex digit and
  // would be read as part of \xBF.
  const Data d = text("\xEF\xBB\xBF" "a\r\nb\r\r\n\nc");
  EXPECT_EQ(strings(headLines(d, true, 10)), (std::vector<std::string>{"a", "b", "", "c"}));
  // In a cut head the unfinished last line is dropped, since more of it may follow: "c" is missing
  // here but present above. In both lists the run CR CR LF LF after "b" leaves just one empty
  // line.
  EXPECT_EQ(strings(headLines(d, false, 10)), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(strings(headLines(d, true, 2)), (std::vector<std::string>{"a", "b"}));
  // In a complete head the text after the last line break counts as a line even when it is empty.
  EXPECT_EQ(strings(headLines(text("x\n"), true, 10)), (std::vector<std::string>{"x", ""}));
  EXPECT_TRUE(headLines(text("no line end"), false, 10).empty());
}

TEST(FormatSignaturesTest, UnsupportedExtensionsCoverEveryFormat) {
  const auto& table = MeshFormatDetector::unsupportedExtensions();
  // at() throws for an extension missing from the table, and the comparison fails if two formats
  // claim the same one, so a new format is checked without a change here.
  for (UnsupportedFormat f : allUnsupportedFormats)
    for (std::string_view ext : extensions(f)) EXPECT_EQ(table.at(ext), f) << ext;
  EXPECT_EQ(MeshFormatDetector::unsupportedByName("x_b", std::nullopt), UnsupportedFormat::parasolid);
  // "stl" belongs to no unsupported format, so the MIME type decides. With no name, a MIME type of
  // a readable format gives no answer.
  EXPECT_EQ(MeshFormatDetector::unsupportedByName("stl", "text/x.gcode"), UnsupportedFormat::gcode);
  EXPECT_EQ(MeshFormatDetector::unsupportedByName(std::nullopt, "model/stl"), std::nullopt);
}

}  // namespace
}  // namespace quenlo::mesh
