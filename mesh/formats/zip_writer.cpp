/*
 * Builds a ZIP archive in two growing buffers and joins them at the end. Each added entry is
 * checked against the field limits, checksummed, optionally compressed, then written twice: as a
 * local header with its payload in data, and as a directory header in centralDirectory that points
 * back to the local one. Finishing copies both buffers in that order and appends the end record,
 * whose numbers come from the buffer sizes and entryCount. The three ZipWriter fields must
 * therefore change together, which is why limits are checked before the first byte is appended.
 */
#include "mesh/formats/zip_writer.h"

#include <zlib.h>

#include <algorithm>

#include "mesh/formats/crc32.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

namespace {

constexpr uint16_t kVersion = 20;
// The day sits in bits 0 to 4 and the month in bits 5 to 8, with years counted from 1980, so 1 +
// (1 << 5) = 0x0021.
constexpr uint16_t kDosDate = 0x0021;  // 1 January 1980
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
// The fixed sizes must match the fields zipAddEntry appends, because its limit checks add them up
// before writing. For the local header that is 4 + 5 * 2 + 3 * 4 + 2 * 2 = 30.
constexpr size_t kLocalHeaderBytes = 30;
constexpr size_t kDescriptorBytes = 16;
constexpr size_t kCentralHeaderBytes = 46;
constexpr size_t kOutputChunk = 65'536;

// A value equal to the limit passes, so the 65,535th entry is accepted and the next one refused.
void refuseAbove(int64_t value, int64_t limit, MeshLoadError::Limit what = MeshLoadError::Limit::bytes) {
  if (value > limit) throw MeshLoadError::tooLarge(what, value, limit);
}

void appendBytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Large entries are handled in blocks, asking isCancelled before each.
constexpr size_t kPollBlockBytes = size_t{8} << 20;

void stopIfCancelled(const std::function<bool()>& isCancelled) {
  if (isCancelled && isCancelled()) throw MeshLoadError::cancelled();
}

// Chaining the running value through the blocks gives the same CRC as one pass over all bytes.
// Empty input never enters the loop: the result is 0 and isCancelled is not asked.
uint32_t crcAsking(std::span<const uint8_t> bytes, const std::function<bool()>& isCancelled) {
  uint32_t crc = 0;
  for (size_t at = 0; at < bytes.size(); at += kPollBlockBytes) {
    stopIfCancelled(isCancelled);
    crc = crc32Update(crc, bytes.data() + at, std::min(kPollBlockBytes, bytes.size() - at));
  }
  return crc;
}

void appendAsking(std::span<const uint8_t> bytes, std::vector<uint8_t>& out,
                  const std::function<bool()>& isCancelled) {
  for (size_t at = 0; at < bytes.size(); at += kPollBlockBytes) {
    stopIfCancelled(isCancelled);
    appendBytes(bytes.subspan(at, std::min(kPollBlockBytes, bytes.size() - at)), out);
  }
}

}  // namespace

void appendUInt32LE(uint32_t value, std::vector<uint8_t>& out) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
  out.push_back(uint8_t(value >> 16));
  out.push_back(uint8_t(value >> 24));
}

void appendUInt16LE(uint16_t value, std::vector<uint8_t>& out) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

uint32_t crc32OfData(std::span<const uint8_t> bytes) { return crc32Update(0, bytes); }

std::optional<std::vector<uint8_t>> rawDeflate(std::span<const uint8_t> bytes) {
  z_stream zs{};
  // Negative window bits select raw deflate with a 32 KiB window, without the zlib header and
  // trailer that a ZIP payload must not contain.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::vector<uint8_t> result;
  std::vector<uint8_t> chunk(kOutputChunk);
  const uint8_t* next = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  for (;;) {
    if (zs.avail_in == 0 && left > 0) {
      // zlib counts input in 32-bit units: hand over at most 1 GiB a call.
      const size_t take = std::min<size_t>(left, size_t(1) << 30);
      zs.next_in = const_cast<Bytef*>(next);
      zs.avail_in = uInt(take);
      next += take;
      left -= take;
    }
    zs.next_out = chunk.data();
    zs.avail_out = uInt(chunk.size());
    // Z_FINISH may be passed once the last slice has been handed over, and is then repeated until
    // Z_STREAM_END. Empty input finishes from the first call and still yields a short valid
    // stream.
    const int rc = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    result.insert(result.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR only says no progress was possible in this call.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      ok = false;
      break;
    }
  }
  deflateEnd(&zs);
  if (!ok) return std::nullopt;
  return result;
}

