// Streaming ZIP reader: walks the local file headers front to back, never
// seeking and never reading the central directory; the walk ends at the first
// record that is not a local file header.
//
// Every entry passed over is still inflated in full and verified (sizes and
// CRC-32). All inflation runs under the archive limits of LoadOptions: the
// number of entries, and through an InflationBudget the total of inflated
// bytes and, above 64 MiB inflated, the ratio of inflated bytes to archive
// bytes read. A reader over a ZIP entry's stream shares the budget of the
// walk that produces the entry, so nested archives inflate under one budget. Memory is bounded by a
// 256 KiB read-ahead window (grown only for a header that does not fit).
//
// Errors are MeshLoadError: corrupt with a "ZIP: " reason (or "unexpected end
// of compressed data"), tooLarge, cancelled, or what the source throws. A
// caller abandons the reader once an operation has thrown; the reader is
// still left consistent (the entry done, its decoder released).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mesh/read/load_options.h"
#include "mesh/read/raw_input.h"

namespace quenlo::mesh {

class Inflater;
class InflationBudget;
class SourceStream;

// The local header of the current entry.
struct ZipEntryHeader {
  std::string name;          // decoded (see decodeZipEntryName)
  bool isDirectory = false;  // the decoded name ends with "/"
  int method = 0;            // 0 stored, 8 deflated
  int flags = 0;             // general-purpose bit flags
  uint32_t crc = 0;          // 0 when the entry has a data descriptor
  int64_t compressedSize = 0;  // -1 = unstated (data descriptor)
  int64_t size = 0;            // -1 = unstated (data descriptor)
};

class ZipReader final {
 public:
  // `raw` is the archive, shared with the owner, which closes it; it must
  // outlive the reader. `options` are normalised here. `isCancelled` is
  // polled once per readEntry call; it may be empty. `budget` is the
  // inflation budget to charge; without one the reader takes the budget of
  // the stream under `raw` (ByteStream::inflationBudget), else a new one.
  // Unless the budget came from the stream, the reader adds the bytes it
  // reads from `raw` to the budget's archive bytes (the ratio's base).
  ZipReader(SourceStream& raw, const LoadOptions& options, std::function<bool()> isCancelled,
            std::shared_ptr<InflationBudget> budget = nullptr);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Finishes the current entry (draining and verifying the rest of it),
  // reads the next local header and prepares its data. Nothing when the walk
  // has ended, and nothing again on every later call.
  std::optional<ZipEntryHeader> nextEntry();

  // Up to `size` uncompressed bytes of the current entry; 0 at its end, when
  // there is no current entry or when size is 0. The entry is verified when
  // its last byte has been produced.
  size_t readEntry(uint8_t* buffer, size_t size);

  // Reads the rest of the current entry in 32,768-byte chunks.
  void skipEntry();

  // Local headers read so far.
  int64_t entries() const { return entries_; }
  // Entry bytes produced so far over all entries.
  int64_t inflated() const { return inflated_; }
  // The budget this reader charges.
  const std::shared_ptr<InflationBudget>& budget() const { return budget_; }

 private:
  bool fill(size_t n);
  size_t readStored(uint8_t* out, size_t size);
  size_t inflate(uint8_t* out, size_t size);
  void finishDeflated(size_t got);
  void findDataDescriptor(int64_t first, int64_t last, int64_t total);
  bool matchDescriptorAt(int64_t p, int64_t total);
  bool recordFollowsAt(int64_t offset) const;
  void countInflated(size_t k);
  void verifyEntryEnd();

  SourceStream* raw_;
  LoadOptions options_;
  std::shared_ptr<InflationBudget> budget_;
  bool countsArchiveBytes_ = false;
  int64_t countedArchiveBytes_ = 0;
  std::function<bool()> isCancelled_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t limit_ = 0;
  std::optional<size_t> keepFrom_;
  int64_t base_ = 0;
  bool eof_ = false;
  int64_t entries_ = 0;
  int64_t inflated_ = 0;
  std::optional<ZipEntryHeader> current_;
  bool entryDone_ = true;
  int64_t dataStart_ = 0;
  int64_t remaining_ = 0;
  uint32_t crc_ = 0;
  int64_t produced_ = 0;
  std::unique_ptr<Inflater> stream_;
  bool decoderHungry_ = true;
  int64_t lastSliceStart_ = 0;
  std::optional<uint32_t> pendingCrc_;
  std::optional<int64_t> pendingSize_;
  std::vector<uint8_t> scratch_;  // 32 KiB chunk of skipEntry, made on first use
};

// The RawInput over the current entry of a reader (for the XML readers of
// 3MF parts): reads are readEntry, 0 at the entry's end.
class ZipEntryInput final : public RawInput {
 public:
  explicit ZipEntryInput(ZipReader& zip) : zip_(zip) {}
  size_t read(uint8_t* buffer, size_t size) override { return zip_.readEntry(buffer, size); }

 private:
  ZipReader& zip_;
};

}  // namespace quenlo::mesh
