// The 3MF packages a batch writes, read by lib3mf: a 3MF reader that is not
// ours and that refuses a whole package when one triangle names a vertex
// twice. Every package must be accepted, hold the triangles the report
// counts, and carry the geometry, colours, metadata, build item and unit
// that our own reader finds in it.
// Before any Qt header: Qt's emit macro would empty ThreeMfScene::emit.
#include "tests/mesh/three_mf_fixtures.h"

#include <Common/NMR_ErrorConst.h>
#include <Model/COM/NMR_DLLInterfaces.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/batch/batch_runner.h"
#include "core/batch/batch_summary_file.h"
#include "mesh/formats/zip_writer.h"
#include "mesh/geometry/demo_models.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/write/obj_writer.h"
#include "mesh/write/ply_writer.h"
#include "mesh/write/stl_writers.h"
#include "mesh/write/three_mf_writer.h"
#include "tests/core/batch_fixtures.h"

// lib3mf 1.8.1 leaves a few small blocks of its ZIP library behind on
// every package it reads (from a buffer or a file alike); they are not ours
// to free, so the leak check passes over that library alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libzip.so"; }

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;
using Bytes = std::vector<uint8_t>;
using mesh::test::Triangle;
using mesh::test::TriangleList;

// A lib3mf instance (its functions take the instances as PLib3MFBase*).
using Instance = NMR::PLib3MFBase*;
struct Release {
  void operator()(Instance instance) const { NMR::lib3mf_release(instance); }
};
// An instance, released with the handle.
using Lib3mf = std::unique_ptr<NMR::PLib3MFBase, Release>;

// What lib3mf makes of a package.
struct Lib3mfRead {
  uint32_t error = 0;  // lib3mf's error code; 0 when it read the package
  std::string message;
  Lib3mf model;
};

Lib3mfRead readWithLib3mf(Bytes bytes, bool strict) {
  Lib3mfRead out;
  Instance model = nullptr;
  if (NMR::lib3mf_createmodel(&model) != 0) throw std::runtime_error("lib3mf: no model");
  out.model.reset(model);
  Instance reader = nullptr;
  if (NMR::lib3mf_model_queryreader(model, "3mf", &reader) != 0)
    throw std::runtime_error("lib3mf: no 3MF reader");
  const Lib3mf readerHandle(reader);
  NMR::lib3mf_reader_setstrictmodeactive(reader, strict);
  if (NMR::lib3mf_reader_readfrombuffer(reader, bytes.data(), bytes.size()) != 0) {
    DWORD code = 0;
    LPCSTR text = nullptr;
    NMR::lib3mf_getlasterror(reader, &code, &text);
    out.error = code == 0 ? ~0u : code;
    out.message = text ? text : "";
  }
  return out;
}

// One triangle as lib3mf holds it: its three vertex numbers and its colour
// (red, green, blue; none without a material).
struct Lib3mfTriangle {
  std::array<DWORD, 3> indices{};
  std::optional<uint32_t> rgb;
};

// The contents of a package that lib3mf read.
struct Lib3mfModel {
  DWORD unit = 0;
  std::map<std::string, std::string> metadata;
  int meshObjects = 0;
  int otherObjects = 0;
  std::string objectName;
  DWORD objectType = 0;
  DWORD objectId = 0;
  std::vector<std::array<float, 3>> vertices;
  std::vector<Lib3mfTriangle> triangles;
  int materialGroups = 0;
  std::vector<std::pair<std::string, uint32_t>> materials;  // name, red-green-blue
  std::vector<DWORD> buildObjects;
  bool buildTransform = false;
};

std::string utf8Text(const std::function<HRESULT(LPSTR, ULONG, ULONG*)>& get) {
  ULONG needed = 0;
  if (get(nullptr, 0, &needed) != 0) return "(unreadable)";
  std::string text(needed + 1, '\0');
  get(text.data(), ULONG(text.size()), &needed);
  text.resize(needed);
  return text;
}

// Walks a resource iterator, calling `each` with every current resource.
void forEach(Instance iterator, const std::function<void(Instance)>& each) {
  const Lib3mf handle(iterator);
  BOOL more = false;
  while (NMR::lib3mf_resourceiterator_movenext(iterator, &more) == 0 && more) {
    Instance resource = nullptr;
    if (NMR::lib3mf_resourceiterator_getcurrent(iterator, &resource) != 0) break;
    const Lib3mf resourceHandle(resource);
    each(resource);
  }
}

