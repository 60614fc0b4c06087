// Models inside ZIP archives: detection verdicts, the entry's own source
// (its opener and its sibling lookup) and whole loads through MeshLoader.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mesh/load/format_signatures.h"
#include "mesh/triangle_sink.h"
#include "mesh/load/mesh_format_detector.h"
#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh {

// gtest finds this printer through argument-dependent lookup, which does not look into an unnamed
// namespace, so it has to stand outside the one below. A failed comparison then prints the verdict
// in words.
void PrintTo(const FormatDetection& d, std::ostream* os) {
  // The enumerator's numeric value is the index, so the names must keep the order of
  // FormatDetection::Kind, and a new kind needs its name added here.
  static const char* kinds[] = {"supported", "unsupported", "unknown", "empty"};
  *os << kinds[static_cast<int>(d.kind)];
  // A "-" marks a format recognised without an archive entry, as for a 3MF package.
  if (d.kind == FormatDetection::Kind::supported) {
    *os << "(" << rawValue(d.format) << ", " << d.archiveEntry.value_or("-") << ", " << d.archiveModelCount
        << ")";
  }
  if (d.kind == FormatDetection::Kind::unsupported) *os << "(" << rawValue(d.unsupportedFormat) << ")";
}

namespace {

using namespace ziptest;

// The color expected for "Kd 1 0 0", with red in bits 16 to 23. A library that defines the
// material as green cannot produce it.
constexpr uint32_t kRed = 0xFFFF0000;

// A binary STL of `count` small triangles in a row along x.
Bytes binaryStl(int count) {
  // An 80-byte header, a 32-bit count and 50 bytes per facet give 84 + 50 * count bytes: 284 for 4
  // facets, against 109 for kAsciiStl. Rows in which the largest entry must win depend on these
  // sizes.
  Bytes out(80, 0);
  put32(out, uint32_t(count));
  const auto putFloat = [&](float f) {
    // memcpy takes over the float's bit pattern without breaking the aliasing rules; a plain
    // conversion to uint32_t would turn 1.0f into 1.
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(out, bits);
  };
  for (int i = 0; i < count; ++i) {
    const float x = float(i);
    // The normal comes first, then the corners (i, 0, 0), (i + 1, 0, 0) and (i, 1, 0). Each facet
    // has a real area, and neighbours touch in one corner.
    const float corners[12] = {0, 0, 1, x, 0, 0, x + 1, 0, 0, x, 1, 0};
    for (float c : corners) putFloat(c);
    // The 16-bit attribute field completes the record: 12 * 4 + 2 = 50 bytes.
    put16(out, 0);
  }
  return out;
}

const Bytes kAsciiStl = bytesOf(
    "solid one\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
    "endloop\nendfacet\nendsolid one\n");

// The single face has four corners, so a reader has to split it; the load test expects 2
// triangles.
const Bytes kPly = bytesOf(
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n");

// One quad, hence 2 triangles once loaded. The library name goes in unchanged, so a test can spell
// it differently from the entry it should match. The face gets a color only if that library
// defines "red".
Bytes objUsing(std::string_view library) {
  return bytesOf("mtllib " + std::string(library) +
                 "\nusemtl red\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
}

// An archive named `name` whose streams hand out at most 1000 bytes a read.
MeshSource archiveSource(const Bytes& archive, std::string name = "models.zip") {
  // The name matters as well as the bytes: the detection rows get different verdicts for archives
  // named .zip, .usdz and .3mf.
  MeshSource source = sourceOf(archive, 1000);
  source.displayName = std::move(name);
  return source;
}

MeshSource archiveOf(const std::vector<Entry>& entries, std::string name = "models.zip") {
  return archiveSource(makeArchive(entries), std::move(name));
}

// Turns the expected exception into a value that can be compared. An exception of any other type
// passes through and fails the calling test.
template <typename F>
MeshLoadError errorOf(F&& f) {
  try {
    f();
  } catch (const MeshLoadError& e) {
    return e;
  }
  // ADD_FAILURE records the failure and carries on, whereas FAIL only works in functions returning
  // void. The error returned after it merely gives the caller something to compare.
  ADD_FAILURE() << "no error";
  return MeshLoadError::io("no error", false);
}

// A short read is not the end; only a read of 0 bytes is. The stream is left open for the caller
// to close, and an error thrown while reading, such as a cancellation, reaches the caller.
std::string readAll(ByteStream& stream) {
  std::string out;
  uint8_t buffer[100];
  for (size_t k; (k = stream.read(buffer, sizeof buffer)) > 0;) out.append(reinterpret_cast<char*>(buffer), k);
  return out;
}

// Counts the calls, so a test can compare what really reached the sink with the total the reader
// reports.
class CountingSink final : public TriangleSink {
 public:
  void triangle(Vec3, Vec3, Vec3, uint32_t) override { ++triangles; }
  int64_t triangles = 0;
};

// The defaults describe a file recognised as a whole: no entry name and a model count of 0.
FormatDetection supported(MeshFormat f, std::optional<std::string> entry = std::nullopt, int64_t count = 0) {
  return FormatDetection::supported(f, std::move(entry), count);
}
FormatDetection unsupported(UnsupportedFormat f) { return FormatDetection::unsupported(f); }

// The rows pin down the order of decisions: candidates are picked by entry name, the largest one
// wins, and its content then settles the format. Without a candidate, the extensions of the other
// entries can still name an unsupported format.
TEST(ZipLoading, DetectionVerdictsForArchives) {
  using M = MeshFormat;
  using U = UnsupportedFormat;
  // Used under three names: model.3mf counts as a 3MF model, while inner.zip and model.stl both
  // end as an unsupported archive. The part.stl inside is not searched for.
  const Bytes inner = makeArchive({Entry("part.stl", kAsciiStl)});
  struct Case {
    const char* what;
    // Sizes decide several rows. a.stl and b.obj hold 10 bytes each, so only their order is left
    // to choose by. The resource forks hold 534 bytes against 109 and would win if they counted.
    // The explicit length 10 keeps the four NULs after AC1015, which a conversion from a C string
    // would drop.
    std::vector<Entry> entries;
    // The extension takes part in the verdict. In the x.3mf row the entry's CRC field is
    // overwritten, so an attempt to list that archive would show up as an error instead of the 3MF
    // verdict.
    std::string archiveName;
    // The number counts the candidates, not just the chosen one: small.stl and big.stl make 2, and
    // notes.txt adds nothing.
    FormatDetection expected;
  } cases[] = {
      {"equal sizes: the first listed wins",
       {Entry("a.stl", bytesOf("solid a\n\n\n")), Entry("b.obj", bytesOf("v 1 2 3\n\n\n"))}, "x.zip",
       supported(M::stlAscii, "a.stl", 2)},
      {"the largest candidate wins",
       {Entry("small.stl", kAsciiStl), Entry("big.stl", binaryStl(4)).deflate(), Entry("notes.txt", bytesOf("hi"))},
       "x.zip", supported(M::stlBinary, "big.stl", 2)},
      {"extensions compare without case, names are kept as stored",
       {Entry("dir\\PART.PLY", kPly).deflate().with(Descriptor::unsigned64)}, "x.zip",
       supported(M::ply, "dir\\PART.PLY", 1)},
      {"the entry's content decides its format", {Entry("really-binary.obj", binaryStl(2))}, "x.zip",
       supported(M::stlBinary, "really-binary.obj", 1)},
      {"a 3MF entry is named", {Entry("model.3mf", inner)}, "x.zip", supported(M::threeMF, "model.3mf", 1)},
      {"a 3MF package", {Entry("[Content_Types].xml", bytesOf("<x/>")), Entry("3D/3dmodel.model", bytesOf("<m/>"))},
       "x.zip", supported(M::threeMF)},
      {"resource forks are no candidates",
       {Entry("__MACOSX/big.stl", binaryStl(9)), Entry("dir/._big.stl", binaryStl(9)), Entry("dir/", {}),
        Entry("dir/part.stl", kAsciiStl)},
       "x.zip", supported(M::stlAscii, "dir/part.stl", 1)},
      {"only resource forks", {Entry("__MACOSX/x.stl", kAsciiStl), Entry("._y.stl", kAsciiStl)}, "x.zip",
       unsupported(U::archive)},
      {"an empty model entry", {Entry("empty.stl", {})}, "x.zip", FormatDetection::empty()},
      {"a model entry holding another format", {Entry("x.stl", bytesOf(std::string_view("AC1015\0\0\0\0", 10)))},
       "x.zip", unsupported(U::dwg)},
      {"no model, no known extension", {Entry("readme.txt", bytesOf("hello"))}, "x.zip", unsupported(U::archive)},
      {"only directories", {Entry("a/", {}), Entry("a/b/", {})}, "x.zip", unsupported(U::archive)},
      {"no entries at all", {}, "x.zip", unsupported(U::archive)},
      {"an unsupported format inside", {Entry("readme.txt", bytesOf("x")), Entry("part.step", bytesOf("ISO"))},
       "x.zip", unsupported(U::step)},
      {"a usdz without models", {Entry("scene.usdc", bytesOf("PXR-USDC"))}, "scene.usdz", unsupported(U::usd)},
      {"a nested archive ends the search", {Entry("readme.txt", bytesOf("x")), Entry("inner.zip", inner),
                                             Entry("part.step", bytesOf("ISO"))},
       "x.zip", unsupported(U::archive)},
      {"an archive inside a model entry", {Entry("model.stl", inner)}, "x.zip", unsupported(U::archive)},
      {"a ZIP named .3mf is not listed", {Entry("a.stl", kAsciiStl).crcField(1)}, "x.3mf", supported(M::threeMF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MeshSource source = archiveOf(c.entries, c.archiveName);
    EXPECT_EQ(MeshFormatDetector::detect(source, {}), c.expected);
    // A callback that never cancels must give the same verdict as no callback.
    EXPECT_EQ(MeshFormatDetector::detect(source, {}, [] { return false; }), c.expected);
  }
}

// These conditions are thrown instead of becoming a verdict, and a whole load must report the very
// error that detection alone reports.
TEST(ZipLoading, ArchiveErrorsReachTheCaller) {
  LoadOptions twoEntries;
  // Entries count whether or not they are models: a.stl, b and c make 3 against this limit of 2.
  twoEntries.maxArchiveEntries = 2;
  struct Case {
    const char* what;
    // In the first row the damage sits in b.txt, behind an intact model, so checking only the
    // chosen entry would miss it.
    std::vector<Entry> entries;
    LoadOptions options;
    // An empty function, written {} in the rows, means that nothing can cancel.
    std::function<bool()> isCancelled;
    MeshLoadError expected;
  } cases[] = {
      {"damage after the model entry", {Entry("a.stl", kAsciiStl), Entry("b.txt", bytesOf("abc")).crcField(7)}, {},
       {}, MeshLoadError::corrupt("ZIP: invalid entry CRC")},
      {"too many entries", {Entry("a.stl", kAsciiStl), Entry("b", {}), Entry("c", {})}, twoEntries, {},
       MeshLoadError::tooLarge(MeshLoadError::Limit::archiveEntries, 3, 2)},
      {"cancelled while listing", {Entry("a.stl", kAsciiStl)}, {}, [] { return true; },
       MeshLoadError::cancelled()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MeshSource source = archiveOf(c.entries);
    EXPECT_EQ(errorOf([&] { MeshFormatDetector::detect(source, c.options, c.isCancelled); }), c.expected);
    EXPECT_EQ(errorOf([&] { MeshLoader::load(source, c.options, {}, c.isCancelled); }), c.expected);
  }
}

TEST(ZipLoading, TheEntrySourceReadsTheChosenEntryAndItsFolder) {
  // other/mat.mtl is listed first and matches the requested case exactly, yet models/MAT.mtl has
  // to win because it shares the OBJ's folder. One path uses a backslash and the other a slash, so
  // both must count as separators.
  const MeshSource archive = archiveOf({
      Entry("other/mat.mtl", bytesOf("other folder")),
      Entry("models\\part.obj", objUsing("mat.mtl")).deflate(),
      Entry("models/MAT.mtl", bytesOf("own folder")).deflate().with(Descriptor::signed32),
      Entry("models/sub/x.mtl", bytesOf("deeper")),
  });
  const Bytes obj = objUsing("mat.mtl");
  // Besides the verdict, inspect hands back a source for the entry itself. Its name is the last
  // piece of the path, and its size is that of the unpacked text, although the entry is stored
  // deflated.
  const Detected detected = MeshFormatDetector::inspect(archive, {});
  EXPECT_EQ(detected.detection, supported(MeshFormat::obj, "models\\part.obj", 1));
  EXPECT_EQ(detected.size, int64_t(obj.size()));
  EXPECT_EQ(detected.source.displayName, "part.obj");
  EXPECT_EQ(detected.source.sizeBytes, detected.size);

  std::unique_ptr<ByteStream> entry = detected.source.open();
  EXPECT_EQ(readAll(*entry), std::string(obj.begin(), obj.end()));
  entry->close();

  ASSERT_TRUE(detected.source.openSibling);
  struct Case {
    const char* requested;
    // nullopt expects a null stream: a missing sibling is an ordinary answer, not an exception.
    std::optional<std::string> content;
  } cases[] = {
      {"mat.mtl", "own folder"},     // the entry's folder before any other
      {" MAT.MTL\t", "own folder"},  // trimmed, case ignored
      {"..\\mat.mtl", "own folder"},  // only the last piece counts
      {"x.mtl", "deeper"},            // any folder when the own one lacks it
      {"missing.mtl", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    std::unique_ptr<ByteStream> sibling = detected.source.openSibling(c.requested);
    // This has to stop the test on a mismatch, because the block below dereferences the expected
    // content whenever a stream came back.
    ASSERT_EQ(sibling != nullptr, c.content.has_value());
    if (sibling) {
      EXPECT_EQ(readAll(*sibling), *c.content);
      sibling->close();
    }
  }
}

TEST(ZipLoading, TheEntrySourceKeepsTheCancelCallback) {
  // The callback captures this flag by reference, so the entry's source sees the change made after
  // detection. The flag must outlive that source.
  bool cancel = false;
  const MeshSource archive = archiveOf({Entry("a.txt", bytesOf("text")), Entry("part.stl", kAsciiStl)});
  const Detected detected = MeshFormatDetector::inspectCancellable(archive, {}, [&] { return cancel; });
  ASSERT_EQ(detected.detection, supported(MeshFormat::stlAscii, "part.stl", 1));
  cancel = true;
  // Opening and reading share one lambda, so the cancellation may surface in either step.
  EXPECT_EQ(errorOf([&] {
              std::unique_ptr<ByteStream> stream = detected.source.open();
              readAll(*stream);
            }),
            MeshLoadError::cancelled());
}

// Each archive takes both routes, load building a model and read streaming into a sink, and the
// two must agree on format, entry name, warnings and triangle count.
TEST(ZipLoading, ModelsLoadFromArchivesEndToEnd) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    MeshFormat format;
    std::string entryName;
    int64_t modelCount;
    int64_t triangles;
    std::vector<LoadWarning> readerWarnings;  // after openedFromArchive
    // nullopt skips the check and 0 expects no color, as when gone.mtl cannot be found. kRed
    // proves that the library beside the OBJ was used, not the green one listed before it.
    std::optional<uint32_t> color;            // of every triangle
  } cases[] = {
      {"binary STL, deflated with a descriptor",
       {Entry("readme.txt", bytesOf("see part")), Entry("print/part.stl", binaryStl(12)).deflate().with(Descriptor::signed64)},
       MeshFormat::stlBinary, "print/part.stl", 1, 12, {}, std::nullopt},
      {"ASCII STL beside a smaller model", {Entry("tiny.obj", bytesOf("v 0 0 0\n")), Entry("one.stl", kAsciiStl)},
       MeshFormat::stlAscii, "one.stl", 2, 1, {}, std::nullopt},
      {"OBJ with its MTL in the same folder",
       {Entry("other/mat.mtl", bytesOf("newmtl red\nKd 0 1 0\n")),
        Entry("models/part.obj", objUsing("MAT.MTL")).deflate(),
        Entry("models/mat.mtl", bytesOf("newmtl red\nKd 1 0 0\n")).deflate().with(Descriptor::unsigned32)},
       MeshFormat::obj, "models/part.obj", 1, 2, {}, kRed},
      {"OBJ whose MTL is not in the archive", {Entry("part.obj", objUsing("gone.mtl"))}, MeshFormat::obj, "part.obj",
       1, 2, {LoadWarning::materialLibraryMissing("gone.mtl")}, 0u},
      {"PLY beside resource forks",
       {Entry("__MACOSX/", {}), Entry("__MACOSX/._quad.ply", binaryStl(20)), Entry("quad.ply", kPly).deflate()},
       MeshFormat::ply, "quad.ply", 1, 2, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MeshSource source = archiveOf(c.entries);
    // Vectors compare in order, so the archive notice must come before the reader's own warnings.
    std::vector<LoadWarning> warnings = {LoadWarning::openedFromArchive(c.entryName, c.modelCount)};
    warnings.insert(warnings.end(), c.readerWarnings.begin(), c.readerWarnings.end());

    std::shared_ptr<const LoadedModel> model;
    // A failed row is recorded and skipped, so the remaining rows still run and the null model is
    // not dereferenced.
    try {
      model = MeshLoader::load(source);
    } catch (const MeshLoadError& e) {
      ADD_FAILURE() << "load failed: " << e.what();
      continue;
    }
    EXPECT_EQ(model->format, c.format);
    EXPECT_EQ(model->archiveEntry, c.entryName);
    EXPECT_EQ(model->warnings, warnings);
    EXPECT_EQ(model->stats.triangleCount, c.triangles);
    EXPECT_EQ(model->mesh->triangleCount, c.triangles);
    if (c.color) {
      // A mesh may lack the color array only where 0 is expected; the loop then reads the missing
      // array as 0.
      ASSERT_TRUE(model->mesh->triangleColors.has_value() || *c.color == 0);
      for (int64_t t = 0; t < model->mesh->triangleCount; ++t) {
        const uint32_t color = model->mesh->triangleColors ? (*model->mesh->triangleColors)[size_t(t)] : 0;
        EXPECT_EQ(color, *c.color) << "triangle " << t;
      }
    }

    // A fresh sink for each row, so its count starts at 0.
    CountingSink sink;
    const ReadResult result = MeshLoader::read(source, sink);
    EXPECT_EQ(result.format, c.format);
    EXPECT_EQ(result.archiveEntry, c.entryName);
    EXPECT_EQ(result.warnings, warnings);
    EXPECT_EQ(result.triangleCount, c.triangles);
    EXPECT_EQ(sink.triangles, c.triangles);
  }
}

// A model beyond the 64 KiB detection head, reduced in a second pass that
// opens the entry once more.
TEST(ZipLoading, ALargeEntryIsReadAgainForTheReducedMesh) {
  LoadOptions options;
  options.maxDisplayTriangles = 1000;
  // 84 + 50 * 1500 = 75,084 bytes exceed the 65,536 of the head, and 1500 triangles exceed the
  // display limit of 1000.
  const MeshSource source = archiveOf({Entry("big.stl", binaryStl(1500)).deflate().with(Descriptor::unsigned32)});
  std::vector<double> progress;
  const std::shared_ptr<const LoadedModel> model =
      MeshLoader::load(source, options, [&](double p) { progress.push_back(p); });
  EXPECT_TRUE(model->simplified);
  EXPECT_LE(model->mesh->triangleCount, 1000);
  // Only the display mesh shrinks; both counts stay at the 1500 triangles of the file.
  EXPECT_EQ(model->stats.triangleCount, 1500);
  EXPECT_EQ(model->drawnTriangleCount, 1500);
  EXPECT_EQ(model->warnings, std::vector<LoadWarning>{LoadWarning::openedFromArchive("big.stl", 1)});
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
}

// Two entries share a name: detection picks the larger, a binary STL, and
// the loader must read that one, not the first entry of that name.
TEST(ZipLoading, DuplicateNamesCannotSwapTheEntry) {
  // The directory entry shifts positions: in the first row the wanted entry is at index 2, or 1 if
  // directories were skipped. Mixing the two ways of counting would hit the small part.stl.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    MeshFormat format;
    int64_t triangles;
  } cases[] = {
      {"the later entry chosen",
       {Entry("dir/", {}), Entry("part.stl", kAsciiStl), Entry("part.stl", binaryStl(5)).deflate()},
       MeshFormat::stlBinary, 5},
      {"the earlier entry chosen",
       {Entry("part.stl", binaryStl(5)), Entry("dir/", {}), Entry("part.stl", kAsciiStl).deflate()},
       MeshFormat::stlBinary, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MeshSource source = archiveOf(c.entries);
    // The verdict names part.stl whichever entry was chosen, so only the format and the 5
    // triangles, against 1, tell them apart.
    EXPECT_EQ(MeshFormatDetector::detect(source, {}), supported(c.format, "part.stl", 2));
    const std::shared_ptr<const LoadedModel> model = MeshLoader::load(source);
    EXPECT_EQ(model->format, c.format);
    EXPECT_EQ(model->stats.triangleCount, c.triangles);
  }
}

// An archive that changes between detection and reading: the entry at the
// chosen position no longer has the chosen name, so nothing else is read.
TEST(ZipLoading, AnEntryMovedAfterDetectionIsNotFound) {
  // part.stl is at index 1 here, but index 1 of the later archive is b.txt. The part.stl at index
  // 0 there must not be taken instead.
  const Bytes before = makeArchive({Entry("a.txt", bytesOf("x")), Entry("part.stl", kAsciiStl)});
  const Bytes after = makeArchive({Entry("part.stl", binaryStl(3)), Entry("b.txt", bytesOf("y"))});
  // Opens: the head, the listing and the entry's head see `before`.
  auto opens = std::make_shared<int>(0);
  // The lambda copies the shared pointer, so copies of the source advance one common counter.
  // Opens 1 to 3 get the first archive, and from the fourth on the second; if the loader opens the
  // source more or less often, this limit has to move.
  MeshSource source("models.zip", int64_t(before.size()), [=]() -> std::unique_ptr<ByteStream> {
    return std::make_unique<ChunkedStream>(++*opens <= 3 ? before : after, 1000, nullptr);
  });
  EXPECT_EQ(errorOf([&] { MeshLoader::load(source); }), MeshLoadError::io("ZIP entry part.stl not found", true));
}

// Detection returns these verdicts as values; load and read must both turn them into exceptions.
TEST(ZipLoading, ArchivesWithoutAReadableModelAreRefused) {
  const Bytes inner = makeArchive({Entry("part.stl", kAsciiStl)});
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string archiveName;
    // The argument of empty is the number of vertices found, which is 0 for an entry without
    // bytes.
    MeshLoadError expected;
  } cases[] = {
      {"a nested archive", {Entry("inner.zip", inner)}, "x.zip", MeshLoadError::unsupported(UnsupportedFormat::archive)},
      {"an archive in a model entry", {Entry("model.stl", inner).deflate()}, "x.zip",
       MeshLoadError::unsupported(UnsupportedFormat::archive)},
      {"no model", {Entry("readme.txt", bytesOf("hello")), Entry("__MACOSX/part.stl", kAsciiStl)}, "x.zip",
       MeshLoadError::unsupported(UnsupportedFormat::archive)},
      {"another format", {Entry("part.igs", bytesOf("x"))}, "x.zip",
       MeshLoadError::unsupported(UnsupportedFormat::iges)},
      {"an empty model entry", {Entry("part.stl", {})}, "x.zip", MeshLoadError::empty(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MeshSource source = archiveOf(c.entries, c.archiveName);
    EXPECT_EQ(errorOf([&] { MeshLoader::load(source); }), c.expected);
    CountingSink sink;
    EXPECT_EQ(errorOf([&] { MeshLoader::read(source, sink); }), c.expected);
  }
}

}  // namespace
}  // namespace quenlo::mesh
