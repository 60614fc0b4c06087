#include "mesh/geometry/demo_models.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/load/loaded_model.h"
#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/mesh_source.h"
#include "mesh/mesh_stats_collector.h"

namespace quenlo::mesh {
namespace {

namespace fs = std::filesystem;

double signedVolume(const Mesh& mesh) {
  double sum = 0;
  for (int64_t t = 0; t < mesh.triangleCount; ++t) {
    const Vec3 a = mesh.vertex(t, 0), b = mesh.vertex(t, 1), c = mesh.vertex(t, 2);
    sum += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
           double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
           double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
  }
  return sum / 6;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class DemoFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quenlo_demo_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// ---- Names and formats -------------------------------------------------------

TEST(DemoModelTest, NamesFormatsAndRawValues) {
  struct Case {
    DemoModel model;
    const char* raw;
    const char* fileName;
    DemoFileFormat fileFormat;
    MeshFormat format;
  };
  const Case cases[] = {
      {DemoModel::gear, "gear", "gear", DemoFileFormat::stlBinary, MeshFormat::stlBinary},
      {DemoModel::vase, "vase", "vase", DemoFileFormat::obj, MeshFormat::obj},
      {DemoModel::bracket, "bracket", "l-bracket", DemoFileFormat::threeMF, MeshFormat::threeMF},
      {DemoModel::phoneStand, "phoneStand", "phone-stand", DemoFileFormat::plyBinary, MeshFormat::ply},
      {DemoModel::calibrationCube, "calibrationCube", "calibration-cube", DemoFileFormat::stlAscii,
       MeshFormat::stlAscii},
      {DemoModel::owl, "owl", "owl", DemoFileFormat::threeMF, MeshFormat::threeMF},
  };
  ASSERT_EQ(allDemoModels.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(allDemoModels[i], c.model);
    EXPECT_EQ(rawValue(c.model), c.raw);
    EXPECT_EQ(fileName(c.model), c.fileName);
    EXPECT_EQ(fileFormat(c.model), c.fileFormat);
    EXPECT_EQ(format(c.model), c.format);
    EXPECT_EQ(demoModelFromRawValue(c.raw), c.model);
  }
  // File names are not raw values, and raw values match exactly.
  for (const char* refused : {"l-bracket", "phone-stand", "calibration-cube", "Gear", "owl ", ""})
    EXPECT_EQ(demoModelFromRawValue(refused), std::nullopt) << refused;
}

TEST(DemoModelTest, FileFormatsInOrderWithExtensionsAndMeshFormats) {
  struct Case {
    DemoFileFormat format;
    const char* extension;
    MeshFormat meshFormat;
  };
  const Case cases[] = {
      {DemoFileFormat::stlBinary, "stl", MeshFormat::stlBinary},
      {DemoFileFormat::stlAscii, "stl", MeshFormat::stlAscii},
      {DemoFileFormat::obj, "obj", MeshFormat::obj},
      {DemoFileFormat::plyAscii, "ply", MeshFormat::ply},
      {DemoFileFormat::plyBinary, "ply", MeshFormat::ply},
      {DemoFileFormat::threeMF, "3mf", MeshFormat::threeMF},
  };
  ASSERT_EQ(allDemoFileFormats.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(allDemoFileFormats[i], cases[i].format);
    EXPECT_EQ(fileExtension(cases[i].format), cases[i].extension);
    EXPECT_EQ(meshFormat(cases[i].format), cases[i].meshFormat);
  }
}

// ---- Geometry ----------------------------------------------------------------

TEST(DemoModelTest, EveryModelIsAClosedOutwardSolidWithItsBounds) {
  struct Case {
    DemoModel model;
    Bounds bounds;
    float tolerance;
  };
  const Case cases[] = {
      {DemoModel::gear, {-26, -26, 0, 26, 26, 14}, 0.01f},
      {DemoModel::bracket, {0, 0, 0, 40, 50, 45}, 0},
      {DemoModel::phoneStand, {0, 0, 0, 70, 85, 104.3f}, 0},
      {DemoModel::calibrationCube, {-10, -10, 0, 10, 10, 20}, 0},
      {DemoModel::owl, {-18, -15.5f, 0, 18, 14, 45}, 1e-5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.model));
    const auto mesh = DemoModels::mesh(c.model);
    const MeshStats stats = MeshStatsCollector::of(*mesh, 1, 10'000'000);
    EXPECT_EQ(stats.isClosed, std::optional<bool>(true));
    EXPECT_EQ(stats.isOriented, std::optional<bool>(true));
    EXPECT_GT(signedVolume(*mesh), 0);
    EXPECT_EQ(stats.bounds, mesh->bounds);
    for (ModelAxis axis : allModelAxes) {
      EXPECT_NEAR(mesh->bounds.min[axis], c.bounds.min[axis], c.tolerance);
      EXPECT_NEAR(mesh->bounds.max[axis], c.bounds.max[axis], c.tolerance);
    }
  }
}

TEST(DemoModelTest, VaseIsAClosedCupOfTheGivenHeightAllInOneColour) {
  const auto mesh = DemoModels::mesh(DemoModel::vase);
  const MeshStats stats = MeshStatsCollector::of(*mesh, 1, 10'000'000);
  EXPECT_EQ(stats.isClosed, std::optional<bool>(true));
  EXPECT_EQ(stats.isOriented, std::optional<bool>(true));
  EXPECT_GT(signedVolume(*mesh), 0);
  EXPECT_EQ(mesh->bounds.min.z, 0);
  EXPECT_EQ(mesh->bounds.max.z, 120);
  // Widest near the shoulder: radius 42 and a lobe of up to 4.5 %.
  EXPECT_GT(mesh->bounds.max.x, 42);
  EXPECT_LT(mesh->bounds.max.x, 44.5f);
  EXPECT_NEAR(mesh->bounds.min.x, -mesh->bounds.max.x, 2);
  // Outer and inner strips, bottom and floor fans, rim.
  EXPECT_EQ(mesh->triangleCount, 72 * 240 + 70 * 240 + 120 + 120 + 240);
  ASSERT_TRUE(mesh->triangleColors.has_value());
  for (int64_t t = 0; t < mesh->triangleCount; ++t)
    ASSERT_EQ((*mesh->triangleColors)[t], 0xFFC8693Du) << "triangle " << t;
}

TEST(DemoModelTest, OwlColoursFollowItsParts) {
  const auto mesh = DemoModels::mesh(DemoModel::owl);
  ASSERT_TRUE(mesh->triangleColors.has_value());
  const auto& colors = *mesh->triangleColors;
  // Body 320, wings 2 x 80, tufts 2 x 12, eyes 2 x (320 + 80), beak 12,
  // toes 6 x 80.
  ASSERT_EQ(mesh->triangleCount, 320 + 160 + 24 + 800 + 12 + 480);
  std::map<uint32_t, int> bodyColours;
  for (int64_t t = 0; t < 320; ++t) {
    const Vec3 c = (mesh->vertex(t, 0) + mesh->vertex(t, 1) + mesh->vertex(t, 2)) * (1.0f / 3);
    const bool belly = c.y < -7 && c.z >= 4 && c.z <= 25;
    EXPECT_EQ(colors[t], belly ? 0xFFE8C9A0u : 0xFFA1683Au) << "body triangle " << t;
    ++bodyColours[colors[t]];
  }
  EXPECT_GT(bodyColours[0xFFE8C9A0], 0);
  EXPECT_GT(bodyColours[0xFFA1683A], 0);
  struct Run {
    int64_t count;
    uint32_t color;
  };
  const Run runs[] = {{160 + 24, 0xFFA1683A}, {320, 0xFFF5F3EC}, {80, 0xFF2B2624},
                      {320, 0xFFF5F3EC},      {80, 0xFF2B2624},  {12 + 480, 0xFFF28C28}};
  int64_t t = 320;
  for (const Run& run : runs)
    for (int64_t k = 0; k < run.count; ++k, ++t) ASSERT_EQ(colors[t], run.color) << "triangle " << t;
  // The left side (-1) comes first: the first eye is at x < 0.
  EXPECT_LT(mesh->vertex(320 + 184, 0).x, 0);
  EXPECT_GT(mesh->vertex(320 + 184 + 400, 0).x, 0);
}

TEST(DemoModelTest, UncolouredModelsCarryNoColours) {
  for (DemoModel model : {DemoModel::gear, DemoModel::bracket, DemoModel::phoneStand,
                          DemoModel::calibrationCube})
    EXPECT_FALSE(DemoModels::mesh(model)->triangleColors.has_value()) << rawValue(model);
}

TEST(DemoModelTest, BuildingTwiceGivesSeparateIdenticalMeshes) {
  for (DemoModel model : allDemoModels) {
    const auto first = DemoModels::mesh(model), second = DemoModels::mesh(model);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->triangleCount, second->triangleCount);
    ASSERT_EQ(first->positions.size(), second->positions.size());
    EXPECT_EQ(std::memcmp(first->positions.data(), second->positions.data(),
                          first->positions.size() * sizeof(float)),
              0)
        << rawValue(model);
    EXPECT_EQ(first->triangleColors, second->triangleColors);
  }
}

TEST(DemoModelTest, CalibrationCubeIsEngravedOnThreeFaces) {
  const auto mesh = DemoModels::mesh(DemoModel::calibrationCube);
  // Each engraving floor lies 1 mm inside its face.
  bool front = false, right = false, top = false;
  for (int64_t t = 0; t < mesh->triangleCount; ++t) {
    const Vec3 a = mesh->vertex(t, 0), b = mesh->vertex(t, 1), c = mesh->vertex(t, 2);
    front |= a.y == -9 && b.y == -9 && c.y == -9 && a.z > 1;
    right |= a.x == 9 && b.x == 9 && c.x == 9 && a.z > 1;
    top |= a.z == 19 && b.z == 19 && c.z == 19 && std::abs(a.x) < 5;
  }
  EXPECT_TRUE(front);
  EXPECT_TRUE(right);
  EXPECT_TRUE(top);
  // 20^3 less 12 edge prisms (0.5 x 18), 8 corners (5/6 each) and the
  // three 1 mm engravings (glyph areas 1.6693553, 1.2635896 and 2.096 at
  // 4 x 5.5 mm per glyph unit).
  const MeshStats stats = MeshStatsCollector::of(*mesh, 1, 1'000'000);
  EXPECT_NEAR(stats.volume, 8000 - 108 - 8 * 5.0 / 6 - 22 * (1.6693553 + 1.2635896 + 2.096), 1e-2);
}

// ---- Writing -----------------------------------------------------------------

TEST_F(DemoFilesTest, WriteAllWritesExactlyTheDefaultFilesWhichLoadBack) {
  const auto written = DemoModels::writeAll(dir_ / "nested" / "folder");
  const fs::path folder = dir_ / "nested" / "folder";
  EXPECT_EQ(filesIn(folder),
            (std::set<std::string>{"gear.stl", "vase.obj", "vase.mtl", "l-bracket.3mf",
                                   "phone-stand.ply", "calibration-cube.stl", "owl.3mf"}));
  const std::map<DemoModel, fs::path> expected{
      {DemoModel::gear, folder / "gear.stl"},
      {DemoModel::vase, folder / "vase.obj"},
      {DemoModel::bracket, folder / "l-bracket.3mf"},
      {DemoModel::phoneStand, folder / "phone-stand.ply"},
      {DemoModel::calibrationCube, folder / "calibration-cube.stl"},
      {DemoModel::owl, folder / "owl.3mf"},
  };
  EXPECT_EQ(written, expected);

  for (const auto& [model, path] : written) {
    SCOPED_TRACE(rawValue(model));
    const auto mesh = DemoModels::mesh(model);
    const auto loaded = MeshLoader::load(MeshSource::file(path));
    EXPECT_EQ(loaded->format, format(model));
    EXPECT_EQ(loaded->stats.triangleCount, mesh->triangleCount);
    EXPECT_EQ(loaded->stats.isClosed, std::optional<bool>(true));
    EXPECT_EQ(loaded->mesh->hasFileColors(),
              model == DemoModel::vase || model == DemoModel::owl);
  }

  const std::string gear = readText(folder / "gear.stl");
  EXPECT_EQ(gear.rfind("Binary STL written by Quenlo", 0), 0u);
  EXPECT_EQ(gear.size(), 84 + 50 * size_t(DemoModels::mesh(DemoModel::gear)->triangleCount));
  EXPECT_EQ(readText(folder / "calibration-cube.stl").rfind("solid calibration-cube\n", 0), 0u);
  const std::string ply = readText(folder / "phone-stand.ply");
  EXPECT_NE(ply.find("format binary_little_endian 1.0\n"), std::string::npos);
  EXPECT_EQ(ply.find("property uchar red"), std::string::npos);
}

TEST_F(DemoFilesTest, VaseObjNamesItsMaterialLibraryAndOneMaterial) {
  const fs::path target = DemoModels::write(DemoModel::vase, dir_);
  EXPECT_EQ(target, dir_ / "vase.obj");
  EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"vase.mtl", "vase.obj"}));

  const std::string obj = readText(target);
  EXPECT_EQ(linesStartingWith(obj, "mtllib "), std::vector<std::string>{"mtllib vase.mtl"});
  EXPECT_EQ(linesStartingWith(obj, "usemtl "), std::vector<std::string>{"usemtl color_C8693D"});
  EXPECT_EQ(linesStartingWith(obj, "o "), std::vector<std::string>{"o vase"});
  EXPECT_LT(obj.find("usemtl "), obj.find("\nf "));

  const std::string mtl = readText(dir_ / "vase.mtl");
  EXPECT_EQ(linesStartingWith(mtl, "newmtl "), std::vector<std::string>{"newmtl color_C8693D"});
}

