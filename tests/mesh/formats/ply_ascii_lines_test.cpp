// ASCII PLY bodies whose lines carry values the header does not declare:
// a body with line breaks is read a record per line, a record going on over
// lines until its values are read, and the extra values are counted; a body
// of one line is read as a stream of tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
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

// The counts 4 and 2 must agree with the records in kVertices and kFaces below. Together they
// describe a unit square in the plane z = 0, which is what kSquare holds, so a change to one of
// these strings has to be carried through to the others.
const std::string kVertexDeclarations =
    "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
const std::string kFaceDeclarations = "element face 2\nproperty list uchar int vertex_indices\n";
const std::string kVertices = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
const std::string kFaces = "3 0 1 2\n3 0 2 3\n";

// The pieces are joined with nothing between them, so declarations must end in a line break, or
// end_header would run into the last property. The body is passed on as it stands, which lets a
// case choose its own line ends while the header keeps LF.
std::string plyText(const std::string& declarations, const std::string& body) {
  return "ply\nformat ascii 1.0\n" + declarations + "end_header\n" + body;
}

// The square's two triangles, (0, 1, 2) and (0, 2, 3), as positions.
const std::vector<std::array<Vec3, 3>> kSquare = {
    {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}},
    {Vec3{0, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}},
};

TEST(PlyAsciiLinesTest, UndeclaredValuesAreIgnoredAndCountedWhenTheBodyHasLineBreaks) {
  const std::string standard = kVertexDeclarations + kFaceDeclarations;
  struct Case {
    const char* what;
    std::string text;
    // The first argument of undeclaredValuesIgnored counts lines and the second the values on
    // them: two faces each followed by "7 8" give (2, 4). An empty optional means that the read
    // must give no warning at all.
    std::optional<LoadWarning> warning;
  };
  // Each case spells the same square, so one check of the triangles serves them all. Extra values
  // are those left on the line where a record ends: in "0 0\n0 5\n" the vertex takes its z from
  // the second line and the 5 is left over, and six such records give (6, 6). In the case with
  // blank lines, one, two and one values follow three of the records, which makes (3, 4). The quad
  // gives the same two triangles as a fan from its first corner.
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
      {"CR line ends, values after every vertex",
       plyText(standard, "0 0 0 1\r1 0 0 1\r1 1 0 1\r0 1 0 1\r3 0 1 2\r3 0 2 3\r"),
       LoadWarning::undeclaredValuesIgnored(4, 4)},
      {"records over two lines, values after the second",
       plyText(standard, "0 0\n0 5\n1\n0 0 5\n1 1\n0 5\n0\n1 0 5\n3 0\n1 2 5\n3\n0 2 3 5\n"),
       LoadWarning::undeclaredValuesIgnored(6, 6)},
      {"blank lines and lines of spaces between records, values after some",
       plyText(standard, "\n0 0 0 9\n \t \n1 0 0\n\n\n1 1 0\r\n  \r\n0 1 0 9 9\n\n3 0 1 2\n\t\n3 0 2 3 9\n\n"),
       LoadWarning::undeclaredValuesIgnored(3, 4)},
      {"values after the last record, no line break at the end",
       plyText(standard, kVertices + "3 0 1 2\n3 0 2 3 9"), LoadWarning::undeclaredValuesIgnored(1, 1)},
      {"the whole body on one line", plyText(standard, "0 0 0 1 0 0 1 1 0 0 1 0 3 0 1 2 3 0 2 3"),
       std::nullopt},
      {"the whole body on one line ending in a line break",
       plyText(standard, "  0 0 0 1 0 0 1 1 0 0 1 0 3 0 1 2 3 0 2 3 \r\n \n"), std::nullopt},
      {"records over lines, nothing more", plyText(standard, "0 0\n0\n1\n0\n0\n1 1 0\n0 1\n0\n3\n0 1 2\n3 0\n2 3\n"),
       std::nullopt},
      {"one record per line, nothing more", plyText(standard, kVertices + kFaces), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadOutcome out = readText(&readPly, c.text);
    ASSERT_FALSE(out.error) << out.error->what();
    // This has to stop the test on a mismatch, because the loop below indexes the sink's triangles
    // up to the size of kSquare.
    ASSERT_EQ(out.sink.triangles.size(), kSquare.size());
    for (size_t t = 0; t < kSquare.size(); ++t) {
      EXPECT_EQ(out.sink.triangles[t].p, kSquare[t][0]) << t;
      EXPECT_EQ(out.sink.triangles[t].q, kSquare[t][1]) << t;
      EXPECT_EQ(out.sink.triangles[t].r, kSquare[t][2]) << t;
    }
    EXPECT_EQ(out.invalidFaces, 0);
    // The whole list is compared, so a second warning or one of another kind fails the case as
    // well as a wrong count.
    EXPECT_EQ(out.warnings, c.warning ? std::vector<LoadWarning>{*c.warning} : std::vector<LoadWarning>{});
  }
}

