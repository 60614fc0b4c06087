/*
 * Checks how a ThreeMfScene resolves build items and components into triangles, using model parts
 * put together by hand, without ZIP or XML. SceneParts collects the objects and makes the scene;
 * totals() counts what would be shown, and emit() sends the placed triangles through GuardSinks
 * into RecordingSinks. Each object sits at its own origin or has its own triangle count, so the
 * recorded corners tell where a triangle came from. Emission does not depend on an earlier call of
 * totals().
 */
#include "mesh/formats/three_mf_scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "tests/mesh/three_mf_fixtures.h"

namespace quenlo::mesh {
namespace {

using namespace threemftest;
using Totals = ThreeMfScene::Totals;

// Key of the root part. The helpers of SceneParts use it when no part name is given, and a
// reference that spells it out means the same part as one without a path.
constexpr const char* kRoot = "3d/3dmodel.model";

ObjectDef meshDef(int id, const std::vector<Corner>& vertices, const std::vector<Face>& faces,
                  PartRole role = PartRole::model) {
  ObjectDef o;
  o.id = id;
  o.role = role;
  // Vertices are stored flat, three floats each, whereas the faces keep vertex numbers: face index
  // 2 means floats 6 to 8.
  for (const Corner& v : vertices) {
    for (float c : v) o.vertices.push_back(c);
  }
  for (const Face& f : faces) o.triangles.appendThree(f[0], f[1], f[2]);
  return o;
}

ObjectDef tetraDef(int id, Corner origin = {0, 0, 0}, PartRole role = PartRole::model) {
  return meshDef(id, tetraVertices(origin), kTetraFaces, role);
}

// n separate triangles.
ObjectDef stripDef(int id, int n, PartRole role = PartRole::model) {
  std::vector<Corner> vertices;
  std::vector<Face> faces;
  // No vertex is shared: triangle i uses 3i to 3i + 2, so the second one is {3, 4, 5}. A
  // triangle's number and its position along x are the same.
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    vertices.insert(vertices.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
    faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  return meshDef(id, vertices, faces, role);
}

ObjectDef assembly(int id, std::vector<BuildRef> components) {
  ObjectDef o;
  o.id = id;
  o.components = std::move(components);
  return o;
}

// Without a path the object is looked up in the part that holds the reference; without a transform
// it stays where it is.
BuildRef ref(int objectId, std::optional<Transform> transform = std::nullopt,
             std::optional<std::string> path = std::nullopt) {
  return BuildRef{objectId, std::move(path), transform};
}

// The first nine numbers are the matrix, row by row, and the last three the offset. Points are row
// vectors, so the first row is where the x axis goes.
Transform translation(double x, double y, double z) { return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z}; }

struct SceneParts {
  std::map<std::string, ModelPart> parts;

