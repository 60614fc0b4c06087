/*
 * Exercises ScaledStlExporter, which streams a model from a MeshSource, scales its corners and
 * commits a binary STL at a target path. The tests pin its passes: a detection open, a counting
 * pass when no triangle count is given, and a write pass whose count must agree, since the header
 * goes out before the records. Expected files come from binaryStl over scaledList, so results are
 * compared byte for byte. ExportHooks wraps the output handles to record writes, inject failures
 * or change folders midway. After success and failure alike, the fixture checks that no temporary
 * file remains.
 */
#include "mesh/write/scaled_stl_exporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/zip_writer.h"
#include "mesh/write/stl_writers.h"
#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "tests/mesh/test_meshes.h"
#include "tests/mesh/three_mf_fixtures.h"

namespace quenlo::mesh {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::Triangle;
using test::TriangleList;

constexpr float kInf = std::numeric_limits<float>::infinity();
// Both run() and binaryStl() use this header, so exported and expected files can be compared
// whole, including their first 80 bytes.
const std::string kHeader(ScaledStlExporter::defaultHeader);

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A file that cannot be opened reads as empty, so a missing target shows up as a mismatch in the
// comparison.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Lists files, links and folders alike, without going into subfolders. A leftover temporary of any
// name therefore appears in the set.
std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Builds the expected output through the whole-mesh writer, which is independent of the streaming
// path under test.
Bytes binaryStl(const TriangleList& list, std::string_view header = kHeader) {
  return MeshWriters::binaryStl(*test::makeMesh(list), header, false);
}

// Binary STL of any corners, non-finite ones included (the whole-mesh
// writer refuses those).
Bytes rawBinaryStl(const TriangleList& list) {
  // The layout is 80 header bytes, a 4-byte count, then 50 bytes per triangle. Everything starts
  // as zero, so the header, the normals and the two trailing bytes of each record need no further
  // writing.
  Bytes out(84 + 50 * list.size(), 0);
  const auto n = uint32_t(list.size());
  std::memcpy(out.data() + 80, &n, 4);
  for (size_t i = 0; i < list.size(); ++i) {
    const Triangle& t = list[i];
    // Corner c of record i starts at 84 + 50 * i + 12 * (c + 1), because the 12-byte normal comes
    // first; that is where the 96 comes from. Copying 12 bytes from a corner relies on Vec3 being
    // three packed floats.
    for (int c = 0; c < 3; ++c)
      std::memcpy(out.data() + 96 + 50 * i + 12 * c, c == 0 ? &t.p : c == 1 ? &t.q : &t.r, 12);
  }
  return out;
}

Bytes asciiStl(const TriangleList& list) {
  return MeshWriters::asciiStl(*test::makeMesh(list), "part");
}

// The corners the exporter must write: widened, multiplied, rounded back.
TriangleList scaledList(TriangleList list, double scale) {
  // The product is taken in double and rounded to float once. Multiplying by a float scale would
  // round 25.4 first and could change the last bit of a coordinate, which a byte comparison would
  // report.
  const auto s = [scale](Vec3 p) {
    return Vec3{float(double(p.x) * scale), float(double(p.y) * scale), float(double(p.z) * scale)};
  };
  // The colour is set to 0, as scaled output is compared without colours.
  for (Triangle& t : list) t = {s(t.p), s(t.q), s(t.r), 0};
  return list;
}

// n separate small triangles along x.
TriangleList strip(int n) {
  TriangleList list;
  for (int i = 0; i < n; ++i) {
    // Wraps after 1,000 triangles to keep coordinates small: triangle 1,000 starts at (0, 1), not
    // at (1000, 0).
    const float x = float(i % 1000), y = float(i / 1000);
    list.push_back({{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0.5f}, 0});
  }
  return list;
}

// A source over changing bytes: open number k (from 1) serves versions[k - 1],
// the last version once they run out. `opens` counts the opens.
MeshSource versionedSource(std::vector<Bytes> versions, std::string name,
                           std::shared_ptr<int> opens) {
  // The declared size stays that of the first version, even when a later open serves more or fewer
  // bytes.
  const auto size = int64_t(versions.front().size());
  // `opens` is shared with the test, which reads it after the export to learn how many passes were
  // made.
  return MeshSource(std::move(name), size, [versions = std::move(versions), opens] {
    // The index is taken before the increment. With versions {two, two, three}, the first two
    // opens get two triangles, and the third and any later one get three.
    const size_t index = std::min(size_t(*opens), versions.size() - 1);
    ++*opens;
    return std::make_unique<DataByteStream>(makeByteBlock(versions[index]));
  });
}

MeshSource memorySource(const Bytes& bytes, std::string name) {
  return MeshSource::bytes(makeByteBlock(bytes), std::move(name));
}

// Passes writes on to the file until `failAfter` bytes would be exceeded;
// then (and at synchronize when failSync) throws ENOSPC. `total` (shared
// with the test, as the exporter owns the handle) counts the bytes passed on.
class FailingOutput final : public OutputHandle {
 public:
  // Keeps only a reference to the wrapped file, which must outlive this object.
  FailingOutput(OutputHandle& file, int64_t failAfter, bool failSync,
                std::shared_ptr<int64_t> total = std::make_shared<int64_t>(0))
      : total(std::move(total)), file_(file), failAfter_(failAfter), failSync_(failSync) {}
  void write(std::span<const uint8_t> bytes) override {
    // A block that would pass the limit is refused whole, before anything is counted or written.
    // `total` therefore stops at the sum of the complete blocks that went through.
    if (*total + int64_t(bytes.size()) > failAfter_) throw MeshLoadError::fromErrno(ENOSPC);
    *total += int64_t(bytes.size());
    file_.write(bytes);
  }
  void synchronize() override {
    if (failSync_) throw MeshLoadError::fromErrno(EIO);
    file_.synchronize();
  }
  std::shared_ptr<int64_t> total;