TEST_F(DemoFilesTest, FormatAndNameOverrideTheDefaults) {
  const fs::path stl = DemoModels::write(DemoModel::vase, dir_, DemoFileFormat::stlAscii);
  EXPECT_EQ(stl, dir_ / "vase.stl");
  EXPECT_EQ(readText(stl).rfind("solid vase\n", 0), 0u);

  const fs::path named =
      DemoModels::write(DemoModel::vase, dir_, DemoFileFormat::stlAscii, "part one");
  EXPECT_EQ(named, dir_ / "part one.stl");
  EXPECT_EQ(readText(named).rfind("solid partone\n", 0), 0u);

  const fs::path ply = DemoModels::write(DemoModel::owl, dir_, DemoFileFormat::plyAscii, "bird");
  EXPECT_EQ(ply, dir_ / "bird.ply");
  EXPECT_NE(readText(ply).find("format ascii 1.0\n"), std::string::npos);

  // No material library for either; only the files asked for.
  EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"vase.stl", "part one.stl", "bird.ply"}));
}

TEST_F(DemoFilesTest, UncolouredModelsWriteNoMaterialsOrColourProperties) {
  for (DemoModel model : {DemoModel::gear, DemoModel::bracket, DemoModel::phoneStand,
                          DemoModel::calibrationCube}) {
    SCOPED_TRACE(rawValue(model));
    const std::string obj = readText(DemoModels::write(model, dir_, DemoFileFormat::obj));
    EXPECT_EQ(obj.find("mtllib "), std::string::npos);
    EXPECT_EQ(obj.find("usemtl "), std::string::npos);
    const std::string ply = readText(DemoModels::write(model, dir_, DemoFileFormat::plyAscii));
    EXPECT_EQ(ply.find("property uchar red"), std::string::npos);
  }
  for (const std::string& name : filesIn(dir_)) EXPECT_EQ(name.find(".mtl"), std::string::npos);
}

