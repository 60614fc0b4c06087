#include "mesh/archive_inspector.h"

#include "mesh/mesh_load_error.h"

namespace quenlo::mesh::ArchiveInspector {

// Archives cannot be looked into yet: nothing is listed, so no entry is
// ever chosen and entryAccess is not reached.
std::optional<ArchiveListing> list(const MeshSource&, const LoadOptions&,
                                   const std::function<bool()>&) {
  return std::nullopt;
}

ArchiveEntryAccess entryAccess(const MeshSource&, const ArchiveListing&, size_t, const LoadOptions&,
                               std::function<bool()>) {
  ArchiveEntryAccess access;
  access.open = []() -> std::unique_ptr<ByteStream> {
    throw MeshLoadError::unsupported(UnsupportedFormat::archive);
  };
  access.openSibling = [](const std::string&) -> std::unique_ptr<ByteStream> { return nullptr; };
  return access;
}

}  // namespace quenlo::mesh::ArchiveInspector
