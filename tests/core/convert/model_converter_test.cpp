/*
 * Runs whole conversions from model bytes to files in a scratch folder and checks the result
 * record, the written bytes and what is left on disk after a failure. Most tests build a triangle
 * list, encode it as a source, convert it through the fixture's run() and read the target back
 * with the mesh loader. Conversions take one of two roads, streaming or through an in-memory mesh,
 * and several tests run the same case on both. The memory budget is shared by the whole process,
 * so the fixture saves and restores it around each test.
 */
#include "core/convert/model_converter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/convert/conversion_error.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/data_byte_stream.h"
#include "mesh/write/ply_writer.h"
#include "mesh/write/stl_record_writer.h"
#include "mesh/write/stl_writers.h"
#include "mesh/write/three_mf_writer.h"
#include "tests/file_fixtures.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh {
// Readable failures in test output.
void PrintTo(const MeshLoadError& error, std::ostream* out) { *out << error.what(); }
}  // namespace quenlo::mesh

namespace quenlo::core {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using mesh::LengthUnit;
using mesh::MeshLoadError;
using mesh::test::Triangle;
using mesh::test::TriangleList;
using ModelConverter::convert;
using ModelConverter::convertInMemory;

using test::filesIn;
using test::readFile;
using test::writeFile;

Bytes binaryStl(const TriangleList& list, bool withColors = false) {
  return mesh::MeshWriters::binaryStl(*mesh::test::makeMesh(list), "source", withColors);
}

// A memory source whose opens are counted, optionally claiming a file.
mesh::MeshSource countedSource(const Bytes& bytes, std::string name, std::shared_ptr<int> opens,
                               std::optional<fs::path> fileURL = std::nullopt) {
  const auto size = int64_t(bytes.size());
  // The closure owns a copy of the bytes and a share of the counter, so the source can be opened
  // after the caller's variables are gone. Each open starts a new stream and adds one to the
  // count.
  mesh::MeshSource source(std::move(name), size, [bytes, opens] {
    ++*opens;
    return std::make_unique<mesh::DataByteStream>(mesh::makeByteBlock(bytes));
  });
  // The path is only a claim: the bytes still come from memory. It gives the converter something
  // to compare with the target without a read from that file.
  source.fileURL = std::move(fileURL);
  return source;
}

mesh::MeshSource memorySource(const Bytes& bytes, std::string name) {
  return mesh::MeshSource::bytes(mesh::makeByteBlock(bytes), std::move(name));
}

// Every triangle of a written file, as the loader reads it.
TriangleList readBack(const fs::path& path) {
  mesh::test::RecordingSink sink;
  mesh::MeshLoader::read(mesh::MeshSource::file(path), sink, mesh::LoadOptions());
  return sink.triangles;
}

ConversionOptions optionsFor(OutputFormat format, double scale = 1) {
  ConversionOptions options;
  options.format = format;
  options.scale = scale;
  return options;
}

template <typename Error>
Error caught(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& error) {
    return error;
  }
  // Reached only when the body returned normally. An exception of another type passes through
  // caught() and fails the test by itself; the throw below is needed because there is no error to
  // return.
  ADD_FAILURE() << "not thrown";
  throw std::logic_error("not thrown");
}

// Irregular coordinates far from the origin, so that scaling and placing
// round in every place.
TriangleList offCentre() {
  // Three subdivisions of an icosahedron give 20 * 4^3 = 1280 triangles. With radius 7.3 around x
  // = 1000.37, the largest coordinate is about 1007.67; the tests on placing and on scale limits
  // depend on these numbers.
  return mesh::test::translated(mesh::test::icosphere(3, 7.3f), {1000.37f, -20.71f, 5.123f});
}

class ModelConverterTest : public test::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    budget_ = ModelConverter::memoryBudget();
  }
  // Runs after a failed assertion too, so a test that sets a budget of one byte cannot starve the
  // tests that follow.
  void TearDown() override {
    ModelConverter::setMemoryBudget(budget_);
    ScratchFolderTest::TearDown();
  }

  ConversionResult run(const mesh::MeshSource& source, const fs::path& target,
                       const ConversionOptions& options, LengthUnit unit = LengthUnit::millimeter,
                       const ModelConverter::ProgressCallback& progress = {},
                       const std::function<bool()>& isCancelled = {}) {
    return convert(source, target, options, unit, progress, isCancelled);
  }

  int64_t budget_ = 0;
};

