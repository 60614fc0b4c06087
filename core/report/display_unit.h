// The unit in which lengths, sizes and measurements are shown.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quenlo::core {

enum class DisplayUnit { millimeter, inch };

// The order of every unit picker.
inline constexpr std::array<DisplayUnit, 2> allDisplayUnits{DisplayUnit::millimeter,
                                                            DisplayUnit::inch};

// "millimeter", "inch".
constexpr std::string_view rawValue(DisplayUnit unit) {
  return unit == DisplayUnit::inch ? "inch" : "millimeter";
}

// Exactly "millimeter" or "inch"; nothing for anything else.
constexpr std::optional<DisplayUnit> displayUnitFromRawValue(std::string_view raw) {
  for (DisplayUnit unit : allDisplayUnits)
    if (rawValue(unit) == raw) return unit;
  return std::nullopt;
}

// "mm", "in".
constexpr std::string_view symbol(DisplayUnit unit) {
  return unit == DisplayUnit::inch ? "in" : "mm";
}

// Millimetres per unit: 1, 25.4. A length in millimetres is shown in a unit
// by dividing it by this.
constexpr double millimeters(DisplayUnit unit) { return unit == DisplayUnit::inch ? 25.4 : 1; }

}  // namespace quenlo::core
