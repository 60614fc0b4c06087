/*
 * Drives MeshLoader's load and read with models built in memory, and checks the mesh, statistics,
 * warnings, progress and errors that come out. Triangle lists from cubes and model are encoded by
 * binaryStl or asciiStl and wrapped as a MeshSource, while budget sets how many triangles the
 * displayed mesh may have. A model over that budget is opened once more for a reducing pass, so
 * several tests replace the source's open function to count the openings or to swap the data
 * between them. Many counts sit on that edge: 1000 triangles fit a budget of 1000, and 1001 force
 * the reduction.
 */
#include "mesh/load/mesh_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/mesh/chunking_stream.h"
#include "mesh/read/data_byte_stream.h"
#include "mesh/load/mesh_format_detector.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {
namespace {

using Data = std::vector<uint8_t>;

// The attribute is the 16-bit word that ends a binary STL record. asciiStl has no place for it and
// drops it.
struct Tri {
  Vec3 p, q, r;
  uint16_t attribute = 0;
};

// k disjoint unit cubes, 12 outward-wound triangles each.
std::vector<Tri> cubes(int k) {
  std::vector<Tri> out;
  for (int i = 0; i < k; ++i) {
    // Steps of 2 leave a gap of 1 between unit cubes, so neighbours share no corner or edge.
    const float o = 2.0f * float(i);
    const auto v = [o](float x, float y, float z) { return Vec3{x + o, y, z}; };
    const Vec3 a = v(0, 0, 0), b = v(1, 0, 0), c = v(1, 1, 0), d = v(0, 1, 0);
    const Vec3 e = v(0, 0, 1), f = v(1, 0, 1), g = v(1, 1, 1), h = v(0, 1, 1);
    const Tri faces[12] = {{a, d, c}, {a, c, b}, {e, f, g}, {e, g, h}, {a, b, f}, {a, f, e},
                           {d, h, g}, {d, g, c}, {a, e, h}, {a, h, d}, {b, c, g}, {b, g, f}};
    out.insert(out.end(), std::begin(faces), std::end(faces));
  }
  return out;
}

// n triangles of a flat grid 40 unit squares wide, row by row.
std::vector<Tri> model(int n) {
  std::vector<Tri> out;
  // A square adds two triangles, so an odd n overshoots by one and the resize below trims it: for
  // 1001, 501 squares give 1002 triangles and the last is dropped.
  for (int i = 0; static_cast<int>(out.size()) < n; ++i) {
    const float x = float(i % 40), y = float(i / 40);
    out.push_back({{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}});
    out.push_back({{x, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}});
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

// The header's count and the records written can be set apart: declared replaces the count, and
// records limits how many triangles follow. With 1001 triangles, (tris, 1001, 900) announces 1001
// and holds 900.
Data binaryStl(const std::vector<Tri>& tris, std::optional<uint32_t> declared = std::nullopt,
               size_t records = std::numeric_limits<size_t>::max()) {
  // The default of records is the largest size_t, which this clamps to the whole list. It also
  // keeps a larger request from reading past the end of tris.
  records = std::min(records, tris.size());
  Data d(84 + 50 * records, 0);
  const uint32_t count = declared.value_or(static_cast<uint32_t>(tris.size()));
  std::memcpy(d.data() + 80, &count, 4);
  for (size_t i = 0; i < records; ++i) {
    // Within a 50-byte record the normal takes bytes 0 to 11 and stays zero, the nine corner
    // coordinates start at 12 and the attribute at 48.
    uint8_t* r = d.data() + 84 + 50 * i;
    const float c[9] = {tris[i].p.x, tris[i].p.y, tris[i].p.z, tris[i].q.x, tris[i].q.y,
                        tris[i].q.z, tris[i].r.x, tris[i].r.y, tris[i].r.z};
    std::memcpy(r + 12, c, 36);
    std::memcpy(r + 48, &tris[i].attribute, 2);
  }
  return d;
}

// std::to_string writes six decimals, which is exact for the whole-number coordinates of model.
Data asciiStl(const std::vector<Tri>& tris) {
  std::string s = "solid model\n";
  for (const Tri& t : tris) {
    s += "facet normal 0 0 0\nouter loop\n";
    for (Vec3 v : {t.p, t.q, t.r})
      s += "vertex " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
    s += "endloop\nendfacet\n";
  }
  s += "endsolid model\n";
  return Data(s.begin(), s.end());
}

// Taking a string_view lets a caller pass an explicit length and so keep zero bytes inside the
// data.
Data text(std::string_view s) { return Data(s.begin(), s.end()); }

// With no name given, the loader has only the bytes to tell the format by.
MeshSource memory(Data data, std::optional<std::string> name = std::nullopt) {
  return MeshSource::bytes(makeByteBlock(std::move(data)), std::move(name));
}

LoadOptions budget(int64_t triangles) {
  LoadOptions o;
  o.maxDisplayTriangles = triangles;
  return o;
}

const auto never = [] { return false; };

// Returns the error that load throws. Should load succeed, ADD_FAILURE has already failed the
// test, so the cancelled() returned then cannot pass unnoticed even where a case expects
// cancellation. An exception of another type is not caught here and fails the test too.
MeshLoadError loadError(const MeshSource& source, const LoadOptions& options = {},
                        const std::function<bool()>& isCancelled = never) {
  try {
    MeshLoader::load(source, options, {}, isCancelled);
  } catch (const MeshLoadError& e) {
    return e;
  }
  ADD_FAILURE() << "load did not fail";
  return MeshLoadError::cancelled();
}

// The counterpart of loadError for the streaming read, so that one table of cases can hold both
// entry points to the same error.
MeshLoadError readError(const MeshSource& source, const LoadOptions& options = {},
                        const std::function<bool()>& isCancelled = never) {
  NullSink sink;
  try {
    MeshLoader::read(source, sink, options, {}, isCancelled);
  } catch (const MeshLoadError& e) {
    return e;
  }
  ADD_FAILURE() << "read did not fail";
  return MeshLoadError::cancelled();
}

TEST(MeshLoaderTest, ErrorClasses) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  MeshSource throwing = memory(text("solid x\n"));
  // Throws something other than a MeshLoadError, which the loader has to turn into an io error
  // that keeps the text "no disk".
  throwing.open = []() -> std::unique_ptr<ByteStream> { throw std::runtime_error("no disk"); };
  LoadOptions fewSource;
  fewSource.maxSourceTriangles = 5;

  // Each case must give the same error from load and from read. The literals with zero bytes carry
  // explicit lengths, 10 and 8, because a plain C string would end at the first zero. The
  // zero-area triangle has its corners at x = 0, 1 and 2 on one line, and the header-only file
  // announces 5 triangles but holds none.
  struct Case {
    const char* what;
    MeshSource source;
    LoadOptions options;
    std::function<bool()> isCancelled;
    MeshLoadError expected;
  } cases[] = {
      {"empty", memory({}, "a.stl"), {}, never, MeshLoadError::empty(0)},
      {"unsupported", memory(text(std::string_view("AC1015\0\0\0\0", 10)), "a.stl"), {}, never,
       MeshLoadError::unsupported(UnsupportedFormat::dwg)},
      {"unrecognised", memory(text("hello world\n")), {}, never, MeshLoadError::unsupported()},
      {"OBJ", memory(text("v 0 0 0\nv 1 0 0\nv 0 1 0\n")), {}, never, MeshLoadError::empty(3)},
      {"PLY", memory(text("ply\nformat ascii 1.0\nend_header\n")), {}, never,
       MeshLoadError::empty(0)},
      {"3MF", memory(text(std::string_view("PK\x03\x04\0\0\0\0", 8)), "a.3mf"), {}, never,
       MeshLoadError::corrupt("unexpected end of compressed data")},
      {"no usable triangle", memory(binaryStl({{{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}}})), {}, never,
       MeshLoadError::corrupt("no triangle with finite coordinates")},
      {"zero area", memory(binaryStl({{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}})), {}, never,
       MeshLoadError::corrupt("every triangle has zero area")},
      {"header only", memory(binaryStl({}, 5), "a.stl"), {}, never,
       MeshLoadError::truncated("binary STL has no complete triangle record")},
      {"too many source triangles", memory(binaryStl(model(10))), fewSource, never,
       MeshLoadError::tooLarge(10, 5)},
      {"opening fails", throwing, {}, never, MeshLoadError::io("no disk", false)},
      {"cancelled", memory(binaryStl(model(10))), {}, [] { return true; }, MeshLoadError::cancelled()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loadError(c.source, c.options, c.isCancelled), c.expected);
    EXPECT_EQ(readError(c.source, c.options, c.isCancelled), c.expected);
  }
}

TEST(MeshLoaderTest, DisplayBudgetBoundary) {
  struct Case {
    const char* what;
    // A plain function pointer cannot carry default arguments, so binaryStl, which has three
    // parameters, goes through a lambda while asciiStl fits directly.
    Data (*encode)(const std::vector<Tri>&);
    MeshFormat format;
  } cases[] = {
      {"binary", [](const std::vector<Tri>& t) { return binaryStl(t); }, MeshFormat::stlBinary},
      {"ascii", asciiStl, MeshFormat::stlAscii},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The budget is inclusive: exactly 1000 triangles are kept as they are.
    const auto fits = MeshLoader::load(memory(c.encode(model(1000))), budget(1000));
    EXPECT_FALSE(fits->simplified);
    EXPECT_EQ(fits->format, c.format);
    EXPECT_EQ(fits->mesh->triangleCount, 1000);
    EXPECT_EQ(fits->drawnTriangleCount, 1000);
    EXPECT_EQ(fits->stats.triangleCount, 1000);

    const Data over = c.encode(model(1001));
    const auto reduced = MeshLoader::load(memory(over), budget(1000));
    // Loads the same bytes under a budget they fit, which gives the reference statistics for the
    // reduced load.
    const auto whole = MeshLoader::load(memory(over), budget(2000));
    EXPECT_TRUE(reduced->simplified);
    EXPECT_FALSE(whole->simplified);
    EXPECT_LE(reduced->mesh->triangleCount, 1000);
    EXPECT_GT(reduced->mesh->triangleCount, 0);
    // drawnTriangleCount stays at the 1001 of the file although the mesh holds at most 1000.
    EXPECT_EQ(reduced->drawnTriangleCount, 1001);
    // The statistics describe the whole model, not the reduced mesh.
    EXPECT_EQ(reduced->stats, whole->stats);
    EXPECT_EQ(reduced->stats.triangleCount, 1001);
    // The flat grid has open borders, so the answer must be a definite false; an unset optional
    // would not compare equal.
    EXPECT_EQ(reduced->stats.isClosed, std::optional<bool>(false));
    const Bounds& box = reduced->stats.bounds;
    // Reduction may pull the mesh inwards but must not push it past the model's own extent in x.
    EXPECT_GE(reduced->mesh->bounds.min.x, box.min.x);
    EXPECT_LE(reduced->mesh->bounds.max.x, box.max.x);
  }
}

TEST(MeshLoaderTest, ClosedModelStatistics) {
  // Three unit cubes give 3 x 12 = 36 triangles, a volume of 3 and an area of 3 x 6 = 18. The
  // volume relies on the outward winding from cubes. objectCount is 1 although the cubes do not
  // touch, so it does not count separate pieces.
  const auto loaded = MeshLoader::load(memory(binaryStl(cubes(3))));
  EXPECT_EQ(loaded->stats.triangleCount, 36);
  EXPECT_DOUBLE_EQ(loaded->stats.volume, 3);
  EXPECT_DOUBLE_EQ(loaded->stats.surfaceArea, 18);
  EXPECT_EQ(loaded->stats.isClosed, std::optional<bool>(true));
  EXPECT_EQ(loaded->stats.isOriented, std::optional<bool>(true));
  EXPECT_EQ(loaded->stats.objectCount, 1);
  EXPECT_EQ(loaded->unit, std::nullopt);
  EXPECT_TRUE(loaded->warnings.empty());
}

TEST(MeshLoaderTest, ReducedMeshKeepsFileColours) {
  std::vector<Tri> tris = model(1001);
  // Bit 15 marks the colour as present and the low five bits hold blue at its maximum of 31, which
  // becomes 0xFF in the expected 0xFF0000FF. With a single colour throughout, the result does not
  // depend on which triangles the reduction merges.
  for (Tri& t : tris) t.attribute = 0x8000 | 0x001F;  // opaque blue
  const auto loaded = MeshLoader::load(memory(binaryStl(tris)), budget(1000));
  ASSERT_TRUE(loaded->simplified);
  // An assertion that stops the test, because the loop below dereferences the optional.
  ASSERT_TRUE(loaded->mesh->triangleColors.has_value());
  EXPECT_TRUE(loaded->mesh->hasFileColors());
  for (int64_t i = 0; i < loaded->mesh->triangleCount; ++i)
    EXPECT_EQ((*loaded->mesh->triangleColors)[i], 0xFF0000FFu);

  LoadOptions noColours = budget(1000);
  noColours.readColors = false;
  EXPECT_FALSE(MeshLoader::load(memory(binaryStl(tris)), noColours)->mesh->triangleColors.has_value());
}

// Counts deliveries on its own, as a check on the count that the read result reports.
class CountingSink final : public TriangleSink {
 public:
  void triangle(Vec3, Vec3, Vec3, uint32_t) override { ++count; }
  int64_t count = 0;
};

TEST(MeshLoaderTest, ReadDeliversExactlyTheCountedTriangles) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Tri> tris = model(30);
  // Two triangles of the 30 become unusable. Infinity is plainly not finite, but 2e7 is a finite
  // float that is refused as well, and both are counted under the same warning.
  tris[3].q.y = inf;
  tris[17].r.z = 2e7f;
  struct Case {
    const char* what;
    Data data;
    MeshFormat format;
  } cases[] = {{"binary", binaryStl(tris, 31), MeshFormat::stlBinary},
               {"ascii", asciiStl(model(2500)), MeshFormat::stlAscii}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingSink sink;
    const ReadResult result = MeshLoader::read(memory(c.data), sink);
    EXPECT_EQ(result.triangleCount, sink.count);
    EXPECT_EQ(result.format, c.format);
    EXPECT_EQ(result.objectCount, 1);
    EXPECT_EQ(result.archiveEntry, std::nullopt);
  }

  CountingSink sink;
  const ReadResult result = MeshLoader::read(memory(binaryStl(tris, 31)), sink);
  // 30 records less the 2 skipped leave 28. The header announces 31, so the count mismatch is
  // reported too, ahead of the skipped triangles.
  EXPECT_EQ(sink.count, 28);
  EXPECT_EQ(result.warnings,
            (std::vector<LoadWarning>{LoadWarning::triangleCountMismatch(31, 30),
                                      LoadWarning::nonFiniteTrianglesSkipped(2)}));
  // load reports the same warnings in the same order.
  EXPECT_EQ(MeshLoader::load(memory(binaryStl(tris, 31)))->warnings, result.warnings);
}

// A source whose data changes after `stableOpens` openings.
MeshSource changing(Data before, Data after, int stableOpens) {
  // The counter is shared, so copies of the source go on counting together. A changing source
  // therefore serves a single load: its count is not reset.
  auto opens = std::make_shared<int>(0);
  auto a = makeByteBlock(std::move(before));
  auto b = makeByteBlock(std::move(after));
  // The announced size is that of the first data and does not follow the change.
  return MeshSource(std::nullopt, static_cast<int64_t>(a->size()),
                    [=]() -> std::unique_ptr<ByteStream> {
                      // Counts before comparing: with stableOpens at 2, openings 1 and 2 read the
                      // first data and opening 3 reads the second.
                      return std::make_unique<DataByteStream>(++*opens <= stableOpens ? a : b);
                    });
}

TEST(MeshLoaderTest, SourceChangedBetweenThePasses) {
  // Opened once for detection and once per pass.
  struct Case {
    // Both models hold 1001 triangles against a budget of 1000, which forces the second pass. The
    // actual field is what that pass finds. The cut file still announces 1001 in its header, so
    // the difference shows only in the 900 records present.
    const char* what;
    MeshSource source;
    int64_t actual;
  } cases[] = {
      {"records cut off", changing(binaryStl(model(1001)), binaryStl(model(1001), 1001, 900), 2), 900},
      {"facets added", changing(asciiStl(model(1001)), asciiStl(model(1100)), 2), 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loadError(c.source, budget(1000)), MeshLoadError::sourceChanged(1001, c.actual));
  }
  // The same change under the budget is never read twice: no error.
  const auto loaded = MeshLoader::load(changing(binaryStl(model(1001)), binaryStl(model(10)), 2), budget(2000));
  // With a budget of 2000 the source is opened only twice, so the ten-triangle data is not
  // reached.
  EXPECT_EQ(loaded->stats.triangleCount, 1001);
}

// Checks one complete run: it starts at 0 or above, rises strictly and reports 1.0 once, at the
// end. The ASSERT leaves only this helper, not the calling test.
void expectProgressRun(const std::vector<double>& reports) {
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 1.0);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), 1.0), 1);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GT(reports[i], reports[i - 1]);
    // The last step is exempt from the minimum of 0.005, because the closing 1.0 may follow
    // closely, as from 0.998.
    if (i + 1 < reports.size()) {
      EXPECT_GE(reports[i] - reports[i - 1], 0.005);
    }
  }
  EXPECT_GE(reports.front(), 0);
}