uint32_t displayColor(Instance model, DWORD group, DWORD index) {
  Instance materials = nullptr;
  if (NMR::lib3mf_model_getbasematerialbyid(model, group, &materials) != 0) return 0xFFFFFFFF;
  const Lib3mf handle(materials);
  BYTE r = 0, g = 0, b = 0, a = 0;
  NMR::lib3mf_basematerial_getdisplaycolor(materials, index, &r, &g, &b, &a);
  return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

Lib3mfModel contentsOf(Instance model) {
  Lib3mfModel out;
  NMR::lib3mf_model_getunit(model, &out.unit);
  DWORD metadataCount = 0;
  NMR::lib3mf_model_getmetadatacount(model, &metadataCount);
  for (DWORD i = 0; i < metadataCount; ++i) {
    const std::string key = utf8Text([&](LPSTR b, ULONG n, ULONG* need) {
      return NMR::lib3mf_model_getmetadatakeyutf8(model, i, b, n, need);
    });
    out.metadata[key] = utf8Text([&](LPSTR b, ULONG n, ULONG* need) {
      return NMR::lib3mf_model_getmetadatavalueutf8(model, i, b, n, need);
    });
  }

  Instance groups = nullptr;
  NMR::lib3mf_model_getbasematerials(model, &groups);
  forEach(groups, [&](Instance group) {
    ++out.materialGroups;
    DWORD count = 0, id = 0;
    NMR::lib3mf_basematerial_getcount(group, &count);
    NMR::lib3mf_basematerial_getresourceid(group, &id);
    for (DWORD i = 0; i < count; ++i) {
      out.materials.emplace_back(utf8Text([&](LPSTR b, ULONG n, ULONG* need) {
                                   return NMR::lib3mf_basematerial_getnameutf8(group, i, b, n, need);
                                 }),
                                 displayColor(model, id, i));
    }
  });

  Instance objects = nullptr;
  NMR::lib3mf_model_getobjects(model, &objects);
  forEach(objects, [&](Instance object) {
    BOOL isMesh = false;
    NMR::lib3mf_object_ismeshobject(object, &isMesh);
    if (!isMesh) {
      ++out.otherObjects;
      return;
    }
    ++out.meshObjects;
    NMR::lib3mf_resource_getresourceid(object, &out.objectId);
    NMR::lib3mf_object_gettype(object, &out.objectType);
    out.objectName = utf8Text([&](LPSTR b, ULONG n, ULONG* need) {
      return NMR::lib3mf_object_getnameutf8(object, b, n, need);
    });
    DWORD vertexCount = 0, triangleCount = 0;
    NMR::lib3mf_meshobject_getvertexcount(object, &vertexCount);
    NMR::lib3mf_meshobject_gettrianglecount(object, &triangleCount);
    std::vector<NMR::MODELMESHVERTEX> vertices(vertexCount);
    std::vector<NMR::MODELMESHTRIANGLE> triangles(triangleCount);
    if (vertexCount) NMR::lib3mf_meshobject_getvertices(object, vertices.data(), vertexCount, nullptr);
    if (triangleCount)
      NMR::lib3mf_meshobject_gettriangleindices(object, triangles.data(), triangleCount, nullptr);
    for (const auto& v : vertices)
      out.vertices.push_back({v.m_fPosition[0], v.m_fPosition[1], v.m_fPosition[2]});

    // A triangle without a property of its own takes the object's default.
    std::optional<uint32_t> defaultColor;
    Instance defaults = nullptr;
    if (NMR::lib3mf_object_createdefaultpropertyhandler(object, &defaults) == 0) {
      const Lib3mf handle(defaults);
      NMR::eModelPropertyType type = NMR::MODELPROPERTYTYPE_NONE;
      DWORD group = 0, index = 0;
      if (NMR::lib3mf_defaultpropertyhandler_getpropertytype(defaults, &type) == 0 &&
          type == NMR::MODELPROPERTYTYPE_BASEMATERIALS &&
          NMR::lib3mf_defaultpropertyhandler_getbasematerial(defaults, &group, &index) == 0)
        defaultColor = displayColor(model, group, index);
    }
    Instance properties = nullptr;
    NMR::lib3mf_meshobject_createpropertyhandler(object, &properties);
    const Lib3mf propertiesHandle(properties);
    for (DWORD t = 0; t < triangleCount; ++t) {
      Lib3mfTriangle triangle;
      for (int k = 0; k < 3; ++k) triangle.indices[size_t(k)] = triangles[t].m_nIndices[k];
      triangle.rgb = defaultColor;
      NMR::eModelPropertyType type = NMR::MODELPROPERTYTYPE_NONE;
      DWORD group = 0, index = 0;
      if (properties && NMR::lib3mf_propertyhandler_getpropertytype(properties, t, &type) == 0 &&
          type == NMR::MODELPROPERTYTYPE_BASEMATERIALS &&
          NMR::lib3mf_propertyhandler_getbasematerial(properties, t, &group, &index) == 0)
        triangle.rgb = displayColor(model, group, index);
      out.triangles.push_back(triangle);
    }
  });

  Instance items = nullptr;
  NMR::lib3mf_model_getbuilditems(model, &items);
  const Lib3mf itemsHandle(items);
  BOOL more = false;
  while (NMR::lib3mf_builditemiterator_movenext(items, &more) == 0 && more) {
    Instance item = nullptr;
    if (NMR::lib3mf_builditemiterator_getcurrent(items, &item) != 0) break;
    const Lib3mf itemHandle(item);
    DWORD id = 0;
    BOOL transform = false;
    NMR::lib3mf_builditem_getobjectresourceid(item, &id);
    NMR::lib3mf_builditem_hasobjecttransform(item, &transform);
    out.buildObjects.push_back(id);
    out.buildTransform = out.buildTransform || transform;
  }
  return out;
}

// The package of one mesh object: our fixed content types and
// relationships, a model part written here by hand.
Bytes handWrittenPackage(const std::string& triangles) {
  const std::string model =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <resources>\n  <object id=\"1\" type=\"model\">\n   <mesh>\n    <vertices>\n"
      "     <vertex x=\"0\" y=\"0\" z=\"0\"/>\n     <vertex x=\"1\" y=\"0\" z=\"0\"/>\n"
      "     <vertex x=\"0\" y=\"1\" z=\"0\"/>\n     <vertex x=\"0\" y=\"0\" z=\"1\"/>\n"
      "    </vertices>\n    <triangles>\n" +
      triangles +
      "    </triangles>\n   </mesh>\n  </object>\n </resources>\n"
      " <build>\n  <item objectid=\"1\"/>\n </build>\n</model>\n";
  const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  mesh::ZipWriter zip;
  mesh::zipAddEntry(zip, "[Content_Types].xml", bytes(mesh::MeshWriters::threeMfContentTypes), false, false);
  mesh::zipAddEntry(zip, "_rels/.rels", bytes(mesh::MeshWriters::threeMfRelationships), false, false);
  mesh::zipAddEntry(zip, "3D/3dmodel.model", bytes(model), false, false);
  return mesh::zipFinishArchive(zip);
}

// The control: the reader is strict about the one rule the writer mends.
TEST(BatchLib3mf, Lib3mfRefusesATriangleThatNamesAVertexTwice) {
  const std::string tetrahedron =
      "     <triangle v1=\"0\" v2=\"2\" v3=\"1\"/>\n     <triangle v1=\"0\" v2=\"1\" v3=\"3\"/>\n"
      "     <triangle v1=\"0\" v2=\"3\" v3=\"2\"/>\n";
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lax");
    const Lib3mfRead good = readWithLib3mf(
        handWrittenPackage(tetrahedron + "     <triangle v1=\"1\" v2=\"2\" v3=\"3\"/>\n"), strict);
    EXPECT_EQ(good.error, 0u) << good.message;
    EXPECT_EQ(contentsOf(good.model.get()).triangles.size(), 4u);
    const Lib3mfRead repeated = readWithLib3mf(
        handWrittenPackage(tetrahedron + "     <triangle v1=\"1\" v2=\"2\" v3=\"2\"/>\n"), strict);
    EXPECT_EQ(repeated.error, uint32_t(NMR_ERROR_INVALIDMODELCOORDINATEINDICES)) << repeated.message;
  }
}

