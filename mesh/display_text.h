// Display text of bytes that should be UTF-8: valid UTF-8 passes unchanged,
// every ill-formed sequence becomes U+FFFD (one per maximal ill-formed
// subpart, the usual replacement practice). File names are bytes on Linux;
// texts made from them for people and for "summary.csv" go through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quenlo::mesh {

bool isValidUtf8(std::string_view bytes);
std::string displayText(std::string_view bytes);
// The path's native bytes as display text.
std::string displayPath(const std::filesystem::path& path);

// A file name or path as shown inside a sentence or a list line: display
// text whose control characters become visible symbols (C0 as the control
// pictures U+2400..U+241F, DEL as U+2421, C1 and the line and paragraph
// separators as U+FFFD), wrapped in U+2068 FIRST STRONG ISOLATE ... U+2069
// POP DIRECTIONAL ISOLATE, so that neither a line break nor a direction
// override in the name reaches the text around it. A U+2069 of the name
// that would close the wrapper is shown as U+FFFD, and isolates the name
// opens are closed before the wrapper's end.
std::string shownName(std::string_view bytes);
std::string shownPath(const std::filesystem::path& path);

}  // namespace quenlo::mesh
