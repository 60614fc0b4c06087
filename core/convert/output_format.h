// The output formats of conversion and batch. Distinct from the mesh
// module's MeshFormat (which names what was read).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenlo::core {

enum class OutputFormat { stlBinary, stlAscii, obj, ply, threeMF };

// Every case, in the order of every format picker.
inline constexpr std::array<OutputFormat, 5> allOutputFormats{
    OutputFormat::stlBinary, OutputFormat::stlAscii, OutputFormat::obj, OutputFormat::ply,
    OutputFormat::threeMF};

// The serialised form: the case name ("stlBinary", ..., "threeMF").
std::string_view rawValue(OutputFormat format);
// Exactly the five case names (case-sensitive); nothing for anything else.
std::optional<OutputFormat> outputFormatFromRawValue(std::string_view raw);

// "STL (binary)", "STL (ASCII)", "OBJ", "PLY", "3MF".
std::string_view displayName(OutputFormat format);
// "stl", "stl", "obj", "ply", "3mf".
std::string_view fileExtension(OutputFormat format);
// Rough size of one written triangle: 90, 320, 210, 150, 290 bytes. Only the
// converter's memory arithmetic uses it.
int64_t bytesPerTriangle(OutputFormat format);
// false only for ASCII STL.
bool canStoreColors(OutputFormat format);

}  // namespace quenlo::core
