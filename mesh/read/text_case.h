// Letter case of UTF-8 names (file names, extensions), done with ICU.
// Invalid UTF-8 sequences are treated as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace quenlo::mesh {

// Full Unicode lower-casing in the root locale ("PART.STL" -> "part.stl").
std::string lowercased(std::string_view text);

// Equality after full Unicode case folding ("MAT.MTL" equals "mat.mtl").
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace quenlo::mesh
