#include "mesh/formats/three_mf_package.h"

#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/zip_names.h"
#include "mesh/formats/zip_reader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/progress_tracker.h"
#include "mesh/read/source_stream.h"

namespace quenlo::mesh {

namespace {

int64_t addSaturating(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// Triangles and vertices recorded by the model parts read so far, checked
// against the source limit on every triangle and vertex a part records, so
// that a hostile package fails before it is held in memory.
class RecordedCounts {
 public:
  explicit RecordedCounts(int64_t maxTriangles)
      : maxTriangles_(maxTriangles),
        maxVertices_(maxTriangles > std::numeric_limits<int64_t>::max() / 3 ? std::numeric_limits<int64_t>::max()
                                                                            : 3 * maxTriangles) {}

  void beginPart() {
    partTriangles_ = partVertices_ = 0;
    inObject_ = inMesh_ = false;
  }

  // Mirrors where the model part reader records vertices and triangles.
  void start(ModelElementKind kind) {
    switch (kind) {
      case ModelElementKind::triangle:
        if (inMesh_ && ++partTriangles_ > maxTriangles_ - triangles_)
          throw MeshLoadError::tooLarge(triangles_ + partTriangles_, maxTriangles_);
        return;
      case ModelElementKind::vertex:
        if (inMesh_ && ++partVertices_ > maxVertices_ - vertices_)
          throw MeshLoadError::tooLarge(std::nullopt, maxTriangles_);
        return;
      case ModelElementKind::object:
        inObject_ = true;
        inMesh_ = false;
        return;
      case ModelElementKind::mesh:
        if (inObject_) inMesh_ = true;
        return;
      default: return;
    }
  }
  void end(ModelElementKind kind) {
    if (kind == ModelElementKind::object) inObject_ = inMesh_ = false;
    if (kind == ModelElementKind::mesh) inMesh_ = false;
  }

  // A part finished: `replaced` (when given) leaves the package, `added`
  // joins it.
  void commit(const ModelPart* replaced, const ModelPart& added) {
    if (replaced != nullptr) adjust(*replaced, -1);
    adjust(added, +1);
  }

 private:
  void adjust(const ModelPart& part, int sign) {
    for (const auto& [id, object] : part.objects) {
      triangles_ += sign * static_cast<int64_t>(object.triangles.size() / 3);
      vertices_ += sign * static_cast<int64_t>(object.vertices.size() / 3);
    }
  }

  int64_t maxTriangles_;
  int64_t maxVertices_;
  int64_t triangles_ = 0;
  int64_t vertices_ = 0;
  int64_t partTriangles_ = 0;
  int64_t partVertices_ = 0;
  bool inObject_ = false;
  bool inMesh_ = false;
};

// The element kinds the counts follow; `other` for every other name.
ModelElementKind countedKind(std::string_view localName) {
  switch (localName.size()) {
    case 8: return localName == "triangle" ? ModelElementKind::triangle : ModelElementKind::other;
    case 6:
      if (localName == "vertex") return ModelElementKind::vertex;
      return localName == "object" ? ModelElementKind::object : ModelElementKind::other;
    case 4: return localName == "mesh" ? ModelElementKind::mesh : ModelElementKind::other;
    default: return ModelElementKind::other;
  }
}

// The fast reader's model handler with the recorded counts checked first.
class CountingFastHandler final : public FastXmlHandler {
 public:
  CountingFastHandler(FastModelHandler& inner, RecordedCounts& counts) : inner_(inner), counts_(counts) {}
  void didStartElement(std::string_view localName, FastXmlReader& reader) override {
    counts_.start(countedKind(localName));
    inner_.didStartElement(localName, reader);
  }
  void didEndElement(std::string_view localName) override {
    counts_.end(countedKind(localName));
    inner_.didEndElement(localName);
  }

 private:
  FastModelHandler& inner_;
  RecordedCounts& counts_;
};

// The same for expat's events.
class CountingModelHandler final : public XmlHandler {
 public:
  CountingModelHandler(ModelPartReader& reader, RecordedCounts& counts) : inner_(reader), counts_(counts) {}
  void handleStart(std::string_view localName, const XmlAttributeDictionary& attributes) override {
    counts_.start(countedKind(localName));
    inner_.handleStart(localName, attributes);
  }
  void handleEnd(std::string_view localName) override {
    counts_.end(countedKind(localName));
    inner_.handleEnd(localName);
  }

 private:
  ModelHandler inner_;
  RecordedCounts& counts_;
};

// Damage of the entry's compressed data, which fails the load even inside
// a configuration entry (unlike its XML, CRC and size errors).
bool isDeflateDamage(const MeshLoadError& error) {
  return error.reason == "ZIP: invalid deflate data" || error.reason == "unexpected end of compressed data" ||
         error.reason == "ZIP: decoder state lost";
}

struct PackagePass {
  PackagePass(ParseSession& session, SourceStream& raw)
      : session(session),
        raw(raw),
        zip(raw, session.options, session.isCancelled),
        counts(session.options.maxSourceTriangles) {}

  void readModelPart(const std::string& name);
  void readRelationships();
  void readSlicerConfig();

  ParseSession& session;
  SourceStream& raw;
  ZipReader zip;
  RecordedCounts counts;
  std::map<std::string, ModelPart> parts;
  SlicerParts slicer;
  std::optional<std::string> relationshipTarget;
  bool hasGcode = false;
};

void PackagePass::readModelPart(const std::string& name) {
  ModelPart part;
  part.path = name;
  ModelPartReader reader(part, session, raw);
  ZipEntryInput input(zip);
  counts.beginPart();
  std::optional<std::vector<uint8_t>> buffered;
  try {
    FastXmlReader xml(input);
    FastModelHandler model(reader);
    CountingFastHandler handler(model, counts);
    xml.parseDocument(handler);
  } catch (NotUtf8Xml& notUtf8) {
    buffered = std::move(notUtf8.buffered);
  }
  if (buffered) {
    counts.beginPart();
    CountingModelHandler handler(reader, counts);
    parseEntryWithXmlParser(input, handler, std::move(*buffered));
  }
  auto existing = parts.find(name);
  counts.commit(existing == parts.end() ? nullptr : &existing->second, part);
  parts.insert_or_assign(name, std::move(part));
}

void PackagePass::readRelationships() {
  ZipEntryInput input(zip);
  RelsHandler handler;
  parseEntryWithXmlParser(input, handler);
  relationshipTarget.reset();
  if (handler.modelTarget) relationshipTarget = normalizePartName(*handler.modelTarget);
}

void PackagePass::readSlicerConfig() {
  ZipEntryInput input(zip);
  SlicerParts entryParts;
  SlicerConfigHandler handler(entryParts);
  try {
    parseEntryWithXmlParser(input, handler);
  } catch (const MeshLoadError& error) {
    if (error.kind != MeshLoadError::Kind::corrupt || isDeflateDamage(error)) throw;
    return;
  }
  slicer.merge(entryParts);
}

[[noreturn]] void throwNothingToShow(bool hasGcode, const char* reason) {
  if (hasGcode) throw MeshLoadError::unsupported(UnsupportedFormat::gcode);
  throw MeshLoadError::corrupt(reason);
}

}  // namespace

bool isGcodePartName(std::string_view name) {
  for (std::string_view ext : extensions(UnsupportedFormat::gcode)) {
    if (name.size() > ext.size() && name.ends_with(ext) && name[name.size() - ext.size() - 1] == '.') return true;
  }
  return false;
}

void RelsHandler::handleStart(std::string_view localName, const XmlAttributeDictionary& attributes) {
  if (localName != "Relationship" || attributes.empty()) return;
  auto type = attributes.find("Type");
  if (type == attributes.end()) return;
  auto target = attributes.find("Target");
  if (target != attributes.end() && !modelTarget && type->second.ends_with("/3dmodel"))
    modelTarget = target->second;
}

std::unique_ptr<ThreeMfScene> readThreeMfPackage(ParseSession& session, SourceStream& raw) {
  PackagePass pass(session, raw);
  for (std::optional<ZipEntryHeader> entry = pass.zip.nextEntry(); entry; entry = pass.zip.nextEntry()) {
    if (session.cancelled()) throw MeshLoadError::cancelled();
    if (session.progress) session.progress->advance(raw.count + session.workOffset);
    const std::string name = normalizePartName(entry->name);
    if (entry->isDirectory) {
      // nothing to read
    } else if (isGcodePartName(name)) {
      pass.hasGcode = true;
    } else if (name.ends_with(".model")) {
      pass.readModelPart(name);
    } else if (name == "_rels/.rels") {
      pass.readRelationships();
    } else if (slicerConfigEntryNames().contains(name)) {
      pass.readSlicerConfig();
    }
    pass.zip.skipEntry();
  }

  std::map<std::string, ModelPart>& parts = pass.parts;
  if (parts.empty()) throwNothingToShow(pass.hasGcode, "3MF package has no 3D model part");
  std::string rootName = parts.begin()->first;
  if (pass.relationshipTarget && parts.contains(*pass.relationshipTarget)) {
    rootName = *pass.relationshipTarget;
  } else if (parts.contains("3d/3dmodel.model")) {
    rootName = "3d/3dmodel.model";
  }

  for (auto& [name, part] : parts) {
    const bool isRoot = name == rootName;
    for (auto& [id, object] : part.objects) {
      std::span<const InclusiveRange> hidden;
      if (isRoot) {
        auto ranges = pass.slicer.hiddenRanges.find(id);
        if (ranges != pass.slicer.hiddenRanges.end()) hidden = ranges->second;
      }
      session.invalidFaces = addSaturating(session.invalidFaces, object.dropHiddenAndInvalidTriangles(hidden));
    }
  }
  session.unit = parts.at(rootName).unit;

  auto scene = std::make_unique<ThreeMfScene>(std::move(parts), rootName, std::move(pass.slicer),
                                              session.isCancelled);
  const ThreeMfScene::Totals totals = scene->totals();
  const int64_t total = addSaturating(totals.model, totals.shown);
  if (total == 0) {
    if (pass.hasGcode) throw MeshLoadError::unsupported(UnsupportedFormat::gcode);
    if (session.invalidFaces > 0) throw MeshLoadError::corrupt("no 3MF triangle references valid vertices");
    throw MeshLoadError::empty(0);
  }
  if (total > session.options.maxSourceTriangles)
    throw MeshLoadError::tooLarge(total, session.options.maxSourceTriangles);
  session.objectCount = scene->objectCount();
  return scene;
}

}  // namespace quenlo::mesh
