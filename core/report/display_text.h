// Display text of bytes that should be UTF-8: valid UTF-8 passes unchanged,
// every ill-formed sequence becomes U+FFFD (one per maximal ill-formed
// subpart, the usual replacement practice). File names are bytes on Linux;
// texts made from them for people and for "summary.csv" go through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quenlo::core {

bool isValidUtf8(std::string_view bytes);
std::string displayText(std::string_view bytes);
// The path's native bytes as display text.
std::string displayPath(const std::filesystem::path& path);

}  // namespace quenlo::core
