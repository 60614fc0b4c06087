// What a load tells about a file that is not the whole, clean model it
// claims to be: the warnings reach the loaded model and the read result, in
// their order, and read as the sentences the windows show.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mesh/load/mesh_loader.h"
#include "mesh/read/load_warning_text.h"
#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes textBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A binary STL whose header announces `declared` triangles and which holds
// `records` complete ones followed by `tail` bytes of a cut-off record.
Bytes binaryStl(uint32_t declared, uint32_t records, size_t tail) {
  // The triangle count goes at offset 80, behind an 80-byte header left at zero, and the records
  // start at 84. memcpy copies the host's byte order, which matches STL's little-endian count on a
  // little-endian machine.
  Bytes out(84, 0);
  std::memcpy(out.data() + 80, &declared, 4);
  for (uint32_t i = 0; i < records; ++i) {
    // Lays the records on a grid 1000 wide, so no two triangles coincide: record 39,997 lands at x
    // = 997, y = 39.
    const float x = float(i % 1000), y = float(i / 1000);
    const float values[12] = {0, 0, 1, x, y, 0, x + 1, y, 0, x, y + 1, 0};
    const size_t at = out.size();
    // Twelve floats fill 48 of the 50 bytes, and the last two, the attribute, stay zero. The
    // resize may move the buffer, so the address is taken only afterwards, from the saved offset.
    out.resize(at + 50, 0);
    std::memcpy(out.data() + at, values, sizeof values);
  }
  // The tail must stay under 50 bytes, or it would count as another complete record.
  out.resize(out.size() + tail, 0x3F);
  return out;
}

MeshSource source(Bytes data, std::string name, MeshSource::Siblings siblings = {}) {
  return MeshSource::bytes(std::make_shared<const Bytes>(std::move(data)), std::move(name), std::move(siblings));
}

}  // namespace

// Failures name the warning with its sentence.
void PrintTo(const LoadWarning& warning, std::ostream* out) { *out << loadWarningText(warning, MeshFormat::obj); }

namespace {

// Four vertices and two triangles. OBJ counts vertices from 1, so 4 is the last valid index and an
// added "f 1 2 9" points at nothing.
constexpr std::string_view kObjSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";

TEST(LoadWarnings, ReachTheLoadedModelAndReadAsSentences) {
  // The dashes in a comment line make big.obj the largest at 250 bytes, against 134 for small.stl
  // and 48 for mid.obj, without giving it more triangles than mid.obj. It stands in the middle, so
  // taking the first or last entry would fail.
  const Bytes threeModels = ziptest::makeArchive({
      ziptest::Entry("small.stl", binaryStl(1, 1, 0)),
      ziptest::Entry("parts/big.obj", textBytes(std::string(kObjSquare) + "#" + std::string(200, '-') + "\n")),
      ziptest::Entry("mid.obj", textBytes(kObjSquare)),
  });
  // The two lists run in parallel: sentences[i] is the text of warnings[i].
  struct Case {
    const char* what;
    MeshSource source;
    std::vector<LoadWarning> warnings;
    std::vector<std::string> sentences;
  };
  // The two cut STL files differ only in the 20 bytes of a started record, and that alone turns a
  // count mismatch into a truncation. In the PLY case indices start at 0 and three vertices exist,
  // so the faces naming 7 and 5 are skipped and one remains.
  const std::vector<Case> cases = {
      {"binary STL cut inside a record", source(binaryStl(83'750, 39'998, 20), "cut.stl"),
       {LoadWarning::truncated(83'750, 39'998)},
       {"The file is incomplete: it announces 83,750 triangles and holds only 39,998."}},
      {"binary STL cut at a record boundary", source(binaryStl(83'750, 39'998, 0), "short.stl"),
       {LoadWarning::triangleCountMismatch(83'750, 39'998)},
       {"The file announces 83,750 triangles and holds 39,998: the rest of the model is missing."}},
      {"OBJ face with a vertex the file does not hold",
       source(textBytes(std::string(kObjSquare) + "f 1 2 9\n"), "faces.obj"),
       {LoadWarning::invalidFacesSkipped(1)},
       {"1 face was skipped: it refers to vertices the file does not hold or has fewer than three corners."}},
      {"PLY faces with a vertex the file does not hold",
       source(textBytes("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                        "property float z\nelement face 3\nproperty list uchar int vertex_indices\nend_header\n"
                        "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 7\n3 0 5 1\n"),
              "faces.ply"),
       {LoadWarning::invalidFacesSkipped(2)},
       {"2 faces were skipped: they refer to vertices the file does not hold or have fewer than three corners."}},
      {"OBJ without its material library", source(textBytes("mtllib gone.mtl\n" + std::string(kObjSquare)), "m.obj"),
       {LoadWarning::materialLibraryMissing("gone.mtl")},
       {"The material library \u201C\u2068gone.mtl\u2069\u201D was not found beside the file: the model is shown "
        "without its colors."}},
      {"ZIP of three models", source(threeModels, "three.zip"),
       {LoadWarning::openedFromArchive("parts/big.obj", 3)},
       {"Opened \u201C\u2068parts/big.obj\u2069\u201D, the largest of the 3 models in the ZIP archive."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<const LoadedModel> model = MeshLoader::load(c.source);
    EXPECT_EQ(model->warnings, c.warnings);
    EXPECT_EQ(loadWarningTexts(model->warnings, model->format), c.sentences);

    // The streaming read that conversions use reports the same.
    struct Discard final : TriangleSink {
      // Drops the triangles, since only the warnings in the returned result matter here.
      void triangle(Vec3, Vec3, Vec3, uint32_t) override {}
    } discard;
    EXPECT_EQ(MeshLoader::read(c.source, discard).warnings, c.warnings);
  }
}

}  // namespace
}  // namespace quenlo::mesh