// Our writer's other features as lib3mf reads them: every unit, the
// application metadata, an escaped object name, base materials with their
// names and display colours, the object's default material and one build
// item without a transform.
TEST(BatchLib3mf, Lib3mfReadsEveryFeatureTheWriterWrites) {
  TriangleList coloured = mesh::test::cubeWithSliver();
  for (size_t i = 0; i < coloured.size(); ++i)
    coloured[i].argb = i % 4 == 0 ? 0 : i % 4 == 1 ? 0xFFFF8000u : i % 4 == 2 ? 0x800000FFu : 0xFF00FF00u;
  coloured[7].argb = 0x40FF8000u;  // orange again but for alpha: an entry of its own, same name
  const std::string name = "Bracket & \"Teil\" <v2> 'final' \xC3\xBC\xE2\x9C\x93";
  const struct {
    mesh::LengthUnit unit;
    DWORD lib3mfUnit;
  } units[] = {{mesh::LengthUnit::micron, NMR::MODELUNIT_MICROMETER},
               {mesh::LengthUnit::millimeter, NMR::MODELUNIT_MILLIMETER},
               {mesh::LengthUnit::centimeter, NMR::MODELUNIT_CENTIMETER},
               {mesh::LengthUnit::meter, NMR::MODELUNIT_METER},
               {mesh::LengthUnit::inch, NMR::MODELUNIT_INCH},
               {mesh::LengthUnit::foot, NMR::MODELUNIT_FOOT}};
  for (const auto& u : units) {
    for (const bool withColours : {false, true}) {
      SCOPED_TRACE(std::string(mesh::rawValue(u.unit)) + (withColours ? ", coloured" : ""));
      const TriangleList& list = withColours ? coloured : mesh::test::cubeWithSliver();
      const Lib3mfRead read = readWithLib3mf(
          mesh::MeshWriters::threeMF(*mesh::test::makeMesh(list), u.unit, name), true);
      ASSERT_EQ(read.error, 0u) << read.message;
      const Lib3mfModel m = contentsOf(read.model.get());
      EXPECT_EQ(m.unit, u.lib3mfUnit);
      EXPECT_EQ(m.metadata, (std::map<std::string, std::string>{{"Application", "Quenlo"}}));
      EXPECT_EQ(m.meshObjects, 1);
      EXPECT_EQ(m.otherObjects, 0);
      EXPECT_EQ(m.objectName, name);
      EXPECT_EQ(m.objectType, DWORD(NMR::MODELOBJECTTYPE_MODEL));
      EXPECT_EQ(m.buildObjects, std::vector<DWORD>{m.objectId});
      EXPECT_FALSE(m.buildTransform);
      EXPECT_EQ(m.vertices.size(), 8u);
      ASSERT_EQ(m.triangles.size(), 12u);
      if (!withColours) {
        EXPECT_EQ(m.materialGroups, 0);
        for (const Lib3mfTriangle& t : m.triangles) EXPECT_FALSE(t.rgb);
        continue;
      }
      EXPECT_EQ(m.materialGroups, 1);
      // In order of first use; alpha is not written.
      EXPECT_EQ(m.materials, (std::vector<std::pair<std::string, uint32_t>>{
                                 {"color_FF8000", 0xFF8000},
                                 {"color_0000FF", 0x0000FF},
                                 {"color_00FF00", 0x00FF00},
                                 {"color_FF8000", 0xFF8000}}));
      size_t written = 0;
      for (size_t i = 0; i < coloured.size(); ++i) {
        if (i == 5) continue;  // the sliver, left out
        const uint32_t argb = coloured[i].argb;
        // An uncoloured triangle takes the object's default, the first material.
        EXPECT_EQ(m.triangles[written].rgb, argb == 0 ? 0xFF8000u : argb & 0xFFFFFFu) << i;
        ++written;
      }
    }
  }
}