TEST_F(DemoFilesTest, ExistingFilesAreReplaced) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "gear.stl") << "old content that is longer than nothing";
  DemoModels::write(DemoModel::gear, dir_);
  EXPECT_EQ(readText(dir_ / "gear.stl").rfind("Binary STL written by Quenlo", 0), 0u);
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"gear.stl"});
}

MeshLoadError writeError(const std::function<void()>& write) {
  try {
    write();
  } catch (const MeshLoadError& error) {
    return error;
  }
  ADD_FAILURE() << "no error thrown";
  return MeshLoadError::cancelled();
}

TEST_F(DemoFilesTest, DirectoryThatIsAFileFailsWithIo) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "plain") << "x";
  const MeshLoadError error = writeError([&] { DemoModels::write(DemoModel::gear, dir_ / "plain"); });
  EXPECT_EQ(error.kind, MeshLoadError::Kind::io);
  EXPECT_FALSE(error.message.empty());
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"plain"});
}

TEST_F(DemoFilesTest, MaterialLibraryFailureStopsBeforeTheObj) {
  // A non-empty folder where the MTL should go: the rename over it fails.
  fs::create_directories(dir_ / "vase.mtl" / "inside");
  const MeshLoadError error = writeError([&] { DemoModels::write(DemoModel::vase, dir_); });
  EXPECT_EQ(error.kind, MeshLoadError::Kind::io);
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"vase.mtl"});
}

TEST_F(DemoFilesTest, WriteAllStopsAtTheFirstFailureAndKeepsEarlierFiles) {
  fs::create_directories(dir_ / "l-bracket.3mf" / "inside");
  const MeshLoadError error = writeError([&] { DemoModels::writeAll(dir_); });
  EXPECT_EQ(error.kind, MeshLoadError::Kind::io);
  EXPECT_EQ(filesIn(dir_),
            (std::set<std::string>{"gear.stl", "vase.obj", "vase.mtl", "l-bracket.3mf"}));
}

}  // namespace
}  // namespace quenlo::mesh
