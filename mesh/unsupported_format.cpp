/*
 * Answers lookups about recognised but unreadable formats from one constant table. The enumeration
 * value is the row index, so the enumeration, the rows and unsupportedFormatCount must change
 * together. Lookups by format go through row(), while the lookup by raw value scans the table and
 * turns the index back into a format.
 */
#include "mesh/unsupported_format.h"

namespace quenlo::mesh {

namespace {

// The views point at string literals and namespace-scope arrays, so results handed to callers stay
// valid for the whole run. A table with too few rows still compiles and leaves empty ones at its
// end.
struct FormatRow {
  std::string_view raw;
  std::string_view label;
  std::span<const std::string_view> extensions;
};

constexpr std::string_view dwgExt[] = {"dwg"};
constexpr std::string_view dxfExt[] = {"dxf"};
constexpr std::string_view stepExt[] = {"step", "stp", "stpz", "p21"};
constexpr std::string_view igesExt[] = {"iges", "igs"};
constexpr std::string_view gltfExt[] = {"gltf"};
constexpr std::string_view glbExt[] = {"glb"};
constexpr std::string_view fbxExt[] = {"fbx"};
constexpr std::string_view blendExt[] = {"blend"};
constexpr std::string_view threeDSExt[] = {"3ds"};
constexpr std::string_view daeExt[] = {"dae"};
constexpr std::string_view skpExt[] = {"skp"};
constexpr std::string_view amfExt[] = {"amf"};
constexpr std::string_view vrmlExt[] = {"wrl", "vrml"};
constexpr std::string_view x3dExt[] = {"x3d", "x3dv", "x3db"};
constexpr std::string_view usdExt[] = {"usd", "usda", "usdc", "usdz"};
constexpr std::string_view threeDMExt[] = {"3dm"};
constexpr std::string_view sldprtExt[] = {"sldprt", "sldasm"};
constexpr std::string_view f3dExt[] = {"f3d", "f3z"};
constexpr std::string_view iptExt[] = {"ipt", "iam"};
constexpr std::string_view parasolidExt[] = {"x_t", "x_b"};
constexpr std::string_view gcodeExt[] = {"gcode", "gco", "bgcode"};
constexpr std::string_view archiveExt[] = {"zip"};

// In the order of the enumeration.
constexpr FormatRow rows[unsupportedFormatCount] = {
    {"dwg", "DWG", dwgExt},
    {"dxf", "DXF", dxfExt},
    {"step", "STEP", stepExt},
    {"iges", "IGES", igesExt},
    {"gltf", "glTF", gltfExt},
    {"glb", "GLB", glbExt},
    {"fbx", "FBX", fbxExt},
    {"blend", "BLEND", blendExt},
    {"threeDS", "3DS", threeDSExt},
    {"dae", "DAE", daeExt},
    {"skp", "SKP", skpExt},
    {"amf", "AMF", amfExt},
    {"vrml", "VRML", vrmlExt},
    {"x3d", "X3D", x3dExt},
    {"usd", "USD", usdExt},
    {"threeDM", "3DM", threeDMExt},
    {"sldprt", "SLDPRT", sldprtExt},
    {"f3d", "F3D", f3dExt},
    {"ipt", "IPT", iptExt},
    {"parasolid", "X_T", parasolidExt},
    {"gcode", "G-code", gcodeExt},
    {"archive", "ZIP", archiveExt},
};

constexpr std::array<UnsupportedFormat, unsupportedFormatCount> makeAll() {
  std::array<UnsupportedFormat, unsupportedFormatCount> all{};
  // The cast relies on the enumerators running from 0 without gaps.
  for (int i = 0; i < unsupportedFormatCount; ++i) all[i] = static_cast<UnsupportedFormat>(i);
  return all;
}

const FormatRow& row(UnsupportedFormat format) {
  const int i = static_cast<int>(format);
  // A value outside the enumeration, such as 22 or -1, falls back to row 0 and is answered as DWG
  // instead of reading past the table.
  return rows[i >= 0 && i < unsupportedFormatCount ? i : 0];
}

}  // namespace

// The initialiser is a constant expression, so the array is filled before any dynamic
// initialisation in other sources can read it.
const std::array<UnsupportedFormat, unsupportedFormatCount> allUnsupportedFormats = makeAll();

std::string_view rawValue(UnsupportedFormat format) { return row(format).raw; }

std::optional<UnsupportedFormat> unsupportedFormatFromRawValue(std::string_view raw) {
  // The match is exact and case-sensitive, against the raw name and not the label: "threeDS" stops
  // at index 8, while "3DS" finds nothing.
  for (int i = 0; i < unsupportedFormatCount; ++i)
    if (rows[i].raw == raw) return static_cast<UnsupportedFormat>(i);
  return std::nullopt;
}

std::string_view label(UnsupportedFormat format) { return row(format).label; }

std::span<const std::string_view> extensions(UnsupportedFormat format) {
  return row(format).extensions;
}

}  // namespace quenlo::mesh
