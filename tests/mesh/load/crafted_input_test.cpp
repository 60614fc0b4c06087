// Crafted files that once cost time or memory out of all proportion, or
// gave a wrong answer, each loaded beside a control of about the same size:
// the hostile file must end in the right error or result, the control load
// as before. Scaled down; bench/hostile_tool builds them at full size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/three_mf_model_part.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/data_byte_stream.h"
#include "mesh/read/source_stream.h"
#include "mesh/read/mesh_source.h"
#include "mesh/read/parse_session.h"
#include "tests/mesh/hostile_fixtures.h"
#include "tests/mesh/three_mf_fixtures.h"

namespace quenlo::mesh {

void PrintTo(const MeshLoadError& e, std::ostream* os) { *os << e.what(); }

namespace {

using namespace hostilefixtures;
using Limit = MeshLoadError::Limit;

MeshSource sourceOf(const Fixture& f) { return MeshSource::bytes(makeByteBlock(f.bytes), f.displayName); }

MeshLoadError errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MeshLoadError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return MeshLoadError::corrupt("none");
}

std::optional<MeshLoadError> loadError(const MeshSource& source, const LoadOptions& options,
                                       const std::function<bool()>& isCancelled = {}) {
  try {
    MeshLoader::load(source, options, {}, isCancelled);
  } catch (const MeshLoadError& e) {
    return e;
  }
  return std::nullopt;
}

LoadOptions smallLimits() {
  LoadOptions options;
  options.maxSourceTriangles = 1000;
  options.maxDisplayTriangles = 1000;
  return options;
}

// A crafted file, its control, and what each must give.
struct Case {
  const char* name;
  Fixture hostile;
  std::optional<MeshLoadError> hostileError;  // nothing: it must load
  Fixture control;
  LoadOptions options = smallLimits();
};

TEST(CraftedInput, EachMechanismEndsInTheRightAnswerBesideItsControl) {
  LoadOptions smallInflation = smallLimits();
  smallInflation.maxUncompressedBytes = 120'000;
  const Fixture plainPackage = package(nestedObjectModel(2500, false), {}, false);

  const Case cases[] = {
      // 1: an object opened inside a mesh is refused before its vertices.
      {"nested object", package(nestedObjectModel(3001, true)),
       MeshLoadError::corrupt("3MF object inside another object"), package(nestedObjectModel(2990, false))},
      // 2: OBJ vertices without faces.
      {"OBJ vertices", objVertices(3001, false), MeshLoadError::tooLarge(Limit::vertices, 3001, 3000),
       objVertices(2997, true)},
      // 2: PLY faces waiting for their vertices.
      {"PLY faces before vertices", plyFaces(1001, true), MeshLoadError::tooLarge(1001, 1000),
       plyFaces(1000, false)},
      // 2: the names of open elements.
      {"open element names", package(openElementsModel(17, 1 << 20, false)),
       MeshLoadError::corrupt("3MF XML: open element names longer than 16777216 bytes"),
       package(tetraModel() + "<!--" + std::string(17 << 20, 'c') + "-->")},
      // 4: long tokens on the expat road.
      {"comment in the relationships", longTokenPackage(LongToken::relsComment, 17 << 20, true),
       MeshLoadError::corrupt("3MF XML: entry longer than 16777216 bytes"),
       longTokenPackage(LongToken::relsComment, 17 << 20, false)},
      // 8: an entry count is not a triangle count.
      {"entries", manyEntriesZip(10'001), MeshLoadError::tooLarge(Limit::archiveEntries, 10'001, 10'000),
       manyEntriesZip(10'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadError(sourceOf(c.hostile), c.options), c.hostileError);
    EXPECT_EQ(loadError(sourceOf(c.control), c.options), std::nullopt);
  }

  // 1: a package inside a ZIP inflates under the ZIP's budget: the two
  // layers together exceed it, each alone does not.
  const std::optional<MeshLoadError> nested = loadError(sourceOf(inZip(plainPackage)), smallInflation);
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->kind, MeshLoadError::Kind::tooLarge);
  EXPECT_EQ(nested->exceeded, Limit::bytes);
  EXPECT_EQ(nested->limit, 120'000);
  EXPECT_EQ(loadError(sourceOf(plainPackage), smallInflation), std::nullopt);

  // A UTF-16 part's long attribute is refused like the fast reader's.
  const Bytes longAttribute = utf16LongAttributeModel(9 << 20, true);
  const Bytes comments = utf16LongAttributeModel(9 << 20, false);
  const auto utf16Package = [](const Bytes& model) {
    return Fixture{"model.3mf", ziptest::makeArchive({Entry("3D/3dmodel.model", model).deflate()})};
  };
  EXPECT_EQ(loadError(sourceOf(utf16Package(longAttribute)), smallLimits()),
            MeshLoadError::corrupt("3MF XML: markup longer than 16777216 bytes"));
  EXPECT_EQ(loadError(sourceOf(utf16Package(comments)), smallLimits()), std::nullopt);
}

TEST(CraftedInput, AnObjectInsideAMeshIsRefusedBeforeItsVerticesAreStored) {
  // Within the limits too; the same vertices in an ordinary mesh load.
  EXPECT_EQ(loadError(sourceOf(package(nestedObjectModel(2000, true))), smallLimits()),
            MeshLoadError::corrupt("3MF object inside another object"));
  EXPECT_EQ(MeshLoader::load(sourceOf(package(nestedObjectModel(2000, false))), smallLimits())->stats.triangleCount,
            4);

  // The part reader stops at the inner object's start tag: not one of its
  // vertices was stored or counted.
  const std::string document = nestedObjectModel(2000, true);
  SourceStream raw(std::make_unique<DataByteStream>(makeByteBlock(Bytes(document.begin(), document.end()))));
  ParseSession session(MeshSource(), smallLimits(), {});
  ModelPart part;
  ModelBudget budget(1000);
  ModelPartReader partReader(part, session, raw, &budget);
  FastXmlReader reader(raw);
  FastModelHandler handler(partReader);
  EXPECT_EQ(errorOf([&] { reader.parseDocument(handler); }), MeshLoadError::corrupt("3MF object inside another object"));
  EXPECT_EQ(budget.vertices(), 0);
  EXPECT_EQ(budget.records(), 1);  // the outer object
  EXPECT_TRUE(part.objects.empty());
}

TEST(CraftedInput, StripsBeforeTheVerticesWaitWholeAndGiveTheSameTriangles) {
  const std::string strips = "element tristrips 1\nproperty list int int vertex_indices\n";
  const std::string vertices = "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
  const std::string stripBody = "8 0 1 2 3 -1 2 1 9\n";  // two triangles, then one out of range
  const std::string vertexBody = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n";
  std::vector<int64_t> counts;
  for (bool first : {true, false}) {
    const std::string text = "ply\nformat ascii 1.0\n" + (first ? strips + vertices : vertices + strips) +
                             "end_header\n" + (first ? stripBody + vertexBody : vertexBody + stripBody);
    const auto model = MeshLoader::load(sourceOf(Fixture{"s.ply", Bytes(text.begin(), text.end())}), smallLimits());
    counts.push_back(model->stats.triangleCount);
    EXPECT_EQ(model->warnings, std::vector<LoadWarning>{LoadWarning::invalidFacesSkipped(1)}) << first;
  }
  EXPECT_EQ(counts, (std::vector<int64_t>{2, 2}));
}

TEST(CraftedInput, ALongConfigurationAttributeIsIgnoredAsBefore) {
  for (bool hostile : {true, false}) {
    SCOPED_TRACE(hostile);
    const auto model =
        MeshLoader::load(sourceOf(longTokenPackage(LongToken::configAttribute, 17 << 20, hostile)), smallLimits());
    EXPECT_EQ(model->stats.triangleCount, 4);
  }
}

TEST(CraftedInput, ManyConfigurationCopiesCostOneParsePerName) {
  // Sixty copies, alternately under the two configuration names, of a
  // configuration that hides triangle 0 of the tetrahedron 100 times: only
  // the last copy of each name is parsed, so the object has the ranges of
  // two copies, not of sixty. The control's side entries are not read.
  for (bool hostile : {true, false}) {
    SCOPED_TRACE(hostile);
    threemftest::ReadPackage r(slicerConfigCopies(60, 100, hostile).bytes, smallLimits());
    const std::unique_ptr<ThreeMfScene> scene = r.read();
    const auto& ranges = scene->slicer().hiddenRanges;
    EXPECT_EQ(ranges.contains(9) ? ranges.at(9).size() : 0u, hostile ? 200u : 0u);
    EXPECT_EQ(scene->totals().model, hostile ? 3 : 4);
  }
}

TEST(CraftedInput, ManyCollidingAttributesAreReadLikeOthersAndCanBeCancelled) {
  const std::vector<std::string> names = collidingNames(4096, 13);
  ASSERT_EQ(names.size(), 4096u);
  for (bool colliding : {true, false}) {
    SCOPED_TRACE(colliding);
    const MeshSource source = sourceOf(package(manyAttributesModel(4096, colliding)));
    EXPECT_EQ(MeshLoader::load(source, smallLimits())->stats.triangleCount, 1);
  }
  // A duplicate among many is still found.
  std::string model = manyAttributesModel(4096, true);
  const size_t at = model.find(names[100]);
  model.insert(at, names[4000] + "=\"1\" ");
  EXPECT_EQ(loadError(sourceOf(package(model)), smallLimits()), MeshLoadError::corrupt("3MF XML: duplicate attribute"));

  // Cancellation is polled inside one long tag.
  const std::string document = manyAttributesModel(200'000, false);
  SourceStream input(std::make_unique<DataByteStream>(makeByteBlock(Bytes(document.begin(), document.end()))));
  FastXmlReader reader(input);
  int polls = 0;
  reader.isCancelled = [&] { return ++polls >= 3; };
  struct Starts final : FastXmlHandler {
    void didStartElement(std::string_view, FastXmlReader& xml) override {
      most = std::max(most, xml.attributeCount());
    }
    void didEndElement(std::string_view) override {}
    size_t most = 0;
  } starts;
  EXPECT_EQ(errorOf([&] { reader.parseDocument(starts); }), MeshLoadError::cancelled());
  EXPECT_EQ(polls, 3);
  EXPECT_LT(starts.most, 100u) << "the long tag never reached the handler";
}

TEST(CraftedInput, LibrariesAreReadOncePerEntryOrFile) {
  // In a ZIP: 64 names of one small library cost no walk beyond one name's
  // (the library is kept from the listing).
  std::vector<int> walks;
  for (int names : {64, 1}) {
    SCOPED_TRACE(names);
    int closes = 0;
    const Fixture zip = objAndLibraryZip(50, names);
    const MeshSource source = ziptest::sourceOf(zip.bytes, SIZE_MAX, &closes);
    const auto model = MeshLoader::load(source, smallLimits());
    ASSERT_TRUE(model->mesh->triangleColors.has_value());
    EXPECT_EQ((*model->mesh->triangleColors)[0], 0xFFFF0000u);
    walks.push_back(closes);
  }
  EXPECT_EQ(walks[0], walks[1]);

  // On disk: an OBJ that names itself 64 times is read as a library once.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quenlo-crafted-libraries-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string text = objWithLibraryNames(10, 64, "self.obj");
  std::ofstream(dir / "self.obj", std::ios::binary) << text;
  MeshSource file = MeshSource::file(dir / "self.obj");
  int siblingOpens = 0;
  std::vector<std::optional<std::string>> identities;
  const MeshSource::SiblingOpener inner = file.openSibling;
  file.openSibling = [&](const std::string& name) {
    ++siblingOpens;
    std::unique_ptr<ByteStream> stream = inner(name);
    identities.push_back(stream ? stream->identity() : std::nullopt);
    return stream;
  };
  const auto model = MeshLoader::load(file, smallLimits());
  EXPECT_EQ(model->stats.triangleCount, 10);
  EXPECT_EQ(siblingOpens, 64);
  ASSERT_FALSE(identities.empty());
  for (const auto& identity : identities) EXPECT_EQ(identity, identities.front());
  std::filesystem::remove_all(dir);
}

TEST(CraftedInput, MissingLibrariesGiveAtMost64Warnings) {
  struct Shape {
    int64_t count;
    int64_t perLine;
  };
  for (const Shape s : {Shape{5000, 1}, Shape{5000, 5000}}) {
    SCOPED_TRACE(s.perLine);
    const auto model = MeshLoader::load(sourceOf(missingLibraries(s.count, s.perLine, true)), smallLimits());
    int64_t missing = 0;
    for (const LoadWarning& w : model->warnings) missing += w.kind == LoadWarning::Kind::materialLibraryMissing;
    EXPECT_EQ(missing, 64);
    EXPECT_EQ(model->stats.triangleCount, 4);
  }
  EXPECT_TRUE(MeshLoader::load(sourceOf(missingLibraries(5000, 1, false)), smallLimits())->warnings.empty());
}

TEST(CraftedInput, CoincidentCopiesStillDraw) {
  const struct {
    const char* name;
    Fixture hostile;
    Fixture control;
    int64_t triangles;
  } cases[] = {
      {"identical cubes", cubesStl(200, true), cubesStl(200, false), 2400},
      {"copies through components", componentCopies(3, 16, true), componentCopies(3, 16, false), 4096},
  };
  for (const auto& c : cases) {
    for (const Fixture* f : {&c.hostile, &c.control}) {
      SCOPED_TRACE(std::string(c.name) + (f == &c.hostile ? " (hostile)" : " (control)"));
      LoadOptions options;
      options.maxDisplayTriangles = 1000;
      const auto model = MeshLoader::load(sourceOf(*f), options);
      EXPECT_TRUE(model->simplified);
      EXPECT_EQ(model->stats.triangleCount, c.triangles);
      EXPECT_GT(model->mesh->triangleCount, 0);
      EXPECT_LE(model->mesh->triangleCount, 1000);
      EXPECT_TRUE(std::isfinite(model->mesh->bounds.min.x) && std::isfinite(model->mesh->bounds.max.x));
      EXPECT_LE(model->mesh->bounds.min.x, model->mesh->bounds.max.x);
    }
  }
}

// Objects, components and build items that yield no triangle still count
// against the structure limit as they are stored: one record over it is
// refused, exactly at it the model loads, and a control of the same size
// whose elements are ignored loads as before. Both XML roads count alike.
TEST(CraftedInput, StructureRecordsCountAgainstOneLimit) {
  constexpr int64_t limit = ModelBudget::defaultMaxRecords;
  const auto utf16 = [](const std::string& model) {
    std::string text = model;
    text.replace(text.find("UTF-8"), 5, "UTF-16");
    Bytes b{0xFF, 0xFE};
    for (char c : text) b.insert(b.end(), {uint8_t(c), 0});
    return b;
  };
  const struct {
    const char* name;
    Records kind;
    int64_t others;  // records the model stores besides the repeated ones
    bool utf16;
  } cases[] = {
      {"build items", Records::items, 3, false},
      {"components", Records::components, 5, false},
      {"empty objects", Records::objects, 2, false},
      {"build items, UTF-16", Records::items, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packageOf = [&](int64_t count, bool hostile) {
      const std::string model = structureRecordsModel(c.kind, count, hostile);
      if (!c.utf16) return package(model);
      return Fixture{"model.3mf", ziptest::makeArchive({Entry("3D/3dmodel.model", utf16(model)).deflate()})};
    };
    const int64_t over = limit + 1 - c.others;
    const std::optional<MeshLoadError> refused = loadError(sourceOf(packageOf(over, true)), LoadOptions());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, MeshLoadError::tooLarge(Limit::objects, limit + 1, limit));
    for (const auto& [count, hostile] : {std::pair{over - 1, true}, std::pair{over, false}}) {
      SCOPED_TRACE(hostile ? "at the limit" : "control");
      const auto model = MeshLoader::load(sourceOf(packageOf(count, hostile)), LoadOptions());
      EXPECT_EQ(model->stats.triangleCount, 4);
      EXPECT_EQ(model->stats.objectCount, 1);
    }
  }
}

TEST(CraftedInput, TooLargeSaysWhatWasExceeded) {
  const MeshLoadError entries = MeshLoadError::tooLarge(Limit::archiveEntries, 10'001, 10'000);
  EXPECT_EQ(entries.triangleCount, std::nullopt);
  EXPECT_EQ(entries.count, 10'001);
  EXPECT_STREQ(entries.what(), "too large: archive entries (count 10001, limit 10000)");
  const MeshLoadError triangles = MeshLoadError::tooLarge(51, 50);
  EXPECT_EQ(triangles.exceeded, Limit::triangles);
  EXPECT_EQ(triangles.triangleCount, 51);
  EXPECT_NE(triangles, MeshLoadError::tooLarge(Limit::vertices, 51, 50));
}

}  // namespace
}  // namespace quenlo::mesh
