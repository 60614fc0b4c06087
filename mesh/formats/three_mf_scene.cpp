/*
 * Turns build items and nested components into triangles in two phases. Counting walks the object
 * graph depth first, checks it, and stores one total and one node per pair of part and object id.
 * Emission then follows those nodes, composing transforms on the way down and choosing a sink by
 * role. Both emit() and objectCount() call totals() first, so callers need no set order. Nodes
 * hold pointers into parts_, which must therefore stay unchanged after construction.
 */
#include "mesh/formats/three_mf_scene.h"

#include <algorithm>
#include <limits>
#include <string>

#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

namespace {

constexpr Transform kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr int64_t kCancelPollTriangles = 4096;

// Needs b >= 0, since max - b would itself overflow for a negative b. With a = max - 1 and b = 5
// the test a > max - 5 holds and the result is max.
int64_t addSaturating(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

ThreeMfScene::Totals addSaturating(ThreeMfScene::Totals a, ThreeMfScene::Totals b) {
  return {addSaturating(a.model, b.model), addSaturating(a.shown, b.shown)};
}

// Row-vector transform in double, summed in the written order.
Vec3 transformPoint(const Transform& m, const float* v) {
  // The sums stay in double, so each coordinate is rounded to float once, at the end.
  const double x = v[0], y = v[1], z = v[2];
  return Vec3{static_cast<float>(x * m[0] + y * m[3] + z * m[6] + m[9]),
              static_cast<float>(x * m[1] + y * m[4] + z * m[7] + m[10]),
              static_cast<float>(x * m[2] + y * m[5] + z * m[8] + m[11])};
}

}  // namespace

ThreeMfScene::ThreeMfScene(std::map<std::string, ModelPart> parts, const std::string& rootPath,
                           SlicerParts slicer, std::function<bool()> isCancelled)
    : parts_(std::move(parts)), slicer_(std::move(slicer)), isCancelled_(std::move(isCancelled)) {
  auto found = parts_.find(rootPath);
  if (found == parts_.end()) throw MeshLoadError::corrupt("3MF part " + rootPath + " is missing");
  // Taken from parts_ after the move, so the pointer refers to the scene's own map and also serves
  // as the root's identity in keys.
  root_ = &found->second;
  if (!root_->build.empty()) {
    items_ = root_->build;
    return;
  }
  std::set<int> referenced;
  for (const auto& [id, object] : root_->objects) {
    for (const BuildRef& c : object.components) {
      // Only references into the root part count: a component naming object 5 of another part
      // leaves the root's object 5 an item. If two root objects reference each other and nothing
      // else exists, items_ stays empty and the totals are zero.
      if (!c.path || *c.path == root_->path) referenced.insert(c.objectId);
    }
  }
  for (const auto& [id, object] : root_->objects) {
    if (!referenced.contains(id)) items_.push_back(BuildRef{id, std::nullopt, std::nullopt});
  }
}

const ModelPart& ThreeMfScene::resolvePart(const BuildRef& ref, const ModelPart& holder) const {
  // Without a path the reference stays in the part that holds it, which for nested components need
  // not be the root.
  if (!ref.path) return holder;
  auto found = parts_.find(*ref.path);
  if (found == parts_.end()) throw MeshLoadError::corrupt("3MF part " + *ref.path + " is missing");
  return found->second;
}

const ObjectDef& ThreeMfScene::enter(const ModelPart& part, int id, std::set<Key>& visiting,
                                     int depth) const {
  auto found = part.objects.find(id);
  if (found == part.objects.end())
    throw MeshLoadError::corrupt("3MF object " + std::to_string(id) + " not found");
  if (depth > maxComponentDepth) throw MeshLoadError::corrupt("3MF components nested too deeply");
  // The set holds the objects on the current path, so a failed insert means that this object
  // contains itself.
  if (!visiting.insert(Key{&part, id}).second) throw MeshLoadError::corrupt("3MF component cycle");
  return found->second;
}

ThreeMfScene::Totals ThreeMfScene::countObject(const ModelPart& part, int id, std::set<Key>& visiting,
                                               int depth) {
  const Key key{&part, id};
  // A shared object is descended into once, yet its total is added per use: 2 triangles referenced
  // three times add 6.
  if (auto known = memo_.find(key); known != memo_.end()) return known->second;
  const ObjectDef& object = enter(part, id, visiting, depth);

  const auto own = static_cast<int64_t>(object.triangles.size() / 3);
  Totals counts;
  if (object.role == PartRole::model) counts.model = own;
  if (object.role == PartRole::shown) counts.shown = own;

  Node node{&object, {}};
  for (size_t k = 0; k < object.components.size(); ++k) {
    const BuildRef& component = object.components[k];
    // Slicer roles apply to components of root objects only. The skip comes before resolving, so a
    // hidden component that names an absent part does not fail the count.
    if (&part == root_ && slicer_.role(id, k, component.objectId) == PartRole::hidden) continue;
    const ModelPart& childPart = resolvePart(component, part);
    const Totals sub = countObject(childPart, component.objectId, visiting, depth + 1);
    // The recursive call has just stored the child's node, and map entries keep their addresses,
    // so the pointer stays good. Children without countable triangles are left out of emission.
    if (sub.model != 0 || sub.shown != 0) node.live.push_back({&nodeOf(childPart, component.objectId), &component});
    counts = addSaturating(counts, sub);
  }

  visiting.erase(key);
  // Stored only after all components are done, so a cycle is caught in the path set instead of
  // finding a partial total here.
  memo_[key] = counts;
  nodes_[key] = std::move(node);
  return counts;
}

ThreeMfScene::Totals ThreeMfScene::totals() {
  if (totalsCache_) return *totalsCache_;
  Totals sums;
  for (const BuildRef& item : items_) {
    std::set<Key> visiting;
    sums = addSaturating(sums, countObject(resolvePart(item, *root_), item.objectId, visiting, 0));
  }
  // Reached only when every item succeeded; after an exception the next call counts again, reusing
  // the objects already in memo_.
  totalsCache_ = sums;
  return sums;
}

int64_t ThreeMfScene::objectCount() {
  const int64_t model = totals().model;
  int64_t count = 0;
  for (const BuildRef& item : items_) {
    std::set<Key> visiting;
    const Totals t = countObject(resolvePart(item, *root_), item.objectId, visiting, 0);
    // Item totals (model 12), (shown 4) and (model 5) give 2, because shown triangles count only
    // when the whole scene has no model ones.
    if ((model != 0 ? t.model : t.shown) > 0) ++count;
  }
  return std::max<int64_t>(count, 1);
}

void ThreeMfScene::emit(GuardSink& main, GuardSink* shown) {
  const Totals t = totals();
  main.next.expectTriangles(std::min(main.maxTriangles, t.model != 0 ? t.model : t.shown));
  // With no model triangles the shown ones go to main, so this sink is told to expect nothing.
  if (shown != nullptr && shown != &main && t.model != 0 && t.shown > 0)
    shown->next.expectTriangles(std::min(shown->maxTriangles, t.shown));
  const Emission to{main, shown, t.model == 0};
  // Counting resolved every reachable object and found no cycle, so only
  // the depth needs checking here: an object counted first on a short path
  // may be reached again on a longer one.
  for (const BuildRef& item : items_) {
    emitNode(nodeOf(resolvePart(item, *root_), item.objectId), item.transform.value_or(kIdentity), to, 0);
  }
}

const ThreeMfScene::Node& ThreeMfScene::nodeOf(const ModelPart& part, int id) const {
  return nodes_.at(Key{&part, id});
}

void ThreeMfScene::emitNode(const Node& node, const Transform& transform, const Emission& to, int depth) {
  if (isCancelled_ && isCancelled_()) throw MeshLoadError::cancelled();
  if (depth > maxComponentDepth) throw MeshLoadError::corrupt("3MF components nested too deeply");
  const ObjectDef& object = *node.object;
  switch (object.role) {
    case PartRole::model: emitMesh(object, transform, to.main); break;
    case PartRole::shown:
      if (to.shownIntoMain) {
        emitMesh(object, transform, to.main);
      } else if (to.shown != nullptr) {
        emitMesh(object, transform, *to.shown);
      }
      break;
    // A hidden object draws no triangles of its own, but its components are still walked below.
    case PartRole::hidden: break;
  }
  for (const Node::Child& child : node.live) {
    const BuildRef& component = *child.component;
    if (component.transform) {
      // The component's transform applies first, then the parent's: a shift of 1 in x under a
      // scale of 2 takes x = 0 to 2.
      emitNode(*child.node, composeTransforms(*component.transform, transform), to, depth + 1);
    } else {
      emitNode(*child.node, transform, to, depth + 1);
    }
  }
}

// Indexes are used unchecked, so invalid triangles must be gone already; readThreeMfPackage drops
// them before it builds the scene.
void ThreeMfScene::emitMesh(const ObjectDef& object, const Transform& transform, GuardSink& guard) {
  if (object.triangles.size() < 3) return;
  const size_t n = object.triangles.size() / 3;
  const bool identity = transform == kIdentity;
  // Mirroring reverses the winding, so the last two corners are swapped to restore it. Negating x
  // alone gives determinant -1, and corners 0, 1, 2 go out as 0, 2, 1.
  const bool flip = !identity && transformDeterminant(transform) < 0;
  const float* v = object.vertices.data();
  const int32_t* index = object.triangles.data();
  const uint32_t* colors = object.colors ? object.colors->data() : nullptr;
  const size_t colorCount = object.colors ? object.colors->size() : 0;
  for (size_t j = 0; j < n; ++j) {
    if (j % kCancelPollTriangles == 0 && isCancelled_ && isCancelled_()) throw MeshLoadError::cancelled();
    // Colors run parallel to triangles; a list that is absent or too short yields 0 for the rest.
    const uint32_t color = j < colorCount ? colors[j] : 0;
    const int32_t* t = index + 3 * j;
    const size_t i0 = static_cast<size_t>(t[0]) * 3;
    size_t i1 = static_cast<size_t>(t[1]) * 3;
    size_t i2 = static_cast<size_t>(t[2]) * 3;
    if (flip) std::swap(i1, i2);
    // Identity passes the stored floats through without any arithmetic.
    if (identity) {
      guard.accept(Vec3{v[i0], v[i0 + 1], v[i0 + 2]}, Vec3{v[i1], v[i1 + 1], v[i1 + 2]},
                   Vec3{v[i2], v[i2 + 1], v[i2 + 2]}, color);
    } else {
      guard.accept(transformPoint(transform, v + i0), transformPoint(transform, v + i1),
                   transformPoint(transform, v + i2), color);
    }
  }
}

}  // namespace quenlo::mesh