TEST_F(ModelConverterTest, ChecksComeInOrderBeforeTheSourceIsOpened) {
  const fs::path sourcePath = dir_ / "src" / "model.stl";
  fs::create_directories(dir_ / "src" / "sub");
  const Bytes original = binaryStl(mesh::test::unitCube());
  writeFile(sourcePath, original);
  fs::create_symlink(sourcePath, dir_ / "link.stl");
  fs::create_hard_link(sourcePath, dir_ / "hard.stl");
  writeFile(dir_ / "model.obj", original);
  fs::create_directories(dir_ / "objsrc");
  writeFile(dir_ / "objsrc" / "part.mtl", original);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double scale;
    std::optional<int64_t> limit;
    OutputFormat format;
    fs::path source;
    fs::path target;
    std::optional<ConversionError> error;  // nothing: the conversion runs
  };
  const fs::path out = dir_ / "out.stl";
  // Some rows break several rules at once to fix the order of the checks. "scale 0" also has a
  // limit of 3 and its source as target, yet reports the scale; "limit 3" also targets its source,
  // yet reports the limit. A limit of 4 is the smallest one accepted here.
  const Case cases[] = {
      {"scale 0", 0, 3, OutputFormat::stlBinary, sourcePath, sourcePath,
       ConversionError::invalidScale()},
      {"scale -1", -1, 3, OutputFormat::stlBinary, sourcePath, out,
       ConversionError::invalidScale()},
      {"scale NaN", nan, 3, OutputFormat::stlBinary, sourcePath, out,
       ConversionError::invalidScale()},
      {"scale infinity", inf, 3, OutputFormat::ply, sourcePath, out,
       ConversionError::invalidScale()},
      {"limit 3", 1, 3, OutputFormat::stlBinary, sourcePath, sourcePath,
       ConversionError::invalidTriangleBudget()},
      {"limit 4", 1, 4, OutputFormat::stlBinary, sourcePath, out, std::nullopt},
      {"same path", 1, std::nullopt, OutputFormat::stlBinary, sourcePath, sourcePath,
       ConversionError::targetIsSource()},
      {"through ..", 1, std::nullopt, OutputFormat::stlBinary, sourcePath,
       dir_ / "src" / "sub" / ".." / "model.stl", ConversionError::targetIsSource()},
      {"through a symbolic link", 1, std::nullopt, OutputFormat::ply, sourcePath, dir_ / "link.stl",
       ConversionError::targetIsSource()},
      {"through a hard link", 1, std::nullopt, OutputFormat::stlBinary, sourcePath,
       dir_ / "hard.stl", ConversionError::targetIsSource()},
      {"source named by a link", 1, std::nullopt, OutputFormat::stlBinary, dir_ / "link.stl",
       sourcePath, ConversionError::targetIsSource()},
      {"OBJ whose library is the source", 1, std::nullopt, OutputFormat::obj,
       dir_ / "objsrc" / "part.mtl", dir_ / "objsrc" / "part.obj",
       ConversionError::targetIsSource()},
      {"another OBJ", 1, std::nullopt, OutputFormat::obj, dir_ / "model.obj",
       dir_ / "objsrc" / "other.obj", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opens = std::make_shared<int>(0);
    ConversionOptions options = optionsFor(c.format, c.scale);
    options.maxTriangles = c.limit;
    // Every row reads the same STL bytes under the same name; only the claimed path changes. So
    // the OBJ rows test the comparison of paths and not the reading of those files.
    const mesh::MeshSource source = countedSource(original, "model.stl", opens, c.source);
    if (c.error) {
      EXPECT_EQ(caught<ConversionError>([&] { run(source, c.target, options); }), *c.error);
      EXPECT_EQ(*opens, 0);
    } else {
      EXPECT_EQ(run(source, c.target, options).sourceTriangleCount, 12);
      EXPECT_GT(*opens, 0);
    }
    // Checked after every row, since a write through the symbolic or hard link would show up here
    // as a changed source.
    EXPECT_EQ(readFile(sourcePath), original);
    EXPECT_EQ(readFile(dir_ / "objsrc" / "part.mtl"), original);
  }

  // A stop asked before anything is read is the last check.
  auto opens = std::make_shared<int>(0);
  EXPECT_EQ(caught<MeshLoadError>([&] {
              run(countedSource(original, "m.stl", opens), out, optionsFor(OutputFormat::ply),
                  LengthUnit::millimeter, {}, [] { return true; });
            }),
            MeshLoadError::cancelled());
  EXPECT_EQ(*opens, 0);
}

