// Writes one file so that the target holds either its old content or the
// complete new content, never a partial file.
//
// The bytes go to a hidden temporary sibling "." + target name + "." + a
// random 36-character id + ".tmp", are flushed to disk (fsync) and the file
// is then renamed over the target; the folder is flushed afterwards. On any
// failure the temporary file is removed, the target is untouched and
// MeshLoadError::io is thrown with the system's message (an access problem
// for EPERM, ENOENT and EACCES). The target's folder must exist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace quenlo::mesh {

void writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// The temporary sibling of `target` with a fresh random id, in the same
// folder.
std::filesystem::path temporarySibling(const std::filesystem::path& target);

// A new random id in the 8-4-4-4-12 hexadecimal form (version 4, upper case).
std::string randomFileId();

}  // namespace quenlo::mesh
