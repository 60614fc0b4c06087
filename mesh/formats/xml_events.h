// The vocabulary shared by the two event sources of 3MF model parts (the fast
// XML reader and the platform XML parser): element kinds, the attribute names
// the model-part reader asks for, and the attribute-lookup interface through
// which it reads the attributes of the current start tag, whichever source
// delivered it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::mesh {

// Element local names, compared byte for byte (case-sensitive).
enum class ModelElementKind : uint8_t {
  vertex = 0,
  triangle = 1,
  model = 2,
  object = 3,
  mesh = 4,
  component = 5,
  item = 6,
  basematerials = 7,
  colorgroup = 8,
  base = 9,
  color = 10,
  other = 11,
};

// The attribute names the model-part reader looks up.
enum class ModelAttributeKind : uint8_t {
  x = 0,
  y = 1,
  z = 2,
  v1 = 3,
  v2 = 4,
  v3 = 5,
  p1 = 6,
  p2 = 7,
  p3 = 8,
  pid = 9,
  pindex = 10,
  id = 11,
  type = 12,
  unit = 13,
  objectid = 14,
  transform = 15,
  displaycolor = 16,
  color = 17,
};

// "x", "y", "z", "v1", ..., "displaycolor", "color".
std::string_view attributeKindName(ModelAttributeKind kind);

// The kind whose name equals `name` exactly; absent for any other name.
std::optional<ModelAttributeKind> modelAttributeKind(std::string_view name);

// The kind of an element's local name (no prefix); `other` for any name
// that is not one of the eleven.
ModelElementKind modelElementKind(std::string_view localName);

// The part of a qualified name after its last ':' (the whole name without
// one).
std::string_view localNameOf(std::string_view qualifiedName);

// Attributes of one element as the platform parser reports them: qualified
// name -> decoded value.
using XmlAttributeDictionary = std::map<std::string, std::string, std::less<>>;

// Typed access to the attributes of the start tag being delivered. Lookups
// by kind answer only attributes whose name is exactly the kind's name
// (no prefix).
class ModelAttributes {
 public:
  virtual ~ModelAttributes() = default;

  // NaN when the attribute is missing or not a number.
  virtual float floatAttribute(ModelAttributeKind kind) = 0;
  // Absent when missing, not an integer or outside the signed 32-bit range.
  virtual std::optional<int32_t> intAttribute(ModelAttributeKind kind) = 0;
  // The decoded value; absent when missing.
  virtual std::optional<std::string> stringAttribute(ModelAttributeKind kind) = 0;
  // The value of the namespaced "path" attribute of components and build
  // items (un-prefixed "path" never answers), not yet normalised.
  virtual std::optional<std::string> pathAttribute() = 0;
};

}  // namespace quenlo::mesh