TEST_F(ModelConverterTest, PlainBinaryStlStreamsAndEverythingElseGoesThroughMemory) {
  TriangleList colored = mesh::test::unitCube();
  // Each colour channel is either 0 or has just its top five bits set, so it survives the five
  // bits per channel of a binary STL attribute without loss.
  for (size_t i = 0; i < colored.size(); ++i) colored[i].argb = i % 2 ? 0xFFF80000u : 0xFF0000F8u;
  const Bytes source = binaryStl(colored, true);
  const fs::path target = dir_ / "out.stl";

  // One byte of budget is enough for the streaming road: it holds nothing.
  ModelConverter::setMemoryBudget(1);
  ConversionResult streamed =
      run(memorySource(source, "c.stl"), target, optionsFor(OutputFormat::stlBinary, 2.0));
  EXPECT_EQ(streamed.triangleCount, 12);
  EXPECT_EQ(streamed.sourceTriangleCount, 12);
  // A binary STL is an 80-byte header, a 4-byte count and 50 bytes per triangle: 84 + 600 = 684
  // bytes here.
  EXPECT_EQ(streamed.bytesWritten, 84 + 50 * 12);
  EXPECT_EQ(streamed.bounds, mesh::Bounds(0, 0, 0, 2, 2, 2));
  EXPECT_TRUE(streamed.additionalURLs.empty());
  const Bytes plain = readFile(target);
  // The last two bytes of each 50-byte record are the attribute. The source had colours there, so
  // zeros prove that they were dropped and not copied along.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(plain[84 + 50 * i + 48] | plain[84 + 50 * i + 49], 0);

  // Keeping colours needs the mesh: too large for one byte, written with a
  // budget, colour attributes and all.
  ConversionOptions keep = optionsFor(OutputFormat::stlBinary, 2.0);
  // With one byte of budget the error still names room for 1 triangle, not 0.
  keep.keepColors = true;
  // The whole 12-triangle file is read before the builder's overflow is
  // polled, so the count is known.
  EXPECT_EQ(caught<MeshLoadError>([&] { run(memorySource(source, "c.stl"), target, keep); }),
            MeshLoadError::tooLarge(12, 1));
  // The failed run must leave the earlier file at the target as it was.
  EXPECT_EQ(readFile(target), plain);
  ModelConverter::setMemoryBudget(budget_);
  const ConversionResult kept = run(memorySource(source, "c.stl"), target, keep);
  const Bytes withColors = readFile(target);
  EXPECT_EQ(kept.bytesWritten, int64_t(withColors.size()));
  for (int i = 0; i < 12; ++i) {
    // The first 48 bytes of a record are the normal and three corners, twelve 4-byte floats. They
    // must match the streamed file bit for bit, so both roads scale alike; the two attribute bytes
    // must match the source.
    EXPECT_EQ(std::memcmp(&withColors[84 + 50 * i], &plain[84 + 50 * i], 48), 0);
    EXPECT_EQ(std::memcmp(&withColors[84 + 50 * i + 48], &source[84 + 50 * i + 48], 2), 0);
  }

  // ASCII STL holds no colours, so none are read: the same file either way.
  ConversionOptions ascii = optionsFor(OutputFormat::stlAscii);
  // Two folders let both files be called a.stl, so a difference could come only from the colour
  // option and not from the name.
  fs::create_directories(dir_ / "plain");
  fs::create_directories(dir_ / "kept");
  run(memorySource(source, "c.stl"), dir_ / "plain" / "a.stl", ascii);
  ascii.keepColors = true;
  run(memorySource(source, "c.stl"), dir_ / "kept" / "a.stl", ascii);
  EXPECT_EQ(readFile(dir_ / "kept" / "a.stl"), readFile(dir_ / "plain" / "a.stl"));
  EXPECT_FALSE(ModelConverter::conversionLoadOptions(false).readColors);
  // Listing the whole folder also shows that no temporary file stayed behind, neither from the
  // successful runs nor from the refused one.
  EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"out.stl", "plain", "kept"}));
}

