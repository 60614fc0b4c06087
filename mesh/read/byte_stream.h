// A readable byte source: a file, a memory block or a ZIP entry.
//
// A stream is used by one thread at a time and closed by whoever opened it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenlo::mesh {

class InflationBudget;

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

  // What was opened, when the stream can tell: equal texts name the same
  // file or archive entry, so a reader can skip a second copy of something
  // it has read before without reading it. Nothing when unknown.
  virtual std::optional<std::string> identity() const { return std::nullopt; }

  // The inflation budget of the archive walk that produces this stream (a
  // ZIP entry's), which an archive read from the stream shares; null for
  // every other stream.
  virtual std::shared_ptr<InflationBudget> inflationBudget() const { return nullptr; }
};

// A shared, immutable block of bytes.
using ByteBlock = std::shared_ptr<const std::vector<uint8_t>>;

inline ByteBlock makeByteBlock(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

}  // namespace quenlo::mesh