 private:
  OutputHandle& file_;
  int64_t failAfter_;
  bool failSync_;
};

// Returns a copy of the error so that callers can compare it after the handler ends. Exceptions of
// other types pass through. When nothing is thrown, the failure is recorded first and the returned
// value only completes the function, so even a test expecting cancellation fails.
MeshLoadError caught(const std::function<void()>& body) {
  try {
    body();
  } catch (const MeshLoadError& error) {
    return error;
  }
  ADD_FAILURE() << "no MeshLoadError thrown";
  return MeshLoadError::cancelled();
}

// Gives each test its own folder and points TMPDIR at a subfolder of it, so temporaries made
// beside the target or in the fallback place can both be seen by expectOnly. TearDown puts the
// environment back, because TMPDIR belongs to the whole process.
class ScaledStlExporterTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test runs in parallel processes out of each other's
    // folders.
    dir_ =
        fs::temp_directory_path() / ("quenlo_export_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an interrupted run with the same name may have left, since expectOnly compares
    // complete listings.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    // Fallback temporaries go here, where the tests can see them.
    const char* old = std::getenv("TMPDIR");
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (old) oldTmp_ = old;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset before must be unset again; an empty value would not be the same.
    if (oldTmp_) {
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }

  // Calls the detailed entry point with default load options and the shared header. An `expected`
  // of nullopt makes the exporter count the triangles itself, while a value skips that pass.
  ExportResult run(const MeshSource& source, double scale, const fs::path& target,
                   std::optional<int64_t> expected = std::nullopt,
                   const ScaledStlExporter::ProgressCallback& progress = {},
                   const std::function<bool()>& isCancelled = {}, const ExportHooks& hooks = {},
                   CommitMode mode = CommitMode::replace) {
    return ScaledStlExporter::exportDetailed(source, scale, target, LoadOptions(), expected,
                                             kHeader, progress, isCancelled, mode, hooks);
  }

  // The folder holds exactly these names, and the temporary directory none.
  void expectOnly(const std::set<std::string>& names) {
    // "tmp" is added because SetUp creates it inside dir_. Callers name only the files they
    // expect.
    std::set<std::string> want = names;
    want.insert("tmp");
    EXPECT_EQ(filesIn(dir_), want);
    EXPECT_EQ(filesIn(dir_ / "tmp"), std::set<std::string>{});
  }

  fs::path dir_;
  std::optional<std::string> oldTmp_;
};

TEST_F(ScaledStlExporterTest, RefusesBadArgumentsBeforeTouchingAnyFile) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // One error value serves every bad scale, so the tests compare the whole error, message
  // included, and not just its kind.
  const MeshLoadError badScale = MeshLoadError::corrupt("scale must be finite and > 0");
  struct Case {
    const char* name;
    double scale;
    std::optional<int64_t> expected;
    bool missingFolders;
    MeshLoadError error;
  };
  // The "scale first" row has two bad arguments and fixes the order of the checks: the scale is
  // reported, not the count. The last row has valid arguments and fails only because no temporary
  // file can be made.
  const Case cases[] = {
      {"zero", 0.0, std::nullopt, false, badScale},
      {"negative zero", -0.0, std::nullopt, false, badScale},
      {"negative", -1.0, std::nullopt, false, badScale},
      {"NaN", nan, std::nullopt, false, badScale},
      {"infinity", inf, std::nullopt, false, badScale},
      {"minus infinity", -inf, std::nullopt, false, badScale},
      {"scale first", nan, -1, false, badScale},
      {"negative count", 1.0, -1, false, MeshLoadError::corrupt("expectedTriangles must be >= 0")},
      {"no temporary anywhere", 1.0, std::nullopt, true,
       MeshLoadError::io("cannot create a temporary file", false)},
  };
  const MeshSource source = memorySource(asciiStl(test::unitCube()), "cube.stl");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target = dir_ / "out.stl";
    if (c.missingFolders) {
      // The folder beside the target and the one TMPDIR names are both missing, which leaves the
      // exporter no place to stage its output. TMPDIR is set back after each case.
      target = dir_ / "missing" / "out.stl";
      ::setenv("TMPDIR", (dir_ / "no-such-tmp").c_str(), 1);
    }
    EXPECT_EQ(caught([&] { run(source, c.scale, target, c.expected); }), c.error);
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    expectOnly({});
  }
}

