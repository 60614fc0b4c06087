/*
 * Serves a shared memory block as a stream by moving an offset through it; streams over the same
 * block report the same identity.
 */
#include "mesh/read/data_byte_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace quenlo::mesh {

size_t DataByteStream::read(uint8_t* buffer, size_t size) {
  if (!data_) return 0;
  // offset_ never passes the block's size, so this unsigned subtraction cannot wrap.
  const size_t remaining = data_->size() - offset_;
  const size_t n = std::min(size, remaining);
  if (n == 0) return 0;
  std::memcpy(buffer, data_->data() + offset_, n);
  offset_ += n;
  return n;
}

std::optional<std::string> DataByteStream::identity() const {
  return "data:" + std::to_string(reinterpret_cast<uintptr_t>(data_.get()));
}

}  // namespace quenlo::mesh
