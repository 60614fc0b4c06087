// The plain records through which callers tell the renderer what to show:
// colours, the view mode, placed models, the scene style, a section plane, a
// measurement overlay, the camera summary of accessibility texts and the
// localised texts of a viewport.
//
// Every colour here is a display (sRGB-encoded) value in 0...1; the renderer
// converts to linear light itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::render {

struct RGBA {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;  // coverage

  // Unpacks 0xAARRGGBB, each channel divided by 255 in single precision. An
  // alpha of exactly 0 becomes 1 when opaqueIfZeroAlpha is set.
  static RGBA fromArgb(uint32_t argb, bool opaqueIfZeroAlpha);

  // Floating-point equality of all four components (NaN is unequal to itself).
  friend bool operator==(const RGBA&, const RGBA&) = default;
};

enum class ViewMode { solid, wireframe, xray };

inline constexpr std::array<ViewMode, 3> allViewModes{ViewMode::solid, ViewMode::wireframe,
                                                      ViewMode::xray};

// "solid", "wireframe", "xray".
std::string_view rawValue(ViewMode mode);
// Exact, case-sensitive match of the raw values; nothing for anything else.
std::optional<ViewMode> viewModeFromRawValue(std::string_view text);

// One model placed in the scene.
struct SceneModel {
  std::shared_ptr<const mesh::Mesh> mesh;
  RGBA color;  // only r, g, b are drawn
  mesh::Vec3 offset;
  bool useFileColors = false;

  // The mesh bounds moved by `offset`; empty stays empty (and without a mesh).
  mesh::Bounds bounds() const;

  // The same mesh object (identity, not content), then colour, offset, flag.
  friend bool operator==(const SceneModel&, const SceneModel&) = default;
};

struct SceneStyle {
  ViewMode viewMode = ViewMode::solid;
  bool showGrid = true;
  bool showAxes = true;
  // Clear colour of the view; its alpha is not used (opaque frames clear with
  // alpha 1).
  RGBA background{28.0f / 255.0f, 27.0f / 255.0f, 26.0f / 255.0f, 1.0f};
  RGBA gridMinor{1, 1, 1, 0.14f};
  RGBA gridMajor{1, 1, 1, 0.30f};
  // Minor grid spacing in scene units; 0, negative or non-finite is automatic.
  float gridSpacing = 0;

  friend bool operator==(const SceneStyle&, const SceneStyle&) = default;
};

// An axis-aligned cut through the scene.
struct SectionPlane {
  mesh::ModelAxis axis = mesh::ModelAxis::z;
  float position = 0;
  RGBA capColor;  // colour of caps and plane; alpha not used
  // false keeps the part at or below `position`, true the part at or above.
  bool flipped = false;
  bool showPlane = false;

  friend bool operator==(const SectionPlane&, const SectionPlane&) = default;
};

struct MeasureOverlay {
  std::vector<mesh::Vec3> points;  // scene coordinates; at most two are drawn
  RGBA color;

  // Equal counts, then every point (skipped when both are the same storage),
  // then the colour.
  friend bool operator==(const MeasureOverlay& a, const MeasureOverlay& b);
};

// The camera state as the accessibility texts describe it.
struct CameraSummary {
  float yawDegrees = 0;
  float pitchDegrees = 0;
  int zoomPercent = 0;
  bool moved = false;  // the caller's flag, copied unchanged

  friend bool operator==(const CameraSummary&, const CameraSummary&) = default;
};

// The localised texts of one viewport, supplied by the host.
struct ViewportLabels {
  std::string viewportLabel;
  std::string rotateLeft;
  std::string rotateRight;
  std::string rotateUp;
  std::string rotateDown;
  std::string zoomIn;
  std::string zoomOut;
  std::string resetView;
  // Text of the camera state; may be empty (absent).
  std::function<std::string(const CameraSummary&)> stateDescription;
};

}  // namespace quenlo::render

template <>
struct std::hash<quenlo::render::RGBA> {
  std::size_t operator()(const quenlo::render::RGBA& c) const noexcept;
};
