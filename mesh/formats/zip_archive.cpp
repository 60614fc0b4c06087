#include "mesh/formats/zip_archive.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "mesh/formats/zip_names.h"
#include "mesh/formats/zip_reader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/source_stream.h"

namespace quenlo::mesh {

namespace {

constexpr size_t kChunk = 32'768;

std::unique_ptr<SourceStream> openArchive(const MeshSource& archive) {
  try {
    if (!archive.open) throw MeshLoadError::io("source cannot be opened", false);
    return std::make_unique<SourceStream>(archive.open());
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
}

bool isThreeMfModelPart(const std::string& name) {
  const std::string part = normalizePartName(name);
  return part.starts_with("3d/") && part.ends_with(".model");
}

MeshLoadError entryNotFound(const std::string& name) {
  return MeshLoadError::io("ZIP entry " + name + " not found", true);
}

// Walks to the first entry accepted by `wanted(index, header)` and hands it
// out as a stream; every other entry is read to its end with all checks.
template <typename Wanted>
std::unique_ptr<ByteStream> openMatchingEntry(const MeshSource& archive, const std::string& name,
                                              const LoadOptions& options,
                                              std::function<bool()> isCancelled, Wanted wanted) {
  std::unique_ptr<SourceStream> raw = openArchive(archive);
  try {
    auto zip = std::make_unique<ZipReader>(*raw, options, std::move(isCancelled));
    for (int64_t index = 0;; ++index) {
      const std::optional<ZipEntryHeader> header = zip->nextEntry();
      if (!header) break;
      if (wanted(index, *header)) {
        return std::make_unique<ZipEntryByteStream>(std::move(raw), std::move(zip));
      }
      zip->skipEntry();
    }
  } catch (...) {
    raw->close();
    throw;
  }
  raw->close();
  throw entryNotFound(name);
}

std::string_view lastSlashPiece(std::string_view s) {
  const size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

std::string slashed(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

std::vector<ZipItem> listArchiveItemsCancellable(const MeshSource& archive, const LoadOptions& options,
                                                 bool& isThreeMf, std::function<bool()> isCancelled) {
  std::unique_ptr<SourceStream> raw = openArchive(archive);
  std::vector<ZipItem> items;
  try {
    ZipReader zip(*raw, options, isCancelled);
    std::vector<uint8_t> chunk(kChunk);
    for (int64_t index = 0;; ++index) {
      const std::optional<ZipEntryHeader> header = zip.nextEntry();
      if (!header) break;
      if (isCancelled && isCancelled()) throw MeshLoadError::cancelled();
      int64_t size = 0;
      for (size_t k; (k = zip.readEntry(chunk.data(), chunk.size())) > 0;) size += int64_t(k);
      if (header->isDirectory) continue;
      items.push_back({header->name, size, index});
      if (isThreeMfModelPart(header->name)) {
        isThreeMf = true;
        break;
      }
    }
  } catch (...) {
    raw->close();
    throw;
  }
  raw->close();
  return items;
}

std::vector<ZipItem> listArchiveItems(const MeshSource& archive, const LoadOptions& options,
                                      bool& isThreeMf) {
  return listArchiveItemsCancellable(archive, options, isThreeMf, [] { return false; });
}

std::unique_ptr<ByteStream> openZipEntryStream(const MeshSource& archive, const std::string& name,
                                               const LoadOptions& options,
                                               std::function<bool()> isCancelled) {
  return openMatchingEntry(archive, name, options, std::move(isCancelled),
                           [&](int64_t, const ZipEntryHeader& h) { return h.name == name; });
}

std::unique_ptr<ByteStream> openZipEntryStreamAt(const MeshSource& archive, int64_t entryIndex,
                                                 const std::string& name, const LoadOptions& options,
                                                 std::function<bool()> isCancelled) {
  return openMatchingEntry(archive, name, options, std::move(isCancelled),
                           [&](int64_t index, const ZipEntryHeader& h) {
                             return index == entryIndex && h.name == name;
                           });
}

std::unique_ptr<ByteStream> archiveEntrySibling(const std::string& requestedName,
                                                const std::string& folder,
                                                const std::vector<std::string>& entryNames,
                                                const MeshSource& archive, const LoadOptions& options,
                                                std::function<bool()> isCancelled) {
  std::string_view trimmed = requestedName;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  const std::string request = slashed(std::string(trimmed));
  const std::string base(lastSlashPiece(request));
  const std::string candidate = folder.empty() ? base : folder + "/" + base;

  for (const std::string& entry : entryNames) {
    if (equalsFoldingCase(slashed(entry), candidate)) {
      return openZipEntryStream(archive, entry, options, isCancelled);
    }
  }
  for (const std::string& entry : entryNames) {
    if (equalsFoldingCase(lastSlashPiece(slashed(entry)), base)) {
      return openZipEntryStream(archive, entry, options, isCancelled);
    }
  }
  return nullptr;
}

ZipEntryByteStream::ZipEntryByteStream(std::unique_ptr<SourceStream> raw, std::unique_ptr<ZipReader> zip)
    : raw_(std::move(raw)), zip_(std::move(zip)) {}

ZipEntryByteStream::~ZipEntryByteStream() {
  // The reader refers to the archive's stream: release it first.
  zip_.reset();
  if (raw_) raw_->close();
}

size_t ZipEntryByteStream::read(uint8_t* buffer, size_t size) {
  if (size == 0) return 0;
  return zip_->readEntry(buffer, size);
}

void ZipEntryByteStream::close() { raw_->close(); }

}  // namespace quenlo::mesh
