// The 3MF package reader: one streaming pass over the ZIP package that reads
// every model part, learns the root part from the package relationships,
// collects slicer part roles, notes G-code, and inflates and verifies every
// other entry; then it chooses the root part, removes hidden and invalid
// triangles and builds the scene.
//
// UTF-8 model parts go through the fast XML reader; UTF-16 ones, the
// relationships and the slicer configuration entries through expat. The
// relationships and configuration entries may hold at most
// xmlSideEntryMaxBytes; a longer configuration entry is ignored like any
// other unreadable one, longer relationships fail the read. Of several
// entries under one configuration name only the last is used, as for model
// parts and relationships: each is read whole during the pass, and the last
// one of each name is parsed after it. A configuration entry whose CRC or
// size is wrong, or whose XML is not well-formed, is ignored; damaged
// compressed data fails the read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mesh/formats/expat_bridge.h"
#include "mesh/formats/three_mf_scene.h"

namespace quenlo::mesh {

class ParseSession;
class SourceStream;

// Reads the package in `raw` (opened and closed by the caller). Uses the
// session's options, cancellation, progress and work offset; sets its unit
// and objectCount and adds dropped triangles to its invalidFaces. Fails with
// tooLarge as soon as the model parts hold more triangles than
// maxSourceTriangles (or more than three times as many vertices: tooLarge of
// vertices), or more objects, components and build items than
// ModelBudget::defaultMaxRecords (tooLarge of objects), counted by the part
// reader as it stores them, and after the pass when the scene offers more
// triangles. Every failure is a MeshLoadError.
std::unique_ptr<ThreeMfScene> readThreeMfPackage(ParseSession& session, SourceStream& raw);

// A normalised name ending in ".gcode", ".gco" or ".bgcode".
bool isGcodePartName(std::string_view name);

// Collects the target of the first relationship of the 3MF model type.
class RelsHandler final : public XmlHandler {
 public:
  void handleStart(std::string_view localName, const XmlAttributeDictionary& attributes) override;

  std::optional<std::string> modelTarget;
};

}  // namespace quenlo::mesh
