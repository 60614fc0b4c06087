// Length units of model coordinates.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quenlo::mesh {

enum class LengthUnit { micron, millimeter, centimeter, meter, inch, foot };

// lengthUnitFromRawValue searches only this list, so a new unit must be added here as well as to
// both switches, or its name will not be read back.
inline constexpr std::array<LengthUnit, 6> allLengthUnits{
    LengthUnit::micron, LengthUnit::millimeter, LengthUnit::centimeter,
    LengthUnit::meter,  LengthUnit::inch,       LengthUnit::foot};

// Millimetres per unit: 0.001, 1, 10, 1000, 25.4, 304.8.
constexpr double millimeters(LengthUnit unit) {
  // To convert, multiply by the source's factor and divide by the target's: 2 inches are 2 * 25.4
  // / 10 = 5.08 centimeters. A value outside the enumerators falls through to 1.
  switch (unit) {
    case LengthUnit::micron: return 0.001;
    case LengthUnit::millimeter: return 1;
    case LengthUnit::centimeter: return 10;
    case LengthUnit::meter: return 1000;
    case LengthUnit::inch: return 25.4;
    case LengthUnit::foot: return 304.8;
  }
  return 1;
}

// The serialised form: the case name ("micron", "millimeter", ...).
constexpr std::string_view rawValue(LengthUnit unit) {
  switch (unit) {
    case LengthUnit::micron: return "micron";
    case LengthUnit::millimeter: return "millimeter";
    case LengthUnit::centimeter: return "centimeter";
    case LengthUnit::meter: return "meter";
    case LengthUnit::inch: return "inch";
    case LengthUnit::foot: return "foot";
  }
  return "";
}

// Exact, case-sensitive match of the raw value.
constexpr std::optional<LengthUnit> lengthUnitFromRawValue(std::string_view raw) {
  // Comparing against rawValue keeps reading and writing in step; "Inch" or "mm" gives nullopt.
  for (LengthUnit unit : allLengthUnits)
    if (rawValue(unit) == raw) return unit;
  return std::nullopt;
}

}  // namespace quenlo::mesh
