/*
 * Feeds ASCII STL text, and input that merely resembles it, to readAsciiStl and checks the
 * triangles, warnings, counters or error that come out. facet and solid assemble the text; read
 * hands its bytes out in pieces of at most maxChunk and lets the reader write through a GuardSink
 * into a RecordingSink. A thrown MeshLoadError is stored in the Outcome, so a test looks at error
 * first. The table tests repeat their inputs with different piece sizes, because the result must
 * not depend on where a token is split.
 */
#include "mesh/formats/ascii_stl_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/mesh/chunking_stream.h"
#include "tests/mesh/corner_recording_sink.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/source_stream.h"

namespace quenlo::mesh {
namespace {

using testing::RecordingSink;

// Dropped facets are counted in two places: invalidFaces comes from the session for facets the
// reader could not use, nonFinite from the guard for facets that parsed but had unusable
// coordinates.
struct Outcome {
  RecordingSink sink;
  std::vector<LoadWarning> warnings;
  std::optional<MeshLoadError> error;
  int64_t objectCount = 0;
  int64_t invalidFaces = 0;
  int64_t nonFinite = 0;
};

Outcome read(const std::vector<uint8_t>& bytes, size_t maxChunk) {
  Outcome out;
  ParseSession session(MeshSource(), LoadOptions(), {}, nullptr, 0,
                       static_cast<int64_t>(bytes.size()));
  GuardSink guard(out.sink, session.options.maxSourceTriangles, true, {});
  SourceStream input(testing::chunking(bytes, maxChunk));
  try {
    readAsciiStl(session, input, guard);
  } catch (const MeshLoadError& error) {
    out.error = error;
  }
  // Copied after the catch, so a failed read fills these in too.
  out.warnings = session.warnings;
  out.objectCount = session.objectCount;
  out.invalidFaces = session.invalidFaces;
  out.nonFinite = guard.nonFinite;
  return out;
}

Outcome read(const std::string& text, size_t maxChunk = 1 << 16) {
  return read(testing::bytesOf(text), maxChunk);
}

// The corners are pasted in as raw text, so a test can pass something unparsable such as "1 2
// abc". The normal stays 0 0 1 whatever the corners are.
std::string facet(const std::string& a = "0 0 0", const std::string& b = "1 0 0",
                  const std::string& c = "0 1 0") {
  return "  facet normal 0 0 1\n    outer loop\n      vertex " + a + "\n      vertex " + b +
         "\n      vertex " + c + "\n    endloop\n  endfacet\n";
}

std::string solid(const std::string& body, const std::string& name = "part") {
  return "solid " + name + "\n" + body + "endsolid " + name + "\n";
}

const LoadWarning kTruncatedAfter(int64_t n) { return LoadWarning::truncated(std::nullopt, n); }

TEST(AsciiStlReaderTest, ToleranceCases) {
  std::string vertexList;
  // The points (i, i * i, 1) lie on a parabola, so no three are in line and every fan triangle has
  // area. Taken as one facet, the six give 6 - 2 = 4 triangles.
  for (int i = 0; i < 6; ++i) vertexList += "vertex " + std::to_string(i) + " " + std::to_string(i * i) + " 1\n";

  // objects counts the solids that held facets, and facets outside a solid form an object of their
  // own: one loose facet and one in a solid make 2.
  struct Case {
    std::string name;
    std::string text;
    int64_t triangles;
    int64_t objects;
    int64_t invalidFaces;
    std::vector<LoadWarning> warnings;
  };
  // A facet can end at endfacet, at the next facet or at the end of the input, and needs three
  // complete vertices by then. Cut in "vertex 0 1" it is invalid; cut after "vertex 0 1 0" it
  // still counts. The truncation warning belongs to input that ends inside an open solid or facet,
  // so two complete facets without a solid get none.
  const Case cases[] = {
      {"canonical", solid(facet()), 1, 1, 0, {}},
      {"upper case", "SOLID X\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 0 0\n"
                     "VERTEX 0 1 0\nENDLOOP\nENDFACET\nENDSOLID X\n",
       1, 1, 0, {}},
      {"mixed case", "SoLiD\nfAcEt NoRmAl 0 0 1\noUtEr LoOp\nVeRtEx 0 0 0\nvErTeX 1 0 0\n"
                     "VERTEX 0 1 0\nEndLoop\nEndFacet\nEndSolid\n",
       1, 1, 0, {}},
      {"CR LF and tabs", "solid a\r\n\tfacet normal 0 0 1\r\n\t\touter loop\r\n\t\t\tvertex 0 0 0\r\n"
                         "\t\t\tvertex 1 0 0\r\n\t\t\tvertex 0 1 0\r\n\t\tendloop\r\n\tendfacet\r\n"
                         "endsolid a\r\n",
       1, 1, 0, {}},
      {"BOM", "\xEF\xBB\xBF" + solid(facet()), 1, 1, 0, {}},
      {"no outer loop", solid("facet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                              "endloop\nendfacet\n"),
       1, 1, 0, {}},
      {"no endloop", solid("facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                           "vertex 0 1 0\nendfacet\n"),
       1, 1, 0, {}},
      {"no endfacet", solid("facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                            "vertex 0 1 0\nendloop\n" + facet()),
       2, 1, 0, {}},
      {"neither endloop nor endfacet", solid("facet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                             "facet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"),
       2, 1, 0, {}},
      {"normal followed by keywords", solid("facet normal 0 0 outer loop\nvertex 0 0 0\n"
                                            "vertex 1 0 0\nvertex 0 1 0\nendloop endfacet\n"),
       1, 1, 0, {}},
      {"four normal numbers", solid("facet normal 0 0 1 5 outer loop vertex 0 0 0 vertex 1 0 0 "
                                    "vertex 0 1 0 endloop endfacet\n"),
       1, 1, 0, {}},
      {"a normal per vertex", solid("facet normal 0 0 1 outer loop normal 0 0 1 vertex 0 0 0 "
                                    "normal 0 0 1 vertex 1 0 0 normal 0 0 1 vertex 0 1 0 endloop "
                                    "endfacet\n"),
       1, 1, 0, {}},
      {"normal with inf and nan", solid("facet normal nan -inf +.5 outer loop vertex 0 0 0 "
                                        "vertex 1 0 0 vertex 0 1 0 endloop endfacet\n"),
       1, 1, 0, {}},
      {"two-vertex facet beside a good one",
       solid("facet outer loop vertex 0 0 0 vertex 1 0 0 endloop endfacet\n" + facet()), 1, 1, 1,
       {}},
      {"empty facet beside a good one", solid("facet normal 0 0 1 endfacet\n" + facet()), 1, 1, 1,
       {}},
      {"unparsable coordinate beside a good one", solid(facet("1 2 abc") + facet()), 1, 1, 1, {}},
      {"two solids", solid(facet() + facet()) + solid(facet()), 3, 2, 0, {}},
      {"solid without facets does not count", solid("") + solid(facet()) + solid(""), 1, 1, 0,
       {}},
      {"facets before any solid", facet() + facet(), 2, 1, 0, {}},
      {"facets before and in a solid", facet() + solid(facet()), 2, 2, 0, {}},
      {"no endsolid", "solid x\n" + facet() + facet() + facet(), 3, 1, 0, {kTruncatedAfter(3)}},
      {"bare vertex list", vertexList, 4, 1, 0, {kTruncatedAfter(4)}},
      {"cut inside the third vertex", "solid x\n" + facet() + facet() +
                                          "facet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
                                          "vertex 1 0 0\nvertex 0 1",
       2, 1, 1, {kTruncatedAfter(2)}},
      {"cut after the third vertex", "solid x\n" + facet() +
                                         "facet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
                                         "vertex 1 0 0\nvertex 0 1 0",
       2, 1, 0, {kTruncatedAfter(2)}},
      {"stray words are ignored", solid("hello " + facet() + "world\n"), 1, 1, 0, {}},
      {"keyword inside a longer token is no keyword",
       solid("facet1 " + facet() + "vertexx 1 2 3\n"), 1, 1, 0, {}},
  };
  for (const Case& c : cases) {
    // Single bytes split the keywords, the CR LF pairs and the byte order mark; 5 cuts longer
    // words such as endfacet; 1 << 16 is larger than these texts.
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{1} << 16}) {
      SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
      const Outcome out = read(c.text, chunk);
      // The message is evaluated only when the assertion fails, which is when error holds a value
      // to dereference.
      ASSERT_FALSE(out.error.has_value()) << out.error->what();
      EXPECT_EQ(static_cast<int64_t>(out.sink.corners.size()), c.triangles);
      EXPECT_EQ(out.objectCount, c.objects);
      EXPECT_EQ(out.invalidFaces, c.invalidFaces);
      EXPECT_EQ(out.warnings, c.warnings);
      EXPECT_TRUE(out.sink.expected.empty());
      for (uint32_t color : out.sink.colors) EXPECT_EQ(color, 0u);
    }
  }
}

// Four vertices become a fan around the first one. The numbers cover a decimal comma, a signed
// exponent and a leading plus: 1,5 reads as 1.5, -2.5e-1 as -0.25 and +1E1 as 10.
TEST(AsciiStlReaderTest, FanAndCoordinates) {
  const Outcome out = read(solid(
      "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1,5 0 0\nvertex 1 1 -2.5e-1\n"
      "vertex 0 1 +1E1\nendloop\nendfacet\n"));
  ASSERT_FALSE(out.error.has_value());
  ASSERT_EQ(out.sink.corners.size(), 2u);
  const Vec3 v0{0, 0, 0}, v1{1.5f, 0, 0}, v2{1, 1, -0.25f}, v3{0, 1, 10};
  EXPECT_EQ(out.sink.corners[0], (std::array<Vec3, 3>{v0, v1, v2}));
  EXPECT_EQ(out.sink.corners[1], (std::array<Vec3, 3>{v0, v2, v3}));
}

// A facet may have 4096 vertices. One more drops it whole, as one invalid face, instead of cutting
// it to the first 4096; the loose facet behind the solid must load in both runs.
TEST(AsciiStlReaderTest, FacetVertexLimit) {
  for (int n : {4096, 4097}) {
    std::string text = "solid big\nfacet normal 0 0 1\nouter loop\n";
    // Vertices 0 to 6 are (i, i) and lie on one line, so the first five fan triangles have no
    // area. They still belong to the expected 4094.
    for (int i = 0; i < n; ++i) text += "vertex " + std::to_string(i) + " " + std::to_string(i % 7) + " 0\n";
    text += "endloop\nendfacet\nendsolid big\n" + facet();
    const Outcome out = read(text);
    ASSERT_FALSE(out.error.has_value());
    if (n == 4096) {
      EXPECT_EQ(out.sink.corners.size(), 4094u + 1);
      EXPECT_EQ(out.invalidFaces, 0);
    } else {
      EXPECT_EQ(out.sink.corners.size(), 1u);
      EXPECT_EQ(out.invalidFaces, 1);
    }
  }
}

// Both "nan" and "1e8" parse as numbers, so these facets are not invalid faces; the guard turns
// them away. 1e8 is finite but too large, and nonFinite counts it as well, which makes 2.
TEST(AsciiStlReaderTest, UnusableCoordinatesGoToTheGuard) {
  const Outcome out = read(solid(facet("nan 0 0") + facet("1e8 0 0") + facet()));
  ASSERT_FALSE(out.error.has_value());
  EXPECT_EQ(out.sink.corners.size(), 1u);
  EXPECT_EQ(out.nonFinite, 2);
  EXPECT_EQ(out.invalidFaces, 0);
}

// Input without a usable facet ends in one of three errors: empty for nothing beyond whitespace or
// solid and endsolid lines, unsupported for plain words, corrupt once something shows the
// structure of an STL.
TEST(AsciiStlReaderTest, CorruptVersusEmpty) {
  std::vector<uint8_t> solidThenBinary = testing::bytesOf("solid part made by a binary writer");
  solidThenBinary.push_back('\n');
  // 37 is odd, so i * 37 + 11 runs through all 256 byte values before it repeats. The 400 bytes
  // therefore include zeros, line ends and values above 127.
  for (int i = 0; i < 400; ++i) solidThenBinary.push_back(static_cast<uint8_t>((i * 37 + 11) % 256));

  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    MeshLoadError error;
  };
  const MeshLoadError corrupt = MeshLoadError::corrupt("no readable ASCII STL facet");
  // The prose case holds several keywords, yet none counts as structure: solid is not the first
  // word, facet is not followed by normal, and no vertex has three numbers behind it.
  const Case cases[] = {
      {"empty input", {}, MeshLoadError::empty(0)},
      {"only whitespace", testing::bytesOf(" \r\n\t"), MeshLoadError::empty(0)},
      {"solid and endsolid", testing::bytesOf("solid x\nendsolid x\n"), MeshLoadError::empty(0)},
      {"solid names are skipped", testing::bytesOf("solid hello world\nendsolid hello world\n"),
       MeshLoadError::empty(0)},
      // Words without anything of an STL are a text, not a damaged STL,
      // also when some are STL keywords in prose.
      {"only words", testing::bytesOf("hello world"), MeshLoadError::unsupported()},
      {"keywords in prose",
       testing::bytesOf("Print it solid; the normal of a facet points out, the outer loop\n"
                        "of every vertex is checked, and a vertex has three coordinates.\n"),
       MeshLoadError::unsupported()},
      // Structure of an STL makes it a damaged one.
      {"solid as the first word", testing::bytesOf("solid part\nand then some words"), corrupt},
      {"facet normal", testing::bytesOf("words facet normal words"), corrupt},
      {"an end keyword", testing::bytesOf("words endloop words"), corrupt},
      {"a vertex of three numbers", testing::bytesOf("words vertex 1 2 3 words"), corrupt},
      {"only a two-vertex facet",
       testing::bytesOf(solid("facet outer loop vertex 0 0 0 vertex 1 0 0 endloop endfacet\n")),
       corrupt},
      {"only a broken vertex", testing::bytesOf(solid(facet("1 2 abc"))), corrupt},
      {"an empty facet", testing::bytesOf("facet endfacet"), corrupt},
      {"solid followed by binary bytes", solidThenBinary, corrupt},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{1} << 16}) {
      SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
      const Outcome out = read(c.bytes, chunk);
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(*out.error, c.error) << out.error->what();
    }
  }
}

// A run of 16,777,215 x is a stray word and is skipped. One byte more fails the whole read,
// although a good facet stands in front of it.
TEST(AsciiStlReaderTest, TokensUpTo16MebibytesMinusOne) {
  constexpr size_t kMax = 16'777'216;
  for (size_t length : {kMax - 1, kMax}) {
    std::vector<uint8_t> bytes = testing::bytesOf(solid(facet()));
    bytes.insert(bytes.end(), length, 'x');
    bytes.push_back('\n');
    const Outcome out = read(bytes, 1 << 20);
    if (length < kMax) {
      EXPECT_FALSE(out.error.has_value());
      EXPECT_EQ(out.sink.corners.size(), 1u);
    } else {
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(*out.error, MeshLoadError::corrupt("line or record longer than 16777216 bytes"));
    }
  }
}

TEST(AsciiStlReaderTest, BrokenVertexTokenIsHandledAgain) {
  // "endloop" in place of the third coordinate breaks the facet and, handled
  // as a keyword afterwards, still closes it.
  const Outcome out = read(solid("facet outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 endloop "
                                 "endfacet\n" + facet()));
  ASSERT_FALSE(out.error.has_value());
  EXPECT_EQ(out.sink.corners.size(), 1u);
  // Counted once: the endfacet after the closing endloop must not report the same facet again.
  EXPECT_EQ(out.invalidFaces, 1);
  EXPECT_TRUE(out.warnings.empty());
}

}  // namespace
}  // namespace quenlo::mesh
