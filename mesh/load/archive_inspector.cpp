#include "mesh/load/archive_inspector.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "mesh/formats/zip_archive.h"
#include "mesh/read/inflation_budget.h"

namespace quenlo::mesh::ArchiveInspector {

std::optional<ArchiveListing> list(const MeshSource& archive, const LoadOptions& options,
                                   const std::function<bool()>& isCancelled) {
  bool isThreeMf = false;
  std::vector<ZipItem> items = isCancelled ? listArchiveItemsCancellable(archive, options, isThreeMf, isCancelled)
                                           : listArchiveItems(archive, options, isThreeMf);
  ArchiveListing listing;
  listing.isThreeMfPackage = isThreeMf;
  listing.entries = std::make_shared<const std::vector<ArchiveEntry>>(std::move(items));
  return listing;
}

ArchiveEntryAccess entryAccess(const MeshSource& archive, const ArchiveListing& listing,
                               size_t chosen, const LoadOptions& options,
                               std::function<bool()> isCancelled) {
  const ArchiveEntry& entry = listing.entries->at(chosen);

  // The folder of the entry: its "/"-normalised name up to the last "/".
  std::string slashed = entry.name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const size_t slash = slashed.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : slashed.substr(0, slash);

  // The listing and one inflation budget are shared by every sibling lookup
  // of this source.
  std::shared_ptr<const std::vector<ArchiveEntry>> entries = listing.entries;
  auto siblingBudget = std::make_shared<InflationBudget>(options);

  ArchiveEntryAccess access;
  // The entry is found again by its position in the walk, and must still
  // carry the listed name: duplicate names cannot select another entry.
  access.open = [archive, position = entry.entryIndex, name = entry.name, options,
                 isCancelled]() -> std::unique_ptr<ByteStream> {
    return openZipEntryStreamAt(archive, position, name, options, isCancelled);
  };
  access.openSibling = [archive, folder = std::move(folder), entries, options, isCancelled,
                        siblingBudget](const std::string& requested) -> std::unique_ptr<ByteStream> {
    return archiveEntrySibling(requested, folder, *entries, archive, options, isCancelled, siblingBudget);
  };
  return access;
}

}  // namespace quenlo::mesh::ArchiveInspector
