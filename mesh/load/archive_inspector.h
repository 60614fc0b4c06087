// What format detection needs from the ZIP reader: the list of an archive's
// file entries, and sources over one chosen entry.
//
// A chosen entry is found again by its position in the walk (checked against
// its name), never by its name alone, so an archive holding two entries of
// the same name cannot make detection describe one and the loader read the
// other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mesh/formats/zip_archive.h"
#include "mesh/read/load_options.h"
#include "mesh/read/mesh_source.h"

namespace quenlo::mesh {

// One file entry of an archive, as the walk met it: its decoded name, its
// uncompressed size, its position in the walk and, for a small entry, its
// bytes.
using ArchiveEntry = ZipItem;

struct ArchiveListing {
  // File entries in stored order, shared with the sibling lookups of the
  // chosen entry so that the names are held once.
  std::shared_ptr<const std::vector<ArchiveEntry>> entries;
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
// (normalised by the caller), polling `isCancelled` (may be empty). The
// listing stops at the first 3MF model part and then marks the package.
// Throws MeshLoadError (damaged archives, limits, cancellation).
std::optional<ArchiveListing> list(const MeshSource& archive, const LoadOptions& options,
                                   const std::function<bool()>& isCancelled);

// Openers of listing.entries[chosen], reading `archive` again with the same
// options and cancellation: `open` the entry at its listed position,
// `openSibling` a file of the entry's folder among the listed names (exact
// folder path first, then any folder, ignoring case); all sibling walks of
// the source share one inflation budget.
ArchiveEntryAccess entryAccess(const MeshSource& archive, const ArchiveListing& listing,
                               size_t chosen, const LoadOptions& options,
                               std::function<bool()> isCancelled);

}  // namespace ArchiveInspector

}  // namespace quenlo::mesh