TEST_F(ModelConverterTest, UnitsMultiplyTheScaleAndADeclared3mfUnitWins) {
  const TriangleList cube = mesh::test::unitCube();
  ConversionOptions options = optionsFor(OutputFormat::stlBinary, 2.0);
  options.convertsUnits = true;

  // Inch to millimetre, streamed and in memory.
  for (const bool place : {false, true}) {
    options.placeOnBed = place;
    const ConversionResult result =
        run(memorySource(binaryStl(cube), "c.stl"), dir_ / "in.stl", options, LengthUnit::inch);
    EXPECT_EQ(result.appliedScale, 2.0 * 25.4);
    EXPECT_EQ(result.bounds.size(), (mesh::Vec3{50.8f, 50.8f, 50.8f})) << place;
  }

  // A 3MF in microns: its unit, not the caller's inch, is converted.
  options.placeOnBed = false;
  const Bytes package =
      mesh::MeshWriters::threeMF(*mesh::test::makeMesh(cube), LengthUnit::micron, "c");
  const ConversionResult fromMicrons =
      run(memorySource(package, "c.3mf"), dir_ / "um.stl", options, LengthUnit::inch);
  // 2.0 * 0.001 = 0.002. Had the caller's inch been used, the factor would be 50.8.
  EXPECT_EQ(fromMicrons.appliedScale, 2.0 * 0.001);
  // The cube's last corner lies at z = 1, so its written z is the applied scale itself, rounded to
  // float once.
  EXPECT_EQ(readBack(dir_ / "um.stl").back().r.z, float(2.0 * 0.001));

  // Without unit conversion the scale is all there is.
  options.convertsUnits = false;
  EXPECT_EQ(run(memorySource(package, "c.3mf"), dir_ / "plain.stl", options, LengthUnit::inch)
                .appliedScale,
            2.0);
}

TEST_F(ModelConverterTest, ScaleOneWritesTheSourceBitsOnEveryRoad) {
  const TriangleList list = offCentre();
  const Bytes source = binaryStl(list);
  ConversionOptions options = optionsFor(OutputFormat::ply);
  run(memorySource(source, "s.stl"), dir_ / "s.ply", options);
  options.format = OutputFormat::stlBinary;
  run(memorySource(source, "s.stl"), dir_ / "s.stl", options);
  // The PLY came through memory and the STL was streamed. Bits are compared instead of values
  // because a tolerance would hide a coordinate that was moved and moved back.
  for (const fs::path& path : {dir_ / "s.ply", dir_ / "s.stl"}) {
    const TriangleList back = readBack(path);
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i)
      ASSERT_TRUE(mesh::test::sameBits(back[i], list[i])) << path << " " << i;
  }
}

TEST_F(ModelConverterTest, PlacingRestsTheModelOnZeroAndCentresIt) {
  // Runs once with all 1280 triangles and once simplified to at most 200, because simplifying can
  // move the extremes that placing depends on.
  for (const std::optional<int64_t> limit :
       {std::optional<int64_t>(), std::optional<int64_t>(200)}) {
    for (const double scale : {1.0, 0.37}) {
      SCOPED_TRACE(std::to_string(scale) + (limit ? " simplified" : ""));
      ConversionOptions options = optionsFor(OutputFormat::stlBinary, scale);
      options.placeOnBed = true;
      options.maxTriangles = limit;
      const ConversionResult result =
          run(memorySource(binaryStl(offCentre()), "s.stl"), dir_ / "placed.stl", options);
      const TriangleList back = readBack(dir_ / "placed.stl");
      mesh::Bounds box;
      for (const Triangle& t : back) box = box.including(t.p).including(t.q).including(t.r);
      // The reported bounds must equal those of the file exactly, so they have to describe the
      // coordinates after rounding to float.
      EXPECT_EQ(box, result.bounds);
      EXPECT_EQ(box.min.z, 0.0f);
      // Centring is compared with a tolerance, since the two sides round separately. The bottom
      // gets none: it has to be exactly 0.
      EXPECT_NEAR(box.min.x + box.max.x, 0, 1e-4);
      EXPECT_NEAR(box.min.y + box.max.y, 0, 1e-4);
      // The sphere is 14.6 high, so at scale 0.37 the top lies at or below about 5.40. The lower
      // bound, 12 * 0.37 = 4.44, leaves room for the height lost by simplifying.
      EXPECT_LE(box.max.z, float(14.6 * scale + 1e-3));
      EXPECT_GT(box.max.z, float(12 * scale));
      if (limit) {
        EXPECT_LE(result.triangleCount, *limit);
      }
      EXPECT_EQ(result.sourceTriangleCount, 1280);
    }
  }
}

