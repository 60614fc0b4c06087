/*
 * Builds 3MF packages in memory, reads each through ReadPackage and checks the session, the
 * scene's totals or the MeshLoadError that comes back. Archives come from package() with entry()
 * where the content matters, and from ziptest::makeArchive where a test spoils a CRC or a payload.
 * Many tests are tables of archives with one expected result per row, and the triangle counts are
 * chosen so that each outcome has a different total. The string helpers between the tests write
 * model parts, relationships and slicer configuration; the constants that hide parts or ranges
 * refer to object ids 10 and 4 of slicerModel() and only make sense with them.
 */
#include "mesh/formats/three_mf_package.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "tests/mesh/three_mf_fixtures.h"
#include "tests/mesh/xml_test_input.h"
#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh {

// gtest finds PrintTo by argument-dependent lookup, which does not look into an unnamed namespace,
// so this stands outside the one below. A failed comparison then prints the error's text.
void PrintTo(const MeshLoadError& error, std::ostream* out) { *out << error.what(); }

namespace {

using namespace threemftest;

// Returns a copy of the MeshLoadError that run throws, or nullopt when it ends normally, so one
// EXPECT_EQ can cover both failure and success. Exceptions of other types pass through and fail
// the test.
std::optional<MeshLoadError> errorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const MeshLoadError& e) {
    return e;
  }
  return std::nullopt;
}

// A model part whose unit names it, so a test can tell which part is root.
std::string unitModel(const std::string& unit) { return modelXml(tetraObject(1), item(1), " unit=\"" + unit + "\""); }

// Puts three entries that must be passed over before the two real candidates: a thumbnail, a type
// that differs from the model type only in the case of "3DMODEL", and a model relationship without
// a Target. Only then come first and second, in that order.
std::string relsWithTwoTargets(const std::string& first, const std::string& second) {
  return std::string(kUtf8Declaration) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Target=\"/Metadata/thumbnail.png\" Id=\"r0\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail\"/>"
         "<Relationship Target=\"/3D/lower.model\" Id=\"r1\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3DMODEL\"/>"
         "<Relationship Id=\"r2\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
         "<Relationship Target=\"" + first + "\" Id=\"r3\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
         "<Relationship Target=\"" + second + "\" Id=\"r4\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
         "</Relationships>";
}

