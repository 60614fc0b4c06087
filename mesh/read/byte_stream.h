// A readable byte source: a file, a memory block or a ZIP entry.
//
// A stream is used by one thread at a time and closed by whoever opened it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quenlo::mesh {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Fills buffer[0, size) from the current position and returns the number
  // of bytes written: 0 means end of data, never more than size. Throws
  // MeshLoadError.
  virtual size_t read(uint8_t* buffer, size_t size) = 0;

  // Releases the underlying resource. Never fails; calling it again does
  // nothing.
  virtual void close() = 0;
};

// A shared, immutable block of bytes.
using ByteBlock = std::shared_ptr<const std::vector<uint8_t>>;

inline ByteBlock makeByteBlock(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

}  // namespace quenlo::mesh
