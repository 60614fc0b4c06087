// 3MF affine transforms: twelve doubles m0...m11, the 3x3 linear part row by
// row followed by the translation, acting on row vectors:
//   (x, y, z) -> (x*m0 + y*m3 + z*m6 + m9, x*m1 + y*m4 + z*m7 + m10,
//                 x*m2 + y*m5 + z*m8 + m11).
// An absent attribute is no transform (the scene takes it as the identity).
// Arithmetic is evaluated in a fixed order without fused multiply-add, so
// results are reproducible to the last bit.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "mesh/formats/xml_events.h"

namespace quenlo::mesh {

using Transform = std::array<double, 12>;

// The value of a transform attribute: exactly 12 pieces separated by XML
// whitespace, each converted in the C locale (whole piece, hexadecimal forms
// included) to a finite double. Absent value: no transform. Throws
// MeshLoadError::corrupt "3MF transform needs 12 numbers" or "3MF transform
// value" (pieces after the first bad one are not looked at).
std::optional<Transform> parseTransformValue(std::optional<std::string_view> value);

// The un-prefixed "transform" attribute of the current start tag.
std::optional<Transform> transformAttribute(ModelAttributes& attributes);

// The value under the key "transform", exactly, of a platform parser's
// attribute dictionary.
std::optional<Transform> dictionaryTransformAttribute(const XmlAttributeDictionary& attributes);

// Determinant of the linear part: negative for a mirroring transform.
double transformDeterminant(const Transform& m);

// The transform that applies a first and then b.
Transform composeTransforms(const Transform& a, const Transform& b);

}  // namespace quenlo::mesh
