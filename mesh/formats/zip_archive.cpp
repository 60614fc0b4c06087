/*
 * Runs whole-archive operations by walking the entries with a ZipReader over a freshly opened
 * source. Opening by name and opening by position share one template walk that differs in its
 * predicate and hands over a stream standing at the matched entry's data. A listing reads entries
 * to their end, records name, measured size and position, and keeps small contents.
 * archiveEntrySibling picks from such a listing and returns a lazy stream that uses the kept bytes
 * or walks again to the recorded position. The archive's stream must outlive its reader, which
 * holds a plain pointer to it.
 */
#include "mesh/formats/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "mesh/formats/zip_names.h"
#include "mesh/formats/zip_reader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/source_stream.h"

namespace quenlo::mesh {

namespace {

constexpr size_t kChunk = 32'768;

// Whatever is thrown while opening, including the error raised here for a source without an open
// function, goes through fromCurrentException before it reaches the caller.
std::unique_ptr<SourceStream> openArchive(const MeshSource& archive) {
  try {
    if (!archive.open) throw MeshLoadError::io("source cannot be opened", false);
    return std::make_unique<SourceStream>(archive.open());
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
}

// Whether the normalised name can end in "l": only "l", "L" and their
// percent escapes lower-case to it. Spares normalising the other names,
// which costs time in proportion to their length.
bool mayEndInL(const std::string& name) {
  if (name.empty()) return false;
  const char last = name.back();
  if (last == 'l' || last == 'L') return true;
  const size_t n = name.size();
  // A tail of "%6c" or "%4C" decodes to "l" or "L", so "3D/a.mode%6C" still goes on to be
  // normalised.
  return n >= 3 && name[n - 3] == '%' && (name[n - 2] == '6' || name[n - 2] == '4') && (last == 'c' || last == 'C');
}

bool isThreeMfModelPart(const std::string& name) {
  if (!mayEndInL(name)) return false;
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
                                              const LoadOptions& options, std::function<bool()> isCancelled,
                                              std::shared_ptr<InflationBudget> budget, Wanted wanted) {
  std::unique_ptr<SourceStream> raw = openArchive(archive);
  try {
    auto zip = std::make_unique<ZipReader>(*raw, options, std::move(isCancelled), std::move(budget));
    for (int64_t index = 0;; ++index) {
      const std::optional<ZipEntryHeader> header = zip->nextEntry();
      if (!header) break;
      // The predicate runs after the header has been parsed and before any of the entry's data is
      // read, so a match leaves the reader at the first data byte.
      if (wanted(index, *header)) {
        // The moves transfer pointers, not objects, so the reader's pointer to the archive's
        // stream stays valid inside the new owner.
        return std::make_unique<ZipEntryByteStream>(std::move(raw), std::move(zip));
      }
      zip->skipEntry();
    }
  } catch (...) {
    raw->close();
    throw;
  }
  // Reached when the walk ends without a match. It lies outside the try block, so the stream is
  // not closed a second time by the handler.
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

// A sibling entry: served from the listing's bytes when kept, else from a
// walk made at the first read (a reader that recognises the entry by its
// identity as one it has read then costs no walk).
class SiblingEntryStream final : public ByteStream {
 public:
  // The stream takes its own copy of the item, so the listing it came from may be destroyed first.
  SiblingEntryStream(const ZipItem& item, MeshSource archive, LoadOptions options,
                     std::function<bool()> isCancelled, std::shared_ptr<InflationBudget> budget)
      : item_(item), archive_(std::move(archive)), options_(std::move(options)),
        isCancelled_(std::move(isCancelled)), budget_(std::move(budget)) {}

  size_t read(uint8_t* buffer, size_t size) override {
    // Returning here for an empty request or a closed stream also keeps such a call from starting
    // a walk.
    if (size == 0 || closed_) return 0;
    if (item_.bytes) {
      // At the end of the block n becomes 0, which signals the end. With 100 kept bytes and reads
      // of 64, the calls return 64, 36 and then 0.
      const size_t n = std::min(size, item_.bytes->size() - offset_);
      std::memcpy(buffer, item_.bytes->data() + offset_, n);
      offset_ += n;
      return n;
    }
    // Position and name must both match, so a repeated name still leads to the listed entry, and a
    // source that now has another name at that position gives the not-found error.
    if (!walk_) walk_ = openZipEntryStreamAt(archive_, item_.entryIndex, item_.name, options_, isCancelled_, budget_);
    return walk_->read(buffer, size);
  }
  void close() override {
    closed_ = true;
    if (walk_) walk_->close();
  }
  std::optional<std::string> identity() const override {
    // The position is used because names may repeat; two requests spelled differently that resolve
    // to the same entry get the same identity.
    return "zip-entry:" + std::to_string(item_.entryIndex);
  }

 private:
  const ZipItem item_;
  MeshSource archive_;
  LoadOptions options_;
  std::function<bool()> isCancelled_;
  std::shared_ptr<InflationBudget> budget_;
  std::unique_ptr<ByteStream> walk_;
  size_t offset_ = 0;
  bool closed_ = false;
};

}  // namespace

// isThreeMf is set to true on a match and otherwise left untouched, so the caller must initialise
// it. Entries are read to their end even when their bytes are not kept, because that is what
// checks them and measures their size.
std::vector<ZipItem> listArchiveItemsCancellable(const MeshSource& archive, const LoadOptions& options,
                                                 bool& isThreeMf, std::function<bool()> isCancelled) {
  std::unique_ptr<SourceStream> raw = openArchive(archive);
  std::vector<ZipItem> items;
  try {
    ZipReader zip(*raw, options, isCancelled);
    std::vector<uint8_t> chunk(kChunk);
    std::vector<uint8_t> kept;
    int64_t keptTotal = 0;
    // The index advances for directories too, which keeps it in step with the count that
    // openZipEntryStreamAt makes.
    for (int64_t index = 0;; ++index) {
      std::optional<ZipEntryHeader> header = zip.nextEntry();
      if (!header) break;
      if (isCancelled && isCancelled()) throw MeshLoadError::cancelled();
      // Bytes are kept while the entry stays small and the listing's total
      // allows them.
      bool keeping = !header->isDirectory && keptTotal < zipKeptListingBytes;
      kept.clear();
      // The size is counted from the data because a header may leave it unstated as -1.
      int64_t size = 0;
      for (size_t k; (k = zip.readEntry(chunk.data(), chunk.size())) > 0;) {
        size += int64_t(k);
        // Giving up applies to this entry alone. With 16,000,000 bytes kept, an entry of 800,000
        // would pass the limit of 16,777,216 and is dropped, while a later one of 700,000 still
        // fits.
        if (keeping && (size > zipKeptEntryBytes || keptTotal + size > zipKeptListingBytes)) keeping = false;
        if (keeping) kept.insert(kept.end(), chunk.data(), chunk.data() + k);
      }
      if (header->isDirectory) continue;
      // Must be evaluated before the next line moves the name out of the header.
      const bool isPart = isThreeMfModelPart(header->name);
      ZipItem item{std::move(header->name), size, index, nullptr};
      if (keeping) {
        keptTotal += size;
        item.bytes = makeByteBlock(kept);
      }
      items.push_back(std::move(item));
      if (isPart) {
        // The model part itself has been read, checked and added to the list by the time the walk
        // stops.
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
                                               const LoadOptions& options, std::function<bool()> isCancelled,
                                               std::shared_ptr<InflationBudget> budget) {
  return openMatchingEntry(archive, name, options, std::move(isCancelled), std::move(budget),
                           [&](int64_t, const ZipEntryHeader& h) { return h.name == name; });
}

std::unique_ptr<ByteStream> openZipEntryStreamAt(const MeshSource& archive, int64_t entryIndex,
                                                 const std::string& name, const LoadOptions& options,
                                                 std::function<bool()> isCancelled,
                                                 std::shared_ptr<InflationBudget> budget) {
  return openMatchingEntry(archive, name, options, std::move(isCancelled), std::move(budget),
                           [&](int64_t index, const ZipEntryHeader& h) {
                             // A different name at the position does not end the walk early: the
                             // remaining entries are still read before the not-found error.
                             return index == entryIndex && h.name == name;
                           });
}

std::unique_ptr<ByteStream> archiveEntrySibling(const std::string& requestedName,
                                                const std::string& folder,
                                                const std::vector<ZipItem>& entries,
                                                const MeshSource& archive, const LoadOptions& options,
                                                std::function<bool()> isCancelled,
                                                std::shared_ptr<InflationBudget> budget) {
  std::string_view trimmed = requestedName;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  const std::string request = slashed(std::string(trimmed));
  const std::string base(lastSlashPiece(request));
  // The folders of the request are dropped. For folder "models" and the request "..\mtl\Box.mtl",
  // base is "Box.mtl" and candidate is "models/Box.mtl".
  const std::string candidate = folder.empty() ? base : folder + "/" + base;

  auto open = [&](const ZipItem& item) -> std::unique_ptr<ByteStream> {
    return std::make_unique<SiblingEntryStream>(item, archive, options, isCancelled, budget);
  };
  // A separate first pass lets a match in the model's own folder win over an earlier entry of the
  // same base name elsewhere.
  for (const ZipItem& entry : entries) {
    if (equalsFoldingCase(slashed(entry.name), candidate)) return open(entry);
  }
  for (const ZipItem& entry : entries) {
    // The view points into the temporary string made by slashed, which lives until the whole
    // condition has been evaluated; storing the view would leave it dangling.
    if (equalsFoldingCase(lastSlashPiece(slashed(entry.name)), base)) return open(entry);
  }
  // Null means that no entry matched, so the caller must test the result.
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
  // Once the entry is done this keeps returning 0; it does not run on into the next entry.
  return zip_->readEntry(buffer, size);
}

void ZipEntryByteStream::close() { raw_->close(); }

std::shared_ptr<InflationBudget> ZipEntryByteStream::inflationBudget() const { return zip_->budget(); }

}  // namespace quenlo::mesh