// The rows of "summary.csv" by file: the triangles column, the status.
std::map<std::string, std::pair<std::string, std::string>> reportRows(const std::string& csv) {
  std::map<std::string, std::pair<std::string, std::string>> rows;
  size_t at = csv.find('\n') + 1;
  while (at < csv.size()) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (; at < csv.size(); ++at) {
      const char c = csv[at];
      if (quoted) {
        if (c == '"' && at + 1 < csv.size() && csv[at + 1] == '"') {
          fields.back() += '"';
          ++at;
        } else if (c == '"') {
          quoted = false;
        } else {
          fields.back() += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        fields.emplace_back();
      } else if (c == '\n') {
        ++at;
        break;
      } else {
        fields.back() += c;
      }
    }
    if (fields.size() == 9) rows[fields[0]] = {fields[1], fields[7]};
  }
  return rows;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void writeModel(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  quenlo::test::writeFile(path, bytes);
}

// A coloured list: every triangle gets one of a few colours, some none.
TriangleList painted(TriangleList list) {
  static constexpr uint32_t kColours[] = {0xFFE03020u, 0xFF20A040u, 0, 0xFF3050F0u};
  for (size_t i = 0; i < list.size(); ++i) list[i].argb = kColours[(i / 3) % 4];
  return list;
}

// Collapsed triangles spread through a model: every seventh loses a corner.
TriangleList withCollapsed(TriangleList list) {
  for (size_t i = 3; i < list.size(); i += 7) list[i].q = list[i].p;
  return list;
}

// A 3MF input of several objects: a tetrahedron, a strip with a triangle
// that names one vertex twice, a component assembly of both moved apart,
// base materials, a second build item with a transform, in inches.
Bytes sceneInput() {
  namespace f = mesh::threemftest;
  const std::string resources =
      "<basematerials id=\"9\"><base name=\"red\" displaycolor=\"#D02020\"/>"
      "<base name=\"teal\" displaycolor=\"#20A0A0FF\"/></basematerials>" +
      f::tetraObject(1, " type=\"model\" pid=\"9\" pindex=\"1\"") +
      f::meshObject(2, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}}, {{0, 1, 2}, {1, 1, 3}, {1, 3, 2}},
                    " type=\"model\"", {"pid=\"9\" p1=\"0\""}) +
      f::componentsObject(3, f::component(1) + f::component(2, "transform=\"1 0 0 0 1 0 0 0 1 5 0 0\""));
  const std::string build = f::item(3) + f::item(1, "transform=\"1 0 0 0 1 0 0 0 1 0 -4 1\"");
  return f::simplePackage(f::modelXml(resources, build, " unit=\"inch\""));
}

