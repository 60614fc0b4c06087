// Whether two paths name the same file, so that a write can refuse to
// replace the file it reads from.
//
// True when the paths are equal after each is made absolute, cleared of "."
// and ".." parts and resolved through the symbolic links of its existing
// part; or when both exist and share device and inode (a hard link, or a
// differently cased name on a case-insensitive mount). A path that does not
// exist yet is compared by its resolved text only. Never throws.
#pragma once

#include <filesystem>

namespace quenlo::mesh {

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quenlo::mesh