// Every model part in a row has a different unit, so the unit found after reading tells which part
// was taken as root.
TEST(ThreeMfPackage, ChoosesTheRootPart) {
  // Holds a relationship, but none of the model type. As the last _rels/.rels entry it cancels the
  // earlier one that named 3D/model.model, and the choice falls back to 3D/3dmodel.model.
  const std::string noModelRels = std::string(kUtf8Declaration) +
                                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                  "<Relationship Target=\"/a.png\" Id=\"r\" Type=\"http://x/thumbnail\"/></Relationships>";
  // The rows pin an order of choice: the relationship's target if that part exists, then
  // 3D/3dmodel.model, then the lowest name. Names are ordered without regard to case: "a.model"
  // wins over "B.model", although 'B' (66) comes before 'a' (97) in ASCII. The position in the
  // archive does not matter, neither for the parts nor for relationships that follow them.
  const struct {
    const char* name;
    std::vector<PackageEntry> entries;
    LengthUnit root;
  } cases[] = {
      {"relationship target",
       {entry("_rels/.rels", relsXml("/3D/model.model")), entry("3D/model.model", unitModel("inch")),
        entry("3D/3dmodel.model", unitModel("centimeter"))},
       LengthUnit::inch},
      {"3d/3dmodel.model without relationships",
       {entry("3D/model.model", unitModel("inch")), entry("3D/3dmodel.model", unitModel("centimeter"))},
       LengthUnit::centimeter},
      {"lowest name", {entry("B.model", unitModel("meter")), entry("a.model", unitModel("inch"))}, LengthUnit::inch},
      {"missing target falls back",
       {entry("_rels/.rels", relsXml("/3D/gone.model")), entry("3D/model.model", unitModel("inch")),
        entry("3D/3dmodel.model", unitModel("centimeter"))},
       LengthUnit::centimeter},
      {"relationships after the parts",
       {entry("3D/3dmodel.model", unitModel("centimeter")), entry("3D/model.model", unitModel("inch")),
        entry("_rels/.rels", relsXml("/3D/model.model"))},
       LengthUnit::inch},
      {"the last relationships entry decides",
       {entry("_rels/.rels", relsXml("/3D/model.model")), entry("3D/model.model", unitModel("inch")),
        entry("3D/3dmodel.model", unitModel("centimeter")), entry("_rels/.rels", noModelRels)},
       LengthUnit::centimeter},
      {"first model relationship with a target wins",
       {entry("_rels/.rels", relsWithTwoTargets("/3D/model.model", "/3D/3dmodel.model")),
        entry("3D/lower.model", unitModel("micron")), entry("3D/model.model", unitModel("inch")),
        entry("3D/3dmodel.model", unitModel("centimeter"))},
       LengthUnit::inch},
      {"percent escapes",
       {entry("_rels/.rels", relsXml("/3D/3d%20model.model")), entry("3D/3d%20model.model", unitModel("foot")),
        entry("3D/3dmodel.model", unitModel("centimeter"))},
       LengthUnit::foot},
      {"backslashes", {entry("3D\\3dmodel.model", unitModel("foot")), entry("3D/a.model", unitModel("inch"))},
       LengthUnit::foot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadPackage r(package(c.entries));
    auto scene = r.read();
    // The unit is stored twice, in the session and in the scene's root part, and both must come
    // from the same part.
    EXPECT_EQ(r.session.unit, c.root);
    EXPECT_EQ(scene->root().unit, c.root);
  }
}

TEST(ThreeMfPackage, VerdictsWhenNothingCanBeShown) {
  // An object with neither mesh nor components, although a build item places it: the expected
  // verdict is empty, not corrupt.
  const std::string noMesh = modelXml("<object id=\"1\"/>", item(1));
  // A tetrahedron has vertices 0 to 3, so index 9 spoils the first triangle and index 7 the
  // second. With no valid triangle left the load fails, whereas a single bad one among good ones
  // is only counted, as FillsTheSession shows.
  const std::string badRefs = modelXml(meshObject(1, tetraVertices(), {{0, 1, 9}, {7, 1, 2}}), item(1));
  // Vertices without triangles. Beside a G-code entry such a model does not count as something to
  // show, and the G-code verdict wins.
  const std::string zeroTriangles = modelXml(meshObject(1, tetraVertices(), {}), item(1));
  const struct {
    const char* name;
    std::vector<PackageEntry> entries;
    MeshLoadError error;
  } cases[] = {
      {"only G-code", {entry("Metadata/plate_1.gcode", "G28\n")}, MeshLoadError::unsupported(UnsupportedFormat::gcode)},
      {"G-code and an empty model",
       {entry("Metadata/Plate_1.GCO", "G28\n"), entry("3D/3dmodel.model", zeroTriangles)},
       MeshLoadError::unsupported(UnsupportedFormat::gcode)},
      {"no model part", {entry("Metadata/readme.txt", "hi")}, MeshLoadError::corrupt("3MF package has no 3D model part")},
      {"no mesh", {entry("3D/3dmodel.model", noMesh)}, MeshLoadError::empty(0)},
      {"every triangle invalid", {entry("3D/3dmodel.model", badRefs)},
       MeshLoadError::corrupt("no 3MF triangle references valid vertices")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadPackage r(package(c.entries));
    // A load that succeeds yields nullopt, which never equals an error, so a missing failure is
    // reported here too.
    EXPECT_EQ(errorOf([&] { r.read(); }), c.error);
  }
}

TEST(ThreeMfPackage, FillsTheSession) {
  // Object 1 lists four faces, but {0, 3, 9} names a vertex that does not exist, so three remain.
  // With the four of object 2 that makes 7. Object 3 is support: it has a build item, yet adds
  // neither to the totals nor to objectCount.
  const std::string model = modelXml(
      meshObject(1, tetraVertices(), {{0, 2, 1}, {0, 1, 3}, {0, 3, 9}, {1, 2, 3}}) + tetraObject(2) +
          tetraObject(3, " type=\"support\""),
      item(1) + item(2) + item(3), " unit=\"micron\"");
  ReadPackage r(simplePackage(model));
  auto scene = r.read();
  EXPECT_EQ(r.session.unit, LengthUnit::micron);
  EXPECT_EQ(r.session.invalidFaces, 1);
  EXPECT_EQ(r.session.objectCount, 2);
  EXPECT_EQ(scene->totals(), (ThreeMfScene::Totals{7, 0}));
}

TEST(ThreeMfPackage, Utf16ModelPartsLoadLikeUtf8Ones) {
  // The component mirrors x and moves by 3, so the comparison covers winding and transforms as
  // well as plain coordinates.
  const std::string resources = tetraObject(1) + componentsObject(2, component(1, "transform=\"-1 0 0 0 1 0 0 0 1 3 0 0\""));
  const std::string utf8 = modelXml(resources, item(2) + item(1), " unit=\"inch\"");
  // Same resources, items and unit as the UTF-8 text; only the XML declaration differs, because it
  // has to name the encoding actually used.
  const std::string utf16Doc = modelXml(resources, item(2) + item(1), " unit=\"inch\"",
                                        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n");
  ReadPackage expected(simplePackage(utf8));
  // The triangles of the UTF-8 part serve as the expected result for both byte orders, so no
  // coordinates are written out here.
  auto reference = expected.read();
  RecordingSink want;
  // The limit of 100 is far above the 8 triangles of the two items, so the guard never interferes.
  GuardSink wantGuard(want, 100, true, {});
  reference->emit(wantGuard, nullptr);
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
    ReadPackage r(package({{"3D/3dmodel.model", utf16(utf16Doc, bigEndian)}}));
    auto scene = r.read();
    EXPECT_EQ(r.session.unit, LengthUnit::inch);
    RecordingSink got;
    GuardSink guard(got, 100, true, {});
    scene->emit(guard, nullptr);
    EXPECT_EQ(got.triangles, want.triangles);
  }
}

// A DTD in a model part is fatal. In a slicer configuration entry it only makes that entry
// ineffective; see the "document type declaration" row of DamagedConfigurationEntries.
TEST(ThreeMfPackage, AUtf16ModelPartWithADoctypeFails) {
  const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE model><model/>";
  ReadPackage r(package({{"3D/3dmodel.model", utf16(doc, false)}}));
  EXPECT_EQ(errorOf([&] { r.read(); }), MeshLoadError::corrupt("3MF XML declares a DTD"));
}

std::string settingsConfig(const std::string& objects) {
  return std::string(kUtf8Declaration) + "<config>" + objects + "</config>";
}

// Object 10 assembles objects 1, 2 and 3; object 4 is a strip of 20 triangles.
std::string slicerModel() {
  // With nothing hidden the build holds 3 * 4 + 20 = 32 triangles. Later tests compare against
  // this: hiding one component leaves 28, hiding five triangles of the strip leaves 27.
  return modelXml(tetraObject(1) + tetraObject(2, "", {5, 0, 0}) + tetraObject(3, "", {9, 0, 0}) +
                      componentsObject(10, component(1) + component(2) + component(3)) + stripObject(4, 20),
                  item(10) + item(4));
}

// Lists all three components of object 10, with the second as a modifier, which takes 4 triangles
// out of the assembly.
const char* kHideComponent2 =
    "<object id=\"10\"><part id=\"1\" subtype=\"normal_part\"/><part id=\"2\" subtype=\"modifier_part\"/>"
    "<part id=\"3\" subtype=\"normal_part\"/></object>";
// firstid and lastid are both included, so 0 to 4 hides five triangles and leaves 15 of the
// strip's 20.
const char* kHideStripHead =
    "<object id=\"4\"><volume firstid=\"0\" lastid=\"4\"><metadata key=\"volume_type\" value=\"NegativeVolume\"/>"
    "</volume></object>";

// The two entry names belong to different configuration formats, and the hidden parts of both
// apply together. The first is spelled with capitals here and in lower case elsewhere, so its name
// has to match without regard to case.
TEST(ThreeMfPackage, SlicerRolesComeFromBothConfigurationEntries) {
  ReadPackage r(package({entry("3D/3dmodel.model", slicerModel()),
                         entry("Metadata/Model_Settings.config", settingsConfig(kHideComponent2)),
                         entry("Metadata/Slic3r_PE_model.config", settingsConfig(kHideStripHead))}));
  auto scene = r.read();
  // 4 + 4 of the assembly, 20 - 5 of the strip; hidden triangles are not invalid.
  EXPECT_EQ(scene->totals(), (ThreeMfScene::Totals{23, 0}));
  EXPECT_EQ(r.session.invalidFaces, 0);
  // Hidden triangles are already gone from the stored object, not merely skipped when counting.
  // The list holds three indices per triangle, hence 15 * 3 = 45.
  EXPECT_EQ(scene->root().objects.at(4).triangles.size(), 15u * 3);
}

// Both parts have an object 4, but the configuration means the one in the root part. That one
// keeps 10 - 5 = 5 triangles, while the one in other.model keeps all 20. Ranges applied to both
// would give 15 + 5 = 20 instead of 25.
TEST(ThreeMfPackage, HiddenRangesApplyToTheRootPartOnly) {
  const std::string other = modelXml(stripObject(4, 20), "");
  const std::string root = modelXml(componentsObject(7, component(4, "p:path=\"/3D/other.model\"")) + stripObject(4, 10),
                                    item(7) + item(4));
  ReadPackage r(package({entry("3D/3dmodel.model", root), entry("3D/other.model", other),
                         entry("Metadata/model_settings.config", settingsConfig(kHideStripHead))}));
  auto scene = r.read();
  EXPECT_EQ(scene->totals(), (ThreeMfScene::Totals{20 + 5, 0}));
}

TEST(ThreeMfPackage, DamagedConfigurationEntries) {
  using ziptest::Entry;
  const ziptest::Bytes model = ziptest::bytesOf(slicerModel());
  const ziptest::Bytes config = ziptest::bytesOf(settingsConfig(kHideComponent2));
  // The hiding object is complete before the unclosed <open> breaks the document. What was
  // gathered up to that point must be dropped, or the total would be 28 instead of 32.
  const ziptest::Bytes malformed = ziptest::bytesOf(settingsConfig(std::string(kHideComponent2) + "<open>"));
  // Malformed within the first chunk the parser takes, long after it.
  const ziptest::Bytes malformedEarly =
      ziptest::bytesOf(settingsConfig("<a></b>" + std::string(200'000, ' ') + kHideComponent2));
  // The configuration itself is well formed, so only the DOCTYPE can be the reason why its hidden
  // part has no effect.
  const ziptest::Bytes withDoctype = ziptest::bytesOf("<!DOCTYPE config>" + settingsConfig(kHideComponent2));
  const std::string name = "Metadata/model_settings.config";
  // modelTriangles shows whether the configuration took effect: 28 if it did, 32 if it was
  // ignored. A bad CRC or bad XML costs only the configuration, but deflate data that cannot be
  // decoded ends the whole load.
  const struct {
    const char* name;
    Entry config;
    std::optional<MeshLoadError> error;
    int64_t modelTriangles;
  } cases[] = {
      {"intact", Entry(name, config).deflate(), std::nullopt, 28},
      {"malformed XML", Entry(name, malformed).deflate(), std::nullopt, 32},
      {"document type declaration", Entry(name, withDoctype), std::nullopt, 32},
      {"wrong CRC", Entry(name, config).crcField(0x12345678), std::nullopt, 32},
      {"wrong CRC, deflated", Entry(name, config).deflate().crcField(0x12345678), std::nullopt, 32},
      {"bad deflate data", Entry(name, config).deflate().payloadBytes({0xFF, 0xFF, 0xFF, 0xFF}),
       MeshLoadError::corrupt("ZIP: invalid deflate data"), 0},
      // The entry is read whole before it is parsed: its damage is met while
      // it is read, wherever its XML breaks.
      {"malformed early and wrong CRC", Entry(name, malformedEarly).crcField(0x12345678), std::nullopt, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadPackage r(ziptest::makeArchive({Entry("3D/3dmodel.model", model).deflate(), c.config}));
    // Declared outside the lambda so that it survives the call. It stays null when read() throws,
    // and the totals are then not checked.
    std::unique_ptr<ThreeMfScene> scene;
    EXPECT_EQ(errorOf([&] { scene = r.read(); }), c.error);
    if (scene) {
      EXPECT_EQ(scene->totals().model, c.modelTriangles);
    }
  }
}

const char* kHideComponent3 =
    "<object id=\"10\"><part id=\"1\" subtype=\"normal_part\"/><part id=\"2\" subtype=\"normal_part\"/>"
    "<part id=\"3\" subtype=\"modifier_part\"/></object>";
// The counterpart of kHideStripHead: 15 to 19 hides the last five triangles. Since both leave 15,
// the tests tell them apart by comparing the ranges themselves.
const char* kHideStripTail =
    "<object id=\"4\"><volume firstid=\"15\" lastid=\"19\"><metadata key=\"volume_type\" value=\"ModifierPart\"/>"
    "<metadata key=\"modifier\" value=\"1\"/></volume></object>";

// Copies of one configuration name replace each other, while the two different names add up. The
// last copy decides even when it cannot be used: an earlier intact copy does not come back.
TEST(ThreeMfPackage, OnlyTheLastCopyOfEachConfigurationNameCounts) {
  using ziptest::Entry;
  const std::string settings = "Metadata/model_settings.config";
  const std::string slic3r = "Metadata/Slic3r_PE_model.config";
  const auto config = [](const std::string& name, const std::string& objects) {
    return Entry(name, ziptest::bytesOf(settingsConfig(objects))).deflate();
  };
  // Its hidden range is complete before the break, so a test can see whether anything of a
  // malformed copy is kept.
  const Entry malformed(settings, ziptest::bytesOf(settingsConfig(kHideStripTail) + "<open>"));
  // Appears once as the last copy and once as an earlier one. The same damage discards its name's
  // settings in the first position and has no effect in the second.
  const Entry damaged = config(settings, kHideStripTail).crcField(0x12345678);
  const std::vector<PartRole> hide2{PartRole::model, PartRole::hidden, PartRole::model};
  const std::vector<PartRole> hide3{PartRole::model, PartRole::model, PartRole::hidden};
  const std::vector<InclusiveRange> head{{0, 4}}, tail{{15, 19}};
  // modelTriangles is written as assembly plus strip: 12 or 8 for object 10, 20 or 15 for object
  // 4. In the row merged in archive order, the last settings copy stands after the slic3r copy, so
  // its roles for object 10 replace those of slic3r: component 2 ends up hidden, not component 3.
  const struct {
    const char* name;
    std::vector<Entry> configs;
    int64_t modelTriangles;
    std::vector<PartRole> assemblyRoles;      // of object 10's listed parts
    std::vector<InclusiveRange> stripRanges;  // hidden ranges of object 4
  } cases[] = {
      {"a later copy replaces an earlier one",
       {config(settings, kHideComponent2), config(settings, kHideStripHead)}, 12 + 15, {}, head},
      {"names that differ in case are one name",
       {config(settings, kHideStripHead), config("METADATA/Model_Settings.config", kHideStripTail)}, 12 + 15, {}, tail},
      {"one copy of each name, both used",
       {config(settings, kHideComponent2), config(slic3r, kHideStripHead)}, 8 + 15, hide2, head},
      {"the last copies are merged in archive order",
       {config(settings, kHideComponent3), config(slic3r, kHideComponent3), config(settings, kHideComponent2)},
       8 + 20, hide2, {}},
      {"a malformed last copy leaves nothing of its name",
       {config(settings, kHideStripHead), malformed, config(slic3r, kHideComponent2)}, 8 + 20, hide2, {}},
      {"a damaged last copy leaves nothing of its name", {config(settings, kHideStripHead), damaged}, 12 + 20, {}, {}},
      {"a damaged earlier copy is replaced", {damaged, config(settings, kHideStripHead)}, 12 + 15, {}, head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The model comes first and the configurations follow in the order of the row, since their
    // order in the archive is what is being tested.
    std::vector<Entry> entries{Entry("3D/3dmodel.model", ziptest::bytesOf(slicerModel())).deflate()};
    entries.insert(entries.end(), c.configs.begin(), c.configs.end());
    ReadPackage r(ziptest::makeArchive(entries));
    const std::unique_ptr<ThreeMfScene> scene = r.read();
    EXPECT_EQ(scene->totals(), (ThreeMfScene::Totals{c.modelTriangles, 0}));
    std::vector<PartRole> roles;
    // An object without roles has no entry in the map, and at() would throw. The list then stays
    // empty, which matches the {} in the table.
    if (scene->slicer().components.contains(10))
      for (const auto& [id, role] : scene->slicer().components.at(10)) roles.push_back(role);
    EXPECT_EQ(roles, c.assemblyRoles);
    std::vector<InclusiveRange> ranges;
    if (scene->slicer().hiddenRanges.contains(4)) ranges = scene->slicer().hiddenRanges.at(4);
    // The sizes must agree before the loop indexes both lists, so this is an ASSERT and not an
    // EXPECT.
    ASSERT_EQ(ranges.size(), c.stripRanges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].first, c.stripRanges[i].first);
      EXPECT_EQ(ranges[i].last, c.stripRanges[i].last);
    }
  }
}

// The thumbnail is neither a model part nor a configuration entry, yet its wrong CRC is fatal. The
// leniency shown above holds for configuration entries alone.
TEST(ThreeMfPackage, ADamagedEntryThatIsNotUsedStillFailsTheLoad) {
  using ziptest::Entry;
  ReadPackage r(ziptest::makeArchive({Entry("3D/3dmodel.model", ziptest::bytesOf(slicerModel())),
                                      Entry("Metadata/thumbnail.png", ziptest::Bytes(100, 7)).crcField(1)}));
  EXPECT_EQ(errorOf([&] { r.read(); }), MeshLoadError::corrupt("ZIP: invalid entry CRC"));
}

// Damage in a configuration entry is forgiven, but a cancellation that arises in the same place
// must not be swallowed along with it.
TEST(ThreeMfPackage, CancellationWhileAConfigurationEntryIsParsedEndsTheLoad) {
  // A configuration entry of 1 MiB: the package's bytes pass 600,000 only
  // while the parser is reading it.
  const std::string big = settingsConfig(std::string(1 << 20, ' ') + kHideComponent2);
  // The count can pass 600,000 only if the big entry is stored as it is: 1,048,576 spaces would
  // deflate to a few KiB.
  const std::vector<uint8_t> bytes =
      package({entry("3D/3dmodel.model", slicerModel()), entry("Metadata/model_settings.config", big)}, false);
  // Control run on the same bytes: 28 triangles show that the configuration is sound and that its
  // hidden component applies, so the failure below comes from the cancellation alone.
  ReadPackage uncancelled(bytes);
  EXPECT_EQ(uncancelled.read()->totals().model, 28);

  // The callback has to look at the reader that it is passed to, and that reader does not exist
  // yet. The pointer is set right after construction, so the callback must not be called before
  // then.
  ReadPackage* self = nullptr;
  ReadPackage r(bytes, {}, [&] { return self->raw.count > 600'000; });
  self = &r;
  EXPECT_EQ(errorOf([&] { r.read(); }), MeshLoadError::cancelled());
}

// n triangles around vertex 0, sharing their vertices.
std::string fanObject(int id, int n, const std::string& attributes = "") {
  std::vector<Corner> vertices{{0, 0, 0}};
  std::vector<Face> faces;
  // The rim has n + 1 vertices, so the object has n + 2 in all. The last triangle uses 0, n and n
  // + 1, the highest index. A fan of 1001 triangles has 1003 vertices and so meets the triangle
  // limit long before the vertex limit of 3000.
  for (int i = 0; i <= n; ++i) vertices.push_back({static_cast<float>(i), 1, 0});
  for (int i = 0; i < n; ++i) faces.push_back({0, i + 1, i + 2});
  return meshObject(id, vertices, faces, attributes);
}

// Triangles and vertices are counted while a part is being read, so an oversized model is refused
// at once. Triangles that only repeated build items bring can be counted only once the package has
// been read.
TEST(ThreeMfPackage, RefusesTooManyTrianglesBeforeTheRestOfThePackage) {
  using ziptest::Entry;
  LoadOptions options;
  options.maxSourceTriangles = 1000;
  // Gets a wrong CRC below. If reading went on past the model, the result would be a CRC error
  // instead of tooLarge.
  const ziptest::Bytes damaged = ziptest::bytesOf("later entry");
  // With a limit of 1000 triangles the vertex limit is 3000, three for each triangle. The support
  // object's 401 triangles count during reading although they are never shown: 600 + 401 = 1001.
  // In the instance row 600 triangles pass, but two items make 1200.
  const struct {
    const char* name;
    std::string model;
    bool damagedEntryFollows;
    MeshLoadError error;
  } cases[] = {
      {"one part", modelXml(fanObject(1, 1001), item(1)), true, MeshLoadError::tooLarge(1001, 1000)},
      {"triangles of several objects", modelXml(fanObject(1, 600) + fanObject(2, 401, " type=\"support\""), item(1)),
       true, MeshLoadError::tooLarge(1001, 1000)},
      {"vertices", modelXml(meshObject(1, std::vector<Corner>(3001, Corner{0, 0, 0}), {{0, 1, 2}}), item(1)), true,
       MeshLoadError::tooLarge(MeshLoadError::Limit::vertices, 3001, 3000)},
      {"instances counted after the pass", modelXml(stripObject(1, 600), item(1) + item(1)), false,
       MeshLoadError::tooLarge(1200, 1000)},
      {"model and shown triangles", modelXml(fanObject(1, 600) + fanObject(2, 401, " type=\"surface\""), item(1) + item(2)),
       false, MeshLoadError::tooLarge(1001, 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> entries{Entry("3D/3dmodel.model", ziptest::bytesOf(c.model)).deflate()};
    if (c.damagedEntryFollows) entries.push_back(Entry("Metadata/later.bin", damaged).crcField(5));
    ReadPackage r(ziptest::makeArchive(entries), options);
    EXPECT_EQ(errorOf([&] { r.read(); }), c.error);
  }
  // The same count on the expat road of UTF-16 parts.
  const std::string utf16Doc = modelXml(fanObject(1, 1001), item(1), "", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
  ReadPackage wide(ziptest::makeArchive({Entry("3D/3dmodel.model", utf16(utf16Doc, false)).deflate(),
                                         Entry("Metadata/later.bin", damaged).crcField(5)}),
                   options);
  EXPECT_EQ(errorOf([&] { wide.read(); }), MeshLoadError::tooLarge(1001, 1000));

  // Exactly at the limit the package loads, across two parts.
  const std::string other = modelXml(stripObject(1, 500), "");
  // The component brings 500 triangles from b.model and the root's own object 1 another 500.
  // Exactly 1000 is allowed; the first one beyond it is refused.
  const std::string root = modelXml(componentsObject(2, component(1, "p:path=\"/3D/b.model\"")) + stripObject(1, 500),
                                    item(1) + item(2));
  ReadPackage r(package({entry("3D/3dmodel.model", root), entry("3D/b.model", other)}), options);
  EXPECT_EQ(r.read()->totals().model, 1000);
}

TEST(ThreeMfPackage, AReplacedPartNoLongerCountsTowardsTheLimit) {
  LoadOptions options;
  options.maxSourceTriangles = 1000;
  // The first two names differ only in case and so mean one part, of which the later copy stays.
  // Counting all three would give 700 + 200 + 250 = 1150 and fail; without the replaced copy it is
  // 450. The total is 200 because only the root's object is built.
  ReadPackage r(package({entry("3D/3dmodel.model", modelXml(stripObject(1, 700), item(1))),
                         entry("3D/3DModel.model", modelXml(stripObject(1, 200), item(1))),
                         entry("3D/b.model", modelXml(stripObject(1, 250), item(1)))}),
                options);
  EXPECT_EQ(r.read()->totals().model, 200);
}

// The name must end in a dot and one of the known extensions. "gcode" and "agcode" lack the dot,
// while ".gco" passes with nothing before it.
TEST(ThreeMfPackage, GcodeNames) {
  const std::pair<const char*, bool> cases[] = {
      {"metadata/plate_1.gcode", true}, {"a.gco", true},   {"a.bgcode", true}, {"gcode", false},
      {"a.gcode.txt", false},           {"agcode", false}, {".gco", true},     {"a.g", false},
  };
  for (const auto& [name, gcode] : cases) EXPECT_EQ(isGcodePartName(name), gcode) << name;
}

}  // namespace
}  // namespace quenlo::mesh