// A closed, outward-wound torus of 48 x 24 quads split in two: 2,304
// triangles over 1,152 vertices, every coordinate positive. Each vertex
// keeps its normal, which exporters write after it.
struct Torus {
  std::vector<std::array<float, 3>> vertices;
  // Runs parallel to vertices: the normal at an index belongs to the vertex at the same index, and
  // torusPly relies on that.
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<int, 3>> triangles;
  double volume = 0;  // of the triangles as stored, in double precision
};

// Built once, on the first call, and then shared, so callers get a reference that stays valid
// until the program ends. Vertices are stored ring by ring, 24 to a ring, which is the order the
// index arithmetic below depends on.
const Torus& positiveTorus() {
  static const Torus torus = [] {
    constexpr int around = 48, across = 24;
    // The centre lies further from the origin planes than the torus reaches: x and y go down to
    // about 25 - 15 - 6 = 4 and z to about 10 - 6 = 4. Changing these numbers must keep all
    // coordinates above zero, since the bounds checks in the test rest on it.
    constexpr double major = 15, minor = 6, centre[3] = {25, 25, 10};
    Torus t;
    for (int i = 0; i < around; ++i) {
      const double u = 2 * std::numbers::pi * i / around;
      for (int j = 0; j < across; ++j) {
        const double v = 2 * std::numbers::pi * j / across;
        // This is already of unit length. The vertex is the point of the major circle at angle u
        // moved by the minor radius along this direction, so the same vector serves as the surface
        // normal.
        const double n[3] = {std::cos(u) * std::cos(v), std::sin(u) * std::cos(v), std::sin(v)};
        t.vertices.push_back({float(centre[0] + major * std::cos(u) + minor * n[0]),
                              float(centre[1] + major * std::sin(u) + minor * n[1]),
                              float(centre[2] + minor * n[2])});
        t.normals.push_back({float(n[0]), float(n[1]), float(n[2])});
      }
    }
    // Both indices wrap, so the last ring joins the first and the last quad of a ring closes it:
    // at(48, 24) is vertex 0. Without the wrap the surface would have open seams and the indices
    // would run past the vertices.
    const auto at = [](int i, int j) { return (i % around) * across + j % across; };
    for (int i = 0; i < around; ++i) {
      for (int j = 0; j < across; ++j) {
        // Both triangles use the diagonal from (i, j) to (i + 1, j + 1), but in opposite
        // directions. That is what a consistently wound surface needs at a shared edge, and
        // isOriented is checked for it later.
        t.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        t.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
    for (const auto& tri : t.triangles) {
      const auto& a = t.vertices[size_t(tri[0])];
      const auto& b = t.vertices[size_t(tri[1])];
      const auto& c = t.vertices[size_t(tri[2])];
      // Adds the signed volume of the tetrahedron between the origin and the triangle, a . (b x c)
      // / 6. For a closed surface wound outward the parts add up to the enclosed volume; wound
      // inward, the sum would be negative. It uses the coordinates after rounding to float, so it
      // can be compared closely with what the loader computes.
      t.volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
                   double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
                   double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6;
    }
    return t;
  }();
  return torus;
}

// The torus as ASCII PLY declaring only x, y and z, each vertex line
// followed by `extra` undeclared values (its normal, then colour bytes and
// weights); lines end in `eol`. `split` puts each record on two lines.
std::string torusPly(int extra, const std::string& eol, bool split) {
  const Torus& t = positiveTorus();
  std::string text = "ply" + eol + "format ascii 1.0" + eol + "comment written with its normals" + eol +
                     "element vertex " + std::to_string(t.vertices.size()) + eol +
                     "property float x" + eol + "property float y" + eol + "property float z" + eol +
                     "element face " + std::to_string(t.triangles.size()) + eol +
                     "property list uchar int vertex_indices" + eol + "end_header" + eol;
  char number[32];
  const auto put = [&](double value) {
    // Nine significant digits are enough to bring a float back exactly, so writing the text adds
    // no error to the volume that the test compares.
    std::snprintf(number, sizeof number, "%.9g", value);
    text += number;
  };
  for (size_t v = 0; v < t.vertices.size(); ++v) {
    const auto& p = t.vertices[v];
    put(p[0]);
    text += " ";
    put(p[1]);
    // With split, the line breaks after y, so z and the undeclared values share the second line.
    // The extra values thus still follow the end of the record.
    text += split ? eol : " ";
    put(p[2]);
    for (int k = 0; k < extra; ++k) {
      text += " ";
      // The first three extra values are the normal; after them odd k gives an integer from 0 to
      // 255 and even k gives 0.5. For vertex 10 and k = 3 that is (370 + 3) % 256 = 117. Integers
      // and decimals are mixed so that neither form alone decides the outcome.
      if (k < 3) {
        put(t.normals[v][size_t(k)]);
      } else {
        text += k % 2 == 1 ? std::to_string((v * 37 + size_t(k)) % 256) : std::string("0.5");
      }
    }
    text += eol;
  }
  for (const auto& tri : t.triangles) {
    // Split breaks a face after its first index, in the middle of the list, so the list's items
    // have to be gathered from two lines.
    text += "3 " + std::to_string(tri[0]) + (split ? eol : " ") + std::to_string(tri[1]) + " " +
            std::to_string(tri[2]) + eol;
  }
  return text;
}

TEST(PlyAsciiLinesTest, EveryVertexLineIsOneVertexWhateverItCarries) {
  const Torus& torus = positiveTorus();
  // Checks the torus itself before any file is read: 48 x 24 x 2 triangles, and a volume near 2 x
  // pi^2 x 15 x 6^2, about 10,660, less a little for the flat facets. An inward winding would make
  // the volume negative and stop here.
  ASSERT_EQ(torus.triangles.size(), 2304u);
  ASSERT_GT(torus.volume, 10'000.0);
  // One line per vertex carries extra values, also when records are split, because they all stand
  // on the record's second line. The expected number of lines is therefore 1,152 in each variant
  // with extras.
  const int64_t lines = int64_t(torus.vertices.size());
  for (const int extra : {0, 1, 2, 3, 4, 6, 9}) {
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
      for (const bool split : {false, true}) {
        SCOPED_TRACE(std::to_string(extra) + " values, " + (eol == "\n" ? "LF" : eol == "\r" ? "CR" : "CR LF") +
                     (split ? ", records on two lines" : ""));
        const std::string text = torusPly(extra, eol, split);
        // Declared outside the try so that the checks can use it. FAIL leaves the test at once, so
        // they are not reached with an empty pointer.
        std::shared_ptr<const LoadedModel> model;
        try {
          model = MeshLoader::load(MeshSource::bytes(
              std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end()), "torus.ply"));
        } catch (const MeshLoadError& error) {
          FAIL() << error.what();
        }
        EXPECT_EQ(model->stats.triangleCount, 2304);
        EXPECT_NEAR(model->stats.volume, torus.volume, torus.volume * 1e-6);
        EXPECT_EQ(model->stats.isClosed, std::optional<bool>(true));
        EXPECT_EQ(model->stats.isOriented, std::optional<bool>(true));
        // If normals were taken for vertices, some coordinates would be negative, as normals point
        // in all directions; the real vertices stay at about 4 or above.
        EXPECT_GT(model->stats.bounds.min.x, 0);
        EXPECT_GT(model->stats.bounds.min.y, 0);
        EXPECT_GT(model->stats.bounds.min.z, 0);
        // With nine extra values, for example, 1,152 lines carry 10,368 values. Without extras the
        // list must be empty, even for records on two lines.
        EXPECT_EQ(model->warnings,
                  extra == 0 ? std::vector<LoadWarning>{}
                             : std::vector<LoadWarning>{LoadWarning::undeclaredValuesIgnored(lines, lines * extra)});
      }
    }
  }
  // The same values as one line read in sequence: no line ends a record.
  std::string stream = torusPly(0, "\n", false);
  // The 11 is the length of "end_header\n", so body is the first byte after the header. Only line
  // breaks from there on become spaces; the header keeps its own.
  const size_t body = stream.find("end_header\n") + 11;
  std::replace(stream.begin() + std::ptrdiff_t(body), stream.end(), '\n', ' ');
  const auto model = MeshLoader::load(
      MeshSource::bytes(std::make_shared<const std::vector<uint8_t>>(stream.begin(), stream.end()), "torus.ply"));
  EXPECT_EQ(model->stats.triangleCount, 2304);
  EXPECT_NEAR(model->stats.volume, torus.volume, torus.volume * 1e-6);
  EXPECT_TRUE(model->warnings.empty());
}

// The look for a line end stops at the buffer's maximum: a first line
// longer than that is a stream of tokens, read without failing; the faces
// on the next line are its continuation.
TEST(PlyAsciiLinesTest, AFirstLineBeyondTheBufferMaximumIsAStreamOfTokens) {
  // The gap alone is longer than the maximum, so the line end after the fourth vertex lies out of
  // reach whatever the rest of the line holds.
  const std::string gap(PlyReader::maxCapacity + 1024, ' ');
  const std::string text = plyText(kVertexDeclarations + kFaceDeclarations,
                                   "0 0 0 1 0 0" + gap + "1 1 0 0 1 0\n" + kFaces);
  ReadSetup setup;
  setup.maxChunk = 1 << 20;
  const ReadOutcome out = readText(&readPly, text, setup);
  ASSERT_FALSE(out.error) << out.error->what();
  ASSERT_EQ(out.sink.triangles.size(), kSquare.size());
  // This corner is the last vertex on the long line, so it is right only if the values on both
  // sides of the gap were read in sequence. Read a record per line, the nine values after the
  // first vertex would have been extras and given a warning.
  EXPECT_EQ(out.sink.triangles[1].r, kSquare[1][2]);
  EXPECT_TRUE(out.warnings.empty());
}

// A strip of 1,000 triangles over 1,002 vertices, each face line followed
// by `extra` (undeclared values); `padding` bytes of comment in the header.
std::string editorFile(const std::string& extra, size_t padding = 0) {
  std::string text = "ply\nformat ascii 1.0\ncomment " + std::string(padding, 'x') +
                     "\nelement vertex 1002\nproperty float x\nproperty float y\nproperty float z\n"
                     "element face 1000\nproperty list uchar int vertex_indices\nend_header\n";
  // Vertex 2i lies at (i, 0, 0) and vertex 2i + 1 at (i, 1, 0), for i from 0 to 500, which makes
  // the 1,002 declared vertices.
  for (int i = 0; i <= 500; ++i) text += std::to_string(i) + " 0 0\n" + std::to_string(i) + " 1 0\n";
  for (int i = 0; i < 500; ++i) {
    // Each step covers one unit square with two triangles: for i = 0 they are (0, 2, 1) and (1, 2,
    // 3), both counter-clockwise and of area 0.5. The caller's extra must start with a space,
    // since it is put straight after the last index.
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
  // 1,000 triangles of area 0.5 each. An extra value taken for an index or a list length would
  // change this sum or the counts above.
  EXPECT_NEAR(model->stats.surfaceArea, 500.0, 1e-3);
  EXPECT_EQ(model->warnings, std::vector<LoadWarning>{LoadWarning::undeclaredValuesIgnored(1000, 4000)});
  EXPECT_EQ(loadWarningTexts(model->warnings, model->format),
            std::vector<std::string>{
                "1,000 lines carry values the header does not declare: 4,000 values were ignored."});
}

// Wherever the buffer's refills and its 64 KiB end fall around the first
// face lines, their extra values are found the same.
TEST(PlyAsciiLinesTest, ExtraValuesAreFoundWhereverTheBufferEnds) {
  // Each step moves what follows the header comment by three bytes, so 16 different alignments
  // from 0 to 45 are tried.
  for (size_t padding = 0; padding < 48; padding += 3) {
    SCOPED_TRACE(padding);
    const std::string text = editorFile(" 7 8", padding);
    // Move the faces to just past 64 KiB by widening the vertex lines.
    const size_t facesAt = text.find("\n3 ") + 1;
    // Also keeps the unsigned subtraction below from wrapping round.
    ASSERT_LT(facesAt, 65'536u);
    const std::string widened = [&] {
      const std::string body = text.substr(0, facesAt);
      const size_t lineStart = body.find("end_header\n") + 11;
      std::string out = body.substr(0, lineStart);
      const size_t perLine = (65'536 - facesAt) / 1002 + 1;
      // Each line is copied without its break, then gets the spaces and a new break. The body was
      // cut just after a line break, so find succeeds for each line and at ends exactly at the
      // body's size.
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
    // Two values after each of 1,000 faces. The spaces added at the end of vertex lines hold no
    // value and must not add to either count.
    EXPECT_EQ(out.warnings, std::vector<LoadWarning>{LoadWarning::undeclaredValuesIgnored(1000, 2000)});
  }
}

}  // namespace
}  // namespace quenlo::mesh
