// Operations over whole archives built on ZipReader: listing the file
// entries, opening one entry as a ByteStream, and the sibling lookup of a
// model entry (an OBJ finding its material library).
//
// Every operation walks the archive from its first byte with a fresh
// ZipReader, verifying every entry it passes, and closes the archive's
// stream on every failure. A listing keeps the bytes of small entries, so
// that a model's material libraries are read without another walk. Errors
// are MeshLoadError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mesh/read/byte_stream.h"
#include "mesh/read/load_options.h"
#include "mesh/read/mesh_source.h"

namespace quenlo::mesh {

class InflationBudget;
class SourceStream;
class ZipReader;

// Entries of at most this many bytes are kept by a listing...
inline constexpr int64_t zipKeptEntryBytes = 1'048'576;
// ...while the kept entries of one listing hold at most this many in all.
inline constexpr int64_t zipKeptListingBytes = 16'777'216;

// One file entry of a listing.
struct ZipItem {
  std::string name;  // decoded name
  int64_t size = 0;  // bytes the entry actually inflated to
  // Position of the entry in the walk: 0 for the first local header,
  // directories included. Identifies the entry even when names repeat.
  int64_t entryIndex = 0;
  // The entry's bytes when the listing kept them; null otherwise.
  ByteBlock bytes;

  // Name, size and position (the kept bytes follow from them).
  friend bool operator==(const ZipItem& a, const ZipItem& b) {
    return a.name == b.name && a.size == b.size && a.entryIndex == b.entryIndex;
  }
};

// The file entries in archive order (directories walked and verified but not
// listed). Stops after the first entry whose normalised part name starts
// with "3d/" and ends with ".model", and then sets isThreeMf. An empty
// source, or one that does not start with a local header, lists nothing.
// Keeps the bytes of file entries of at most zipKeptEntryBytes, in archive
// order, while their total stays within zipKeptListingBytes.
std::vector<ZipItem> listArchiveItems(const MeshSource& archive, const LoadOptions& options,
                                      bool& isThreeMf);

// The same, polling `isCancelled` before each entry and once per read.
std::vector<ZipItem> listArchiveItemsCancellable(const MeshSource& archive, const LoadOptions& options,
                                                 bool& isThreeMf, std::function<bool()> isCancelled);

// The first entry whose decoded name equals `name` exactly, as a stream
// positioned at its first data byte that owns the archive's stream (closing
// it closes the archive). Every earlier entry is read and verified. No such
// entry: io "ZIP entry " + name + " not found" with isAccessProblem true.
// The walk charges `budget` when one is given (see ZipReader).
std::unique_ptr<ByteStream> openZipEntryStream(const MeshSource& archive, const std::string& name,
                                               const LoadOptions& options, std::function<bool()> isCancelled,
                                               std::shared_ptr<InflationBudget> budget = nullptr);

// The entry at position `entryIndex` of the walk (ZipItem::entryIndex), which
// must also be named `name`; otherwise the not-found error above. Names may
// repeat inside an archive; the position never does.
std::unique_ptr<ByteStream> openZipEntryStreamAt(const MeshSource& archive, int64_t entryIndex,
                                                 const std::string& name, const LoadOptions& options,
                                                 std::function<bool()> isCancelled,
                                                 std::shared_ptr<InflationBudget> budget = nullptr);

// The sibling lookup of an entry inside an archive. `folder` is the model
// entry's "/"-separated folder ("" at top level); `entries` is the archive's
// listing. The requested name is trimmed of spaces and tabs, "\" become "/"
// and its last piece is the base name; the first entry equal to folder/base
// ignoring case is chosen, else the first entry whose last piece equals the
// base name ignoring case, else nothing. The stream serves a kept entry from
// its bytes; any other entry is found by a walk that starts at the first
// read and charges `budget` (one budget for all sibling walks of a load).
// Its identity is "zip-entry:<position>".
std::unique_ptr<ByteStream> archiveEntrySibling(const std::string& requestedName,
                                                const std::string& folder,
                                                const std::vector<ZipItem>& entries,
                                                const MeshSource& archive, const LoadOptions& options,
                                                std::function<bool()> isCancelled,
                                                std::shared_ptr<InflationBudget> budget = nullptr);

// The ByteStream over one entry: owns the archive's stream and the reader
// positioned at the entry's data. close() closes the archive's stream.
class ZipEntryByteStream final : public ByteStream {
 public:
  ZipEntryByteStream(std::unique_ptr<SourceStream> raw, std::unique_ptr<ZipReader> zip);
  ~ZipEntryByteStream() override;

  size_t read(uint8_t* buffer, size_t size) override;
  void close() override;
  // The walk's budget, which an archive inside the entry shares.
  std::shared_ptr<InflationBudget> inflationBudget() const override;

 private:
  std::unique_ptr<SourceStream> raw_;
  std::unique_ptr<ZipReader> zip_;
};

}  // namespace quenlo::mesh
