// The size of a file as its directory entry tells it; the file is never
// opened.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quenlo::preview {

// Bytes of the file at `path` (following symbolic links); 0 when the size
// cannot be read (missing file, no access to its folder, not a regular
// file).
int64_t fileSize(const std::filesystem::path& path);

}  // namespace quenlo::preview
