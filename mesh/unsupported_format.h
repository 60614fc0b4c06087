// Recognised formats that cannot be read, with their labels and extensions.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace quenlo::mesh {

enum class UnsupportedFormat {
  dwg, dxf, step, iges, gltf, glb, fbx, blend, threeDS, dae, skp,
  amf, vrml, x3d, usd, threeDM, sldprt, f3d, ipt, parasolid, gcode, archive,
};

inline constexpr int unsupportedFormatCount = 22;

extern const std::array<UnsupportedFormat, unsupportedFormatCount> allUnsupportedFormats;

// The serialised form: the case name ("dwg", ..., "threeDS", "archive").
std::string_view rawValue(UnsupportedFormat format);
std::optional<UnsupportedFormat> unsupportedFormatFromRawValue(std::string_view raw);

// The short name users see: "DWG", "STEP", "glTF", "X_T", "G-code", "ZIP" ...
std::string_view label(UnsupportedFormat format);

// Lowercase extensions without the dot, in table order.
std::span<const std::string_view> extensions(UnsupportedFormat format);

}  // namespace quenlo::mesh
