#include "mesh/load/archive_inspector.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "mesh/formats/zip_archive.h"

namespace quenlo::mesh::ArchiveInspector {

std::optional<ArchiveListing> list(const MeshSource& archive, const LoadOptions& options,
                                   const std::function<bool()>& isCancelled) {
  bool isThreeMf = false;
  const std::vector<ZipItem> items = isCancelled
                                         ? listArchiveItemsCancellable(archive, options, isThreeMf, isCancelled)
                                         : listArchiveItems(archive, options, isThreeMf);
  ArchiveListing listing;
  listing.isThreeMfPackage = isThreeMf;
  listing.entries.reserve(items.size());
  for (const ZipItem& item : items) listing.entries.push_back({item.name, item.size, item.entryIndex});
  return listing;
}

ArchiveEntryAccess entryAccess(const MeshSource& archive, const ArchiveListing& listing,
                               size_t chosen, const LoadOptions& options,
                               std::function<bool()> isCancelled) {
  const ArchiveEntry& entry = listing.entries.at(chosen);

  // The folder of the entry: its "/"-normalised name up to the last "/".
  std::string slashed = entry.name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const size_t slash = slashed.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : slashed.substr(0, slash);

  // The listing is shared by every sibling lookup of this source.
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(listing.entries.size());
  for (const ArchiveEntry& e : listing.entries) names->push_back(e.name);

  ArchiveEntryAccess access;
  // The entry is found again by its position in the walk, and must still
  // carry the listed name: duplicate names cannot select another entry.
  access.open = [archive, position = entry.position, name = entry.name, options,
                 isCancelled]() -> std::unique_ptr<ByteStream> {
    return openZipEntryStreamAt(archive, position, name, options, isCancelled);
  };
  access.openSibling = [archive, folder = std::move(folder), names, options,
                        isCancelled](const std::string& requested) -> std::unique_ptr<ByteStream> {
    return archiveEntrySibling(requested, folder, *names, archive, options, isCancelled);
  };
  return access;
}

}  // namespace quenlo::mesh::ArchiveInspector
