/*
 * Turns the start and end events of a 3MF model part into a ModelPart. With the fast reader,
 * FastModelHandler indexes a tag's attributes by kind and hands itself to ModelPartReader as the
 * attribute source; dictionary events are wrapped in DictionaryAttributes, and both run the same
 * start() template. An open object or colour group is built in the reader and moved into the part
 * at its end tag, while ModelBudget counts what is stored and takes back what is discarded.
 * Triangle colours are resolved as each triangle starts, so a colour group must have ended before
 * the triangles that use it. Unreadable indices are stored as -1, and
 * dropHiddenAndInvalidTriangles filters them out afterwards. The large arrays sit on model_array
 * storage, which switches from the heap to memory mappings as they grow.
 */
#include "mesh/formats/three_mf_model_part.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>

#include "mesh/formats/zip_names.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/load_options.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/progress_tracker.h"
#include "mesh/read/source_stream.h"

namespace quenlo::mesh {

namespace {

bool isUnicodeWhiteSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The code point of a well-formed UTF-8 sequence s[0, len); anything else
// gives a value that is not white space.
uint32_t decodeAt(const unsigned char* s, size_t len) {
  if (len == 1) return s[0] < 0x80 ? s[0] : 0xFFFFFFFF;
  if (len == 2 && (s[0] & 0xE0) == 0xC0) return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
  if (len == 3 && (s[0] & 0xF0) == 0xE0)
    return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
  // The white space tested for ends at U+3000, which takes three bytes (E3 80 80 gives 3 << 12 =
  // 0x3000), so four-byte sequences need no decoding and share this value.
  return 0xFFFFFFFF;
}

// A stray continuation byte (0x80 to 0xBF) also yields 4. decodeAt then reports no white space, so
// trimming stops there and leaves the byte in the text.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// The text without leading and trailing white space and line breaks
// (Unicode White_Space).
std::string_view trimmed(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end) {
    size_t len = sequenceLength(s[begin]);
    // The length test comes first so that a sequence cut off by the end of the text is not read
    // past its last byte.
    if (begin + len > end || !isUnicodeWhiteSpace(decodeAt(s + begin, len))) break;
    begin += len;
  }
  // Walks back over at most two continuation bytes, since the longest white space sequence has
  // three bytes, then requires the lead byte to announce exactly that length. For "mm" followed by
  // C2 A0, start moves from 3 to 2, len is 2 and the code point is 0xA0, so both bytes go. The
  // tail of a four-byte character fails the length test and ends the loop.
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && end - start < 3 && (s[start] & 0xC0) == 0x80) --start;
    size_t len = end - start;
    if (sequenceLength(s[start]) != len || !isUnicodeWhiteSpace(decodeAt(s + start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// ASCII lower-casing suffices here: every name compared against is ASCII and
// no other character lower-cases to a lone ASCII letter of those names.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Attribute lookups of the platform parser's dictionaries.
class DictionaryAttributes final : public ModelAttributes {
 public:
  DictionaryAttributes(const XmlAttributeDictionary& attributes, NumberParser& num)
      : attributes_(attributes), num_(num) {}

  float floatAttribute(ModelAttributeKind kind) override {
    auto it = attributes_.find(attributeKindName(kind));
    if (it == attributes_.end()) return std::numeric_limits<float>::quiet_NaN();
    // `ok` belongs to the latest parse of a parser shared with the integer lookups, so it is read
    // straight after this call. A failed parse gives NaN, the same as a missing attribute.
    float v = num_.parseFloatString(it->second);
    return num_.ok ? v : std::numeric_limits<float>::quiet_NaN();
  }
  std::optional<int32_t> intAttribute(ModelAttributeKind kind) override {
    return dictionaryIntAttribute(kind, num_, attributes_);
  }
  std::optional<std::string> stringAttribute(ModelAttributeKind kind) override {
    auto it = attributes_.find(attributeKindName(kind));
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> pathAttribute() override { return dictionaryPathAttribute(attributes_); }

 private:
  const XmlAttributeDictionary& attributes_;
  NumberParser& num_;
};

}  // namespace

// ---- storage ----

namespace {
// Arrays of at least this many bytes are mapped, smaller ones come from the heap. regrow() and
// release() both tell the kind of a block from its byte size alone, so they must be given the size
// the block was allocated with.
constexpr size_t mappedArrayBytes = size_t{4} << 20;
constexpr size_t hugePageBytes = size_t{2} << 20;

// Rounds up to whole 2 MiB units, e.g. 5 MiB to 6 MiB. Growing and releasing must round alike, or
// mremap and munmap would be given a length other than that of the mapping.
size_t mappedSize(size_t bytes) { return (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes; }
}  // namespace

namespace model_array {

// Returns a block of `bytes` bytes that starts with the first `keep` bytes of `old`. When it
// throws, `old` is unchanged and still the caller's, which is why ModelArray::reserve stores the
// pointer and capacity only after the return. It must only be asked to grow: a mapped block shrunk
// below the threshold would reach realloc, which cannot take it.
void* regrow(void* old, size_t oldBytes, size_t keep, size_t bytes) {
  passLargeAllocation(static_cast<int64_t>(std::min<size_t>(bytes, INT64_MAX)));
  // The growth counts against the load's memory reservation before it is
  // made; a load that cannot have it fails here with nothing allocated.
  if (bytes > oldBytes) chargeLoadMemory(static_cast<int64_t>(std::min<size_t>(bytes - oldBytes, INT64_MAX)));
  if (bytes < mappedArrayBytes) {
    void* p = std::realloc(old, bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  // Mapped to mapped: the kernel may move the pages to another address instead of copying their
  // bytes, so the old pointer must not be used afterwards.
  if (old && oldBytes >= mappedArrayBytes) {
    void* p = mremap(old, mappedSize(oldBytes), mappedSize(bytes), MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, mappedSize(bytes), MADV_HUGEPAGE);  // a hint; failure changes nothing
    return p;
  }
  // First step from the heap (or from nothing) to a mapping, the one growth path here that copies
  // the elements explicitly.
  void* p = mmap(nullptr, mappedSize(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  madvise(p, mappedSize(bytes), MADV_HUGEPAGE);
  // A first allocation has no old block and keep is 0; the test avoids handing memcpy a null
  // source.
  if (keep > 0) std::memcpy(p, old, keep);
  std::free(old);
  return p;
}

// `bytes` is the capacity, not the used size: an array truncated below 4 MiB is still mapped and
// has to be unmapped.
void release(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes < mappedArrayBytes) {
    std::free(p);
    return;
  }
  munmap(p, mappedSize(bytes));
}

}  // namespace model_array

// ---- attribute value rules ----

LengthUnit parseUnitName(const std::optional<std::string>& value) {
  if (!value) return LengthUnit::millimeter;
  const std::string name = lowerAscii(trimmed(*value));
  if (name == "micron") return LengthUnit::micron;
  if (name == "centimeter") return LengthUnit::centimeter;
  if (name == "meter") return LengthUnit::meter;
  if (name == "inch") return LengthUnit::inch;
  if (name == "foot") return LengthUnit::foot;
  return LengthUnit::millimeter;
}

uint32_t parseDisplayColor(const std::optional<std::string>& value) {
  if (!value) return 0;
  const std::string_view t = trimmed(*value);
  // The size test comes before t[0], so an empty value is refused without reading a character.
  if ((t.size() != 7 && t.size() != 9) || t[0] != '#') return 0;
  uint32_t rgb = 0;
  for (size_t i = 1; i <= 6; ++i) {
    int d = hexDigit(t[i]);
    if (d < 0) return 0;
    rgb = rgb << 4 | static_cast<uint32_t>(d);
  }
  // The opaque alpha keeps black apart from the 0 that means no colour: "#000000" gives
  // 0xFF000000.
  return 0xFF000000u | rgb;
}

PartRole partRoleForObjectType(const std::optional<std::string>& value) {
  if (!value) return PartRole::model;
  const std::string type = lowerAscii(trimmed(*value));
  if (type == "solidsupport" || type == "surface") return PartRole::shown;
  if (type == "support" || type == "other") return PartRole::hidden;
  return PartRole::model;
}

// The pieces are views into `text`, so its characters must outlive the result.
std::vector<std::string_view> splitOnXmlWhitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) pieces.push_back(text.substr(start, i - start));
  }
  return pieces;
}

std::optional<int32_t> dictionaryIntAttribute(ModelAttributeKind kind, NumberParser& num,
                                              const XmlAttributeDictionary& attributes) {
  auto it = attributes.find(attributeKindName(kind));
  if (it == attributes.end()) return std::nullopt;
  int64_t v = num.parseIntString(it->second);
  // The range is tested on the 64-bit value before narrowing; 3000000000 becomes absent instead of
  // wrapping to a negative index.
  if (!num.ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<std::string> dictionaryPathAttribute(const XmlAttributeDictionary& attributes) {
  auto it = attributes.find(std::string_view("p:path"));
  if (it != attributes.end()) return it->second;
  // The size test demands a non-empty prefix before ":path", so a key that is just ":path" does
  // not match.
  for (const auto& [key, value] : attributes)
    if (key.size() > 5 && std::string_view(key).substr(key.size() - 5) == ":path") return value;
  return std::nullopt;
}

// ---- fast source ----

float FastModelHandler::floatAttribute(ModelAttributeKind kind) {
  std::optional<size_t> slot = slotOf(kind);
  return slot ? xml_->floatAttribute(*slot) : std::numeric_limits<float>::quiet_NaN();
}

std::optional<int32_t> FastModelHandler::intAttribute(ModelAttributeKind kind) {
  std::optional<size_t> slot = slotOf(kind);
  if (!slot) return std::nullopt;
  return xml_->intAttribute(*slot);
}

std::optional<std::string> FastModelHandler::stringAttribute(ModelAttributeKind kind) {
  std::optional<size_t> slot = slotOf(kind);
  if (!slot) return std::nullopt;
  return xml_->stringAttribute(*slot);
}

std::optional<std::string> FastModelHandler::pathAttribute() {
  const size_t n = xml_->attributeCount();
  // Prefixed attributes are not in slots_, so they are searched here. Two passes let an exact
  // "p:path" win even when another prefix's path stands before it in the tag.
  for (size_t i = 0; i < n; ++i)
    if (xml_->attributeName(i) == "p:path") return xml_->stringAttribute(i);
  for (size_t i = 0; i < n; ++i)
    if (xml_->attributeHasPrefix(i) && xml_->attributeLocalName(i) == "path")
      return xml_->stringAttribute(i);
  return std::nullopt;
}

// The stored reader and slots describe this tag only. Each start tag rebuilds them before the part
// reader sees the element, so lookups belong within the startElement call below.
void FastModelHandler::didStartElement(std::string_view localName, FastXmlReader& reader) {
  xml_ = &reader;
  // One pass over the tag indexes the attributes the reader may ask for.
  slots_.fill(0);
  const size_t n = reader.attributeCount();
  for (size_t i = 0; i < n; ++i) {
    if (reader.attributeHasPrefix(i)) continue;
    std::optional<ModelAttributeKind> kind = modelAttributeKind(reader.attributeName(i));
    // Stored as position plus one so that 0 can mean none: the attribute at position 2 is kept as
    // 3 and slotOf() gives back 2. The test for 0 lets the first of several equal names win.
    if (kind && slots_[static_cast<size_t>(*kind)] == 0) slots_[static_cast<size_t>(*kind)] = static_cast<uint32_t>(i + 1);
  }
  reader_.startElement(modelElementKind(localName), *this);
}

void FastModelHandler::didEndElement(std::string_view localName) {
  reader_.endElement(modelElementKind(localName));
}

// ---- the model part reader ----

ModelBudget::ModelBudget(int64_t maxTriangles, int64_t maxRecords)
    : maxTriangles_(maxTriangles), maxVertices_(maxHeldVertices(maxTriangles)), maxRecords_(maxRecords) {}

// Both arrays are flat with three values per entry, hence the division by 3. The object must still
// hold its arrays when it is released, so this comes before it is overwritten or reset.
void ModelBudget::release(const ObjectDef& object) {
  vertices_ -= static_cast<int64_t>(object.vertices.size() / 3);
  triangles_ -= static_cast<int64_t>(object.triangles.size() / 3);
}

void ModelBudget::release(const ModelPart& part) {
  for (const auto& [id, object] : part.objects) release(object);
}

void ModelBudget::check() const {
  if (triangles_ > maxTriangles_) throw MeshLoadError::tooLarge(triangles_, maxTriangles_);
  if (vertices_ > maxVertices_) throwVertices();
}

void ModelBudget::throwVertices() const {
  throw MeshLoadError::tooLarge(MeshLoadError::Limit::vertices, vertices_, maxVertices_);
}

void ModelBudget::throwRecords() const {
  throw MeshLoadError::tooLarge(MeshLoadError::Limit::objects, records_, maxRecords_);
}

ModelPartReader::ModelPartReader(ModelPart& part, ParseSession& session, const SourceStream& raw,
                                 ModelBudget* budget)
    : part_(part), session_(session), raw_(raw), budget_(budget), readColors_(session.options.readColors) {}

void ModelPartReader::startElementFromDictionary(ModelElementKind kind,
                                                 const XmlAttributeDictionary& attributes) {
  // The wrapper only refers to the dictionary and lives for this call; start() copies whatever it
  // keeps.
  DictionaryAttributes source(attributes, num_);
  startElement(kind, source);
}

void ModelPartReader::startElement(ModelElementKind kind, ModelAttributes& attributes) {
  start(kind, attributes);
}

void ModelPartReader::startElement(ModelElementKind kind, FastModelHandler& attributes) {
  start(kind, attributes);
}

// One implementation for both sources; instantiated with the interface and
// with the final fast handler, whose lookups then inline.
template <typename Attributes>
void ModelPartReader::start(ModelElementKind kind, Attributes& a) {
  using K = ModelAttributeKind;
  // obj_, inMesh_ and group_ tell where in the document the reader is. Vertices, triangles,
  // components and colours found outside their container are ignored rather than refused.
  switch (kind) {
    case ModelElementKind::vertex: {
      if (!inMesh_ || !obj_) return;
      float x = a.floatAttribute(K::x);
      float y = a.floatAttribute(K::y);
      float z = a.floatAttribute(K::z);
      // A vertex with no coordinate at all can never serve a triangle; nine
      // bytes of it would otherwise count against the vertex limit.
      if (std::isnan(x) && std::isnan(y) && std::isnan(z))
        throw MeshLoadError::corrupt("3MF vertex without x, y and z");
      // Counted before it is appended, so exceeding the limit throws before the array grows.
      if (budget_) budget_->addVertex();
      obj_->vertices.appendThree(x, y, z);
      progressStep();
      return;
    }
    case ModelElementKind::triangle: {
      if (!inMesh_ || !obj_) return;
      // A triangle with an unreadable index is still stored. Later triangles thus keep their
      // document position, which is what the hidden ranges count by.
      int32_t v1 = a.intAttribute(K::v1).value_or(-1);
      int32_t v2 = a.intAttribute(K::v2).value_or(-1);
      int32_t v3 = a.intAttribute(K::v3).value_or(-1);
      if (budget_) budget_->addTriangle();
      obj_->triangles.appendThree(v1, v2, v3);
      // Must follow the append, because recordColor() takes the triangle's position from the size
      // of the array.
      if (readColors_) recordColor(colorOf(a));
      progressStep();
      return;
    }
    case ModelElementKind::model:
      part_.unit = parseUnitName(a.stringAttribute(K::unit));
      return;
    case ModelElementKind::object: {
      // Objects are resources of the model, never parts of another object:
      // one that starts inside an open object (its mesh, components or
      // anything else) is refused before anything of it is stored.
      if (obj_) throw MeshLoadError::corrupt("3MF object inside another object");
      ObjectDef o;
      // An object without a usable id is read like any other, so its contents count while it is
      // open, and it is discarded at its end tag.
      o.id = a.intAttribute(K::id).value_or(-1);
      std::optional<int32_t> pid = a.intAttribute(K::pid);
      if (pid) o.defaultPid = *pid;
      o.defaultIndex = a.intAttribute(K::pindex).value_or(0);
      o.role = partRoleForObjectType(a.stringAttribute(K::type));
      if (budget_) budget_->addRecord();
      obj_ = std::move(o);
      return;
    }
    case ModelElementKind::mesh:
      if (obj_) inMesh_ = true;
      return;
    case ModelElementKind::component:
    case ModelElementKind::item: {
      const bool isComponent = kind == ModelElementKind::component;
      // Only a component needs an open object to hold it; a build item goes to the part's own
      // list.
      if (isComponent && !obj_) return;
      std::optional<int32_t> objectId = a.intAttribute(K::objectid);
      if (!objectId)
        throw MeshLoadError::corrupt(isComponent ? "3MF component without objectid"
                                                 : "3MF build item without objectid");
      if (budget_) budget_->addRecord();
      BuildRef ref;
      ref.objectId = *objectId;
      std::optional<std::string> path = a.pathAttribute();
      if (path) ref.path = normalizePartName(*path);
      ref.transform = transformAttribute(a);
      (isComponent ? obj_->components : part_.build).push_back(std::move(ref));
      return;
    }
    case ModelElementKind::basematerials:
    case ModelElementKind::colorgroup:
      groupId_ = a.intAttribute(K::id).value_or(-1);
      group_.emplace();
      return;
    case ModelElementKind::base:
    case ModelElementKind::color:
      if (!group_) return;
      // An unreadable colour is stored as 0 instead of being skipped, since triangles refer to
      // colours by their position in the group.
      group_->push_back(parseDisplayColor(
          a.stringAttribute(kind == ModelElementKind::base ? K::displaycolor : K::color)));
      return;
    case ModelElementKind::other:
      return;
  }
}

void ModelPartReader::endElement(ModelElementKind kind) {
  switch (kind) {
    case ModelElementKind::basematerials:
    case ModelElementKind::colorgroup:
      // A later group with the same id replaces the earlier one; a group without a usable id is
      // dropped.
      if (group_ && groupId_ >= 0) part_.groups[groupId_] = std::move(*group_);
      group_.reset();
      return;
    case ModelElementKind::object:
      if (obj_ && obj_->id >= 0) {
        // Finds the object already stored under this id or makes an empty slot. The earlier object
        // is released before the move overwrites it, so if one of 1000 triangles is replaced by
        // one of 200, only the 200 stay counted.
        auto [it, added] = part_.objects.try_emplace(obj_->id);
        if (!added && budget_) budget_->release(it->second);
        it->second = std::move(*obj_);
      } else if (obj_ && budget_) {
        budget_->release(*obj_);
      }
      // Moving from an optional leaves it engaged. Without this reset the next object would be
      // refused as nested in this one.
      obj_.reset();
      return;
    case ModelElementKind::mesh:
      inMesh_ = false;
      return;
    default:
      return;
  }
}

uint32_t ModelPartReader::triangleColor(ModelAttributes& attributes) const {
  return colorOf(attributes);
}

template <typename Attributes>
uint32_t ModelPartReader::colorOf(Attributes& a) const {
  using K = ModelAttributeKind;
  std::optional<int32_t> pid = a.intAttribute(K::pid);
  // The triangle's own pid goes before the object's default. With neither, or with a group not
  // stored yet, the triangle has no colour.
  if (!pid && obj_ && obj_->defaultPid) pid = *obj_->defaultPid;
  if (!pid) return 0;
  auto it = part_.groups.find(*pid);
  if (it == part_.groups.end()) return 0;
  const std::vector<uint32_t>& res = it->second;
  // A missing p1 takes the object's default index even when the triangle names its own pid.
  // Missing p2 and p3 take p1, so a triangle with p1 alone has a single colour.
  const int64_t i1 = a.intAttribute(K::p1).value_or(obj_ ? obj_->defaultIndex : 0);
  const int64_t i2 = a.intAttribute(K::p2).value_or(static_cast<int32_t>(i1));
  const int64_t i3 = a.intAttribute(K::p3).value_or(static_cast<int32_t>(i1));
  auto at = [&](int64_t i) -> uint32_t {
    return i >= 0 && i < static_cast<int64_t>(res.size()) ? res[static_cast<size_t>(i)] : 0;
  };
  const uint32_t c1 = at(i1), c2 = at(i2), c3 = at(i3);
  // Colours are averaged only when all three are known. Otherwise the first corner decides: its
  // colour stands if p2 or p3 cannot be resolved, and the result is 0 if it is the one missing.
  if (c1 == 0 || c2 == 0 || c3 == 0 || (c1 == c2 && c2 == c3)) return c1;
  auto mean = [&](int shift) -> uint32_t {
    uint32_t sum = ((c1 >> shift) & 0xFF) + ((c2 >> shift) & 0xFF) + ((c3 >> shift) & 0xFF);
    // Adding 1 rounds the third to the nearest integer: a sum of 256 (85.33) gives 85, a sum of
    // 257 (85.67) gives 86.
    return ((sum + 1) / 3) << shift;
  };
  return 0xFF000000u | mean(16) | mean(8) | mean(0);
}

void ModelPartReader::recordColor(uint32_t color) {
  std::optional<std::vector<uint32_t>>& colors = obj_->colors;
  if (!colors) {
    if (color == 0) return;
    // The list begins only at the first coloured triangle, filled up with 0 for those before it.
    // If that is the fourth, the array holds 12 indices, 12 / 3 - 1 = 3 zeros are made and the
    // push below adds the fourth entry. From then on uncoloured triangles add 0 too, keeping one
    // entry per triangle.
    colors.emplace(obj_->triangles.size() / 3 - 1, 0u);
  }
  colors->push_back(color);
}

// Vertices and triangles share one counter that runs on across objects, so many small meshes are
// polled as often as one large mesh.
void ModelPartReader::progressStep() {
  ++counter_;
  if (counter_ % pollInterval != 0) return;
  if (session_.cancelled()) throw MeshLoadError::cancelled();
  if (session_.progress) session_.progress->advance(raw_.count + session_.workOffset);
}

// ---- removal of hidden and invalid triangles ----

int64_t ObjectDef::dropHiddenAndInvalidTriangles(std::span<const InclusiveRange> hiddenRanges) {
  const int64_t n = static_cast<int64_t>(triangles.size() / 3);
  const int64_t vertexCount = static_cast<int64_t>(vertices.size() / 3);

  // Clip to 0...n-1, sort and merge, so one pass walks the ranges alongside
  // the triangles.
  std::vector<InclusiveRange> ranges;
  for (const InclusiveRange& r : hiddenRanges) {
    const int64_t first = std::max<int64_t>(r.first, 0);
    // With no triangles this gives last = -1 and no range survives. Clipping to n - 1 also keeps
    // the `last + 1` in the merge from overflowing.
    const int64_t last = std::min<int64_t>(r.last, n - 1);
    if (first <= last) ranges.push_back({first, last});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const InclusiveRange& a, const InclusiveRange& b) { return a.first < b.first; });
  size_t merged = 0;
  for (const InclusiveRange& r : ranges) {
    // Ranges that touch are joined as well as those that overlap: {0,4}, {5,7}, {10,12} become
    // {0,7}, {10,12}. Merging in place works because `merged` never passes the position of the
    // range being read.
    if (merged > 0 && r.first <= ranges[merged - 1].last + 1) {
      ranges[merged - 1].last = std::max(ranges[merged - 1].last, r.last);
    } else {
      ranges[merged++] = r;
    }
  }
  ranges.resize(merged);

  int64_t invalid = 0;
  int64_t kept = 0;
  size_t next = 0;
  for (int64_t j = 0; j < n; ++j) {
    while (next < ranges.size() && ranges[next].last < j) ++next;
    // Hidden triangles are skipped before their indices are looked at, so an invalid one inside a
    // hidden range is not counted as invalid.
    if (next < ranges.size() && ranges[next].first <= j) continue;
    const int32_t* t = &triangles[static_cast<size_t>(3 * j)];
    const bool valid = t[0] >= 0 && t[0] < vertexCount && t[1] >= 0 && t[1] < vertexCount &&
                       t[2] >= 0 && t[2] < vertexCount;
    if (!valid) {
      ++invalid;
      continue;
    }
    // `kept` never exceeds j, so a triangle only moves down into a place already dealt with, and
    // its colour moves with it. The test spares the copies until the first triangle is dropped.
    if (kept != j) {
      std::copy_n(t, 3, &triangles[static_cast<size_t>(3 * kept)]);
      if (colors) (*colors)[static_cast<size_t>(kept)] = (*colors)[static_cast<size_t>(j)];
    }
    ++kept;
  }
  // Only the triangle and colour lists shrink. Vertices that no triangle uses any more stay, so
  // the remaining indices need no renumbering.
  triangles.truncate(static_cast<size_t>(3 * kept));
  if (colors) colors->resize(static_cast<size_t>(kept));
  return invalid;
}

}  // namespace quenlo::mesh