TEST_F(ScaledStlExporterTest, RefusesTheSourceFileUnderAnyOfItsNames) {
  const fs::path sourcePath = dir_ / "src" / "model.stl";
  fs::create_directories(dir_ / "src" / "sub");
  const Bytes original = asciiStl(test::unitCube());
  writeFile(sourcePath, original);
  // Three ways to reach the same file under another name: a symbolic link, a hard link, and a
  // linked folder. Comparing path strings would miss all of them, and resolving links would still
  // miss the hard link.
  fs::create_symlink(sourcePath, dir_ / "link.stl");
  fs::create_hard_link(sourcePath, dir_ / "hard.stl");
  fs::create_directory_symlink(dir_ / "src", dir_ / "srclink");
  // Taken after the links are made, so any name added by a refused export stands out.
  const std::set<std::string> before = filesIn(dir_);

  const fs::path targets[] = {
      sourcePath,
      dir_ / "link.stl",
      dir_ / "hard.stl",
      dir_ / "src" / "sub" / ".." / "model.stl",
      dir_ / "src" / "." / "model.stl",
      dir_ / "srclink" / "model.stl",
      fs::relative(sourcePath),
  };
  // The source is itself opened through different names, giving 3 * 7 = 21 pairs. Each must be
  // refused, as the alias may be on either side.
  for (const MeshSource& source :
       {MeshSource::file(sourcePath), MeshSource::file(dir_ / "src" / "sub" / ".." / "model.stl"),
        MeshSource::file(dir_ / "link.stl")}) {
    for (const fs::path& target : targets) {
      SCOPED_TRACE(source.fileURL->string() + " -> " + target.string());
      EXPECT_EQ(caught([&] { run(source, 2.0, target); }),
                MeshLoadError::io("the export target is the source file", false));
      // Replacing the source would destroy the only copy, so the bytes are checked as well as the
      // error.
      EXPECT_EQ(readFile(sourcePath), original);
      EXPECT_EQ(filesIn(dir_), before);
      EXPECT_EQ(filesIn(dir_ / "src"), (std::set<std::string>{"model.stl", "sub"}));
    }
  }
}

TEST_F(ScaledStlExporterTest, ReplacesAnExistingTargetWithScaledRecords) {
  const fs::path source = dir_ / "cube.stl";
  writeFile(source, asciiStl(test::unitCube()));
  const fs::path target = dir_ / "out.stl";
  writeFile(target, bytesOf("old content that is longer than nothing"));

  const ExportResult result = run(MeshSource::file(source), 25.4, target);

  // Equality of the whole file also shows that nothing of the old content is left.
  EXPECT_EQ(readFile(target), binaryStl(scaledList(test::unitCube(), 25.4)));
  EXPECT_EQ(result.triangleCount, 12);
  // The bounds are those of the scaled corners after rounding: 1 * 25.4 rounded to float is 25.4f.
  EXPECT_EQ(result.bounds, Bounds(0, 0, 0, 25.4f, 25.4f, 25.4f));
  expectOnly({"cube.stl", "out.stl"});

  // The count-only entry point is the same operation.
  EXPECT_EQ(ScaledStlExporter::exportFile(MeshSource::file(source), 25.4, target, LoadOptions(), 12,
                                          kHeader, {}, {}),
            12);
  // The target already held these bytes from the first export, so this shows that replacing an
  // earlier export leaves a complete file again.
  EXPECT_EQ(readFile(target), binaryStl(scaledList(test::unitCube(), 25.4)));
  expectOnly({"cube.stl", "out.stl"});
}

TEST_F(ScaledStlExporterTest, EveryReadableFormatStreamsTheSameRecords) {
  // The tetrahedron (0,0,0) (1,0,0) (0,1,0) (0,0,1) in each format.
  const TriangleList tetra = {
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0},
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0},
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0},
  };
  // The same four faces as in the PLY text below, in the same order, but with indices from 1: "f 1
  // 3 2" is "3 0 2 1" there.
  const std::string obj =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"t.stl", binaryStl(tetra, "any header")},
      {"t.stl", asciiStl(tetra)},
      {"t.obj", bytesOf(obj)},
      {"t.ply", bytesOf(ply)},
  };
  // Built once with the default header. The binary source carries another header, so a match also
  // shows that the source's header is not copied.
  const Bytes want = binaryStl(scaledList(tetra, 0.1));
  for (const Case& c : cases) {
    // Runs each source once with the exporter counting and once with the count supplied; both ways
    // must give the same file.
    for (const std::optional<int64_t> expected :
         {std::optional<int64_t>(), std::optional<int64_t>(4)}) {
      SCOPED_TRACE(std::string(c.name) + (expected ? " counted by caller" : " counted"));
      const ExportResult result =
          run(memorySource(c.bytes, c.name), 0.1, dir_ / "out.stl", expected);
      EXPECT_EQ(readFile(dir_ / "out.stl"), want);
      EXPECT_EQ(result.triangleCount, 4);
      EXPECT_EQ(result.bounds, Bounds(0, 0, 0, 0.1f, 0.1f, 0.1f));
      expectOnly({"out.stl"});
    }
  }
}