TEST_F(ModelConverterTest, TheBudgetBoundsTheModelAndAStopStaysAStop) {
  const fs::path target = dir_ / "out.3mf";
  ModelConverter::setMemoryBudget(536'870'912);
  ConversionOptions options = optionsFor(OutputFormat::threeMF);
  // The triangle limit alone exceeds the budget: 536,870,912 bytes at 290 per triangle hold
  // 1,851,279. The request is refused from these numbers before the source is opened, although the
  // model itself has only 1280 triangles.
  options.maxTriangles = 10'000'000;
  auto opens = std::make_shared<int>(0);
  EXPECT_EQ(caught<MeshLoadError>([&] {
              run(countedSource(binaryStl(offCentre()), "s.stl", opens), target, options);
            }),
            MeshLoadError::tooLarge(10'000'000, 1'851'279));
  EXPECT_EQ(*opens, 0);

  // 500 triangles of room for a 20,480-triangle model, in both kinds of
  // source: one announces its count, the other does not. The overflow stops
  // the read at the reader's next poll, before the count is known.
  const TriangleList sphere = mesh::test::icosphere(5, 3.0f);
  ConversionOptions small = optionsFor(OutputFormat::ply);
  const Bytes binary = binaryStl(sphere);
  const Bytes ascii = mesh::MeshWriters::asciiStl(*mesh::test::makeMesh(sphere), "s");
  for (const Bytes* bytes : {&binary, &ascii}) {
    const auto source = memorySource(*bytes, "s.stl");
    const auto convertWith = [&](const std::function<bool()>& isCancelled) {
      // convertInMemory takes the budget as an argument, so the shared one is not involved: 500 *
      // 150 = 75,000 bytes, which is room for 500 triangles at 150 bytes each.
      convertInMemory(source, LengthUnit::millimeter, target, small,
                      ModelConverter::conversionLoadOptions(false), {}, isCancelled, 500 * 150);
    };
    // The first run never asks to stop and counts how often it was asked. The second run relies on
    // the same source being polled the same number of times, so that it can answer yes at exactly
    // the last poll.
    int asked = 0;
    EXPECT_EQ(caught<MeshLoadError>([&] { convertWith([&] { return ++asked, false; }); }),
              MeshLoadError::tooLarge(std::nullopt, 500));
    // The caller's stop, answered at the very poll that finds the builder
    // full (its last question), wins.
    const int last = asked;
    asked = 0;
    EXPECT_EQ(caught<MeshLoadError>([&] { convertWith([&] { return ++asked == last; }); }),
              MeshLoadError::cancelled());
    // No further question may follow the one that was answered with a stop.
    EXPECT_EQ(asked, last);
  }
  EXPECT_TRUE(filesIn(dir_).empty());
}

