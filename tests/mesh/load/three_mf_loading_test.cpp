// 3MF packages written with the ZIP writer, loaded end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "tests/mesh/three_mf_fixtures.h"

namespace quenlo::mesh {

// These tests build small 3MF packages in memory from XML strings, load them through MeshLoader
// and compare the figures, mesh, warnings or error that come out. Most go through load, which
// returns both statistics and a drawable mesh; one uses read, which hands triangles to a sink.
// Much of the checking rests on the difference between parts that count as the model and parts
// that are only shown. PrintTo gives GoogleTest readable text for a failed error comparison, and
// it has to stay outside the unnamed namespace because GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const MeshLoadError& error, std::ostream* out) { *out << error.what(); }

namespace {

using namespace threemftest;

const char* kMaterials =
    "<basematerials id=\"9\"><base name=\"red\" displaycolor=\"#FF0000\"/>"
    "<base name=\"blue\" displaycolor=\"#0000FF\"/></basematerials>";

// Two coloured model tetrahedra (one of them placed twice by an assembly)
// and a support-material tetrahedron that is drawn but not counted.
std::string assemblyModel() {
  // Object 1 takes the first material, red, for the whole object, and its fourth face overrides
  // that with the second, blue. The assembly's second transform maps x to -x - 2, so its copy
  // spans -3 to -2 and is mirrored, which reverses its winding.
  const std::string resources =
      std::string(kMaterials) +
      meshObject(1, tetraVertices(), kTetraFaces, " pid=\"9\" pindex=\"0\"", {"", "", "", "p1=\"1\""}) +
      componentsObject(2, component(1, "transform=\"1 0 0 0 1 0 0 0 1 2 0 0\"") +
                              component(1, "transform=\"-1 0 0 0 1 0 0 0 1 -2 0 0\"")) +
      tetraObject(3, " type=\"solidsupport\"", {0, 0, 5}) + tetraObject(4, " type=\"support\"", {0, 0, 9});
  return modelXml(resources, item(1) + item(2) + item(3) + item(4), " unit=\"inch\"");
}

std::vector<uint8_t> assemblyPackage(bool compress = true) {
  return package({entry("[Content_Types].xml", "<Types/>"), entry("_rels/.rels", relsXml("/3D/3dmodel.model")),
                  entry("3D/3dmodel.model", assemblyModel()), entry("Metadata/thumbnail.png", "png")},
                 compress);
}

TEST(ThreeMfLoading, LoadsUnitsColoursRolesAndObjectCounts) {
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "deflated" : "stored");
    const auto model = MeshLoader::load(packageSource(assemblyPackage(compress)));
    EXPECT_EQ(model->format, MeshFormat::threeMF);
    EXPECT_EQ(model->unit, LengthUnit::inch);
    EXPECT_FALSE(model->simplified);
    EXPECT_TRUE(model->warnings.empty());
    // Three model tetrahedra are counted; the solid support is drawn too.
    EXPECT_EQ(model->stats.triangleCount, 12);
    // The 12 counted triangles plus 4 from the solid support; the object of type "support" is
    // neither counted nor drawn.
    EXPECT_EQ(model->drawnTriangleCount, 16);
    EXPECT_EQ(model->mesh->triangleCount, 16);
    // The assembly counts as one object although it places two tetrahedra.
    EXPECT_EQ(model->stats.objectCount, 2);
    // Three closed shells, the mirrored copy turned the right way out.
    EXPECT_EQ(model->stats.isClosed, true);
    EXPECT_EQ(model->stats.isOriented, true);
    EXPECT_NEAR(model->stats.volume, 3.0 / 6.0, 1e-9);
    // Counted parts only: the copy moved by +2 ends at x = 3, the mirrored one at x = -3, and the
    // support above them does not raise z.
    EXPECT_EQ(model->stats.bounds.min, (Vec3{-3, 0, 0}));
    EXPECT_EQ(model->stats.bounds.max, (Vec3{3, 1, 1}));
    // The drawn mesh does include the solid support, from z = 5 to 6. The other support starts at
    // z = 9 and would push this to 10.
    EXPECT_EQ(model->mesh->bounds.max.z, 6.0f);
    ASSERT_TRUE(model->mesh->triangleColors.has_value());
    const std::vector<uint32_t>& colors = *model->mesh->triangleColors;
    // Colours are ARGB, one per triangle, with opaque alpha added to the six-digit material
    // colour.
    EXPECT_EQ(colors[0], 0xFFFF0000u);
    EXPECT_EQ(colors[3], 0xFF0000FFu);
    EXPECT_EQ(colors[12], 0u);  // the support tetrahedron has no colour
  }
}

TEST(ThreeMfLoading, ReadingIntoASinkLeavesShownPartsOut) {
  // The same package as above, but the sink receives just the 12 counted triangles, without the 4
  // of the solid support.
  RecordingSink sink;
  const ReadResult result = MeshLoader::read(packageSource(assemblyPackage()), sink);
  EXPECT_EQ(result.format, MeshFormat::threeMF);
  EXPECT_EQ(result.unit, LengthUnit::inch);
  EXPECT_EQ(result.objectCount, 2);
  EXPECT_EQ(result.triangleCount, 12);
  EXPECT_EQ(sink.triangles.size(), 12u);
  EXPECT_EQ(sink.expected, 12);
}

