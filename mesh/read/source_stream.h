// The RawInput over the ByteStream a MeshSource opened.
//
// Counts the bytes it delivered, converts every error of the stream into a
// MeshLoadError, refuses a stream that claims more bytes than were asked for,
// and closes the stream exactly once: by close(), or on destruction when the
// owner never closed it.
#pragma once

#include <cstdint>
#include <memory>

#include "mesh/read/byte_stream.h"
#include "mesh/read/raw_input.h"

namespace quenlo::mesh {

class SourceStream final : public RawInput {
 public:
  explicit SourceStream(std::unique_ptr<ByteStream> inner) : inner(std::move(inner)) {}
  ~SourceStream() override { close(); }
  SourceStream(const SourceStream&) = delete;
  SourceStream& operator=(const SourceStream&) = delete;

  // 0 without touching the stream for an empty range or once closed.
  // Throws only MeshLoadError: the stream's own errors converted by
  // MeshLoadError::from, and io "stream returned more bytes than requested".
  size_t read(uint8_t* buffer, size_t size) override;

  // Closes the stream the first time; later calls do nothing.
  void close();

  std::unique_ptr<ByteStream> inner;
  int64_t count = 0;
  bool closed = false;
};

}  // namespace quenlo::mesh