// The source's normals come from MeshWriters::facetNormal, so equal bytes
// also show that the exporter computes the same normals.
TEST_F(ScaledStlExporterTest, ScaleOneCopiesCornersBitForBit) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  // Includes both signs of zero, the smallest subnormals, and values near the readers' coordinate
  // limit, which a detour through text or needless arithmetic could alter.
  const TriangleList list = {
      {{-0.0f, 0.1f, 1e7f}, {-1e7f, tiny, 3.3333333f}, {1e-30f, -tiny, 0.7f}, 0},
      {{16777217.0f / 4, 1.0f / 3, -2.5f}, {9.999999e6f, 0, 0}, {0, 9.999999e6f, -0.0f}, 0},
      // Collinear corners, and a cross product that underflows: normal 0.
      {{1, 1, 1}, {2, 2, 2}, {4, 4, 4}, 0},
      {{0, 0, 0}, {1e-30f, 0, 0}, {0, 1e-30f, 0}, 0},
  };
  const Bytes source = binaryStl(list);
  for (const std::optional<int64_t> expected :
       {std::optional<int64_t>(), std::optional<int64_t>(4)}) {
    run(memorySource(source, "bits.stl"), 1.0, dir_ / "out.stl", expected);
    // Header, count, normals and corners are all compared, because source and output use the same
    // header.
    EXPECT_EQ(readFile(dir_ / "out.stl"), source);
  }
}

TEST_F(ScaledStlExporterTest, ASourceWithoutUsableTrianglesGivesAHeaderOnly) {
  // The guard drops triangles with a NaN, infinite or too large coordinate;
  // what is left is a count of 0 and no record.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One triangle for each reason to drop: a NaN, an infinity, and 2e7, which is finite but beyond
  // the limit.
  const TriangleList unusable = {
      {{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0},
      {{0, 0, 0}, {kInf, 0, 0}, {0, 1, 0}, 0},
      {{0, 0, 0}, {1, 0, 0}, {0, 2e7f, 0}, 0},
  };
  // A given count of 0 must be accepted here, because it refers to the triangles left after
  // dropping and not to the 3 records in the source.
  for (const std::optional<int64_t> expected :
       {std::optional<int64_t>(), std::optional<int64_t>(0)}) {
    const ExportResult result =
        run(memorySource(rawBinaryStl(unusable), "bad.stl"), 2.0, dir_ / "out.stl", expected);
    EXPECT_EQ(readFile(dir_ / "out.stl"), binaryStl({}));
    EXPECT_EQ(readFile(dir_ / "out.stl").size(), 84u);
    // With no record written, the result equals a default one: count 0 and empty bounds.
    EXPECT_EQ(result, ExportResult{});
    EXPECT_TRUE(result.bounds.isEmpty());
    expectOnly({"out.stl"});
  }
}

TEST_F(ScaledStlExporterTest, AWritePassThatDisagreesWithTheCountIsSourceChanged) {
  const TriangleList two = strip(2), three = strip(3);
  const TriangleList moved = test::translated(strip(2), {5, 5, 5});
  struct Case {
    const char* name;
    std::vector<Bytes> versions;  // by open: detection, (counting), writing
    std::optional<int64_t> expected;
    std::optional<MeshLoadError> error;
    TriangleList written;
  };
  // sourceChanged takes the count that was given or counted first, then the one the write pass
  // found. Only the counts are compared: in the last row the corners change while the count stays
  // 2, so the export succeeds with the corners read in the write pass.
  const Case cases[] = {
      {"count 0 for 3 triangles", {asciiStl(three)}, 0, MeshLoadError::sourceChanged(0, 3), {}},
      {"count above the real one", {asciiStl(three)}, 7, MeshLoadError::sourceChanged(7, 3), {}},
      {"grew between passes",
       {asciiStl(two), asciiStl(two), asciiStl(three)},
       std::nullopt,
       MeshLoadError::sourceChanged(2, 3),
       {}},
      {"shrank between passes",
       {asciiStl(three), asciiStl(three), asciiStl(two)},
       std::nullopt,
       MeshLoadError::sourceChanged(3, 2),
       {}},
      {"same count, new corners",
       {asciiStl(two), asciiStl(two), asciiStl(moved)},
       std::nullopt,
       std::nullopt,
       moved},
  };
  const Bytes old = bytesOf("previous export");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case so that a failed export can be shown to have left the earlier
    // file alone.
    writeFile(dir_ / "out.stl", old);
    auto opens = std::make_shared<int>(0);
    const MeshSource source = versionedSource(c.versions, "part.stl", opens);
    if (c.error) {
      EXPECT_EQ(caught([&] { run(source, 1.0, dir_ / "out.stl", c.expected); }), *c.error);
      EXPECT_EQ(readFile(dir_ / "out.stl"), old);
    } else {
      run(source, 1.0, dir_ / "out.stl", c.expected);
      EXPECT_EQ(readFile(dir_ / "out.stl"), binaryStl(c.written));
    }
    // Detection, the counting pass when the count is unknown, the write pass.
    EXPECT_EQ(*opens, c.expected ? 2 : 3);
    expectOnly({"out.stl"});
  }
}