// A chunking source that counts its openings: 1 is detection, 2 the first
// pass, 3 the reducing pass.
MeshSource countedChunking(Data data, bool sizeKnown, std::shared_ptr<int> opens) {
  MeshSource inner = testing::chunkingSource(std::move(data), 997, sizeKnown);
  MeshSource source = inner;
  // The lambda holds its own copy of inner, so it stays valid after this function returns, and the
  // wrapped source keeps inner's other fields.
  source.open = [inner, opens] {
    ++*opens;
    return inner.open();
  };
  return source;
}

TEST(MeshLoaderTest, ProgressIsOneMonotoneRunOverBothPasses) {
  struct Case {
    const char* what;
    Data data;
    bool sizeKnown;
    bool reduced;
    double firstPassEnd;  // the most the first pass may show
  } cases[] = {
      {"binary, two passes planned", binaryStl(model(3000)), true, true, 0.5},
      {"ascii, re-planned at overflow", asciiStl(model(3000)), true, true, 0.7},
      {"binary, one pass", binaryStl(model(1000)), true, false, 1.0},
      {"unknown size", asciiStl(model(1001)), false, true, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto opens = std::make_shared<int>(0);
    std::vector<double> reports;
    std::vector<int> passes;
    const MeshSource source = countedChunking(c.data, c.sizeKnown, opens);
    const auto loaded = MeshLoader::load(source, budget(1000), [&](double f) {
      reports.push_back(f);
      // passes[i] tells which pass made reports[i]. Less one for detection, the opening count
      // gives 1 in the first pass and 2 in the reducing one.
      passes.push_back(*opens - 1);
    });
    EXPECT_EQ(loaded->simplified, c.reduced);
    expectProgressRun(reports);
    // Without a size there is no total to measure against, so the only report is the closing 1.0
    // and the checks per pass do not apply.
    if (!c.sizeKnown) {
      EXPECT_EQ(reports.size(), 1u);
      continue;
    }
    for (size_t i = 0; i < reports.size(); ++i) {
      if (passes[i] == 1) {
        // Allows 0.01 over the planned share. A first pass that ran on to 1.0 would leave the
        // reducing pass no room to rise.
        EXPECT_LE(reports[i], c.firstPassEnd + 0.01);
      }
    }
    if (c.reduced) {
      // The reducing pass continues the bar instead of starting it again.
      EXPECT_GT(std::count(passes.begin(), passes.end(), 2), 10);
    }
  }

  std::vector<double> reports;
  CountingSink sink;
  // The streaming read must give the same kind of run for a model over the display budget.
  MeshLoader::read(testing::chunkingSource(binaryStl(model(1001)), 997), sink, budget(1000),
                   [&](double f) { reports.push_back(f); });
  expectProgressRun(reports);
}

TEST(MeshLoaderTest, CancellationInTheReducingPass) {
  bool inSecondHalf = false;
  const MeshSource source = testing::chunkingSource(binaryStl(model(20'000)), 4096);
  try {
    // Cancels only once progress has passed 0.6. For a binary file whose two passes are planned
    // from the start, the first ends at about 0.5, so this point lies in the reducing pass. The
    // flag stays set once raised.
    MeshLoader::load(source, budget(1000), [&](double f) { inSecondHalf = inSecondHalf || f > 0.6; },
                     [&] { return inSecondHalf; });
    FAIL() << "load must be cancelled";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e, MeshLoadError::cancelled());
  }
  // Shows that the load got as far as the reducing pass and was not cancelled earlier.
  EXPECT_TRUE(inSecondHalf);
}

TEST(MeshLoaderTest, FormatDetectorMapsForeignErrorsAsLoadDoes) {
  MeshSource source = memory(text("solid x\n"));
  // Throws an int, which a handler for std::exception would not catch. Both load and the detector
  // called alone must still answer with an io error. Only the kind is compared, since an int
  // brings no message.
  source.open = []() -> std::unique_ptr<ByteStream> { throw 42; };
  EXPECT_EQ(loadError(source).kind, MeshLoadError::Kind::io);
  try {
    MeshFormatDetector::detect(source, LoadOptions());
    FAIL();
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::io);
  }
}

}  // namespace
}  // namespace quenlo::mesh
