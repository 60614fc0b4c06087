#include "mesh/formats/three_mf_package.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/zip_names.h"
#include "mesh/formats/zip_reader.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/progress_tracker.h"
#include "mesh/read/source_stream.h"

namespace quenlo::mesh {

namespace {

int64_t addSaturating(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// Damage of the entry's compressed data, which fails the load even inside
// a configuration entry (unlike its XML, CRC and size errors).
bool isDeflateDamage(const MeshLoadError& error) {
  return error.reason == "ZIP: invalid deflate data" || error.reason == "unexpected end of compressed data" ||
         error.reason == "ZIP: decoder state lost";
}

// Reads the rest of the entry into `bytes` (emptied first, its capacity
// kept). False when the entry holds more than `maxBytes`: then `bytes` holds
// maxBytes + 1 of them and the rest is left in the entry.
bool readWhole(RawInput& entry, std::vector<uint8_t>& bytes, int64_t maxBytes) {
  const size_t limit = static_cast<size_t>(maxBytes) + 1;
  size_t size = 0;
  bytes.clear();
  for (;;) {
    if (size == bytes.size()) {
      if (size == limit) return false;
      const size_t grown = std::min(limit, std::max<size_t>(65'536, 2 * size));
      passLargeAllocation(static_cast<int64_t>(grown));
      bytes.resize(grown);
    }
    const size_t n = entry.read(bytes.data() + size, bytes.size() - size);
    if (n == 0) {
      bytes.resize(size);
      return true;
    }
    size += n;
  }
}

// Bytes read earlier, handed out again; asks the cancel callback before
// every read.
class HeldBytesInput final : public RawInput {
 public:
  HeldBytesInput(const std::vector<uint8_t>& bytes, const ParseSession& session) : bytes_(bytes), session_(session) {}

  size_t read(uint8_t* buffer, size_t size) override {
    if (session_.cancelled()) throw MeshLoadError::cancelled();
    const size_t n = std::min(size, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  const ParseSession& session_;
  size_t at_ = 0;
};

// The last copy of one configuration entry name, read whole during the pass
// and parsed after it.
struct ConfigCopy {
  int64_t position = 0;   // the copy's place among the archive's entries
  bool readable = false;  // read to its end, within the size cap, undamaged
  std::vector<uint8_t> bytes;
};

struct PackagePass {
  PackagePass(ParseSession& session, SourceStream& raw)
      : session(session),
        raw(raw),
        zip(raw, session.options, session.isCancelled),
        budget(session.options.maxSourceTriangles) {}

  void readModelPart(const std::string& name);
  void readRelationships();
  void readSlicerConfig(const std::string& name);
  void parseSlicerConfigs();

  ParseSession& session;
  SourceStream& raw;
  ZipReader zip;
  ModelBudget budget;
  std::map<std::string, ModelPart> parts;
  // By normalised entry name.
  std::map<std::string, ConfigCopy> configs;
  SlicerParts slicer;
  std::optional<std::string> relationshipTarget;
  bool hasGcode = false;
};

void PackagePass::readModelPart(const std::string& name) {
  ModelPart part;
  part.path = name;
  ModelPartReader reader(part, session, raw, &budget);
  ZipEntryInput input(zip);
  std::optional<std::vector<uint8_t>> buffered;
  try {
    FastXmlReader xml(input);
    xml.isCancelled = session.isCancelled;
    FastModelHandler handler(reader);
    xml.parseDocument(handler);
  } catch (NotUtf8Xml& notUtf8) {
    buffered = std::move(notUtf8.buffered);
  }
  if (buffered) {
    ModelHandler handler(reader);
    parseEntryWithXmlParser(input, handler, std::move(*buffered));
  }
  // A part read again replaces the earlier one.
  auto existing = parts.find(name);
  if (existing != parts.end()) budget.release(existing->second);
  budget.check();
  parts.insert_or_assign(name, std::move(part));
}

void PackagePass::readRelationships() {
  ZipEntryInput input(zip);
  RelsHandler handler;
  parseEntryWithXmlParser(input, handler, {}, xmlSideEntryMaxBytes);
  relationshipTarget.reset();
  if (handler.modelTarget) relationshipTarget = normalizePartName(*handler.modelTarget);
}

// A slicer writes each configuration once, beside the model it describes.
// Several entries under one name come from an archive updated by appending
// (whose directory then names the later copy) or from a crafted file. The
// last copy counts, as the last copy of a model part or of the
// relationships does, so that the configuration read is the one written
// with the model that is read; an unreadable last copy leaves nothing of
// that name. Every copy is read whole (they are at most
// xmlSideEntryMaxBytes each) but only the last is parsed, so any number of
// copies costs at most one parse per name.
void PackagePass::readSlicerConfig(const std::string& name) {
  ConfigCopy& copy = configs[name];
  copy.position = zip.entries();
  copy.readable = false;
  ZipEntryInput input(zip);
  try {
    copy.readable = readWhole(input, copy.bytes, xmlSideEntryMaxBytes);
  } catch (const MeshLoadError& error) {
    // The entry's CRC or size is wrong: the copy is unreadable. Damaged
    // compressed data fails the load.
    if (error.kind != MeshLoadError::Kind::corrupt || isDeflateDamage(error)) throw;
  }
  if (!copy.readable) {
    copy.bytes.clear();
    copy.bytes.shrink_to_fit();
  }
}

// The last copies in archive order, each into its own SlicerParts merged
// into the package's; a copy that is not well-formed contributes nothing.
void PackagePass::parseSlicerConfigs() {
  std::vector<ConfigCopy*> copies;
  for (auto& [name, copy] : configs)
    if (copy.readable) copies.push_back(&copy);
  std::sort(copies.begin(), copies.end(),
            [](const ConfigCopy* a, const ConfigCopy* b) { return a->position < b->position; });
  for (ConfigCopy* copy : copies) {
    HeldBytesInput input(copy->bytes, session);
    SlicerParts entryParts;
    SlicerConfigHandler handler(entryParts);
    bool parsed = true;
    try {
      parseEntryWithXmlParser(input, handler);
    } catch (const MeshLoadError& error) {
      if (error.kind != MeshLoadError::Kind::corrupt) throw;
      parsed = false;
    }
    copy->bytes.clear();
    copy->bytes.shrink_to_fit();
    if (parsed) slicer.merge(entryParts);
  }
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
      pass.readSlicerConfig(name);
    }
    pass.zip.skipEntry();
  }

  std::map<std::string, ModelPart>& parts = pass.parts;
  if (parts.empty()) throwNothingToShow(pass.hasGcode, "3MF package has no 3D model part");
  pass.parseSlicerConfigs();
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