TEST_F(ScaledStlExporterTest, AFailedWriteIsReportedAndLeavesNothingBehind) {
  const Bytes source = binaryStl(strip(10'000));  // 500,084 bytes, 8 buffers
  const MeshLoadError noSpace = MeshLoadError::fromErrno(ENOSPC);
  struct Case {
    const char* name;
    int64_t failAfter;
    bool failSync;
    std::optional<int64_t> expected;
    MeshLoadError error;
  };
  // Each limit sits on a block boundary. 84 + 65,500 lets the header and one buffer through and
  // refuses the second. 84 + 7 * 65,500 leaves only the last buffer, with 10,000 - 7 * 1,310 = 830
  // records, to fail. The fsync row accepts all writes and fails afterwards.
  const Case cases[] = {
      {"header", 0, false, std::nullopt, noSpace},
      {"second buffer, counted", 84 + 65'500, false, std::nullopt, noSpace},
      {"second buffer, count given", 84 + 65'500, false, 10'000, noSpace},
      {"last buffer", 84 + 7 * 65'500, false, 10'000, noSpace},
      // A failed write is the error even when the count was wrong too.
      {"second buffer, count too high", 84 + 65'500, false, 20'000, noSpace},
      {"fsync", INT64_MAX, true, std::nullopt, MeshLoadError::fromErrno(EIO)},
  };
  const Bytes old = bytesOf("previous export");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "out.stl", old);
    // Starts at -1 and is set to 0 by the hook, so a hook that was never called would not look
    // like zero bytes written.
    auto total = std::make_shared<int64_t>(-1);
    ExportHooks hooks;
    hooks.wrapOutput = [&](OutputHandle& file) {
      *total = 0;
      return std::make_unique<FailingOutput>(file, c.failAfter, c.failSync, total);
    };
    EXPECT_EQ(caught([&] {
                run(memorySource(source, "strip.stl"), 2.0, dir_ / "out.stl", c.expected, {}, {},
                    hooks);
              }),
              c.error);
    EXPECT_EQ(readFile(dir_ / "out.stl"), old);
    expectOnly({"out.stl"});
    // Nothing is written after the first failure.
    if (!c.failSync) {
      // Equality holds because the limits match whole blocks. If the exporter tried a smaller
      // write after the failure, that write would again be over the limit, so the total also stays
      // put.
      EXPECT_EQ(*total, c.failAfter);
    }
  }
}

TEST_F(ScaledStlExporterTest, RecordsLeaveInBlocksOf65500Bytes) {
  std::vector<int64_t> sizes;
  ExportHooks hooks;
  hooks.wrapOutput = [&](OutputHandle& file) {
    // Notes the size of each write and passes it on, so the file on disk is still complete.
    struct Recorder final : OutputHandle {
      Recorder(OutputHandle& file, std::vector<int64_t>& sizes) : file(file), sizes(sizes) {}
      void write(std::span<const uint8_t> bytes) override {
        sizes.push_back(int64_t(bytes.size()));
        file.write(bytes);
      }
      void synchronize() override { file.synchronize(); }
      OutputHandle& file;
      std::vector<int64_t>& sizes;
    };
    return std::unique_ptr<OutputHandle>(std::make_unique<Recorder>(file, sizes));
  };
  // 1,310 records fill one buffer exactly.
  run(memorySource(binaryStl(strip(2 * 1310 + 1)), "s.stl"), 1.0, dir_ / "out.stl", {}, {}, {},
      hooks);
  // The header is a write of its own. 2 * 1,310 + 1 records of 50 bytes then give two full buffers
  // of 65,500 and a last one with a single record; nothing is written afterwards to correct the
  // count.
  EXPECT_EQ(sizes, (std::vector<int64_t>{84, 65'500, 65'500, 50}));
  EXPECT_EQ(fs::file_size(dir_ / "out.stl"), 84u + 50u * (2 * 1310 + 1));
}

TEST_F(ScaledStlExporterTest, ReadErrorsAndCancellationLeaveNothingBehind) {
  const Bytes strip5000 = binaryStl(strip(5000));
  // The header promises 4 vertices and 4 faces, but the text ends after 2 vertices.
  const std::string truncatedPly =
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n";
  const Bytes old = bytesOf("previous export");
  struct Case {
    const char* name;
    const char* file;
    Bytes source;
    double scale;
    std::optional<int64_t> expected;
    int cancelAfterPolls;  // -1: never
    MeshLoadError::Kind kind;
  };
  // The two cancelled rows differ only in the count. Without one, the first poll falls in the
  // counting pass; with 5,000 given, that pass is skipped and the poll falls in the write pass.
  // 4,294,967,296 is 2^32, one more than a 32-bit count can hold.
  const Case cases[] = {
      {"unrecognised", "notes.txt", bytesOf("just a few words, no model\n"), 1.0, std::nullopt, -1,
       MeshLoadError::Kind::unsupported},
      {"empty", "p.stl", {}, 1.0, std::nullopt, -1, MeshLoadError::Kind::empty},
      {"no facet", "p.stl", bytesOf("solid a\nendsolid a\n"), 1.0, std::nullopt, -1,
       MeshLoadError::Kind::empty},
      {"ends before its faces", "p.ply", bytesOf(truncatedPly), 1.0, std::nullopt, -1,
       MeshLoadError::Kind::truncated},
      {"cancelled while counting", "p.stl", strip5000, 1.0, std::nullopt, 0,
       MeshLoadError::Kind::cancelled},
      {"cancelled while writing", "p.stl", strip5000, 1.0, 5000, 0, MeshLoadError::Kind::cancelled},
      {"count beyond the header field", "p.stl", strip5000, 1.0, int64_t(4'294'967'296), -1,
       MeshLoadError::Kind::tooLarge},
      {"scaled beyond the readers' limit", "p.stl", strip5000, 1e38, std::nullopt, -1,
       MeshLoadError::Kind::corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "out.stl", old);
    int polls = 0;
    const std::function<bool()> isCancelled = [&] {
      // The old value of `polls` is compared, so 0 cancels at the first poll and N would cancel at
      // poll N + 1. With -1 the first condition is false and polls are not even counted.
      return c.cancelAfterPolls >= 0 && polls++ >= c.cancelAfterPolls;
    };
    const MeshLoadError error = caught([&] {
      run(memorySource(c.source, c.file), c.scale, dir_ / "out.stl", c.expected, {}, isCancelled);
    });
    EXPECT_EQ(error.kind, c.kind) << error.what();
    // Whatever stage fails, the earlier export at the target must remain.
    EXPECT_EQ(readFile(dir_ / "out.stl"), old);
    expectOnly({"out.stl"});
  }
  // The two errors of the exporter's own.
  EXPECT_EQ(caught([&] {
              run(memorySource(strip5000, "p.stl"), 1.0, dir_ / "o.stl", int64_t(4'294'967'296));
            }),
            MeshLoadError::tooLarge(int64_t(4'294'967'296), int64_t(4'294'967'295)));
  // The source's coordinates are ordinary; only the multiplication by 1e38 takes them past the
  // limit, so the check has to be made on the scaled values.
  EXPECT_EQ(caught([&] { run(memorySource(strip5000, "p.stl"), 1e38, dir_ / "o.stl"); }),
            MeshLoadError::corrupt(std::string(scaledCoordinateTooLarge)));
}

TEST_F(ScaledStlExporterTest, ProgressRisesToOneAndCountingTakesTheFirstHalf) {
  const Bytes source = binaryStl(strip(40'000));  // 2 MB
  for (const std::optional<int64_t> expected :
       {std::optional<int64_t>(), std::optional<int64_t>(40'000)}) {
    SCOPED_TRACE(expected ? "count given" : "counted");
    std::vector<double> reports;
    ExportHooks hooks;
    // The header is the first write: what was reported before it belongs to
    // the counting pass.
    std::optional<double> beforeWriting;
    // Notes the latest progress value at the first write only. It holds references to the test's
    // variables, as the exporter owns the handle while the test reads the result later.
    struct Probe final : OutputHandle {
      Probe(OutputHandle& file, std::vector<double>& reports, std::optional<double>& seen)
          : file(file), reports(reports), seen(seen) {}
      void write(std::span<const uint8_t> bytes) override {
        if (!seen) seen = reports.empty() ? 0.0 : reports.back();
        file.write(bytes);
      }
      void synchronize() override { file.synchronize(); }
      OutputHandle& file;
      std::vector<double>& reports;
      std::optional<double>& seen;
    };
    hooks.wrapOutput = [&](OutputHandle& file) -> std::unique_ptr<OutputHandle> {
      return std::make_unique<Probe>(file, reports, beforeWriting);
    };
    run(
        memorySource(source, "s.stl"), 3.0, dir_ / "out.stl", expected,
        [&](double f) { reports.push_back(f); }, {}, hooks);

    ASSERT_FALSE(reports.empty());
    // Strictly greater: a value may not be reported twice, so 1 can appear only once, at the end.
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i], reports[i - 1]);
    EXPECT_GE(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 1.0);
    ASSERT_TRUE(beforeWriting);
    // With a count given there is no first half, so progress must still be 0 when the header is
    // written; having no report yet also counts as 0. Otherwise the counting pass has to have come
    // close to 0.5 without passing it.
    if (expected) {
      EXPECT_EQ(*beforeWriting, 0.0);
    } else {
      EXPECT_LE(*beforeWriting, 0.5);
      EXPECT_GT(*beforeWriting, 0.45);
    }
    // The write pass reports on its own way up, not only the final 1.
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [&](double f) { return f > *beforeWriting && f < 1.0; }));
  }
}

TEST_F(ScaledStlExporterTest, ExportsTheModelEntryOfAZipArchive) {
  const TriangleList cube = test::unitCube();
  ZipWriter zip;
  // The text file comes first in the archive, so the exporter has to pick the entry that is a
  // model and not simply the first one.
  zipAddEntry(zip, "readme.txt", bytesOf("not a model"), true, false);
  zipAddEntry(zip, "parts/cube.stl", asciiStl(cube), true, false);
  const Bytes archive = zipFinishArchive(zip);
  writeFile(dir_ / "models.zip", archive);

  for (const std::optional<int64_t> expected :
       {std::optional<int64_t>(), std::optional<int64_t>(12)}) {
    std::vector<double> reports;
    // The second round replaces the file written by the first, this time with the count given.
    const ExportResult result = run(MeshSource::file(dir_ / "models.zip"), 10.0, dir_ / "cube.stl",
                                    expected, [&](double f) { reports.push_back(f); });
    EXPECT_EQ(readFile(dir_ / "cube.stl"), binaryStl(scaledList(cube, 10.0)));
    EXPECT_EQ(result.triangleCount, 12);
    EXPECT_EQ(result.bounds, Bounds(0, 0, 0, 10, 10, 10));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);
    expectOnly({"models.zip", "cube.stl"});
  }
  // The archive itself is a source file like any other.
  EXPECT_EQ(caught([&] { run(MeshSource::file(dir_ / "models.zip"), 1.0, dir_ / "models.zip"); }),
            MeshLoadError::io("the export target is the source file", false));
  // The refused export must leave the archive as it was, byte for byte.
  EXPECT_EQ(readFile(dir_ / "models.zip"), archive);
}

TEST_F(ScaledStlExporterTest, ParsesA3mfPackageOnceAndEmitsItsBuildItems) {
  using namespace threemftest;
  // Object 1 placed twice (once moved up by 10), object 2 never placed.
  const std::string model = modelXml(stripObject(1, 3) + tetraObject(2),
                                     item(1) + item(1, "transform=\"1 0 0 0 1 0 0 0 1 0 0 10\""));
  const Bytes package = simplePackage(model);

  // What the loader's own read of the package delivers.
  test::RecordingSink recorded;
  // Placements and triangle order are taken from the loader instead of being spelled out, so the
  // exporter is held to the same sequence a normal load delivers.
  MeshLoader::read(memorySource(package, "m.3mf"), recorded, LoadOptions());
  // Two placements of a strip of 3 triangles; the object that is never placed adds none.
  ASSERT_EQ(recorded.triangles.size(), 6u);

  for (const std::optional<int64_t> expected :
       {std::optional<int64_t>(), std::optional<int64_t>(6)}) {
    auto opens = std::make_shared<int>(0);
    const ExportResult result =
        run(versionedSource({package}, "m.3mf", opens), 2.0, dir_ / "out.stl", expected);
    EXPECT_EQ(readFile(dir_ / "out.stl"), binaryStl(scaledList(recorded.triangles, 2.0)));
    EXPECT_EQ(result.triangleCount, 6);
    // The upper copy is raised by 10 before scaling, so the top lies at 10 * 2 = 20.
    EXPECT_EQ(result.bounds, Bounds(0, 0, 0, 6, 2, 20));
    // Detection and one read of the package, counted or not.
    EXPECT_EQ(*opens, 2);
    expectOnly({"out.stl"});
  }
  // A wrong count given for a package is still caught.
  EXPECT_EQ(caught([&] { run(memorySource(package, "m.3mf"), 2.0, dir_ / "out.stl", 5); }),
            MeshLoadError::sourceChanged(5, 6));
}

TEST_F(ScaledStlExporterTest, FallsBackToTheTemporaryDirectoryAndCopiesIntoPlace) {
  // The target's folder does not exist when the export starts, so no
  // temporary file can be made beside the target; the hook, called once the
  // fallback file is open, makes the folder before the copy.
  const fs::path folder = dir_ / "late";
  const fs::path target = folder / "out.stl";
  const Bytes source = asciiStl(test::unitCube());
  const Bytes want = binaryStl(scaledList(test::unitCube(), 2.0));

  int outputs = 0;
  ExportHooks counting;
  // Called once for each output file opened. Returning nullptr leaves that file unwrapped, so the
  // hook can observe and act without changing the writes.
  counting.wrapOutput = [&](OutputHandle&) -> std::unique_ptr<OutputHandle> {
    // Only the first call, for the fallback file, makes the folder. By then the choice of the
    // fallback has been made.
    if (outputs++ == 0) fs::create_directories(folder);
    return nullptr;
  };
  run(memorySource(source, "cube.stl"), 2.0, target, std::nullopt, {}, {}, counting);
  EXPECT_EQ(readFile(target), want);
  EXPECT_EQ(outputs, 2);  // the temporary file and the copy beside the target
  expectOnly({"late"});
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"out.stl"});

  // A copy that fails removes what it wrote; the old target stays.
  fs::remove_all(folder);
  const Bytes old = bytesOf("previous export");
  int opened = 0;
  ExportHooks failingCopy;
  failingCopy.wrapOutput = [&](OutputHandle& file) -> std::unique_ptr<OutputHandle> {
    // The first handle passes untouched, so the export itself succeeds. The second belongs to the
    // copy and fails after 100 bytes: the 84-byte header and 12 records make 684.
    if (opened++ > 0) return std::make_unique<FailingOutput>(file, 100, false);
    fs::create_directories(folder);
    // The old target is placed after the export has begun, because its folder must be missing at
    // the start to force the fallback.
    writeFile(target, old);
    return nullptr;
  };
  EXPECT_EQ(caught([&] {
              run(memorySource(source, "cube.stl"), 2.0, target, std::nullopt, {}, {}, failingCopy);
            }),
            MeshLoadError::fromErrno(ENOSPC));
  EXPECT_EQ(readFile(target), old);
  // The partial copy was made in this folder too, so the listing shows that it was removed.
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"out.stl"});

  // A no-replace copy onto a target that appeared meanwhile keeps it.
  fs::remove_all(folder);
  opened = 0;
  ExportHooks appearing;
  appearing.wrapOutput = [&](OutputHandle&) -> std::unique_ptr<OutputHandle> {
    fs::create_directories(folder);
    // Makes the target appear while the export is running, so a check made only at the start could
    // not notice it.
    writeFile(target, old);
    return nullptr;
  };
  EXPECT_THROW(run(memorySource(source, "cube.stl"), 2.0, target, std::nullopt, {}, {}, appearing,
                   CommitMode::noReplace),
               TargetExists);
  EXPECT_EQ(readFile(target), old);
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"out.stl"});

  // A target folder that does not exist fails at the commit, leaving nothing.
  EXPECT_EQ(caught([&] {
              // TMPDIR is valid here, unlike in the "no temporary anywhere" case, so the export
              // gets as far as writing its fallback file. Without a hook nobody creates the folder
              // for the copy.
              run(memorySource(source, "cube.stl"), 2.0, dir_ / "missing" / "out.stl");
            }).kind,
            MeshLoadError::Kind::io);
  expectOnly({"late"});
}