void zipAddEntry(ZipWriter& writer, std::string_view name, std::span<const uint8_t> bytes,
                 bool compress, bool useDataDescriptor,
                 std::optional<std::span<const uint8_t>> nameBytes,
                 const std::function<bool()>& isCancelled) {
  const std::span<const uint8_t> n =
      nameBytes ? *nameBytes
                : std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  refuseAbove(writer.entryCount + 1, zipMaxEntries, MeshLoadError::Limit::archiveEntries);
  refuseAbove(int64_t(n.size()), zipMaxNameBytes);
  refuseAbove(int64_t(bytes.size()), zipMaxFieldValue);
  refuseAbove(int64_t(writer.data.size()), zipMaxFieldValue);

  const bool hasHighByte = std::any_of(n.begin(), n.end(), [](uint8_t b) { return b >= 0x80; });
  const uint32_t crc = crcAsking(bytes, isCancelled);
  std::optional<std::vector<uint8_t>> deflated;
  if (compress) deflated = rawDeflate(bytes);
  // The span refers to deflated's buffer or the caller's bytes, so deflated has to live until the
  // payload is copied. The method follows the same test and thus matches what is written.
  const std::span<const uint8_t> payload = deflated ? std::span<const uint8_t>(*deflated) : bytes;
  const uint16_t method = deflated ? 8 : 0;
  const uint16_t flags = uint16_t((hasHighByte ? kFlagUtf8 : 0) | (useDataDescriptor ? kFlagDescriptor : 0));

  // Everything written must stay expressible: the payload, the local header
  // offset, the central directory's offset (the data size at the end) and
  // its size.
  refuseAbove(int64_t(payload.size()), zipMaxFieldValue);
  // With a 5-byte name, a 100-byte payload and a descriptor, an empty writer would grow to 30 + 5
  // + 100 + 16 = 151 bytes.
  const int64_t dataAfter = int64_t(writer.data.size() + kLocalHeaderBytes + n.size() + payload.size() +
                                    (useDataDescriptor ? kDescriptorBytes : 0));
  refuseAbove(dataAfter, zipMaxFieldValue);
  refuseAbove(int64_t(writer.centralDirectory.size() + kCentralHeaderBytes + n.size()), zipMaxFieldValue);

  // The checks above make these narrowing casts lossless. The offset is taken before the header is
  // appended and also serves as the rollback point below.
  const uint32_t offset = uint32_t(writer.data.size());
  const uint32_t compressedSize = uint32_t(payload.size());
  const uint32_t size = uint32_t(bytes.size());

  std::vector<uint8_t>& d = writer.data;
  appendUInt32LE(0x04034B50, d);
  appendUInt16LE(kVersion, d);
  appendUInt16LE(flags, d);
  appendUInt16LE(method, d);
  appendUInt16LE(0, d);
  appendUInt16LE(kDosDate, d);
  appendUInt32LE(useDataDescriptor ? 0 : crc, d);
  appendUInt32LE(useDataDescriptor ? 0 : compressedSize, d);
  appendUInt32LE(useDataDescriptor ? 0 : size, d);
  appendUInt16LE(uint16_t(n.size()), d);
  appendUInt16LE(0, d);
  appendBytes(n, d);
  try {
    appendAsking(payload, d, isCancelled);
  } catch (...) {
    // The directory and entryCount are still untouched here, so cutting data back also removes the
    // local header and undoes the whole entry.
    d.resize(offset);  // the writer as it was
    throw;
  }
  if (useDataDescriptor) {
    appendUInt32LE(0x08074B50, d);
    appendUInt32LE(crc, d);
    appendUInt32LE(compressedSize, d);
    appendUInt32LE(size, d);
  }

  std::vector<uint8_t>& c = writer.centralDirectory;
  appendUInt32LE(0x02014B50, c);
  appendUInt16LE(kVersion, c);
  appendUInt16LE(kVersion, c);
  appendUInt16LE(flags, c);
  appendUInt16LE(method, c);
  appendUInt16LE(0, c);
  appendUInt16LE(kDosDate, c);
  // The directory carries the real CRC and sizes even when the local header holds zeros.
  appendUInt32LE(crc, c);
  appendUInt32LE(compressedSize, c);
  appendUInt32LE(size, c);
  appendUInt16LE(uint16_t(n.size()), c);
  appendUInt16LE(0, c);
  appendUInt16LE(0, c);
  appendUInt16LE(0, c);
  appendUInt16LE(0, c);
  // 0x10 is the DOS directory attribute, set for names ending in a slash. The empty test comes
  // first because back() needs at least one byte.
  appendUInt32LE(!n.empty() && n.back() == '/' ? 0x10 : 0, c);
  appendUInt32LE(offset, c);
  appendBytes(n, c);

  writer.entryCount += 1;
}

std::vector<uint8_t> zipFinishArchive(const ZipWriter& writer,
                                      const std::function<bool()>& isCancelled) {
  std::vector<uint8_t> out;
  // The end record takes 22 bytes: 4 + 4 * 2 + 2 * 4 + 2.
  out.reserve(writer.data.size() + writer.centralDirectory.size() + 22);
  appendAsking(writer.data, out, isCancelled);
  appendBytes(writer.centralDirectory, out);
  appendUInt32LE(0x06054B50, out);
  appendUInt16LE(0, out);
  appendUInt16LE(0, out);
  // The count is written for this disk and for the whole archive, which are equal in a single-part
  // file. It fits 16 bits as long as entries were added through zipAddEntry.
  appendUInt16LE(uint16_t(writer.entryCount), out);
  appendUInt16LE(uint16_t(writer.entryCount), out);
  appendUInt32LE(uint32_t(writer.centralDirectory.size()), out);
  // The directory directly follows the data, so the data size is also the directory's offset.
  appendUInt32LE(uint32_t(writer.data.size()), out);
  appendUInt16LE(0, out);
  return out;
}

}  // namespace quenlo::mesh