// A text that is not a model: UTF-16 with a byte-order mark, renamed .stl,
// on the binary STL record grid.
Bytes utf16Text() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<Notes><Note>Print at 0.2 mm</Note></Notes>\r\n";
  while ((2 + 2 * text.size() - 84) % 50 != 0) text += ' ';
  return mesh::threemftest::utf16(text, false);
}

TEST(BatchLib3mf, Lib3mfAcceptsEveryPackageOfABatchOfVariedModels) {
  TempDir dir;
  const fs::path in = dir / "in";
  const fs::path out = dir / "out";
  using mesh::MeshWriters::asciiStl;
  using mesh::MeshWriters::binaryStl;
  const auto meshOf = [](const TriangleList& list) { return mesh::test::makeMesh(list); };

  // Built in code, in every input format.
  writeModel(in / "sliver cube.stl", binaryStl(*meshOf(painted(mesh::test::cubeWithSliver())), "c", true));
  writeModel(in / "uv sphere.stl", asciiStl(*meshOf(mesh::test::uvSphere(48, 24, 20)), "sphere"));
  writeModel(in / "poles/sphere.ply",
             mesh::MeshWriters::ply(*meshOf(painted(mesh::test::uvSphere(12, 6, 7.5f))),
                                    mesh::PlyEncoding::ascii));
  writeModel(in / "poles/sphere big-endian.ply",
             mesh::MeshWriters::ply(*meshOf(painted(withCollapsed(mesh::test::uvSphere(30, 15)))),
                                    mesh::PlyEncoding::binaryBigEndian));
  const auto parts = meshOf(
      painted(withCollapsed(mesh::test::translated(mesh::test::icosphere(2, 3), {10, 0, 0}))));
  writeModel(in / "Teil & \"Halter\" <v2>.mtl", mesh::MeshWriters::mtl(*parts));
  writeModel(in / "Teil & \"Halter\" <v2>.obj",
             mesh::MeshWriters::obj(*parts, "Teil & \"Halter\" <v2>.mtl", "teil"));
  writeModel(in / "two objects.obj",
             textBytes("o first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                       "f 1 3 2\nf 1 2 4\nf 1 1 2\nf 1 4 3\nf 2 3 4\n"
                       "o second\nv 5 0 0\nv 6 0 0\nv 5 1 0\nf 5 6 7\nf 6 6 6\nf 7 6 5\n"));
  writeModel(in / "scene.3mf", sceneInput());
  // Nothing but zero-area triangles: refused when read, nothing written.
  writeModel(in / "lines.stl", binaryStl(*meshOf({{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0}}), "l", false));
  writeModel(in / "notes.stl", utf16Text());
  // The repository's sample and the demo models.
  fs::copy_file(QUENLO_SOURCE_DIR "/samples/calibration_cube.stl", in / "calibration_cube.stl");
  mesh::DemoModels::writeAll(in / "demo");

  BatchOperations ops;
  ops.convert = conversion(OutputFormat::threeMF);
  ops.convert->keepColors = true;
  ops.writeReport = true;
  const BatchSummary summary =
      BatchRunner::run(request(in, out, ops, OverwritePolicy::skip, true), 4, {}, {});
  ASSERT_FALSE(summary.error) << *summary.error;
  const auto rows = reportRows(readText(out / "summary.csv"));
  ASSERT_EQ(rows.size(), summary.results.size());

  int packages = 0;
  for (const BatchItemResult& result : summary.results) {
    SCOPED_TRACE(result.relativePath);
    const auto& [triangles, status] = rows.at(result.relativePath);
    if (result.relativePath == "lines.stl" || result.relativePath == "notes.stl") {
      EXPECT_EQ(status, "error");
      EXPECT_TRUE(result.outputs.empty());
      continue;
    }
    ASSERT_EQ(status, "ok") << result.error.value_or("");
    ASSERT_EQ(result.outputs.size(), 1u);
    const fs::path& package = result.outputs[0];
    EXPECT_EQ(package.extension(), ".3mf");
    ++packages;

    const Lib3mfRead read = readWithLib3mf(quenlo::test::readFile(package), true);
    ASSERT_EQ(read.error, 0u) << read.message;
    const Lib3mfModel m = contentsOf(read.model.get());
    ASSERT_EQ(m.meshObjects, 1);
    EXPECT_EQ(m.unit, DWORD(NMR::MODELUNIT_MILLIMETER));
    EXPECT_EQ(m.metadata.at("Application"), "Quenlo");
    EXPECT_EQ(m.objectName, package.stem().string());
    EXPECT_EQ(m.buildObjects, std::vector<DWORD>{m.objectId});

    // The triangles lib3mf holds are those the result and the report count.
    ASSERT_TRUE(result.writtenTriangleCount);
    EXPECT_EQ(int64_t(m.triangles.size()), *result.writtenTriangleCount);
    EXPECT_EQ(triangles, std::to_string(m.triangles.size()));

    // And the ones our own reader finds, corner for corner and colour for colour.
    const auto ours = mesh::MeshLoader::load(mesh::MeshSource::file(package));
    ASSERT_EQ(ours->stats.triangleCount, int64_t(m.triangles.size()));
    const std::vector<float>& positions = ours->mesh->positions;
    const auto& colours = ours->mesh->triangleColors;
    EXPECT_EQ(m.materialGroups, colours ? 1 : 0);
    for (size_t t = 0; t < m.triangles.size(); ++t) {
      const Lib3mfTriangle& triangle = m.triangles[t];
      const auto [a, b, c] = triangle.indices;
      ASSERT_TRUE(a != b && b != c && a != c) << t;
      for (size_t k = 0; k < 3; ++k) {
        ASSERT_LT(triangle.indices[k], m.vertices.size());
        for (size_t axis = 0; axis < 3; ++axis)
          EXPECT_FLOAT_EQ(m.vertices[triangle.indices[k]][axis], positions[9 * t + 3 * k + axis]) << t;
      }
      if (colours) {
        EXPECT_EQ(triangle.rgb, (*colours)[t] & 0xFFFFFFu) << t;
      } else {
        EXPECT_FALSE(triangle.rgb) << t;
      }
    }
  }
  // Every model but the two that are not one.
  EXPECT_EQ(packages, int(summary.results.size()) - 2);
  EXPECT_GE(packages, 14);
}

}  // namespace
}  // namespace quenlo::core