TEST_F(ScaledStlExporterTest, CommitsLikeEveryAtomicWrite) {
  const Bytes source = asciiStl(test::unitCube());
  const Bytes want = binaryStl(scaledList(test::unitCube(), 2.0));
  const Bytes old = bytesOf("previous export");
  // Each call exports the same scaled cube, so `want` is the expected content for every target
  // below.
  const auto exportTo = [&](const fs::path& target, CommitMode mode = CommitMode::replace) {
    return run(memorySource(source, "cube.stl"), 2.0, target, std::nullopt, {}, {}, {}, mode);
  };

  // No-replace: an existing target is kept and told apart; a new one is made.
  writeFile(dir_ / "kept.stl", old);
  EXPECT_THROW(exportTo(dir_ / "kept.stl", CommitMode::noReplace), TargetExists);
  EXPECT_EQ(readFile(dir_ / "kept.stl"), old);
  exportTo(dir_ / "new.stl", CommitMode::noReplace);
  EXPECT_EQ(readFile(dir_ / "new.stl"), want);

  // A replaced target keeps its permission bits.
  writeFile(dir_ / "private.stl", old);
  // 0640 differs from the 0600 of a typical temporary file and from the 0644 of a common umask, so
  // the check below cannot succeed by chance.
  fs::permissions(dir_ / "private.stl", fs::perms(0640));
  exportTo(dir_ / "private.stl");
  EXPECT_EQ(readFile(dir_ / "private.stl"), want);
  EXPECT_EQ(fs::status(dir_ / "private.stl").permissions(), fs::perms(0640));

  // A link in the target's place is replaced; the file it named stays.
  writeFile(dir_ / "pointee.stl", old);
  fs::create_symlink(dir_ / "pointee.stl", dir_ / "link.stl");
  exportTo(dir_ / "link.stl");
  // The link is replaced by a regular file instead of being followed. That is allowed because the
  // link does not lead to the source, unlike in the refusal test.
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.stl"));
  EXPECT_EQ(readFile(dir_ / "link.stl"), want);
  EXPECT_EQ(readFile(dir_ / "pointee.stl"), old);

  // The longest file name is staged beside the target, with no fallback.
  const std::string longName = std::string(251, 'n') + ".stl";
  int outputs = 0;
  ExportHooks counting;
  counting.wrapOutput = [&](OutputHandle&) -> std::unique_ptr<OutputHandle> {
    ++outputs;
    return nullptr;
  };
  run(memorySource(source, "cube.stl"), 2.0, dir_ / longName, std::nullopt, {}, {}, counting);
  EXPECT_EQ(readFile(dir_ / longName), want);
  // One output means staging beside the target worked; the fallback would have opened two, the
  // temporary file and the copy.
  EXPECT_EQ(outputs, 1);
  expectOnly({"kept.stl", "new.stl", "private.stl", "pointee.stl", "link.stl", longName});
}

TEST(ScaledStlExporterUnits, ScaleFactorConvertsPercentAndUnits) {
  struct Case {
    double percent;
    LengthUnit from, to;
    double want;
  };
  // The factor is percent / 100 times the size of `from` in units of `to`. 50 percent from
  // millimetres to centimetres gives 0.5 * 0.1 = 0.05. 0 percent gives 0 without an error here; it
  // is the export that refuses a scale of 0.
  const Case cases[] = {
      {100, LengthUnit::inch, LengthUnit::millimeter, 25.4},
      {50, LengthUnit::millimeter, LengthUnit::centimeter, 0.05},
      {200, LengthUnit::meter, LengthUnit::micron, 2e6},
      {100, LengthUnit::foot, LengthUnit::inch, 12},
      {0, LengthUnit::inch, LengthUnit::foot, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ScaledStlExporter::scaleFactor(c.percent, c.from, c.to), c.want);
  }
}

}  // namespace
}  // namespace quenlo::mesh
