#include "mesh/formats/crc32.h"

#include <zlib.h>

namespace quenlo::mesh {

namespace {

Crc32Tables buildTables() {
  Crc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

inline uint32_t loadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

const Crc32Tables& crc32Table() {
  static const Crc32Tables tables = buildTables();
  return tables;
}

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
  if (size == 0) return crc;
  return uint32_t(crc32_z(crc, data, size));
}

uint32_t crc32UpdateSliceBy8(uint32_t crc, const uint8_t* data, size_t size) {
  const Crc32Tables& t = crc32Table();
  uint32_t c = ~crc;
  const uint8_t* p = data;
  // Eight bytes per step: the first four are folded with the running CRC, the
  // second four enter unchanged; table k carries a byte k positions further.
  while (size >= 8) {
    const uint32_t lo = loadLE32(p) ^ c;
    const uint32_t hi = loadLE32(p + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace quenlo::mesh