// A 3MF model holds only triangles with three distinct corners, on the
// plain road and with placing and simplifying; the result counts what was
// written. OBJ and PLY keep every triangle.
TEST_F(ModelConverterTest, ThreeMfLeavesOutTrianglesWithoutAreaAndCountsWhatItWrote) {
  // The written count is worked out by hand. A cube with a sliver has 13 triangles, 12 of them
  // with an area. The 16 by 8 sphere has six middle bands of 32 triangles and two pole bands of
  // 16, so 192 + 32 = 224.
  const struct {
    const char* what;
    TriangleList list;
    OutputFormat format;
    bool place;
    int64_t written;
  } cases[] = {
      {"cube and a sliver to 3MF", mesh::test::cubeWithSliver(), OutputFormat::threeMF, false, 12},
      {"placed", mesh::test::cubeWithSliver(), OutputFormat::threeMF, true, 12},
      {"UV sphere to 3MF", mesh::test::uvSphere(16, 8), OutputFormat::threeMF, false, 224},
      {"cube and a sliver to PLY", mesh::test::cubeWithSliver(), OutputFormat::ply, false, 13},
      {"cube and a sliver to OBJ", mesh::test::cubeWithSliver(), OutputFormat::obj, false, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionOptions options = optionsFor(c.format, 2);
    options.placeOnBed = c.place;
    const fs::path target = dir_ / ("out." + std::string(fileExtension(c.format)));
    const ConversionResult result =
        run(memorySource(binaryStl(c.list), "s.stl"), target, options);
    EXPECT_EQ(result.triangleCount, c.written);
    EXPECT_EQ(result.sourceTriangleCount, int64_t(c.list.size()));
    const TriangleList back = readBack(target);
    EXPECT_EQ(int64_t(back.size()), c.written);
    mesh::Bounds box;
    for (const Triangle& t : back) box = box.including(t.p).including(t.q).including(t.r);
    // The bounds must describe the triangles that reached the file, not those of the source.
    EXPECT_EQ(box, result.bounds);
  }
  // Simplified to 100 triangles, the sphere's poles still collapse.
  ConversionOptions limited = optionsFor(OutputFormat::threeMF);
  // The limit is an upper bound only: triangles that collapse are left out after simplifying, so
  // the result may fall below 100 and has to agree with the file.
  limited.maxTriangles = 100;
  const ConversionResult result = run(memorySource(binaryStl(mesh::test::uvSphere(64, 32)), "s.stl"),
                                      dir_ / "limited.3mf", limited);
  EXPECT_LE(result.triangleCount, 100);
  EXPECT_EQ(int64_t(readBack(dir_ / "limited.3mf").size()), result.triangleCount);
}

// A source whose triangles all have an area can still come out of scaling
// with none of three distinct corners: its 3MF export fails and writes
// nothing (the loader refuses sources of zero area before that).
TEST_F(ModelConverterTest, ThreeMfOfNothingWithAnAreaFailsAndWritesNothing) {
  // At scale 1e-44 both 1 and 1.0001 round to seven steps of the smallest float, and 0.0001 rounds
  // to 0. All three corners become the same point, although the source triangle has an area.
  const TriangleList tiny = {{{1, 0, 0}, {1.0001f, 0, 0}, {1, 0.0001f, 0}, 0}};
  const auto source = memorySource(binaryStl(tiny), "tiny.stl");
  writeFile(dir_ / "kept.3mf", "earlier file");
  // One target is new and one exists already: the first must not appear, and the second must keep
  // its text.
  for (const fs::path& target : {dir_ / "tiny.3mf", dir_ / "kept.3mf"}) {
    for (const bool place : {false, true}) {
      SCOPED_TRACE(target.filename().string() + (place ? ", placed" : ""));
      // 1e-44 leaves seven steps of the smallest float per unit: the corners meet.
      ConversionOptions options = optionsFor(OutputFormat::threeMF, 1e-44);
      options.placeOnBed = place;
      // The error is caught as ConversionError, so a loader error for the same model would fail
      // the test.
      const ConversionError error = caught<ConversionError>([&] { run(source, target, options); });
      EXPECT_EQ(error, ConversionError::noTrianglesWithArea());
      EXPECT_EQ(ModelConverter::describe(std::make_exception_ptr(error)),
                "The model has no triangles with an area, so no 3MF file was written.");
    }
  }
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"kept.3mf"});
  EXPECT_EQ(test::readText(dir_ / "kept.3mf"), "earlier file");
  // PLY writes the same scaled model, its one triangle included.
  EXPECT_EQ(run(source, dir_ / "tiny.ply", optionsFor(OutputFormat::ply, 1e-44)).triangleCount, 1);
}

TEST_F(ModelConverterTest, ObjWithColoursCommitsItsLibraryFirst) {
  TriangleList colored = mesh::test::unitCube();
  for (size_t i = 0; i < colored.size(); ++i) colored[i].argb = i < 6 ? 0xFFFF0000u : 0xFF00FF00u;
  // PLY serves as the source because it carries the two colours, and an OBJ needs a material
  // library only when there are colours to keep.
  const Bytes source =
      mesh::MeshWriters::ply(*mesh::test::makeMesh(colored), mesh::PlyEncoding::ascii);
  ConversionOptions options = optionsFor(OutputFormat::obj);
  options.keepColors = true;

  const ConversionResult result = run(memorySource(source, "c.ply"), dir_ / "part.obj", options);
  EXPECT_EQ(result.outputURL, dir_ / "part.obj");
  EXPECT_EQ(result.additionalURLs, std::vector<fs::path>{dir_ / "part.mtl"});
  // The byte count covers both files, not just the OBJ named by outputURL.
  EXPECT_EQ(result.bytesWritten,
            int64_t(fs::file_size(dir_ / "part.obj") + fs::file_size(dir_ / "part.mtl")));
  const Bytes obj = readFile(dir_ / "part.obj");
  EXPECT_NE(std::string(obj.begin(), obj.end()).find("mtllib part.mtl\n"), std::string::npos);

  // When the OBJ cannot be committed, the library already was.
  fs::create_directories(dir_ / "blocked.obj" / "inside");
  EXPECT_EQ(caught<ConversionError>([&] {
              run(memorySource(source, "c.ply"), dir_ / "blocked.obj", options);
            }).kind,
            ConversionError::Kind::writeFailed);
  // Library first means that an OBJ on disk does not name a library that is still to come. The
  // price is visible here: a failed OBJ leaves its new library behind.
  EXPECT_EQ(readFile(dir_ / "blocked.mtl"), readFile(dir_ / "part.mtl"));
  EXPECT_EQ(filesIn(dir_),
            (std::set<std::string>{"part.obj", "part.mtl", "blocked.obj", "blocked.mtl"}));

  // Without colours to keep there is no library.
  options.keepColors = false;
  EXPECT_TRUE(
      run(memorySource(source, "c.ply"), dir_ / "bare.obj", options).additionalURLs.empty());
  EXPECT_FALSE(fs::exists(dir_ / "bare.mtl"));
}

