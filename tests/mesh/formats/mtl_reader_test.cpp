/*
 * Reads short OBJ models whose mtllib lines name material libraries and checks the triangle
 * colours, warnings and errors that follow. Apart from the test of splitOnWhitespace, the
 * libraries are tested through readObj: the model text goes in by readObjText, and the libraries
 * come from the sibling opener of the source in ReadSetup. A parsed material shows up as the argb
 * of a face that follows a usemtl line, where 0 stands for no colour. Libraries are served from
 * memory blocks, from the streams of a CountingOpener that counts the opens, or, in one test, from
 * a real folder.
 */
#include "mesh/formats/mtl_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/mesh/format_read_harness.h"
#include "mesh/formats/obj_reader.h"

namespace quenlo::mesh {
namespace {

using testing::ReadOutcome;
using testing::ReadSetup;
using testing::bytesOf;

// The vertices carry no colours of their own, so a coloured triangle in these tests can get its
// colour only from a material.
constexpr const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

ReadOutcome readObjText(const std::string& text, ReadSetup setup = {}) {
  return testing::readText(&readObj, text, std::move(setup));
}

// The model's own bytes stay empty because readObjText hands the text to the reader separately.
// The source matters here for its name and its siblings.
MeshSource withSiblings(MeshSource::Siblings siblings) {
  return MeshSource::bytes(makeByteBlock({}), "model.obj", std::move(siblings));
}

ReadSetup withLibrary(const std::string& name, const std::string& text) {
  ReadSetup setup;
  setup.source = withSiblings({{name, makeByteBlock(bytesOf(text))}});
  return setup;
}

LoadWarning missing(const std::string& name) { return LoadWarning::materialLibraryMissing(name); }

// The colour of the single triangle of a model that selects material "m"
// from library a.mtl.
uint32_t colorFromLibrary(const std::string& library, const std::string& material = "m") {
  // The mtllib line stands before usemtl, since a material is looked up when usemtl is read and a
  // later library would not colour the face.
  const ReadOutcome out = readObjText(
      std::string("mtllib a.mtl\n") + kTriangle + "usemtl " + material + "\nf 1 2 3\n",
      withLibrary("a.mtl", library));
  EXPECT_FALSE(out.error) << out.error->what();
  EXPECT_EQ(out.sink.triangles.size(), 1u);
  EXPECT_TRUE(out.warnings.empty());
  // EXPECT lets the function go on after a failure, and ASSERT cannot be used in a function that
  // returns a value. The odd constant avoids indexing an empty list and equals none of the colours
  // the callers expect, so their comparison fails too.
  return out.sink.triangles.empty() ? 0xDEADBEEF : out.sink.triangles[0].argb;
}

TEST(MtlReaderTest, DiffuseColours) {
  struct Case {
    const char* library;
    uint32_t color;
  };
  // Colours are ARGB with alpha 0xFF, so 0 means that no colour was set, while black would be
  // 0xFF000000. Fractions are scaled to 255 and rounded: 0.5 gives 127.5, which becomes 128 or
  // 0x80. Once a value is above 1, the numbers are taken as 0...255, so "255 128 0" gives FF, 80
  // and 00.
  const Case cases[] = {
      {"newmtl m\nKd 1 0 0\n", 0xFFFF0000},
      {"newmtl m\nKd 0.5\n", 0xFF808080},           // one number: grey
      {"newmtl m\nKd 1 0\n", 0},                    // two numbers: ignored
      {"newmtl m\nKd 1 0 x\n", 0},
      {"newmtl m\nKd x 0 0\n", 0},
      {"newmtl m\nKd\n", 0},
      {"newmtl m\nKd 1 x\n", 0xFFFFFFFF},           // second not a number: grey of the first
      {"newmtl m\nKd 255 128 0\n", 0xFFFF8000},     // 0...255 scale
      {"newmtl m\nKd 1,0 0 0\n", 0},                // no decimal comma here
      {"newmtl m\nKd 0 0 1 # blue\n", 0xFF0000FF},
      {"NEWMTL m\nkD 0 1 0\n", 0xFF00FF00},         // keywords in any case
      {"newmtl m\nKd 1 0 0\nKd 0 1 0\n", 0xFF00FF00},  // a later Kd replaces
      {"Kd 1 0 0\nnewmtl m\n", 0},                  // Kd before any newmtl
      {"newmtl m\n", 0},                            // no Kd
      {"newmtl m\nKa 1 0 0\nKs 0 1 0\nmap_Kd m.png\n", 0},
      {"\xEF\xBB\xBFnewmtl m\r\nKd 0 0 1\r\n", 0xFF0000FF},  // BOM and CR LF
      {"newmtl m\rKd 0 0 1\r", 0xFF0000FF},                  // lone CR
      {"  # newmtl m\n\n\tnewmtl   m  \n  Kd 0 0 1\n", 0xFF0000FF},
      {"newmtl m\nKdx 1 0 0\nK 1\n", 0},
      {"newmtl n\nKd 1 0 0\nnewmtl m\nKd 0 0 1\n", 0xFF0000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    EXPECT_EQ(colorFromLibrary(c.library), c.color);
  }
}

TEST(MtlReaderTest, MaterialNamesAreCaseSensitiveAndTrimmed) {
  EXPECT_EQ(colorFromLibrary("newmtl red\nKd 1 0 0\n", "Red"), 0u);
  // White space around the name is dropped on the newmtl side, but the space inside it is part of
  // the name.
  EXPECT_EQ(colorFromLibrary("newmtl  My Mat \t\nKd 1 0 0\n", "My Mat"), 0xFFFF0000u);
  // An invalid byte is replaced in both places, so the names still meet.
  EXPECT_EQ(colorFromLibrary("newmtl a\xFF\nKd 1 0 0\n", "a\xFF"), 0xFFFF0000u);
}

TEST(MtlReaderTest, MissingAndNamedTwice) {
  const ByteBlock red = makeByteBlock(bytesOf("newmtl red\nKd 1 0 0\n"));
  const ByteBlock blue = makeByteBlock(bytesOf("newmtl blue\nKd 0 0 1\n"));
  struct Case {
    std::string name;
    std::string statements;
    MeshSource::Siblings siblings;
    std::vector<LoadWarning> warnings;
    uint32_t color;  // of a face after "usemtl red"
  };
  // An argument is first tried as one whole file name and split at white space only if that is not
  // found. So "My Materials.mtl" loads without a warning when it exists, and gives one warning for
  // "My" and one for "Materials.mtl" when it does not. Names are compared ignoring case, and a
  // missing name is reported once, in the spelling that came first.
  const std::vector<Case> cases = {
      {"one of two present", "mtllib a.mtl b.mtl\n", {{"a.mtl", red}}, {missing("b.mtl")},
       0xFFFF0000},
      {"name with a space", "mtllib My Materials.mtl\n", {{"My Materials.mtl", red}}, {},
       0xFFFF0000},
      {"name with a space missing", "mtllib My Materials.mtl\n", {},
       {missing("My"), missing("Materials.mtl")}, 0},
      {"missing, named twice in two cases", "mtllib A.MTL\nmtllib a.mtl\n", {}, {missing("A.MTL")},
       0},
      {"missing piece named again alone", "mtllib x.mtl y.mtl\nmtllib Y.MTL\n", {},
       {missing("x.mtl"), missing("y.mtl")}, 0},
      {"empty argument", "mtllib   \n", {}, {}, 0},
      {"sibling found ignoring case", "mtllib A.MTL\n", {{"a.mtl", red}}, {}, 0xFFFF0000},
      {"later library replaces a colour", "mtllib a.mtl\nmtllib b.mtl\n",
       {{"a.mtl", red}, {"b.mtl", makeByteBlock(bytesOf("newmtl red\nKd 0 1 0\n"))}}, {},
       0xFF00FF00},
      {"other library", "mtllib b.mtl\n", {{"b.mtl", blue}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadSetup setup;
    // The siblings are copied rather than moved because the case is const. The byte blocks red and
    // blue are used by several cases.
    setup.source = withSiblings(c.siblings);
    const ReadOutcome out =
        readObjText(c.statements + kTriangle + "usemtl red\nf 1 2 3\n", std::move(setup));
    ASSERT_FALSE(out.error) << out.error->what();
    EXPECT_EQ(out.warnings, c.warnings);
    ASSERT_EQ(out.sink.triangles.size(), 1u);
    EXPECT_EQ(out.sink.triangles[0].argb, c.color);
  }
}

TEST(MtlReaderTest, MaterialsApplyFromTheMtllibLineOn) {
  ReadSetup setup = withLibrary("a.mtl", "newmtl red\nKd 1 0 0\n");
  // The colour is fixed when usemtl is read, not when a face is. The first face finds no library
  // yet, and the second still has the failed lookup although the library is loaded by then. Only
  // repeating usemtl turns the third face red.
  const ReadOutcome out = readObjText(
      std::string(kTriangle) + "usemtl red\nf 1 2 3\nmtllib a.mtl\nf 1 2 3\nusemtl red\nf 1 2 3\n",
      std::move(setup));
  ASSERT_FALSE(out.error);
  ASSERT_EQ(out.sink.triangles.size(), 3u);
  EXPECT_EQ(out.sink.triangles[0].argb, 0u);
  EXPECT_EQ(out.sink.triangles[1].argb, 0u);
  EXPECT_EQ(out.sink.triangles[2].argb, 0xFFFF0000u);
}

// A sibling opener that counts its calls and serves or refuses names.
struct CountingOpener {
  // Shared with the lambda made in source(), so the count can still be read from the opener after
  // the source has been moved into the reader.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::function<std::unique_ptr<ByteStream>(const std::string&)> serve;

  // Copies serve into the returned source, so serve has to be assigned before this is called. A
  // later change to it would not reach a source already made.
  MeshSource source() const {
    MeshSource s = MeshSource::bytes(makeByteBlock({}), "model.obj");
    // Captures copies instead of this, so the opener held by the source does not depend on the
    // life of the CountingOpener. The call is counted before serve runs, so one that throws counts
    // as well.
    s.openSibling = [calls = calls, serve = serve](const std::string& name) {
      ++*calls;
      return serve(name);
    };
    return s;
  }
};

TEST(MtlReaderTest, EachLibraryOpenedOncePerPass) {
  CountingOpener opener;
  opener.serve = [](const std::string&) {
    return std::make_unique<testing::ChunkingStream>(bytesOf("newmtl red\nKd 1 0 0\n"), 3);
  };
  ReadSetup setup;
  setup.source = opener.source();
  // The second line names the first library again in another case and opens nothing. The third
  // line is a new name when taken as a whole, so it costs one more open, and because that succeeds
  // its two pieces are not tried.
  const ReadOutcome out = readObjText(
      std::string("mtllib a.mtl\nmtllib A.mtl\nmtllib a.MTL a.mtl\n") + kTriangle +
          "usemtl red\nf 1 2 3\n",
      std::move(setup));
  ASSERT_FALSE(out.error);
  // "a.mtl" once; "a.MTL a.mtl" as a whole name once (it is found).
  EXPECT_EQ(*opener.calls, 2);
  EXPECT_EQ(out.sink.triangles[0].argb, 0xFFFF0000u);
}

TEST(MtlReaderTest, AtMost64LibrariesAreOpened) {
  CountingOpener opener;
  opener.serve = [](const std::string& name) {
    // Library "lN.mtl" defines material "mN".
    const std::string n = name.substr(1, name.size() - 5);
    // For "l65.mtl", seven characters long, the substring starts at 1 and has length 2, which
    // gives "65" and a library that defines "m65". The 5 taken off is the leading letter plus
    // ".mtl".
    return std::make_unique<testing::ChunkingStream>(bytesOf("newmtl m" + n + "\nKd 1 0 0\n"), 64);
  };
  std::string text;
  // One name more than the limit, each of them different, so that none is skipped as already
  // opened.
  for (int i = 1; i <= 65; ++i) text += "mtllib l" + std::to_string(i) + ".mtl\n";
  text += kTriangle;
  text += "usemtl m64\nf 1 2 3\nusemtl m65\nf 1 2 3\n";
  ReadSetup setup;
  setup.source = opener.source();
  const ReadOutcome out = readObjText(text, std::move(setup));
  ASSERT_FALSE(out.error);
  // The opener would have served the 65th library too. It is not asked, and the name is reported
  // as missing, so its material m65 leaves the second face without a colour while m64 still works.
  EXPECT_EQ(*opener.calls, 64);
  EXPECT_EQ(out.warnings, std::vector<LoadWarning>{missing("l65.mtl")});
  ASSERT_EQ(out.sink.triangles.size(), 2u);
  EXPECT_EQ(out.sink.triangles[0].argb, 0xFFFF0000u);
  EXPECT_EQ(out.sink.triangles[1].argb, 0u);
}

// Hands out `data`, then fails with `error` instead of ending.
class FailingStream final : public ByteStream {
 public:
  FailingStream(std::string data, MeshLoadError error) : data_(std::move(data)), error_(std::move(error)) {}
  size_t read(uint8_t* buffer, size_t size) override {
    // The check comes before the copy, so all data is delivered first, over as many calls as the
    // buffer needs, and the next call throws. With empty data the first call throws.
    if (sent_ == data_.size()) throw error_;
    const size_t n = std::min(size, data_.size() - sent_);
    std::memcpy(buffer, data_.data() + sent_, n);
    sent_ += n;
    return n;
  }
  void close() override {}

 private:
  std::string data_;
  MeshLoadError error_;
  size_t sent_ = 0;
};

TEST(MtlReaderTest, OpenerAndReadFailures) {
  const MeshLoadError accessError = MeshLoadError::io("permission denied", true);
  struct Case {
    std::string name;
    std::function<std::unique_ptr<ByteStream>(const std::string&)> serve;
    // Empty when the load is expected to succeed in spite of the failure.
    std::optional<MeshLoadError::Kind> error;
    std::vector<LoadWarning> warnings;
    uint32_t color;
  };
  // Failures to open or read a library become a missing-library warning, and the model still
  // loads. Cancellation and corrupt data are passed on and end the load. The lambdas that capture
  // by reference use accessError, which outlives the cases.
  const std::vector<Case> cases = {
      {"opener access error",
       [&](const std::string&) -> std::unique_ptr<ByteStream> { throw accessError; },
       std::nullopt, {missing("a.mtl")}, 0},
      {"opener foreign error",
       [](const std::string&) -> std::unique_ptr<ByteStream> { throw std::runtime_error("x"); },
       std::nullopt, {missing("a.mtl")}, 0},
      {"opener cancelled",
       [](const std::string&) -> std::unique_ptr<ByteStream> { throw MeshLoadError::cancelled(); },
       MeshLoadError::Kind::cancelled, {}, 0},
      {"read error keeps the materials read before it",
       [&](const std::string&) {
         // The newmtl and Kd lines are complete before the stream throws, so red is already
         // defined. The library is reported as missing and its colour is used all the same.
         return std::make_unique<FailingStream>("newmtl red\nKd 1 0 0\n", accessError);
       },
       std::nullopt, {missing("a.mtl")}, 0xFFFF0000},
      {"read corrupt ends the load",
       [](const std::string&) {
         return std::make_unique<FailingStream>("newmtl red\n", MeshLoadError::corrupt("bad"));
       },
       MeshLoadError::Kind::corrupt, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingOpener opener;
    opener.serve = c.serve;
    ReadSetup setup;
    setup.source = opener.source();
    const ReadOutcome out =
        readObjText(std::string("mtllib a.mtl\n") + kTriangle + "usemtl red\nf 1 2 3\n", std::move(setup));
    // A load that fails is judged by the kind of its error alone, and the checks of warnings and
    // triangles below apply to loads that succeed.
    if (c.error) {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.error->kind, *c.error);
      continue;
    }
    ASSERT_FALSE(out.error) << out.error->what();
    EXPECT_EQ(out.warnings, c.warnings);
    ASSERT_EQ(out.sink.triangles.size(), 1u);
    EXPECT_EQ(out.sink.triangles[0].argb, c.color);
  }
}

TEST(MtlReaderTest, NoSiblingOpenerReportsMissing) {
  const ReadOutcome out =
      readObjText(std::string("mtllib a.mtl\n") + kTriangle + "f 1 2 3\n", ReadSetup{});
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.warnings, std::vector<LoadWarning>{missing("a.mtl")});
}

TEST(MtlReaderTest, CancellationIsPolledPerLibraryLine) {
  auto opened = std::make_shared<bool>(false);
  CountingOpener opener;
  opener.serve = [opened](const std::string&) {
    *opened = true;
    return std::make_unique<testing::ChunkingStream>(bytesOf("newmtl red\n"), 64);
  };
  ReadSetup setup;
  setup.source = opener.source();
  setup.maxChunk = 1 << 16;  // the model arrives in one read, before the library
  // Stays false until the library has been opened, so no poll made earlier can stop the load. The
  // error has to come from a poll made after that point.
  setup.isCancelled = [opened] { return *opened; };
  const ReadOutcome out =
      readObjText(std::string("mtllib a.mtl\n") + kTriangle + "f 1 2 3\n", std::move(setup));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->kind, MeshLoadError::Kind::cancelled);
}

TEST(MtlReaderTest, LineLimitOfALibrary) {
  // The longest line the 1 MiB buffer holds together with its terminator.
  const size_t longest = MaterialLibraries::maxLibraryLineBytes - 1;
  for (const size_t length : {longest, longest + 1}) {
    SCOPED_TRACE(length);
    // The '#' counts towards the length, hence length - 1 fill characters. The long line is a
    // comment, which shows that the limit applies before the content of a line matters. It comes
    // after Kd, so red is defined in either case.
    const std::string library =
        "newmtl red\nKd 1 0 0\n#" + std::string(length - 1, 'x') + "\n";
    ReadSetup setup = withLibrary("a.mtl", library);
    setup.maxChunk = 1 << 20;
    const ReadOutcome out = readObjText(
        std::string("mtllib a.mtl\n") + kTriangle + "usemtl red\nf 1 2 3\n", std::move(setup));
    if (length == longest) {
      ASSERT_FALSE(out.error) << out.error->what();
      EXPECT_EQ(out.sink.triangles[0].argb, 0xFFFF0000u);
    } else {
      // A line that is too long ends the whole load as corrupt. It is not turned into a
      // missing-library warning the way an I/O error is.
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.error->kind, MeshLoadError::Kind::corrupt);
      EXPECT_EQ(out.reason(), "line or record longer than 1048576 bytes");
    }
  }
}

TEST(MtlReaderTest, LinesAfterTwoMillionAreIgnored) {
  // The Kd statement on line 2,000,000 counts; on line 2,000,001 it does not.
  for (const int64_t kdLine : {int64_t(2'000'000), int64_t(2'000'001)}) {
    SCOPED_TRACE(kdLine);
    const std::string library =
        "newmtl red\n" + std::string(size_t(kdLine - 2), '\n') + "Kd 1 0 0\n";
    ReadSetup setup = withLibrary("a.mtl", library);
    setup.maxChunk = 1 << 20;
    const ReadOutcome out = readObjText(
        std::string("mtllib a.mtl\n") + kTriangle + "usemtl red\nf 1 2 3\n", std::move(setup));
    ASSERT_FALSE(out.error);
    // Stopping at the line limit is silent: the materials read so far are kept and no warning is
    // given.
    EXPECT_TRUE(out.warnings.empty());
    EXPECT_EQ(out.sink.triangles[0].argb, kdLine == 2'000'000 ? 0xFFFF0000u : 0u);
  }
}

TEST(MtlReaderTest, LibraryThatIsNotARegularFileIsMissing) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("mtl_fifo_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path model = folder / "model.obj";
  {
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before it is read back below.
    std::ofstream(model) << "mtllib a.mtl\nmtllib b.mtl\n" << kTriangle << "usemtl red\nf 1 2 3\n";
  }
  // Opening a FIFO for reading blocks until a writer appears, and there is none here. The reader
  // has to find out that a.mtl is not a regular file before a blocking open, or this test would
  // hang.
  ASSERT_EQ(::mkfifo((folder / "a.mtl").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "b.mtl");
  ReadSetup setup;
  // A file source looks for siblings on disk beside the model, unlike the in-memory sources of the
  // other tests.
  setup.source = MeshSource::file(model);
  std::ifstream file(model, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const ReadOutcome out = readObjText(text, std::move(setup));
  // Removed before the checks, because a failing ASSERT leaves the test at once and would leave
  // the folder behind.
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(out.error);
  // The extra parentheses are needed because the preprocessor would take the comma inside the
  // braces as one between macro arguments.
  EXPECT_EQ(out.warnings, (std::vector<LoadWarning>{missing("a.mtl"), missing("b.mtl")}));
}

// Runs of separators count as one and those at either end add no empty piece, so blank input gives
// an empty list.
TEST(MtlReaderTest, SplitOnWhitespace) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(splitOnWhitespace(""), Pieces{});
  EXPECT_EQ(splitOnWhitespace(" \t "), Pieces{});
  EXPECT_EQ(splitOnWhitespace("a"), Pieces{"a"});
  EXPECT_EQ(splitOnWhitespace("  a \t b\tc  "), (Pieces{"a", "b", "c"}));
  // Only spaces and tabs separate.
  EXPECT_EQ(splitOnWhitespace("a\nb\xC2\xA0" "c"), Pieces{"a\nb\xC2\xA0" "c"});
}

}  // namespace
}  // namespace quenlo::mesh
