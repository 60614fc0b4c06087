/*
 * Maps each output format to its serialised name, display name, file extension, size estimate and
 * colour support through independent switches. A new format needs a case in each switch and an
 * entry in allOutputFormats.
 */
#include "core/convert/output_format.h"

namespace quenlo::core {

std::string_view rawValue(OutputFormat format) {
  switch (format) {
    case OutputFormat::stlBinary: return "stlBinary";
    case OutputFormat::stlAscii: return "stlAscii";
    case OutputFormat::obj: return "obj";
    case OutputFormat::ply: return "ply";
    case OutputFormat::threeMF: return "threeMF";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "stlBinary";
}

// Searches with rawValue itself, so reading and writing the names cannot drift apart.
std::optional<OutputFormat> outputFormatFromRawValue(std::string_view raw) {
  for (OutputFormat format : allOutputFormats)
    if (rawValue(format) == raw) return format;
  return std::nullopt;
}

std::string_view displayName(OutputFormat format) {
  switch (format) {
    case OutputFormat::stlBinary: return "STL (binary)";
    case OutputFormat::stlAscii: return "STL (ASCII)";
    case OutputFormat::obj: return "OBJ";
    case OutputFormat::ply: return "PLY";
    case OutputFormat::threeMF: return "3MF";
  }
  return "STL (binary)";
}

std::string_view fileExtension(OutputFormat format) {
  switch (format) {
    case OutputFormat::stlBinary:
    case OutputFormat::stlAscii: return "stl";
    case OutputFormat::obj: return "obj";
    case OutputFormat::ply: return "ply";
    case OutputFormat::threeMF: return "3mf";
  }
  return "stl";
}

// Must stay above 0, since triangleCapacity divides by it.
int64_t bytesPerTriangle(OutputFormat format) {
  switch (format) {
    case OutputFormat::stlBinary: return 90;
    case OutputFormat::stlAscii: return 320;
    case OutputFormat::obj: return 210;
    case OutputFormat::ply: return 150;
    case OutputFormat::threeMF: return 290;
  }
  // The largest figure in the table, so an unknown value yields the smallest capacity.
  return 320;
}

bool canStoreColors(OutputFormat format) { return format != OutputFormat::stlAscii; }

}  // namespace quenlo::core