TEST_F(ModelConverterTest, ProgressRisesThroughEveryStep) {
  // Scaling, placing, simplifying and the 3MF format together send the run through every step that
  // reports progress.
  ConversionOptions options = optionsFor(OutputFormat::threeMF, 3);
  options.placeOnBed = true;
  options.maxTriangles = 300;
  std::vector<double> seen;
  run(memorySource(binaryStl(offCentre()), "s.stl"), dir_ / "p.3mf", options,
      LengthUnit::millimeter, [&](double f) { seen.push_back(f); });
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Searched by exact equality, so these values have to be reported as they stand and not as sums
  // that round differently.
  for (const double step : {0.82, 0.88, 0.96, 1.0})
    EXPECT_NE(std::find(seen.begin(), seen.end(), step), seen.end()) << step;
  EXPECT_EQ(seen.back(), 1.0);
  // Reading takes at most 0.8 of the way.
  const auto reading = std::find(seen.begin(), seen.end(), 0.82);
  // If 0.82 is missing, the search above returns the end and this loop covers all values, so the
  // final 1.0 fails it as well.
  for (auto it = seen.begin(); it != reading; ++it) EXPECT_LE(*it, 0.8);
}

// A conversion road: binary STL without placement streams; the others go
// through memory.
struct Road {
  const char* name;
  OutputFormat format;
  bool place;
};

