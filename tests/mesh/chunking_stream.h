// Test fixture: a ByteStream over a byte vector that hands out its data in
// small pieces of 1...maxChunk bytes per read (sizes drawn from a fixed-seed
// generator, never more than asked for), so that lines, tokens, CR LF pairs
// and records fall across refills. Counts reads and closes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "mesh/read/byte_stream.h"
#include "mesh/read/mesh_source.h"

namespace quenlo::mesh::testing {

class ChunkingStream final : public ByteStream {
 public:
  ChunkingStream(std::vector<uint8_t> data, size_t maxChunk, uint64_t seed = 1)
      : data(std::move(data)), maxChunk(maxChunk < 1 ? 1 : maxChunk), state(seed * 2 + 1) {}

  size_t read(uint8_t* buffer, size_t size) override {
    ++reads;
    if (size == 0 || offset >= data.size()) return 0;
    // xorshift64: deterministic chunk sizes in 1...maxChunk.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    size_t n = 1 + static_cast<size_t>(state % maxChunk);
    n = std::min({n, size, data.size() - offset});
    std::memcpy(buffer, data.data() + offset, n);
    offset += n;
    return n;
  }

  void close() override { ++closeCount; }

  std::vector<uint8_t> data;
  size_t maxChunk;
  uint64_t state;
  size_t offset = 0;
  int reads = 0;
  int closeCount = 0;
};

inline std::vector<uint8_t> bytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::unique_ptr<ChunkingStream> chunking(std::vector<uint8_t> data, size_t maxChunk,
                                                uint64_t seed = 1) {
  return std::make_unique<ChunkingStream>(std::move(data), maxChunk, seed);
}

// A MeshSource whose every open() gives a fresh ChunkingStream over `data`.
inline MeshSource chunkingSource(std::vector<uint8_t> data, size_t maxChunk,
                                 bool sizeKnown = true) {
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  std::optional<int64_t> size;
  if (sizeKnown) size = static_cast<int64_t>(shared->size());
  return MeshSource(std::nullopt, size, [shared, maxChunk]() -> std::unique_ptr<ByteStream> {
    return std::make_unique<ChunkingStream>(*shared, maxChunk);
  });
}

}  // namespace quenlo::mesh::testing
