// The items of every filament-diameter picker: 1.75 mm and 2.85 mm.
// A diameter that is none of them has no item to show.
#pragma once

#include <QString>

#include <array>

namespace quenlo::app {

struct DiameterPickerItem {
  double diameterMm;
  const char* label;  // the diameter with two decimals, a space and "mm"
};

inline constexpr std::array<DiameterPickerItem, 2> diameterPickerItems{{
    {1.75, "1.75 mm"},
    {2.85, "2.85 mm"},
}};

inline constexpr bool isDiameterPickerValue(double diameterMm) {
  for (const DiameterPickerItem& item : diameterPickerItems)
    if (item.diameterMm == diameterMm) return true;
  return false;
}

}  // namespace quenlo::app
