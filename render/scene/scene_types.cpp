/*
 * Converts, names, compares and hashes the scene records; the less obvious parts are the alpha
 * rule, the storage shortcut and the order-dependent hash.
 */
#include "render/scene/scene_types.h"

namespace quenlo::render {

RGBA RGBA::fromArgb(uint32_t argb, bool opaqueIfZeroAlpha) {
  float a = static_cast<float>(argb >> 24) / 255.0f;
  // With the flag set, 0x00FF0000 becomes opaque red (1, 0, 0, 1); without it the alpha stays 0.
  if (a == 0 && opaqueIfZeroAlpha) a = 1;
  return {static_cast<float>((argb >> 16) & 0xFFu) / 255.0f,
          static_cast<float>((argb >> 8) & 0xFFu) / 255.0f,
          static_cast<float>(argb & 0xFFu) / 255.0f, a};
}

std::string_view rawValue(ViewMode mode) {
  switch (mode) {
    case ViewMode::solid:
      return "solid";
    case ViewMode::wireframe:
      return "wireframe";
    case ViewMode::xray:
      return "xray";
  }
  // Reached just for a value outside the enumerators, such as one made by a cast.
  return "solid";
}

std::optional<ViewMode> viewModeFromRawValue(std::string_view text) {
  for (ViewMode mode : allViewModes) {
    if (rawValue(mode) == text) return mode;
  }
  return std::nullopt;
}

mesh::Bounds SceneModel::bounds() const {
  if (!mesh) return mesh::Bounds::empty;
  return mesh->bounds.translated(offset);
}

bool operator==(const MeasureOverlay& a, const MeasureOverlay& b) {
  if (a.points.size() != b.points.size()) return false;
  if (a.points.data() != b.points.data()) {
    for (std::size_t i = 0; i < a.points.size(); ++i) {
      if (!(a.points[i] == b.points[i])) return false;
    }
  }
  return a.color == b.color;
}

}  // namespace quenlo::render

std::size_t std::hash<quenlo::render::RGBA>::operator()(
    const quenlo::render::RGBA& c) const noexcept {
  // Boost-style combining in the order r, g, b, a.
  std::size_t seed = 0;
  // Equal colours must hash alike: 0.0f and -0.0f compare equal, and std::hash<float> gives both
  // the same result, so the combined seeds agree as well.
  for (float v : {c.r, c.g, c.b, c.a}) {
    seed ^= std::hash<float>{}(v) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  }
  return seed;
}
