// ASCII PLY bodies whose lines carry values the header does not declare:
// with records one per line they are read a record per line and the extra
// values are counted; bodies that are valid only as a stream of tokens are
// read as tokens.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mesh/formats/ply_reader.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/load_warning_text.h"
#include "tests/mesh/format_read_harness.h"

namespace quenlo::mesh {
namespace {

using namespace testing;

const std::string kVertexDeclarations =
    "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
const std::string kFaceDeclarations = "element face 2\nproperty list uchar int vertex_indices\n";
const std::string kVertices = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
const std::string kFaces = "3 0 1 2\n3 0 2 3\n";

std::string plyText(const std::string& declarations, const std::string& body) {
  return "ply\nformat ascii 1.0\n" + declarations + "end_header\n" + body;
}

// The square's two triangles, (0, 1, 2) and (0, 2, 3), as positions.
const std::vector<std::array<Vec3, 3>> kSquare = {
    {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}},
    {Vec3{0, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}},
};

TEST(PlyAsciiLinesTest, UndeclaredValuesAreIgnoredAndCountedOnlyWhenRecordsSitOnePerLine) {
  const std::string standard = kVertexDeclarations + kFaceDeclarations;
  struct Case {
    const char* what;
    std::string text;
    std::optional<LoadWarning> warning;
  };
  const Case cases[] = {
      {"integers after every face", plyText(standard, kVertices + "3 0 1 2 7 8\n3 0 2 3 7 8\n"),
       LoadWarning::undeclaredValuesIgnored(2, 4)},
      {"decimals after every face", plyText(standard, kVertices + "3 0 1 2 0.5 0.25 0.125\n3 0 2 3 0.5 0.25 0.1\n"),
       LoadWarning::undeclaredValuesIgnored(2, 6)},
      {"a zero after every face", plyText(standard, kVertices + "3 0 1 2 0\n3 0 2 3 0\n"),
       LoadWarning::undeclaredValuesIgnored(2, 2)},
      {"only the second face line", plyText(standard, kVertices + "3 0 1 2\n3 0 2 3 9\n"),
       LoadWarning::undeclaredValuesIgnored(1, 1)},
      {"vertex lines with two more values", plyText(standard, "0 0 0 5 5\n1 0 0 5 5\n1 1 0 5 5\n0 1 0 5 5\n" + kFaces),
       LoadWarning::undeclaredValuesIgnored(4, 8)},
      {"a quad with values after it, CR LF lines",
       plyText(kVertexDeclarations + "element face 1\nproperty list uchar int vertex_indices\n",
               "0 0 0\r\n1 0 0\r\n1 1 0\r\n0 1 0\r\n4 0 1 2 3 1 2\r\n"),
       LoadWarning::undeclaredValuesIgnored(1, 2)},
      {"a skipped element with a value more per line",
       plyText(kVertexDeclarations + "element edge 2\nproperty int a\nproperty int b\n" + kFaceDeclarations,
               kVertices + "0 1 4\n1 2 4\n" + kFaces),
       LoadWarning::undeclaredValuesIgnored(2, 2)},
      {"every record on one line", plyText(standard, "0 0 0 1 0 0 1 1 0 0 1 0\n3 0 1 2 3 0 2 3\n"), std::nullopt},
      {"two records to a line", plyText(standard, "0 0 0 1 0 0\n1 1 0 0 1 0\n3 0 1 2 3 0 2 3\n"), std::nullopt},
      {"records spread over lines", plyText(standard, "0 0\n0 1 0\n0 1 1 0 0\n1 0\n3\n0 1 2\n3 0\n2 3\n"),
       std::nullopt},
      {"one record per line, nothing more", plyText(standard, kVertices + kFaces), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadOutcome out = readText(&readPly, c.text);
    ASSERT_FALSE(out.error) << out.error->what();
    ASSERT_EQ(out.sink.triangles.size(), kSquare.size());
    for (size_t t = 0; t < kSquare.size(); ++t) {
      EXPECT_EQ(out.sink.triangles[t].p, kSquare[t][0]) << t;
      EXPECT_EQ(out.sink.triangles[t].q, kSquare[t][1]) << t;
      EXPECT_EQ(out.sink.triangles[t].r, kSquare[t][2]) << t;
    }
    EXPECT_EQ(out.invalidFaces, 0);
    EXPECT_EQ(out.warnings, c.warning ? std::vector<LoadWarning>{*c.warning} : std::vector<LoadWarning>{});
  }
}

// A strip of 1,000 triangles over 1,002 vertices, each face line followed
// by `extra` (undeclared values); `padding` bytes of comment in the header.
std::string editorFile(const std::string& extra, size_t padding = 0) {
  std::string text = "ply\nformat ascii 1.0\ncomment " + std::string(padding, 'x') +
                     "\nelement vertex 1002\nproperty float x\nproperty float y\nproperty float z\n"
                     "element face 1000\nproperty list uchar int vertex_indices\nend_header\n";
  for (int i = 0; i <= 500; ++i) text += std::to_string(i) + " 0 0\n" + std::to_string(i) + " 1 0\n";
  for (int i = 0; i < 500; ++i) {
    const int a = 2 * i;
    text += "3 " + std::to_string(a) + " " + std::to_string(a + 2) + " " + std::to_string(a + 1) + extra + "\n";
    text += "3 " + std::to_string(a + 1) + " " + std::to_string(a + 2) + " " + std::to_string(a + 3) + extra + "\n";
  }
  return text;
}

TEST(PlyAsciiLinesTest, AThousandFacesWithExtraValuesStayAThousandTrianglesWithArea) {
  const std::string text = editorFile(" 1 0.25 0.5 0.75");
  const auto model = MeshLoader::load(
      MeshSource::bytes(std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end()), "editor.ply"));
  EXPECT_EQ(model->format, MeshFormat::ply);
  EXPECT_EQ(model->stats.triangleCount, 1000);
  EXPECT_EQ(model->stats.degenerateTriangleCount, 0);
  EXPECT_NEAR(model->stats.surfaceArea, 500.0, 1e-3);
  EXPECT_EQ(model->warnings, std::vector<LoadWarning>{LoadWarning::undeclaredValuesIgnored(1000, 4000)});
  EXPECT_EQ(loadWarningTexts(model->warnings, model->format),
            std::vector<std::string>{
                "1,000 lines carry values the header does not declare: 4,000 values were ignored."});
}

// Wherever the buffer's refills and its 64 KiB end fall around the first
// face lines, the layout is found the same.
TEST(PlyAsciiLinesTest, TheLayoutIsFoundWhereverTheBufferEnds) {
  for (size_t padding = 0; padding < 48; padding += 3) {
    SCOPED_TRACE(padding);
    const std::string text = editorFile(" 7 8", padding);
    // Move the faces to just past 64 KiB by widening the vertex lines.
    const size_t facesAt = text.find("\n3 ") + 1;
    ASSERT_LT(facesAt, 65'536u);
    const std::string widened = [&] {
      const std::string body = text.substr(0, facesAt);
      const size_t lineStart = body.find("end_header\n") + 11;
      std::string out = body.substr(0, lineStart);
      const size_t perLine = (65'536 - facesAt) / 1002 + 1;
      for (size_t at = lineStart; at < body.size();) {
        const size_t end = body.find('\n', at);
        out += body.substr(at, end - at) + std::string(perLine, ' ') + "\n";
        at = end + 1;
      }
      return out + text.substr(facesAt);
    }();
    ReadSetup setup;
    setup.maxChunk = 4096;
    const ReadOutcome out = readText(&readPly, widened, setup);
    ASSERT_FALSE(out.error) << out.error->what();
    EXPECT_EQ(out.sink.triangles.size(), 1000u);
    EXPECT_EQ(out.warnings, std::vector<LoadWarning>{LoadWarning::undeclaredValuesIgnored(1000, 2000)});
  }
}

}  // namespace
}  // namespace quenlo::mesh
