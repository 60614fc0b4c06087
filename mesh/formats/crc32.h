// CRC-32 of ZIP and IEEE 802.3: reflected polynomial 0xEDB88320, initial
// value and final XOR 0xFFFFFFFF.
//
// The value carried between calls is the finished CRC, so crc32Update(0, p, n)
// is the CRC of those n bytes and crc32Update(crc32Update(0, a), b) is the CRC
// of a followed by b.
//
// crc32Update runs zlib's crc32_z: measured (bench/zip_bench.cpp) at more
// than twice the speed of the slice-by-8 tables below, which stay as the
// table-driven form, built once on first use and shared read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quenlo::mesh {

// Eight tables of 256 entries: table 0 is the classic byte table, table k the
// byte table advanced by k zero bytes.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

const Crc32Tables& crc32Table();

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);

// The same CRC folded 8 bytes a step over crc32Table().
uint32_t crc32UpdateSliceBy8(uint32_t crc, const uint8_t* data, size_t size);

inline uint32_t crc32Update(uint32_t crc, std::span<const uint8_t> bytes) {
  return crc32Update(crc, bytes.data(), bytes.size());
}

}  // namespace quenlo::mesh
