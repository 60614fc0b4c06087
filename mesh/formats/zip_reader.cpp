/*
 * Walks a ZIP archive forward from its local headers, without using the central directory.
 * nextEntry parses a header, readEntry delivers stored or inflated data, and the call that reaches
 * the entry's end checks size and CRC. Input passes through a sliding buffer in which pos_ to
 * limit_ is unread and base_ is the archive offset of its first byte; offsets that must survive a
 * refill are kept as archive offsets. Entries with a data descriptor state no length up front, so
 * their end comes from the decoder and the descriptor is then matched against the counted sizes.
 */
#include "mesh/formats/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "mesh/formats/crc32.h"
#include "mesh/formats/inflater.h"
#include "mesh/formats/zip_names.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/inflation_budget.h"
#include "mesh/read/source_stream.h"

namespace quenlo::mesh {

namespace {

constexpr size_t kInitialCapacity = 262'144;
constexpr size_t kMaxSlice = 65'536;
constexpr size_t kSkipChunk = 32'768;
constexpr int64_t kDescriptorLookBack = 64;

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
// Records that may follow an entry's data descriptor: the next local header,
// a central directory header, the Zip64 and classic end records, and the
// archive extra data record.
constexpr uint32_t kFollowingSignatures[] = {kLocalHeaderSignature, 0x02014B50, 0x06064B50,
                                             0x06054B50, 0x08064B50};

constexpr int kFlagEncrypted = 0x0001;
constexpr int kFlagDescriptor = 0x0008;
constexpr int kFlagUtf8 = 0x0800;

const char kUnexpectedEnd[] = "unexpected end of compressed data";
const char kBadCompressedSize[] = "ZIP: invalid entry compressed size";
const char kBadEntrySize[] = "ZIP: invalid entry size";

// Assembling the bytes one by one makes these helpers independent of the host's byte order and of
// alignment.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

}  // namespace

ZipReader::ZipReader(SourceStream& raw, const LoadOptions& options, std::function<bool()> isCancelled,
                     std::shared_ptr<InflationBudget> budget)
    : raw_(&raw),
      options_(options.normalized()),
      budget_(std::move(budget)),
      isCancelled_(std::move(isCancelled)),
      buf_(kInitialCapacity) {
  // A reader over another archive's entry charges that walk's budget, whose
  // outermost reader counts the archive bytes; any other reader counts its
  // own archive's bytes.
  bool inherited = false;
  if (!budget_ && raw.inner) {
    budget_ = raw.inner->inflationBudget();
    inherited = budget_ != nullptr;
  }
  if (!budget_) budget_ = std::make_shared<InflationBudget>(options_);
  // A budget passed in by the caller leaves `inherited` false, so such a reader adds its archive
  // bytes to that budget.
  countsArchiveBytes_ = !inherited;
}

ZipReader::~ZipReader() = default;

// Makes n unread bytes available at pos_ and returns false if the archive ends before that. It may
// move the contents or reallocate the buffer, so pointers into buf_ must be taken again after a
// call.
bool ZipReader::fill(size_t n) {
  if (limit_ - pos_ >= n) return true;
  // Bytes from keepFrom_ on survive even though they were consumed. With pos_ at 1000 and
  // keepFrom_ at 936, 936 bytes are dropped and pos_ becomes 64.
  const size_t discard = keepFrom_ && *keepFrom_ < pos_ ? *keepFrom_ : pos_;
  if (discard > 0) {
    std::memmove(buf_.data(), buf_.data() + discard, limit_ - discard);
    pos_ -= discard;
    limit_ -= discard;
    if (keepFrom_) *keepFrom_ -= std::min(*keepFrom_, discard);
    // Moves by the same amount as pos_ went down, so base_ + pos_ names the same archive offset as
    // before.
    base_ += int64_t(discard);
  }
  if (buf_.size() < pos_ + n) buf_.resize(std::max(2 * buf_.size(), pos_ + n));
  while (limit_ - pos_ < n && !eof_) {
    if (limit_ == buf_.size() || raw_->closed) {
      eof_ = true;
      break;
    }
    // Asks for all the free space and not just n bytes, which keeps the number of reads small.
    const size_t got = raw_->read(buf_.data() + limit_, buf_.size() - limit_);
    if (got == 0) {
      eof_ = true;
      break;
    }
    limit_ += got;
  }
  return limit_ - pos_ >= n;
}

std::optional<ZipEntryHeader> ZipReader::nextEntry() {
  // Entries follow one another directly, so the next header is reached by reading the rest of this
  // one, which also completes its checks.
  if (current_ && !entryDone_) skipEntry();
  stream_.reset();
  current_.reset();
  keepFrom_.reset();

  // Anything but a local header ends the walk without an error; the central directory after the
  // last entry is the usual case.
  if (!fill(4) || le32(buf_.data() + pos_) != kLocalHeaderSignature) return std::nullopt;
  if (!fill(30)) throw MeshLoadError::corrupt(kUnexpectedEnd);
  const uint8_t* h = buf_.data() + pos_;
  const int flags = le16(h + 6);
  const int method = le16(h + 8);
  const uint32_t headerCrc = le32(h + 14);
  const uint32_t compressed32 = le32(h + 18);
  const uint32_t size32 = le32(h + 22);
  const size_t nameLength = le16(h + 26);
  const size_t extraLength = le16(h + 28);
  pos_ += 30;
  if (!fill(nameLength + extraLength)) throw MeshLoadError::corrupt(kUnexpectedEnd);
  // Taken after the fill above, which may have moved the buffer and left `h` stale.
  const uint8_t* nameBytes = buf_.data() + pos_;
  const uint8_t* extra = nameBytes + nameLength;

  int64_t compressedSize = compressed32;
  int64_t size = size32;
  // All ones in a 32-bit size field says that the real value is in the Zip64 extra record.
  if (compressed32 == 0xFFFFFFFF || size32 == 0xFFFFFFFF) {
    size_t at = 0;
    while (at + 4 <= extraLength) {
      const uint16_t id = le16(extra + at);
      const size_t dataSize = le16(extra + at + 2);
      if (id != 0x0001) {
        // Steps over a foreign record: 4 bytes of id and length, then its data.
        at += 4 + dataSize;
        continue;
      }
      const size_t recordEnd = at + 4 + dataSize;
      size_t cursor = at + 4;
      // A value is taken only when its 8 bytes lie inside the record and the
      // extra field; otherwise the size stays all ones and the cursor stays.
      auto take = [&](int64_t& value) {
        if (cursor + 8 <= recordEnd && cursor + 8 <= extraLength) {
          value = int64_t(le64(extra + cursor));
          cursor += 8;
        }
      };
      // The order is fixed by the record, where the uncompressed size comes first. A value is
      // present just for a field that is all ones, so if that is the compressed size alone, it
      // takes the first 8 bytes.
      if (size32 == 0xFFFFFFFF) take(size);
      if (compressed32 == 0xFFFFFFFF) take(compressedSize);
      break;
    }
  }

  std::string name = decodeZipEntryName(std::span<const uint8_t>(nameBytes, nameLength),
                                        (flags & kFlagUtf8) != 0);
  pos_ += nameLength + extraLength;

  // Directories count too. With a limit of 100, the 101st header throws before its data is
  // touched.
  entries_ += 1;
  if (entries_ > options_.maxArchiveEntries) {
    throw MeshLoadError::tooLarge(MeshLoadError::Limit::archiveEntries, entries_, options_.maxArchiveEntries);
  }

  uint32_t crc = headerCrc;
  if (flags & kFlagEncrypted) throw MeshLoadError::corrupt("ZIP: encrypted ZIP entry not supported");
  if (method != 0 && method != 8) throw MeshLoadError::corrupt("ZIP: invalid compression method");
  if (flags & kFlagDescriptor) {
    // Stored data has no end marker of its own, so without a size in the header its end could not
    // be found.
    if (method == 0) {
      throw MeshLoadError::corrupt("ZIP: only DEFLATED entries can have EXT descriptor");
    }
    crc = 0;
    // -1 marks a size as unstated. Values the header may hold are ignored here, because the
    // descriptor supplies them.
    compressedSize = -1;
    size = -1;
  } else if (compressedSize < 0 || size < 0) {
    // Only a Zip64 value can be negative; all ones would read as "unstated",
    // which only an entry with a data descriptor may be.
    throw MeshLoadError::corrupt(kBadEntrySize);
  }

  ZipEntryHeader header;
  header.isDirectory = !name.empty() && name.back() == '/';
  header.name = std::move(name);
  header.method = method;
  header.flags = flags;
  header.crc = crc;
  header.compressedSize = compressedSize;
  header.size = size;

  current_ = header;
  entryDone_ = false;
  // Kept as an archive offset, since a position in the buffer would be wrong after the next fill.
  dataStart_ = lastSliceStart_ = base_ + int64_t(pos_);
  remaining_ = compressedSize;
  crc_ = 0;
  produced_ = 0;
  decoderHungry_ = true;
  pendingCrc_.reset();
  pendingSize_.reset();

  if (method == 8) {
    stream_ = Inflater::create();
    if (!stream_) throw MeshLoadError::tooLarge(MeshLoadError::Limit::memory, std::nullopt, std::nullopt);
  }
  return header;
}

// Returns 0 just when there is nothing left to deliver. Failed checks throw from the call that
// reaches the end, so the caller does not receive the last piece of a damaged entry.
size_t ZipReader::readEntry(uint8_t* buffer, size_t size) {
  if (!current_ || size < 1 || entryDone_) return 0;
  if (isCancelled_ && isCancelled_()) throw MeshLoadError::cancelled();
  const size_t k = current_->method == 0 ? readStored(buffer, size) : inflate(buffer, size);
  if (k > 0) {
    // Checksum and count must be updated before verifyEntryEnd below compares them.
    crc_ = crc32Update(crc_, buffer, k);
    produced_ += int64_t(k);
    countInflated(k);
  }
  if (entryDone_) verifyEntryEnd();
  return k;
}

void ZipReader::skipEntry() {
  if (scratch_.empty()) scratch_.resize(kSkipChunk);
  // Going through readEntry means that skipped data is checked, charged to the budget and open to
  // cancellation like any other.
  while (readEntry(scratch_.data(), scratch_.size()) > 0) {
  }
}

size_t ZipReader::readStored(uint8_t* out, size_t size) {
  // Handles an empty entry: marking it done lets readEntry still run the final checks.
  if (remaining_ == 0) {
    entryDone_ = true;
    return 0;
  }
  if (pos_ == limit_ && !fill(1)) throw MeshLoadError::corrupt(kUnexpectedEnd);
  // The smallest of three limits wins. With 100 bytes remaining, 70 buffered and room for 64, the
  // calls copy 64, then 6, and then refill.
  const size_t k = size_t(std::min<int64_t>(remaining_, int64_t(std::min(limit_ - pos_, size))));
  std::memcpy(out, buf_.data() + pos_, k);
  pos_ += k;
  remaining_ -= int64_t(k);
  if (remaining_ == 0) entryDone_ = true;
  return k;
}

void ZipReader::countInflated(size_t k) {
  inflated_ += int64_t(k);
  if (countsArchiveBytes_) {
    // Adds the archive bytes read since the last call, before the charge, so the budget knows the
    // input behind this output.
    budget_->addArchiveBytes(raw_->count - countedArchiveBytes_);
    countedArchiveBytes_ = raw_->count;
  }
  budget_->charge(int64_t(k));
}

// Loops until there is output, the deflate data ends or an error is thrown, because a return of 0
// would look like the end of the entry.
size_t ZipReader::inflate(uint8_t* out, size_t size) {
  if (!stream_) throw MeshLoadError::corrupt("ZIP: decoder state lost");
  const bool isStated = current_->compressedSize >= 0;
  for (;;) {
    const uint8_t* slice = nullptr;
    size_t sliceSize = 0;
    bool finishing = false;
    // New input is offered when the decoder last left room in the output. Otherwise it may still
    // hold output, and it is called with an empty slice to drain it.
    if (decoderHungry_ && (!isStated || remaining_ > 0)) {
      if (pos_ == limit_) fill(1);
      if (pos_ == limit_) {
        finishing = true;
      } else {
        sliceSize = std::min(limit_ - pos_, kMaxSlice);
        // Keeps the decoder from reading past the stated size into the next header.
        if (isStated) sliceSize = size_t(std::min<int64_t>(int64_t(sliceSize), remaining_));
        slice = buf_.data() + pos_;
        lastSliceStart_ = base_ + int64_t(pos_);
        if (!isStated) {
          // Keep the 64 bytes before the slice for the descriptor search.
          const int64_t keep = std::max({int64_t(pos_) - kDescriptorLookBack, dataStart_ - base_, int64_t(0)});
          // Clamped to the start of the data and of the buffer. With pos_ at 1000 and the data
          // starting at 980, the result is max(936, 980, 0) = 980.
          keepFrom_ = size_t(keep);
        }
      }
    } else if (decoderHungry_) {
      // All stated input has been handed over, so the decoder is told to finish.
      finishing = true;
    }

    const Inflater::Step step = stream_->process(slice, sliceSize, out, size, finishing);
    pos_ += step.consumed;
    if (isStated) remaining_ -= int64_t(step.consumed);
    if (step.status == Inflater::Status::outOfMemory) {
      throw MeshLoadError::tooLarge(MeshLoadError::Limit::memory, std::nullopt, std::nullopt);
    }
    if (step.status == Inflater::Status::error) throw MeshLoadError::corrupt("ZIP: invalid deflate data");
    if (step.status == Inflater::Status::end) {
      finishDeflated(step.produced);
      return step.produced;
    }
    // A completely filled buffer suggests that more output is waiting; a partly filled one means
    // that the decoder ran out of input.
    decoderHungry_ = step.produced < size;
    if (step.produced > 0) return step.produced;
    if (finishing && sliceSize == 0) throw MeshLoadError::corrupt(kUnexpectedEnd);
    // Without this, a decoder that neither consumes nor produces would keep the loop running
    // forever.
    if (sliceSize > 0 && step.consumed == 0) throw MeshLoadError::corrupt("ZIP: invalid deflate data");
  }
}

void ZipReader::finishDeflated(size_t got) {
  // The entry is over whatever the checks below find: release the decoder
  // first so that a failure leaves the reader consistent.
  stream_.reset();
  entryDone_ = true;
  decoderHungry_ = true;
  if (current_->compressedSize < 0) {
    // `got` is added because readEntry adds this last piece to produced_ after this method has
    // returned.
    findDataDescriptor(std::max(lastSliceStart_ - kDescriptorLookBack, dataStart_),
                       base_ + int64_t(pos_), produced_ + int64_t(got));
  } else if (remaining_ != 0) {
    keepFrom_.reset();
    // The deflate data ended before the stated compressed size was used up.
    throw MeshLoadError::corrupt(kBadCompressedSize);
  }
  keepFrom_.reset();
}

bool ZipReader::recordFollowsAt(int64_t offset) const {
  const int64_t at = offset - base_;
  const int64_t available = int64_t(limit_) - at;
  // An exhausted buffer counts as the archive's end just when eof_ confirms it.
  if (available == 0) return eof_;
  if (available < 4) return false;
  const uint32_t signature = le32(buf_.data() + at);
  return std::find(std::begin(kFollowingSignatures), std::end(kFollowingSignatures), signature) !=
         std::end(kFollowingSignatures);
}

// Tests whether a descriptor starts at archive offset p, given the total inflated size. On a match
// it stores CRC and size for verifyEntryEnd and moves pos_ behind the descriptor, where the next
// header is expected.
bool ZipReader::matchDescriptorAt(int64_t p, int64_t total) {
  // If the data ended at p, this would be its compressed size, and the descriptor must state the
  // same number.
  const int64_t s = p - dataStart_;
  int64_t candidates[2] = {p, p};
  int count = 1;
  // The signature is optional. When its value is present, the reading behind it is tried first,
  // then the one at p, since a CRC may happen to equal the signature.
  if (int64_t(limit_) - (p - base_) >= 4 && le32(buf_.data() + (p - base_)) == kDescriptorSignature) {
    candidates[0] = p + 4;
    count = 2;
  }
  for (int i = 0; i < count; ++i) {
    const int64_t d = candidates[i];
    const int64_t available = int64_t(limit_) - (d - base_);
    if (available < 12) continue;
    // The 32-bit form holds CRC and two 4-byte sizes, 12 bytes in all, and its sizes are compared
    // modulo 2^32. The 64-bit form has 8-byte sizes and takes 20.
    const uint8_t* at = buf_.data() + (d - base_);
    // The 32-bit form counts only where a record or the end of the archive
    // follows it: an empty entry's 64-bit descriptor also matches the 32-bit
    // form, and taking it would end the walk inside its size field.
    if (le32(at + 4) == uint32_t(s) && le32(at + 8) == uint32_t(total) && recordFollowsAt(d + 12)) {
      pendingCrc_ = le32(at);
      pendingSize_ = total;
      pos_ = size_t(d + 12 - base_);
      return true;
    }
    if (available >= 20 && le64(at + 4) == uint64_t(s) && le64(at + 12) == uint64_t(total)) {
      pendingCrc_ = le32(at);
      pendingSize_ = total;
      pos_ = size_t(d + 20 - base_);
      return true;
    }
  }
  return false;
}

void ZipReader::findDataDescriptor(int64_t first, int64_t last, int64_t total) {
  // 24 bytes cover a signature plus the 20-byte form. The result is ignored because the archive
  // may end sooner, and matchDescriptorAt checks what is available.
  fill(24);
  if (first < base_ || last < first) throw MeshLoadError::corrupt(kBadCompressedSize);
  // The decoder stops exactly at the end of the deflate data, so the
  // descriptor is looked for there first; the earlier offsets are a fallback.
  if (matchDescriptorAt(last, total)) return;
  // Covers the last slice given to the decoder and up to 64 bytes before it. An offset is accepted
  // just when the sizes found there fit it.
  for (int64_t p = first; p < last; ++p) {
    if (matchDescriptorAt(p, total)) return;
  }
  throw MeshLoadError::corrupt(kBadCompressedSize);
}

void ZipReader::verifyEntryEnd() {
  // Values from a descriptor take precedence over the header, whose CRC was set to 0 and whose
  // size was set to -1 for such entries.
  const uint32_t expectedCrc = pendingCrc_.value_or(current_->crc);
  const int64_t expectedSize = pendingSize_.value_or(current_->size);
  pendingCrc_.reset();
  pendingSize_.reset();
  // Stored data is copied unchanged, so its two sizes must agree.
  if (current_->method == 0 && current_->size != current_->compressedSize) {
    throw MeshLoadError::corrupt(kBadEntrySize);
  }
  if (expectedSize >= 0 && expectedSize != produced_) {
    throw MeshLoadError::corrupt("ZIP: invalid entry size (expected " + std::to_string(expectedSize) +
                                 " but got " + std::to_string(produced_) + " bytes)");
  }
  if (expectedCrc != crc_) throw MeshLoadError::corrupt("ZIP: invalid entry CRC");
}

}  // namespace quenlo::mesh
