// What format detection needs from the ZIP reader: the list of an archive's
// file entries, and sources over one chosen entry.
//
// A build without the ZIP reader cannot look inside archives: list() answers
// nothing, and detection then reports the archive as one whose contents
// cannot be listed (unsupported ZIP, or USD for a .usdz name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mesh/load_options.h"
#include "mesh/mesh_source.h"

namespace quenlo::mesh {

// One file entry of an archive, as the walk met it.
struct ArchiveEntry {
  std::string name;      // as stored (decoded)
  int64_t size = 0;      // uncompressed bytes
  int64_t position = 0;  // index of the entry in the walk
};

struct ArchiveListing {
  std::vector<ArchiveEntry> entries;  // file entries in stored order
  bool isThreeMfPackage = false;
};

// How to read one chosen entry again: each call of `open` walks the archive
// (through the archive's own source) up to the entry; `openSibling` opens a
// named file in the entry's folder of the same archive.
struct ArchiveEntryAccess {
  MeshSource::Opener open;
  MeshSource::SiblingOpener openSibling;
};

namespace ArchiveInspector {

// The archive's file entries, under the archive limits of `options`
// (normalised by the caller), polling `isCancelled` (may be empty). Nothing
// when this build cannot list archives. Throws MeshLoadError.
std::optional<ArchiveListing> list(const MeshSource& archive, const LoadOptions& options,
                                   const std::function<bool()>& isCancelled);

// Openers of listing.entries[chosen], reading `archive` again with the same
// options and cancellation.
ArchiveEntryAccess entryAccess(const MeshSource& archive, const ArchiveListing& listing,
                               size_t chosen, const LoadOptions& options,
                               std::function<bool()> isCancelled);

}  // namespace ArchiveInspector

}  // namespace quenlo::mesh
