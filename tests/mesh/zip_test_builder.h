// Hand-made ZIP archives for the ZIP tests: entries with any header fields,
// stored or raw-deflated data, data descriptors in their four forms, Zip64
// extra records, and a trailing central directory.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/read/byte_stream.h"
#include "mesh/read/data_byte_stream.h"
#include "mesh/read/mesh_source.h"

namespace quenlo::mesh::ziptest {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline void put16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put64(Bytes& out, uint64_t v) {
  put32(out, uint32_t(v));
  put32(out, uint32_t(v >> 32));
}

// Raw deflate with zlib directly, independent of the code under test.
inline Bytes deflateRaw(const Bytes& data, size_t size = SIZE_MAX) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = uInt(std::min(size, data.size()));
  Bytes out;
  uint8_t chunk[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = deflate(&zs, Z_FINISH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  }
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline uint32_t zlibCrc(const Bytes& data) { return uint32_t(crc32(0, data.data(), uInt(data.size()))); }

enum class Descriptor { none, signed32, unsigned32, signed64, unsigned64 };

// One entry. By default the header holds the true CRC and sizes; the
// setters write other values (to make faulty archives). Each returns a
// changed copy, so entries read as Entry("a", data).deflate().with(...).
struct Entry {
  Entry(std::string name, Bytes data) : name(std::move(name)), data(std::move(data)) {}

  std::string name;
  Bytes data;
  bool deflated = false;
  Descriptor descriptor = Descriptor::none;
  bool zip64 = false;            // sizes 0xFFFFFFFF in the header, real ones in an extra record
  uint16_t extraFlags = 0;       // OR-ed into the flags (bit 0 encrypted, bit 11 UTF-8, ...)
  std::optional<uint16_t> method;          // written method; default 0 or 8
  std::optional<uint32_t> crc;             // header (or descriptor) CRC
  std::optional<uint64_t> size;            // header (or Zip64 / descriptor) uncompressed size
  std::optional<uint64_t> compressedSize;  // header (or Zip64 / descriptor) compressed size
  std::optional<Bytes> payload;            // bytes written as the entry data
  std::optional<Bytes> nameBytes;          // written instead of the name
  std::optional<Bytes> extraField;         // written instead of the extra field

  Entry deflate() const { Entry e = *this; e.deflated = true; return e; }
  Entry with(Descriptor d) const { Entry e = *this; e.descriptor = d; return e; }
  Entry zip64Sizes() const { Entry e = *this; e.zip64 = true; return e; }
  Entry flags(uint16_t f) const { Entry e = *this; e.extraFlags = f; return e; }
  Entry methodField(uint16_t m) const { Entry e = *this; e.method = m; return e; }
  Entry crcField(uint32_t c) const { Entry e = *this; e.crc = c; return e; }
  Entry sizeField(uint64_t v) const { Entry e = *this; e.size = v; return e; }
  Entry compressedSizeField(uint64_t v) const { Entry e = *this; e.compressedSize = v; return e; }
  Entry payloadBytes(Bytes b) const { Entry e = *this; e.payload = std::move(b); return e; }
  Entry nameField(Bytes b) const { Entry e = *this; e.nameBytes = std::move(b); return e; }
  Entry extra(Bytes b) const { Entry e = *this; e.extraField = std::move(b); return e; }
};

inline Bytes payloadOf(const Entry& e) {
  if (e.payload) return *e.payload;
  return e.deflated ? deflateRaw(e.data) : e.data;
}

inline void appendEntry(Bytes& out, const Entry& e) {
  const Bytes payload = payloadOf(e);
  const Bytes name = e.nameBytes ? *e.nameBytes : bytesOf(e.name);
  const uint32_t crc = e.crc.value_or(zlibCrc(e.data));
  const uint64_t size = e.size.value_or(e.data.size());
  const uint64_t csize = e.compressedSize.value_or(payload.size());
  const bool hasDescriptor = e.descriptor != Descriptor::none;
  uint16_t flags = e.extraFlags;
  if (hasDescriptor) flags |= 0x0008;
  Bytes extra;
  if (e.zip64) {
    put16(extra, 0x0001);
    put16(extra, 16);
    put64(extra, size);
    put64(extra, csize);
  }
  if (e.extraField) extra = *e.extraField;
  put32(out, 0x04034B50);
  put16(out, 45);
  put16(out, flags);
  put16(out, e.method.value_or(e.deflated ? 8 : 0));
  put16(out, 0);
  put16(out, 0x21);
  put32(out, hasDescriptor ? 0 : crc);
  put32(out, e.zip64 ? 0xFFFFFFFF : hasDescriptor ? 0 : uint32_t(csize));
  put32(out, e.zip64 ? 0xFFFFFFFF : hasDescriptor ? 0 : uint32_t(size));
  put16(out, uint32_t(name.size()));
  put16(out, uint32_t(extra.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), payload.begin(), payload.end());
  switch (e.descriptor) {
    case Descriptor::none:
      break;
    case Descriptor::signed32:
    case Descriptor::unsigned32:
      if (e.descriptor == Descriptor::signed32) put32(out, 0x08074B50);
      put32(out, crc);
      put32(out, uint32_t(csize));
      put32(out, uint32_t(size));
      break;
    case Descriptor::signed64:
    case Descriptor::unsigned64:
      if (e.descriptor == Descriptor::signed64) put32(out, 0x08074B50);
      put32(out, crc);
      put64(out, csize);
      put64(out, size);
      break;
  }
}

// A central directory header and an end record, enough to look like the
// tail of a real archive (the streaming reader never reads them).
inline void appendCentralDirectory(Bytes& out, size_t entryCount) {
  const uint32_t offset = uint32_t(out.size());
  put32(out, 0x02014B50);
  for (int i = 0; i < 42; ++i) out.push_back(0);
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, uint32_t(entryCount));
  put16(out, uint32_t(entryCount));
  put32(out, 46);
  put32(out, offset);
  put16(out, 0);
}

inline Bytes makeArchive(const std::vector<Entry>& entries, bool withCentralDirectory = true) {
  Bytes out;
  for (const Entry& e : entries) appendEntry(out, e);
  if (withCentralDirectory) appendCentralDirectory(out, entries.size());
  return out;
}

// A ByteStream over bytes that hands out at most `step` bytes per read and
// counts how often it was closed.
class ChunkedStream final : public ByteStream {
 public:
  ChunkedStream(Bytes data, size_t step, int* closes) : data_(std::move(data)), step_(step), closes_(closes) {}
  size_t read(uint8_t* buffer, size_t size) override {
    const size_t n = std::min({size, step_, data_.size() - offset_});
    if (n == 0) return 0;
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  void close() override {
    if (closes_) ++*closes_;
  }

 private:
  Bytes data_;
  size_t step_;
  size_t offset_ = 0;
  int* closes_;
};

// A source over bytes whose streams return at most `step` bytes per read;
// `closes` (optional) counts the closes of all its streams.
inline MeshSource sourceOf(const Bytes& data, size_t step = SIZE_MAX, int* closes = nullptr) {
  return MeshSource("archive.zip", int64_t(data.size()),
                    [data, step, closes] { return std::make_unique<ChunkedStream>(data, step, closes); });
}

}  // namespace quenlo::mesh::ziptest
