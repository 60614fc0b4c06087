// ZIP writer: builds a complete archive in memory, one entry at a time.
//
// Entries are stored (method 0) or raw-deflated (method 8), optionally
// followed by a 16-byte data descriptor; finishing appends the central
// directory and the end record. Records carry no Zip64 or extra fields, so an
// entry that the 32-bit records cannot express (more than 65,535 entries, a
// name longer than 65,535 bytes, a size or offset of 4 GiB - 1 or more) is
// refused with MeshLoadError::tooLarge and the writer is left unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quenlo::mesh {

struct ZipWriter {
  // Local headers, payloads and descriptors, in the order added.
  std::vector<uint8_t> data;
  // One central directory file header per entry, in the order added.
  std::vector<uint8_t> centralDirectory;
  int64_t entryCount = 0;
};

// Largest entry count and name length the 16-bit fields hold.
inline constexpr int64_t zipMaxEntries = 65'535;
inline constexpr int64_t zipMaxNameBytes = 65'535;
// Largest size or offset written: all ones (0xFFFFFFFF) would tell other
// readers to look for a Zip64 record that this writer never writes.
inline constexpr int64_t zipMaxFieldValue = 0xFFFFFFFE;

// Appends one entry. The name is written as `nameBytes` when given, else as
// the name's own (UTF-8) bytes; flag bit 11 is set when any name byte is
// 0x80 or above, bit 3 with a data descriptor (the local header then holds
// zeros for CRC and sizes). When the encoder fails the entry is stored.
// Throws MeshLoadError::tooLarge (count reached, limit) beyond the limits
// above, before anything is appended. `isCancelled` (when given) is asked
// before every 8 MiB of the CRC and of the copy; a yes raises
// MeshLoadError::cancelled() with the writer as it was before the call.
void zipAddEntry(ZipWriter& writer, std::string_view name, std::span<const uint8_t> bytes,
                 bool compress, bool useDataDescriptor,
                 std::optional<std::span<const uint8_t>> nameBytes = std::nullopt,
                 const std::function<bool()>& isCancelled = {});

// The finished archive: data, central directory, end record. The writer is
// unchanged, so finishing twice gives the same bytes. `isCancelled` is
// asked as in zipAddEntry.
std::vector<uint8_t> zipFinishArchive(const ZipWriter& writer,
                                      const std::function<bool()>& isCancelled = {});

// Raw deflate (RFC 1951, no zlib header or trailer); nothing when the
// encoder cannot be created or reports an error.
std::optional<std::vector<uint8_t>> rawDeflate(std::span<const uint8_t> bytes);

// CRC-32 of the whole block from 0; an empty block gives 0.
uint32_t crc32OfData(std::span<const uint8_t> bytes);

void appendUInt32LE(uint32_t value, std::vector<uint8_t>& out);
void appendUInt16LE(uint16_t value, std::vector<uint8_t>& out);

}  // namespace quenlo::mesh
