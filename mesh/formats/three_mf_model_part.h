// One 3MF model part read from its element events: the unit, the objects with
// their vertex and triangle lists and per-triangle colours, the components
// that place objects inside an object, and the build items.
//
// ModelPartReader receives the events of either source (the fast XML reader
// through FastModelHandler, or the platform XML parser with attribute
// dictionaries) and reads attributes only through ModelAttributes, so both
// produce the same ModelPart for the same document. Coordinates stay in the
// part's own unit. Unreadable values never fail: coordinates become NaN,
// indices -1, colours 0. Only an object that starts inside another object,
// a component or build item without objectid, a bad transform, and
// cancellation end the read.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/growable_array.h"
#include "mesh/formats/three_mf_transform.h"
#include "mesh/formats/xml_events.h"
#include "mesh/length_unit.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/number_parser.h"

namespace quenlo::mesh {

class ParseSession;
class SourceStream;
class FastModelHandler;

// Storage of the large vertex and index arrays (T trivially copyable), on
// model_array storage: a model part of tens of millions of elements touches
// each byte of fresh memory once, instead of once per growth step as with
// copy-and-free growth, and faults once per 2 MiB. Growth follows the shared
// rule (half the capacity plus 16 elements).
template <typename T>
class ModelArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  ModelArray() = default;
  ModelArray(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
  ModelArray(const ModelArray& o) { assign(o.begin(), o.end()); }
  ModelArray(ModelArray&& o) noexcept : data_(o.data_), size_(o.size_), cap_(o.cap_) {
    o.data_ = nullptr;
    o.size_ = o.cap_ = 0;
  }
  ModelArray& operator=(ModelArray o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
    return *this;
  }
  ~ModelArray() { model_array::release(data_, cap_ * sizeof(T)); }

  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  void reserve(size_t n) {
    if (n <= cap_) return;
    data_ = static_cast<T*>(model_array::regrow(data_, cap_ * sizeof(T), size_ * sizeof(T), n * sizeof(T)));
    cap_ = n;
  }
  // Appends three values, growing by half the capacity plus 16 elements.
  void appendThree(T a, T b, T c) {
    if (size_ + 3 > cap_)
      reserve(static_cast<size_t>(grownCapacity(static_cast<int64_t>(cap_), static_cast<int64_t>(size_ + 3),
                                                static_cast<int64_t>(sizeof(T)))));
    data_[size_] = a;
    data_[size_ + 1] = b;
    data_[size_ + 2] = c;
    size_ += 3;
  }
  void push_back(T v) {
    if (size_ == cap_)
      reserve(static_cast<size_t>(grownCapacity(static_cast<int64_t>(cap_), static_cast<int64_t>(size_ + 1),
                                                static_cast<int64_t>(sizeof(T)))));
    data_[size_++] = v;
  }
  // Shrinks to n elements (n <= size()); the capacity stays.
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  void assign(const T* first, const T* last) {
    size_ = 0;
    reserve(static_cast<size_t>(last - first));
    for (; first != last; ++first) data_[size_++] = *first;
  }

  friend bool operator==(const ModelArray& a, const ModelArray& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

using FloatArray = ModelArray<float>;
using IndexArray = ModelArray<int32_t>;

// How an object's own triangles are drawn and counted.
enum class PartRole : uint8_t {
  model,   // drawn and counted in the model's statistics
  shown,   // drawn, counted apart from the model
  hidden,  // neither drawn nor counted
};

// A build item or a component.
struct BuildRef {
  int objectId = 0;
  // Normalised name of the part holding the object; absent: the part that
  // holds the reference.
  std::optional<std::string> path;
  std::optional<Transform> transform;

  friend bool operator==(const BuildRef&, const BuildRef&) = default;
};

// Triangle indices first...last, both included.
struct InclusiveRange {
  int64_t first = 0;
  int64_t last = 0;
};

class ObjectDef final {
 public:
  // Keeps, in order, every triangle that is not hidden and whose three
  // indices lie in 0 ..< vertexCount (its colour with it); hidden triangles
  // are removed silently, the others removed and counted. `hiddenRanges` may
  // overlap, be unsorted or reach outside the triangles. Returns the number
  // of triangles removed as invalid.
  int64_t dropHiddenAndInvalidTriangles(std::span<const InclusiveRange> hiddenRanges = {});

  int id = -1;                                  // -1 when absent or not a number
  FloatArray vertices;                          // x, y, z per vertex
  IndexArray triangles;                         // 3 indices per triangle, -1 invalid
  std::optional<std::vector<uint32_t>> colors;  // ARGB per triangle, from the first coloured one on
  std::vector<BuildRef> components;
  std::optional<int> defaultPid;
  int defaultIndex = 0;
  PartRole role = PartRole::model;
};

class ModelPart final {
 public:
  std::string path;  // normalised part name, e.g. "3d/3dmodel.model"
  LengthUnit unit = LengthUnit::millimeter;
  std::map<int, ObjectDef> objects;
  std::map<int, std::vector<uint32_t>> groups;  // colour resources by id
  std::vector<BuildRef> build;
};

// The vertices and triangles the model parts of one package hold, checked
// against the source limits whenever a reader stores one, so that a hostile
// package fails before it is held in memory: more than maxTriangles
// triangles raise tooLarge of triangles, more than three times as many
// vertices tooLarge of vertices. Readers release what they discard, so the
// counts are always those of the objects held.
//
// The structure records are counted too: every object, component and build
// item a reader stores costs one record, whether or not it ever yields a
// triangle, and more than maxRecords raise tooLarge of objects. Records are
// never given back (a discarded object was still read), so the count also
// bounds the work of reading them.
class ModelBudget final {
 public:
  // Far above the objects and parts of any real package (slicer plates
  // hold tens to a few thousand, large assemblies tens of thousands); at a
  // few hundred bytes per record in the parts and the scene, a package at
  // the limit holds well under 100 MB of structure.
  static constexpr int64_t defaultMaxRecords = 100'000;

  explicit ModelBudget(int64_t maxTriangles, int64_t maxRecords = defaultMaxRecords);

  void addVertex() {
    if (++vertices_ > maxVertices_) throwVertices();
  }
  void addTriangle() {
    if (++triangles_ > maxTriangles_) throw MeshLoadError::tooLarge(triangles_, maxTriangles_);
  }
  // An object, component or build item is stored.
  void addRecord() {
    if (++records_ > maxRecords_) throwRecords();
  }
  // An object or a whole part left the package.
  void release(const ObjectDef& object);
  void release(const ModelPart& part);
  // Raises the errors above when the totals exceed the limits.
  void check() const;

  int64_t vertices() const { return vertices_; }
  int64_t triangles() const { return triangles_; }
  int64_t records() const { return records_; }

 private:
  [[noreturn]] void throwVertices() const;
  [[noreturn]] void throwRecords() const;

  int64_t maxTriangles_;
  int64_t maxVertices_;
  int64_t maxRecords_;
  int64_t vertices_ = 0;
  int64_t triangles_ = 0;
  int64_t records_ = 0;
};

class ModelPartReader final {
 public:
  // Vertices and triangles between two consultations of the cancel callback
  // and the progress tracker.
  static constexpr int64_t pollInterval = 8192;

  // `part`, `session` and `raw` (the package's stream; its byte count is the
  // progress position) must outlive the reader, and `budget` when given:
  // every vertex, triangle, object, component and build item stored is
  // counted there, and every object discarded (one without id, one
  // replaced by a later object of its id) released. readColors comes from
  // the session's options.
  ModelPartReader(ModelPart& part, ParseSession& session, const SourceStream& raw,
                  ModelBudget* budget = nullptr);

  // Throws MeshLoadError: corrupt "3MF object inside another object" for
  // an object that starts while one is open, corrupt for a component or
  // build item without objectid and for a bad transform; cancelled from the
  // progress step.
  void startElement(ModelElementKind kind, ModelAttributes& attributes);
  // The same steps with the fast reader's lookups called directly.
  void startElement(ModelElementKind kind, FastModelHandler& attributes);
  void startElementFromDictionary(ModelElementKind kind, const XmlAttributeDictionary& attributes);
  // Throws only std::bad_alloc.
  void endElement(ModelElementKind kind);

  // The colour of the triangle whose start tag is being delivered, from its
  // pid / p1 / p2 / p3 attributes and the open object's defaults.
  uint32_t triangleColor(ModelAttributes& attributes) const;

 private:
  template <typename Attributes>
  void start(ModelElementKind kind, Attributes& attributes);
  template <typename Attributes>
  uint32_t colorOf(Attributes& attributes) const;
  void progressStep();
  void recordColor(uint32_t color);

  ModelPart& part_;
  ParseSession& session_;
  const SourceStream& raw_;
  ModelBudget* budget_;
  NumberParser num_;
  std::optional<ObjectDef> obj_;
  bool inMesh_ = false;
  std::optional<std::vector<uint32_t>> group_;
  int groupId_ = -1;
  int64_t counter_ = 0;
  bool readColors_ = true;
};

// The fast reader's handler: maps local names to element kinds and serves
// attribute lookups from the reader's current start tag.
class FastModelHandler final : public FastXmlHandler, public ModelAttributes {
 public:
  explicit FastModelHandler(ModelPartReader& reader) : reader_(reader) {}

  void didStartElement(std::string_view localName, FastXmlReader& reader) override;
  void didEndElement(std::string_view localName) override;

  // The first attribute without a prefix whose name equals the kind's name.
  float floatAttribute(ModelAttributeKind kind) override;
  std::optional<int32_t> intAttribute(ModelAttributeKind kind) override;
  std::optional<std::string> stringAttribute(ModelAttributeKind kind) override;
  // "p:path", else the first attribute with some prefix and local name "path".
  std::optional<std::string> pathAttribute() override;

 private:
  static constexpr size_t kindCount = 18;

  // Slot of the first un-prefixed attribute of each kind in the current tag.
  std::optional<size_t> slotOf(ModelAttributeKind kind) const {
    const uint32_t s = slots_[static_cast<size_t>(kind)];
    if (s == 0) return std::nullopt;
    return s - 1;
  }

  ModelPartReader& reader_;
  FastXmlReader* xml_ = nullptr;
  std::array<uint32_t, kindCount> slots_{};  // slot + 1; 0 = none
};

// The value of the key named after the kind, through the trimmed integer
// rule; absent unless it parses and fits a signed 32-bit integer.
std::optional<int32_t> dictionaryIntAttribute(ModelAttributeKind kind, NumberParser& num,
                                              const XmlAttributeDictionary& attributes);
// The value of "p:path"; otherwise of the first key (in the dictionary's
// order) that ends with ":path"; otherwise absent.
std::optional<std::string> dictionaryPathAttribute(const XmlAttributeDictionary& attributes);

// Absent -> millimeter; otherwise the trimmed, lower-cased name of one of the
// units, anything else millimeter.
LengthUnit parseUnitName(const std::optional<std::string>& value);
// "#RRGGBB" or "#RRGGBBAA" (trimmed) -> 0xFF000000 | RRGGBB (alpha pair
// ignored); anything else, and absent, 0.
uint32_t parseDisplayColor(const std::optional<std::string>& value);
// solidsupport, surface -> shown; support, other -> hidden; else model.
PartRole partRoleForObjectType(const std::optional<std::string>& value);
// Pieces between runs of space, TAB, LF and CR; empty pieces left out.
std::vector<std::string_view> splitOnXmlWhitespace(std::string_view text);

}  // namespace quenlo::mesh
