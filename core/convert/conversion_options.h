// What one conversion does: the output format, the scale, the output unit,
// an optional triangle limit, colours, placement on the bed and unit
// conversion.
#pragma once

#include <cstdint>
#include <optional>

#include "core/convert/output_format.h"
#include "mesh/length_unit.h"

namespace quenlo::core {

struct ConversionOptions {
  OutputFormat format = OutputFormat::stlBinary;
  // Factor applied to every coordinate; the converter refuses one that is
  // not positive and finite.
  double scale = 1;
  // Unit of the output coordinates; written into 3MF files.
  mesh::LengthUnit outputUnit = mesh::LengthUnit::millimeter;
  // Triangle limit of the output; nothing = no limit; at least 4 when set.
  std::optional<int64_t> maxTriangles;
  // Write the file's per-triangle colours when the format can store them.
  bool keepColors = false;
  // Centre on x = 0, y = 0 and rest the lowest point on z = 0.
  bool placeOnBed = false;
  // Also convert from the source unit to outputUnit; false: the scale
  // already holds every unit factor.
  bool convertsUnits = false;

  // Every field; the scale compared as a number (NaN never equal).
  friend bool operator==(const ConversionOptions&, const ConversionOptions&) = default;
};

}  // namespace quenlo::core
