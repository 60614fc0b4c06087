// Part roles from the configuration entries that slicer programs write into
// 3MF packages: which components of an object and which triangle ranges of
// an object's mesh are modifier, negative, blocker or enforcer volumes
// rather than solid geometry. Such parts are `hidden`: the scene skips hidden
// components, and hidden triangle ranges are removed from the meshes before
// the scene is built.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mesh/formats/expat_bridge.h"
#include "mesh/formats/three_mf_model_part.h"

namespace quenlo::mesh {

// The normalised names of the configuration entries that are read:
// "metadata/model_settings.config" and "metadata/slic3r_pe_model.config".
const std::set<std::string, std::less<>>& slicerConfigEntryNames();

// `hidden` for the nine slicer names of non-solid parts (compared exactly
// after trimming whitespace and line breaks), `model` for anything else and
// for an absent value.
PartRole partRoleForSlicerType(std::optional<std::string_view> value);

class SlicerParts final {
 public:
  // Replaces the component lists of the objects `entry` lists and appends
  // its hidden ranges.
  void merge(const SlicerParts& entry);

  // The role of component `componentIndex` (whose object id is
  // `componentObjectId`) of object `objectId`: the listed part at that
  // position when its id matches, else the first listed part with that id,
  // else `model`.
  PartRole role(int objectId, size_t componentIndex, int componentObjectId);

  // Per object id: (part id, role) in document order.
  std::map<int, std::vector<std::pair<int, PartRole>>> components;
  // Per object id: hidden triangle ranges of its mesh.
  std::map<int, std::vector<InclusiveRange>> hiddenRanges;
  // Per object id: the role of the first entry of each part id (filled on
  // first use by role()).
  std::map<int, std::map<int, PartRole>> firstById;
};

// Reads one configuration entry into `parts`; never raises for content.
class SlicerConfigHandler final : public XmlHandler {
 public:
  explicit SlicerConfigHandler(SlicerParts& parts) : parts(parts) {}

  void handleStart(std::string_view localName, const XmlAttributeDictionary& attributes) override;
  void handleEnd(std::string_view localName) override;

  SlicerParts& parts;
  std::optional<int> objectId;
  bool inPart = false;
  bool isVolume = false;
  int partId = -1;
  int first = -1;
  int last = -1;
  PartRole role = PartRole::model;
};

}  // namespace quenlo::mesh