  // Creates the part on first use and keeps its path equal to its key in the map.
  ModelPart& part(const std::string& name = kRoot) {
    ModelPart& p = parts[name];
    p.path = name;
    return p;
  }
  // Ids are unique only within a part: the same id in another part is a separate object, while
  // adding it again to the same part replaces the first. Returns itself so that calls can be
  // chained.
  SceneParts& add(ObjectDef object, const std::string& name = kRoot) {
    const int id = object.id;
    part(name).objects[id] = std::move(object);
    return *this;
  }
  SceneParts& build(std::vector<BuildRef> items) {
    part().build = std::move(items);
    return *this;
  }
  // Leaves the parts untouched, so a constant table row can make a scene. Since chain(64).scene()
  // outlives its SceneParts, the scene must not refer back to them.
  std::unique_ptr<ThreeMfScene> scene(SlicerParts slicer = {}, std::function<bool()> isCancelled = {}) const {
    return std::make_unique<ThreeMfScene>(parts, kRoot, std::move(slicer), std::move(isCancelled));
  }
};

struct Emitted {
  RecordingSink main;
  RecordingSink shown;
};

// Emits into a main guard and, when asked, a separate shown guard.
Emitted emitScene(ThreeMfScene& scene, bool withShown = false) {
  // Both limits lie far above any count used with this helper. Without withShown the second guard
  // is not passed on, and out.shown stays empty.
  Emitted out;
  GuardSink main(out.main, 1'000'000, true, {});
  GuardSink shown(out.shown, 1'000'000, true, {});
  scene.emit(main, withShown ? &shown : nullptr);
  return out;
}

std::vector<Vec3> firstCorners(const std::vector<RecordedTriangle>& triangles) {
  std::vector<Vec3> out;
  for (const RecordedTriangle& t : triangles) out.push_back(t.p);
  return out;
}

TEST(ThreeMfScene, EmitsTheBuildItemsInOrder) {
  SceneParts s;
  // Object 3 has no build item and must not appear. The items name 2 before 1, so the corner at x
  // = 20 comes first in spite of the higher id.
  s.add(tetraDef(1, {10, 0, 0})).add(tetraDef(2, {20, 0, 0})).add(tetraDef(3, {30, 0, 0}));
  s.build({ref(2), ref(1)});
  auto scene = s.scene();
  EXPECT_EQ(scene->totals(), (Totals{8, 0}));
  const Emitted e = emitScene(*scene);
  ASSERT_EQ(e.main.triangles.size(), 8u);
  EXPECT_EQ(e.main.triangles[0].p, (Vec3{20, 0, 0}));
  EXPECT_EQ(e.main.triangles[4].p, (Vec3{10, 0, 0}));
  EXPECT_EQ(e.main.expected, 8);
  EXPECT_EQ(scene->objectCount(), 2);
}

TEST(ThreeMfScene, WithoutBuildEmitsRootObjectsThatNoRootComponentReferences) {
  SceneParts s;
  // Objects 1 and 5 are used by components, 5 through a path that spells out the root. Object 4
  // stays an item, since object 3 refers to the 4 of other.model, not to the root's. The items
  // come in order of id, 2, 3, 4, not in the order added here, and give 4 + 8 + 4 = 16 triangles.
  s.add(tetraDef(5, {5, 0, 0}))
      .add(tetraDef(1, {1, 0, 0}))
      .add(assembly(3, {ref(1), ref(4, std::nullopt, "other.model")}))
      .add(assembly(2, {ref(5, std::nullopt, kRoot)}))
      .add(tetraDef(4, {4, 0, 0}));
  s.add(tetraDef(4, {40, 0, 0}), "other.model");
  auto scene = s.scene();
  std::vector<int> items;
  for (const BuildRef& item : scene->items()) items.push_back(item.objectId);
  EXPECT_EQ(items, (std::vector<int>{2, 3, 4}));
  const Emitted e = emitScene(*scene);
  const std::vector<Vec3> corners = firstCorners(e.main.triangles);
  ASSERT_EQ(corners.size(), 16u);
  EXPECT_EQ(corners[0], (Vec3{5, 0, 0}));   // 2 -> 5
  EXPECT_EQ(corners[4], (Vec3{1, 0, 0}));   // 3 -> 1
  EXPECT_EQ(corners[8], (Vec3{40, 0, 0}));  // 3 -> other.model#4
  EXPECT_EQ(corners[12], (Vec3{4, 0, 0}));  // 4
  EXPECT_EQ(scene->objectCount(), 3);
}

SceneParts chain(int levels) {
  // Object k holds one component placing object k + 1; the last has the mesh.
  SceneParts s;
  for (int k = 1; k <= levels; ++k) s.add(assembly(k, {ref(k + 1)}));
  s.add(tetraDef(levels + 1));
  s.build({ref(1)});
  return s;
}

TEST(ThreeMfScene, StructureErrorsFailTheTotals) {
  // References are resolved when counting, not when the scene is made, so scene() succeeds for
  // each row and totals() throws. A self-reference is a ring of length one and gets the same
  // message.
  const struct {
    const char* name;
    SceneParts parts;
    std::string reason;
  } cases[] = {
      {"missing object", SceneParts().add(tetraDef(1)).build({ref(7)}), "3MF object 7 not found"},
      {"missing part", SceneParts().add(tetraDef(1)).build({ref(1, std::nullopt, "3d/gone.model")}),
       "3MF part 3d/gone.model is missing"},
      {"missing component object", SceneParts().add(assembly(1, {ref(9)})).build({ref(1)}), "3MF object 9 not found"},
      {"ring", SceneParts().add(assembly(1, {ref(2)})).add(assembly(2, {ref(3)})).add(assembly(3, {ref(1)})).build({ref(1)}),
       "3MF component cycle"},
      {"self", SceneParts().add(assembly(1, {ref(1)})).build({ref(1)}), "3MF component cycle"},
      {"65 levels", chain(65), "3MF components nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = c.parts.scene();
    try {
      scene->totals();
      // ADD_FAILURE lets the loop go on to the remaining rows, where FAIL would leave the test.
      ADD_FAILURE() << "no error";
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e, MeshLoadError::corrupt(c.reason));
    }
    // Errors are not cached: the next call fails again.
    EXPECT_THROW(scene->totals(), MeshLoadError);
  }
}

TEST(ThreeMfScene, SixtyFourLevelsOfComponentsAreEmitted) {
  // The deepest nesting allowed: 64 assemblies with the tetrahedron as object 65. One more is the
  // "65 levels" row above.
  auto scene = chain(64).scene();
  EXPECT_EQ(scene->totals(), (Totals{4, 0}));
  EXPECT_EQ(emitScene(*scene).main.triangles.size(), 4u);
}

// Counting checks the depth only where it first meets an object: a chain
// that reaches a counted object on a longer path is refused by emission.
TEST(ThreeMfScene, ADepthBeyond64ThroughACountedObjectFailsTheEmission) {
  SceneParts s;
  s.add(tetraDef(1));
  // Object id lies id - 1 levels above the tetrahedron: 32 levels for object 33, 65 for object 66.
  for (int id = 2; id <= 66; ++id) s.add(assembly(id, {ref(id - 1)}));
  s.build({ref(33), ref(66)});  // 33 is counted first; from 66 the tetrahedron lies 65 levels down
  auto scene = s.scene();
  // Counting from 66 goes down 33 levels to object 33, whose 4 triangles are already known, and
  // never sees the full depth. Emission walks the whole way and throws.
  EXPECT_EQ(scene->totals(), (Totals{8, 0}));
  try {
    emitScene(*scene);
    ADD_FAILURE() << "no error";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e, MeshLoadError::corrupt("3MF components nested too deeply"));
  }
}

TEST(ThreeMfScene, ASharedObjectIsCountedAndEmittedOncePerUse) {
  SceneParts s;
  // Object 3 uses 2 twice and 2 uses 1 twice, so the tetrahedron appears four times: 16 triangles.
  // Reaching an object again by another branch is not a cycle.
  s.add(tetraDef(1)).add(assembly(2, {ref(1), ref(1, translation(5, 0, 0))})).add(assembly(3, {ref(2), ref(2)}));
  s.build({ref(3)});
  auto scene = s.scene();
  EXPECT_EQ(scene->totals(), (Totals{16, 0}));
  const Emitted e = emitScene(*scene);
  EXPECT_EQ(e.main.triangles.size(), 16u);
  EXPECT_EQ(e.main.triangles[4].p, (Vec3{5, 0, 0}));
}

TEST(ThreeMfScene, TransformsPlaceAndMirrorTriangles) {
  // The last z is 10 and not 9, because with 9 the three corners would lie on one line and the
  // triangle would have no area.
  const ObjectDef one = meshDef(1, {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}, {{0, 1, 2}});
  const struct {
    const char* name;
    std::optional<Transform> itemTransform;
    std::optional<Transform> componentTransform;
    RecordedTriangle expected;
  } cases[] = {
      {"none", std::nullopt, std::nullopt, {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}},
      {"mirror x swaps corners", Transform{-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, std::nullopt,
       {{-1, 2, 3}, {-7, 8, 10}, {-4, 5, 6}}},
      {"translation keeps the winding", translation(10, 20, 30), std::nullopt, {{11, 22, 33}, {14, 25, 36}, {17, 28, 40}}},
      {"component inside item", translation(100, 0, 0), translation(0, 0, 5),
       {{101, 2, 8}, {104, 5, 11}, {107, 8, 15}}},
      {"component applied first", Transform{0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0}, translation(5, 0, 0),
       {{-2, 6, 3}, {-5, 9, 6}, {-8, 12, 10}}},
      {"mirrored component in mirrored item", Transform{-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
       Transform{1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0}, {{-1, 2, -3}, {-4, 5, -6}, {-7, 8, -10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SceneParts s;
    s.add(one).add(assembly(2, {ref(1, c.componentTransform)}));
    s.build({ref(2, c.itemTransform)});
    auto scene = s.scene();
    const Emitted e = emitScene(*scene);
    ASSERT_EQ(e.main.triangles.size(), 1u);
    EXPECT_EQ(e.main.triangles[0], c.expected);
  }
}

TEST(ThreeMfScene, RolesDecideWhichGuardReceivesTriangles) {
  {
    SceneParts s;
    s.add(stripDef(1, 1000)).add(stripDef(2, 200, PartRole::shown)).add(stripDef(3, 50, PartRole::hidden));
    auto scene = s.scene();
    // The 50 hidden triangles appear in neither number, and while there are model objects,
    // objectCount leaves out the shown one.
    EXPECT_EQ(scene->totals(), (Totals{1000, 200}));
    EXPECT_EQ(scene->objectCount(), 1);
    // Without a second guard the 200 shown triangles are dropped, and the main sink is told to
    // expect 1000, not 1200.
    const Emitted alone = emitScene(*scene);
    EXPECT_EQ(alone.main.triangles.size(), 1000u);
    EXPECT_EQ(alone.main.expected, 1000);
    const Emitted both = emitScene(*scene, true);
    EXPECT_EQ(both.main.triangles.size(), 1000u);
    EXPECT_EQ(both.shown.triangles.size(), 200u);
    EXPECT_EQ(both.shown.expected, 200);
  }
  {
    SceneParts s;
    s.add(tetraDef(1, {0, 0, 0}, PartRole::hidden));
    // A scene with nothing but hidden objects counts as zero and is not an error at this level.
    EXPECT_EQ(s.scene()->totals(), (Totals{0, 0}));
  }
  {
    SceneParts s;
    s.add(stripDef(1, 3, PartRole::shown)).add(stripDef(2, 4, PartRole::shown));
    auto scene = s.scene();
    EXPECT_EQ(scene->totals(), (Totals{0, 7}));
    EXPECT_EQ(scene->objectCount(), 2);
    // With no model triangles the shown ones take their place: they go to the main guard even
    // though a separate one is offered, and objectCount counts their objects.
    const Emitted e = emitScene(*scene, true);
    EXPECT_EQ(e.main.triangles.size(), 7u);
    EXPECT_TRUE(e.shown.triangles.empty());
    EXPECT_EQ(e.main.expected, 7);
  }
}

TEST(ThreeMfScene, OneGuardCanServeAsMainAndShown) {
  SceneParts s;
  s.add(stripDef(1, 10)).add(stripDef(2, 5, PartRole::shown));
  auto scene = s.scene();
  RecordingSink sink;
  GuardSink guard(sink, 1000, true, {});
  // Passing the same guard twice merges both kinds into one stream, 10 + 5 triangles, and the
  // guard counts each of them once.
  scene->emit(guard, &guard);
  EXPECT_EQ(sink.triangles.size(), 15u);
  EXPECT_EQ(guard.accepted, 15);
}

TEST(ThreeMfScene, SlicerRolesHideComponentsOfRootObjectsOnly) {
  SlicerParts slicer;
  // Roles are listed in the order of the object's components. Object 20 exists only in
  // other.model, so its entry must have no effect; the total is 4 + 4 from object 10 plus 4 from
  // object 20.
  slicer.components[10] = {{1, PartRole::model}, {2, PartRole::hidden}, {3, PartRole::model}};
  slicer.components[20] = {{1, PartRole::hidden}};
  SceneParts s;
  s.add(tetraDef(1, {1, 0, 0})).add(tetraDef(2, {2, 0, 0})).add(tetraDef(3, {3, 0, 0}));
  s.add(assembly(10, {ref(1), ref(2), ref(3)}));
  s.add(tetraDef(1, {7, 0, 0}), "other.model").add(assembly(20, {ref(1)}), "other.model");
  s.build({ref(10), ref(20, std::nullopt, "other.model")});
  auto scene = s.scene(slicer);
  EXPECT_EQ(scene->totals(), (Totals{12, 0}));
  const std::vector<Vec3> corners = firstCorners(emitScene(*scene).main.triangles);
  ASSERT_EQ(corners.size(), 12u);
  EXPECT_EQ(corners[0], (Vec3{1, 0, 0}));
  EXPECT_EQ(corners[4], (Vec3{3, 0, 0}));
  // The corner at x = 7 also shows that a component without a path, inside other.model, finds that
  // part's object 1 and not the root's.
  EXPECT_EQ(corners[8], (Vec3{7, 0, 0}));
}

TEST(ThreeMfScene, RepeatedEmissionsGiveIdenticalTriangles) {
  SceneParts s;
  ObjectDef coloured = stripDef(1, 5);
  // Two colours for five triangles: the first two get them in order, and from triangle 2 on the
  // colour is 0.
  coloured.colors = std::vector<uint32_t>{0xFF112233, 0xFF445566};
  // Offsets such as 0.1 have no exact binary form, so a transform that piled up from one emission
  // to the next would show in the exact comparison below.
  s.add(coloured).add(assembly(2, {ref(1, translation(0.1, 0.2, 0.3)), ref(1, Transform{0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3})}));
  s.build({ref(2, Transform{-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), ref(1)});
  auto scene = s.scene();
  const Emitted first = emitScene(*scene);
  const Emitted second = emitScene(*scene);
  ASSERT_EQ(first.main.triangles.size(), 15u);
  EXPECT_EQ(first.main.triangles, second.main.triangles);
  EXPECT_EQ(first.main.triangles[0].color, 0xFF112233u);
  EXPECT_EQ(first.main.triangles[2].color, 0u);
}

TEST(ThreeMfScene, CancellationDuringALargeMeshIsNoticedWithin4096Triangles) {
  SceneParts s;
  s.add(stripDef(1, 20000));
  RecordingSink sink;
  bool cancel = false;
  auto scene = s.scene({}, [&] { return cancel; });
  // Raises the flag from inside the emission, once the 5000th triangle has been recorded. The
  // scene has to notice it by polling its own callback in the middle of the mesh.
  class Canceller final : public TriangleSink {
   public:
    Canceller(RecordingSink& next, bool& flag) : next_(next), flag_(flag) {}
    void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t c) override {
      next_.triangle(p, q, r, c);
      if (next_.triangles.size() == 5000) flag_ = true;
    }

   private:
    RecordingSink& next_;
    bool& flag_;
  } canceller(sink, cancel);
  GuardSink guard(canceller, 1'000'000, true, {});  // the guard itself does not poll this flag
  try {
    scene->emit(guard, nullptr);
    FAIL() << "not cancelled";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::cancelled);
  }
  // At most 9096 of the 20000 triangles may arrive, so checking only between objects would not be
  // enough.
  EXPECT_LE(sink.triangles.size(), 5000u + 4096u);
}

TEST(ThreeMfScene, TheGuardsLimitEndsTheEmission) {
  SceneParts s;
  s.add(stripDef(1, 10));
  auto scene = s.scene();
  RecordingSink sink;
  // One less than the ten triangles of the strip, so the guard and not the scene ends the
  // emission.
  GuardSink guard(sink, 9, true, {});
  try {
    scene->emit(guard, nullptr);
    FAIL() << "no error";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::tooLarge);
  }
  // The scene has ten triangles to send, but the number announced to the sink does not exceed the
  // guard's limit.
  EXPECT_EQ(sink.expected, 9);
}

}  // namespace
}  // namespace quenlo::mesh
