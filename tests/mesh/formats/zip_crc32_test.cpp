/*
 * Checks crc32Update against known values and uses it as the reference for crc32UpdateSliceBy8. A
 * finished CRC also serves as the seed for further data.
 */
#include "mesh/formats/crc32.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quenlo::mesh {
namespace {

uint32_t crcOf(std::string_view s) { return crc32Update(0, reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(Crc32, KnownValues) {
  const std::pair<std::string_view, uint32_t> cases[] = {
      {"", 0u}, {"a", 0xE8B7BE43u}, {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u}};
  for (const auto& [text, crc] : cases) {
    EXPECT_EQ(crcOf(text), crc) << text;
    EXPECT_EQ(crc32UpdateSliceBy8(0, reinterpret_cast<const uint8_t*>(text.data()), text.size()), crc) << text;
  }
  // A zero length returns the seed unchanged, even with a null pointer.
  EXPECT_EQ(crc32Update(0x1234u, nullptr, 0), 0x1234u);
}

TEST(Crc32, SliceBy8AgreesAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 17);
  for (uint32_t seed : {0u, 0xCBF43926u}) {
    // Eight starts cover each offset within an 8-byte word, and lengths from 0 upwards cover the
    // leftover bytes around full 8-byte steps.
    for (size_t start = 0; start < 8; ++start) {
      for (size_t n = 0; start + n <= 100; ++n) {
        ASSERT_EQ(crc32UpdateSliceBy8(seed, data.data() + start, n), crc32Update(seed, data.data() + start, n))
            << start << " " << n;
      }
    }
  }
}

TEST(Crc32, UpdatesContinueAFinishedCrc) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ (i >> 3));
  const uint32_t whole = crc32Update(0, data);
  // Splits 0 and 1000 leave one part empty; 7, 8 and 9 lie around one 8-byte step.
  for (size_t split : {0, 1, 7, 8, 9, 500, 999, 1000}) {
    const uint32_t first = crc32Update(0, data.data(), split);
    EXPECT_EQ(crc32Update(first, data.data() + split, data.size() - split), whole) << split;
  }
}

}  // namespace
}  // namespace quenlo::mesh