TEST_F(ModelConverterTest, ScalingPastTheReadersLimitIsRefusedOnEveryRoad) {
  // The largest coordinate of offCentre() is about 1007.7; the readers take
  // magnitudes up to 1e7.
  const Bytes source = binaryStl(offCentre());
  const size_t triangles = offCentre().size();
  const Road roads[] = {{"streaming", OutputFormat::stlBinary, false},
                        {"in memory, binary STL placed", OutputFormat::stlBinary, true},
                        {"in memory, PLY", OutputFormat::ply, false},
                        {"in memory, 3MF", OutputFormat::threeMF, false}};
  for (const Road& road : roads) {
    // The scales lie close to the limit on both sides: 1007.67 * 9923 is about 9,999,100, just
    // under 1e7, while 1007.67 * 10,000 is past it. At 1e37 the product exceeds even the range of
    // float.
    for (const double scale : {1.0, 9000.0, 9923.0, 10'000.0, 1e10, 1e37}) {
      SCOPED_TRACE(std::string(road.name) + " at " + std::to_string(scale));
      const fs::path target = dir_ / ("huge." + std::string(fileExtension(road.format)));
      ConversionOptions options = optionsFor(road.format, scale);
      options.placeOnBed = road.place;
      try {
        run(memorySource(source, "s.stl"), target, options);
      } catch (const MeshLoadError& error) {
        EXPECT_EQ(error, MeshLoadError::corrupt(std::string(mesh::scaledCoordinateTooLarge)));
        EXPECT_EQ(ModelConverter::describe(std::make_exception_ptr(error)),
                  "The scaled model is too large to write. Use a smaller scale.");
        // Also on the streaming road, where the coordinate is met during the work, nothing may
        // stay in the folder.
        EXPECT_TRUE(filesIn(dir_).empty());
        // Only scales that put a coordinate past the limit are refused.
        EXPECT_GE(scale, 10'000.0);
        continue;
      }
      // Whatever was written reads back whole.
      EXPECT_EQ(readBack(target).size(), triangles);
      // Placing brings the model to the origin, where its largest coordinate is at most about
      // 14.6. So the placed road may accept 10,000, which the others have to refuse, and the bound
      // is loosened for it.
      EXPECT_LE(scale, 9923.0 + (road.place ? 1e10 : 0));
      // Needed for the next round, which expects an empty folder when its scale is refused.
      fs::remove(target);
    }
  }
  // A damaged file keeps its own sentence.
  EXPECT_EQ(ModelConverter::describe(MeshLoadError::corrupt("bad")),
            "The file is damaged or not a valid model.");
}

TEST_F(ModelConverterTest, AFailureAtTheTargetIsAFailedSaveOnEveryRoad) {
  const fs::path sourcePath = dir_ / "source" / "model.stl";
  fs::create_directories(sourcePath.parent_path());
  // 84 + 50 * 1280 = 64,084 bytes, far more than the 4096 allowed in the "full file system" case,
  // so that write breaks off partway.
  writeFile(sourcePath, binaryStl(offCentre()));  // 64 kB of records
  fs::create_directories(dir_ / "locked");        // root's, so nobody may not write there
  fs::create_directories(dir_ / "taken" / "out.stl");
  fs::create_directories(dir_ / "full");
  fs::create_directories(dir_ / "tmp");
  // The row that runs as nobody must still be able to pass through the scratch folder and use tmp,
  // so that the locked folder is the only obstacle.
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(dir_ / "tmp", fs::perms::all);
  fs::permissions(dir_ / "full", fs::perms::all);

  struct Case {
    const char* name;
    fs::path target;
    bool asNobody;
    rlim_t fileSizeLimit;
    std::string reason;
  };
  const Case cases[] = {
      {"unwritable folder", dir_ / "locked" / "out.stl", true, 0, "Permission denied"},
      {"missing folder", dir_ / "missing" / "out.stl", false, 0, "No such file or directory"},
      {"target is a folder", dir_ / "taken" / "out.stl", false, 0, "Is a directory"},
      {"full file system", dir_ / "full" / "out.stl", false, 4096, "File too large"},
  };
  const Road roads[] = {{"streaming", OutputFormat::stlBinary, false},
                        {"in memory, binary STL", OutputFormat::stlBinary, true},
                        {"in memory, PLY", OutputFormat::ply, false}};
  // Without root rights the folder is locked by its permission bits.
  const bool root = ::geteuid() == 0;
  if (!root) fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  for (const Case& c : cases) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(c.name) + ", " + road.name);
      // The body returns its outcome as text and asserts nothing itself; the comparison below is
      // made by the test. Any other kind of error, or none, gives a different sentence and so
      // fails there.
      const std::string sentence = test::inChild(c.asNobody && root, c.fileSizeLimit, [&] {
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        ConversionOptions options = optionsFor(road.format);
        options.placeOnBed = road.place;
        try {
          run(mesh::MeshSource::file(sourcePath), c.target, options);
        } catch (const ConversionError& error) {
          return error.kind == ConversionError::Kind::writeFailed ? ModelConverter::describe(error)
                                                                   : "not writeFailed";
        } catch (...) {
          return std::string("other error: ") + ModelConverter::describe(std::current_exception());
        }
        return std::string("no error");
      });
      EXPECT_EQ(sentence, "The file could not be saved: " + c.reason);
      // After each failure neither the target folders nor TMPDIR may hold a partial or temporary
      // file, and the missing folder must not have been created.
      EXPECT_TRUE(filesIn(dir_ / "locked").empty());
      EXPECT_FALSE(fs::exists(dir_ / "missing"));
      EXPECT_TRUE(filesIn(dir_ / "taken" / "out.stl").empty());
      EXPECT_EQ(filesIn(dir_ / "taken"), std::set<std::string>{"out.stl"});
      EXPECT_TRUE(filesIn(dir_ / "full").empty());
      EXPECT_TRUE(filesIn(dir_ / "tmp").empty());
    }
  }
}

TEST_F(ModelConverterTest, NoReplaceKeepsAFileThatAppearedAndSaysSo) {
  const fs::path target = dir_ / "out.ply";
  writeFile(target, {'o', 'l', 'd'});
  // Calls convertInMemory directly because run() has no parameter for the commit mode.
  // TargetExists must arrive as its own type, so a caller can tell it from a failed save.
  EXPECT_THROW(
      convertInMemory(memorySource(binaryStl(offCentre()), "s.stl"), LengthUnit::millimeter, target,
                      optionsFor(OutputFormat::ply), ModelConverter::conversionLoadOptions(false),
                      {}, {}, ModelConverter::memoryBudget(), mesh::CommitMode::noReplace),
      mesh::TargetExists);
  EXPECT_EQ(readFile(target), (Bytes{'o', 'l', 'd'}));
  // The finished but uncommitted output has to be removed as well, leaving just the old file.
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"out.ply"});
}

}  // namespace
}  // namespace quenlo::core
