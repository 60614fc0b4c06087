// The readable and writable mesh formats.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quenlo::mesh {

// Names the mesh formats and maps each to its serialised name and its file extension. The name can
// be turned back into a format by searching the list of formats, while the extension cannot, as
// both STL variants share one.
enum class MeshFormat { stlBinary, stlAscii, obj, ply, threeMF };

// meshFormatFromRawValue searches only this list, so a new format must be added here as well as to
// the switches.
inline constexpr std::array<MeshFormat, 5> allMeshFormats{
    MeshFormat::stlBinary, MeshFormat::stlAscii, MeshFormat::obj, MeshFormat::ply,
    MeshFormat::threeMF};

// The serialised form: the case name ("stlBinary", ..., "threeMF").
constexpr std::string_view rawValue(MeshFormat format) {
  switch (format) {
    case MeshFormat::stlBinary: return "stlBinary";
    case MeshFormat::stlAscii: return "stlAscii";
    case MeshFormat::obj: return "obj";
    case MeshFormat::ply: return "ply";
    case MeshFormat::threeMF: return "threeMF";
  }
  return "";
}

constexpr std::optional<MeshFormat> meshFormatFromRawValue(std::string_view raw) {
  // Matches the spelling exactly, including case: "threeMF" is found, "threemf" gives nullopt.
  for (MeshFormat format : allMeshFormats)
    if (rawValue(format) == raw) return format;
  return std::nullopt;
}

// "stl", "stl", "obj", "ply", "3mf".
constexpr std::string_view fileExtension(MeshFormat format) {
  switch (format) {
    case MeshFormat::stlBinary:
    case MeshFormat::stlAscii: return "stl";
    case MeshFormat::obj: return "obj";
    case MeshFormat::ply: return "ply";
    case MeshFormat::threeMF: return "3mf";
  }
  return "";
}

}  // namespace quenlo::mesh
