/*
 * Maps XML names to enumerators, and attribute enumerators back to names, with functions that keep
 * no state and allocate nothing. The numeric values of ModelAttributeKind matter here: the name
 * table is indexed by them and the numbered attributes are computed from them. modelAttributeKind
 * undoes attributeKindName, so a new attribute needs an entry in both. modelElementKind matches
 * names without a prefix, which localNameOf cuts out of qualified ones.
 */
#include "mesh/formats/xml_events.h"

#include <array>

namespace quenlo::mesh {

std::string_view attributeKindName(ModelAttributeKind kind) {
  // The position in the table is the enumerator's value, so index 9 is "pid" and index 15 is
  // "transform". A name inserted in the middle shifts all later ones.
  static constexpr std::array<std::string_view, 18> names{
      "x",  "y",   "z",      "v1", "v2",   "v3",   "p1",       "p2",        "p3",
      "pid", "pindex", "id", "type", "unit", "objectid", "transform", "displaycolor", "color"};
  // The index is not checked, so `kind` must be one of the 18 enumerators.
  return names[static_cast<size_t>(kind)];
}

std::optional<ModelAttributeKind> modelAttributeKind(std::string_view n) {
  using K = ModelAttributeKind;
  switch (n.size()) {
    case 1:
      if (n[0] == 'x') return K::x;
      if (n[0] == 'y') return K::y;
      if (n[0] == 'z') return K::z;
      break;
    case 2:
      // Relies on v1, v2 and v3 being consecutive from 3: "v2" gives 3 + 1 = 4, which is K::v2.
      // The next line does the same from 6.
      if (n[0] == 'v' && n[1] >= '1' && n[1] <= '3') return static_cast<K>(3 + (n[1] - '1'));
      if (n[0] == 'p' && n[1] >= '1' && n[1] <= '3') return static_cast<K>(6 + (n[1] - '1'));
      if (n == "id") return K::id;
      break;
    case 3:
      if (n == "pid") return K::pid;
      break;
    case 4:
      if (n == "type") return K::type;
      if (n == "unit") return K::unit;
      break;
    case 5:
      if (n == "color") return K::color;
      break;
    case 6:
      if (n == "pindex") return K::pindex;
      break;
    case 8:
      if (n == "objectid") return K::objectid;
      break;
    case 9:
      if (n == "transform") return K::transform;
      break;
    case 12:
      if (n == "displaycolor") return K::displaycolor;
      break;
    default:
      break;
  }
  return std::nullopt;
}

ModelElementKind modelElementKind(std::string_view n) {
  // Dispatch on length first: the hot names (vertex, triangle) cost one or
  // two comparisons.
  switch (n.size()) {
    case 4:
      if (n == "mesh") return ModelElementKind::mesh;
      if (n == "item") return ModelElementKind::item;
      if (n == "base") return ModelElementKind::base;
      break;
    case 5:
      if (n == "model") return ModelElementKind::model;
      if (n == "color") return ModelElementKind::color;
      break;
    case 6:
      if (n == "vertex") return ModelElementKind::vertex;
      if (n == "object") return ModelElementKind::object;
      break;
    case 8:
      if (n == "triangle") return ModelElementKind::triangle;
      break;
    case 9:
      if (n == "component") return ModelElementKind::component;
      break;
    case 10:
      if (n == "colorgroup") return ModelElementKind::colorgroup;
      break;
    case 13:
      if (n == "basematerials") return ModelElementKind::basematerials;
      break;
    default:
      break;
  }
  return ModelElementKind::other;
}

std::string_view localNameOf(std::string_view qualifiedName) {
  // Searching from the back makes "a:b:c" yield "c"; a name ending in ':' yields an empty view.
  size_t colon = qualifiedName.rfind(':');
  return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

}  // namespace quenlo::mesh
