// A read 3MF package resolved into world-space triangles: build items place
// objects with transforms, objects place further objects through components
// (also from other model parts), and part roles decide what is drawn and
// counted.
//
// totals() counts, before anything is drawn, the `model` and `shown`
// triangles the items reach; emit() delivers them through guard sinks, as
// often as asked, with the same triangles in the same order each time. An
// object's own triangles come before its components', components depth first
// in document order; at most 64 levels of components.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh/formats/slicer_config.h"
#include "mesh/formats/three_mf_model_part.h"
#include "mesh/read/guard_sink.h"

namespace quenlo::mesh {

class ThreeMfScene final {
 public:
  // Deepest object level reached from an item (items are level 0).
  static constexpr int maxComponentDepth = 64;

  // `rootPath` must name one of `parts`. The items are the root's build
  // items, or, without any, every root object that no root component
  // references, in ascending id order.
  ThreeMfScene(std::map<std::string, ModelPart> parts, const std::string& rootPath, SlicerParts slicer,
               std::function<bool()> isCancelled);
  ThreeMfScene(const ThreeMfScene&) = delete;
  ThreeMfScene& operator=(const ThreeMfScene&) = delete;

  struct Totals {
    int64_t model = 0;
    int64_t shown = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
  };

  // Computed once (errors are not kept). Throws MeshLoadError::corrupt for
  // a missing part or object, a component cycle or nesting beyond 64
  // levels, and cancelled.
  Totals totals();
  // Items that contribute triangles (model ones, or shown ones when the
  // model has no model triangles); at least 1.
  int64_t objectCount();

  // Emits every item into `main`; shown parts go into `shown` (which may be
  // `main`), into `main` when the model has no model triangles at all, and
  // nowhere when `shown` is null.
  void emit(GuardSink& main, GuardSink* shown);

  const std::map<std::string, ModelPart>& parts() const { return parts_; }
  const ModelPart& root() const { return *root_; }
  const SlicerParts& slicer() const { return slicer_; }
  const std::vector<BuildRef>& items() const { return items_; }

 private:
  using Key = std::pair<const ModelPart*, int>;

  struct Emission {
    GuardSink& main;
    GuardSink* shown;
    bool shownIntoMain;
  };

  // An object resolved by counting: its definition and the components that
  // contribute triangles, each with the node of its object. Emission walks
  // these instead of resolving parts, ids and cycles again for every
  // instance, so a deep tree of instances costs little beyond its triangles.
  struct Node {
    struct Child {
      const Node* node = nullptr;
      const BuildRef* component = nullptr;
    };
    const ObjectDef* object = nullptr;
    std::vector<Child> live;
  };

  const ModelPart& resolvePart(const BuildRef& ref, const ModelPart& holder) const;
  const ObjectDef& enter(const ModelPart& part, int id, std::set<Key>& visiting, int depth) const;
  Totals countObject(const ModelPart& part, int id, std::set<Key>& visiting, int depth);
  // The node of an object that totals() has counted.
  const Node& nodeOf(const ModelPart& part, int id) const;
  void emitNode(const Node& node, const Transform& transform, const Emission& to, int depth);
  void emitMesh(const ObjectDef& object, const Transform& transform, GuardSink& guard);

  std::map<std::string, ModelPart> parts_;
  const ModelPart* root_ = nullptr;
  SlicerParts slicer_;
  std::function<bool()> isCancelled_;
  std::vector<BuildRef> items_;
  std::map<Key, Totals> memo_;
  std::map<Key, Node> nodes_;  // filled with memo_; entries never move
  std::optional<Totals> totalsCache_;
};

}  // namespace quenlo::mesh
