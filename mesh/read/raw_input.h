// The minimal pull interface of the parsers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlo::mesh {

class RawInput {
 public:
  virtual ~RawInput() = default;

  // Writes up to `size` bytes into buffer[0, size) and returns how many were
  // written (never more than size); 0 means the input has ended. May throw.
  virtual size_t read(uint8_t* buffer, size_t size) = 0;
};

}  // namespace quenlo::mesh
