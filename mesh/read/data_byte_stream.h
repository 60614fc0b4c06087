// ByteStream over an immutable memory block.
#pragma once

#include "mesh/read/byte_stream.h"

namespace quenlo::mesh {

class DataByteStream final : public ByteStream {
 public:
  explicit DataByteStream(ByteBlock data) : data_(std::move(data)) {}

  // Copies min(size, remaining) bytes from the offset and advances it.
  size_t read(uint8_t* buffer, size_t size) override;
  void close() override {}
  // "data:<address of the block>".
  std::optional<std::string> identity() const override;

  size_t offset() const { return offset_; }

 private:
  ByteBlock data_;
  size_t offset_ = 0;
};

}  // namespace quenlo::mesh