TEST(ThreeMfLoading, ShownPartsAreTheModelWhenThereIsNothingElse) {
  // Both objects are surfaces and the build section is empty, yet all 8 triangles are counted as
  // well as drawn.
  const std::string model = modelXml(tetraObject(1, " type=\"surface\"") + tetraObject(2, " type=\"surface\"", {3, 0, 0}), "");
  const auto loaded = MeshLoader::load(packageSource(simplePackage(model)));
  EXPECT_EQ(loaded->stats.triangleCount, 8);
  EXPECT_EQ(loaded->drawnTriangleCount, 8);
  EXPECT_EQ(loaded->stats.objectCount, 2);
  EXPECT_EQ(loaded->unit, LengthUnit::millimeter);
}

// A flat grid of columns x rows unit squares, two triangles each.
std::string gridObject(int id, int columns, int rows, const std::string& attributes = "") {
  // Vertices are stored row by row, columns + 1 to a row, and the faces index into that order.
  std::vector<Corner> vertices;
  std::vector<Face> faces;
  for (int y = 0; y <= rows; ++y) {
    for (int x = 0; x <= columns; ++x) vertices.push_back({static_cast<float>(x), static_cast<float>(y), 0});
  }
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const int a = y * (columns + 1) + x;
      // The vertex directly above a. With 30 columns, the square at x = 2, y = 1 has a = 33 and c
      // = 64, giving faces 33, 34, 65 and 33, 65, 64, both anticlockwise seen from +z.
      const int c = a + columns + 1;
      faces.push_back({a, a + 1, c + 1});
      faces.push_back({a, c + 1, c});
    }
  }
  return meshObject(id, vertices, faces, attributes);
}

TEST(ThreeMfLoading, AModelBeyondTheDisplayBudgetIsReducedWithItsShownParts) {
  // 30 x 20 squares give 1200 counted triangles and 15 x 10 give 300 shown ones, 1500 in total.
  const std::string model = modelXml(gridObject(1, 30, 20) + gridObject(2, 15, 10, " type=\"solidsupport\""),
                                     item(1) + item(2, "transform=\"1 0 0 0 1 0 0 0 1 0 0 50\""));
  LoadOptions options;
  options.maxDisplayTriangles = 1000;
  // The second limit equals the total exactly, so it must still be accepted.
  for (int64_t maxSource : {int64_t{50'000'000}, int64_t{1500}}) {
    SCOPED_TRACE(maxSource);
    options.maxSourceTriangles = maxSource;
    const auto loaded = MeshLoader::load(packageSource(simplePackage(model)), options);
    EXPECT_TRUE(loaded->simplified);
    EXPECT_LE(loaded->mesh->triangleCount, 1000);
    EXPECT_GT(loaded->mesh->triangleCount, 0);
    EXPECT_EQ(loaded->stats.triangleCount, 1200);
    EXPECT_EQ(loaded->drawnTriangleCount, 1500);
    // The shown part, lifted by 50, is part of the reduced mesh.
    EXPECT_GE(loaded->mesh->bounds.max.z, 50.0f);
    // Statistics leave out the shown part, so their bounds stay on the flat grid at z = 0.
    EXPECT_LE(loaded->stats.bounds.max.z, 0.0f);
  }
  // One below the total is refused although just 1200 triangles are counted: shown parts use up
  // the source limit too.
  options.maxSourceTriangles = 1499;
  try {
    MeshLoader::load(packageSource(simplePackage(model)), options);
    FAIL() << "loaded";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::tooLarge);
  }
}

TEST(ThreeMfLoading, TwoLoadsGiveTheSameMesh) {
  const auto a = MeshLoader::load(packageSource(assemblyPackage()));
  const auto b = MeshLoader::load(packageSource(assemblyPackage()));
  EXPECT_EQ(a->mesh->positions, b->mesh->positions);
  EXPECT_EQ(a->mesh->triangleColors, b->mesh->triangleColors);
}

TEST(ThreeMfLoading, InvalidTrianglesBecomeAWarning) {
  // The last face refers to vertex 4, but the tetrahedron has vertices 0 to 3. Dropping that face
  // leaves the four that close the shell.
  const std::string model = modelXml(meshObject(1, tetraVertices(), {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 1, 4}}),
                                     item(1));
  const auto loaded = MeshLoader::load(packageSource(simplePackage(model)));
  EXPECT_EQ(loaded->stats.triangleCount, 4);
  EXPECT_EQ(loaded->stats.isClosed, true);
  EXPECT_EQ(loaded->warnings, (std::vector<LoadWarning>{LoadWarning::invalidFacesSkipped(1)}));
}

// A package holding G-code and no model is reported as unsupported, not as corrupt like the one
// that merely lacks a model part.
TEST(ThreeMfLoading, PackageVerdictsReachTheCaller) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    MeshLoadError error;
  } cases[] = {
      {"only G-code", package({entry("Metadata/plate_1.gcode", "G1 X0\n")}),
       MeshLoadError::unsupported(UnsupportedFormat::gcode)},
      {"no model part", package({entry("Metadata/notes.txt", "x")}),
       MeshLoadError::corrupt("3MF package has no 3D model part")},
      {"missing object", simplePackage(modelXml(tetraObject(1), item(7))), MeshLoadError::corrupt("3MF object 7 not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      MeshLoader::load(packageSource(c.bytes));
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e, c.error);
    }
  }
}

TEST(ThreeMfLoading, ProgressEndsWithOneReportOfOne) {
  std::vector<double> reports;
  MeshLoader::load(packageSource(assemblyPackage()), {}, [&](double f) { reports.push_back(f); });
  // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 1.0);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), 1.0), 1);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST(ThreeMfLoading, CancellationEndsTheLoad) {
  try {
    // The callback asks for cancellation from its very first poll, so even this tiny package must
    // not finish loading.
    MeshLoader::load(packageSource(assemblyPackage()), {}, {}, [] { return true; });
    FAIL() << "loaded";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::cancelled);
  }
}

}  // namespace
}  // namespace quenlo::mesh
