#include "mesh/formats/three_mf_transform.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "mesh/formats/three_mf_model_part.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

namespace {

// The C locale, made once: the conversion must not follow the process
// locale (a decimal comma would otherwise be accepted).
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool isSpaceC(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The whole piece as a finite double, or nothing.
std::optional<double> convertPiece(std::string_view piece) {
  // strtod_l skips leading white space of its own; a piece must start with
  // the number itself.
  if (piece.empty() || isSpaceC(piece.front())) return std::nullopt;
  std::string text(piece);
  char* end = nullptr;
  double v = strtod_l(text.c_str(), &end, cLocale());
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Transform> parseTransformValue(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::vector<std::string_view> pieces = splitOnXmlWhitespace(*value);
  if (pieces.size() != 12) throw MeshLoadError::corrupt("3MF transform needs 12 numbers");
  Transform m{};
  for (size_t i = 0; i < 12; ++i) {
    std::optional<double> v = convertPiece(pieces[i]);
    if (!v) throw MeshLoadError::corrupt("3MF transform value");
    m[i] = *v;
  }
  return m;
}

std::optional<Transform> transformAttribute(ModelAttributes& attributes) {
  std::optional<std::string> value = attributes.stringAttribute(ModelAttributeKind::transform);
  if (!value) return std::nullopt;
  return parseTransformValue(std::string_view(*value));
}

std::optional<Transform> dictionaryTransformAttribute(const XmlAttributeDictionary& attributes) {
  auto it = attributes.find(std::string_view("transform"));
  if (it == attributes.end()) return std::nullopt;
  return parseTransformValue(std::string_view(it->second));
}

double transformDeterminant(const Transform& m) {
  return (m[4] * m[8] - m[5] * m[7]) * m[0] - (m[3] * m[8] - m[6] * m[5]) * m[1] +
         (m[3] * m[7] - m[6] * m[4]) * m[2];
}

Transform composeTransforms(const Transform& a, const Transform& b) {
  Transform c{};
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      s = s + a[3 * r] * b[j];
      s = s + a[3 * r + 1] * b[3 + j];
      s = s + a[3 * r + 2] * b[6 + j];
      if (r == 3) s = s + b[9 + j];
      c[3 * r + j] = s;
    }
  }
  return c;
}

}  // namespace quenlo::mesh
