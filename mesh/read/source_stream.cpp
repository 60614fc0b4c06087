/*
 * Wraps an inner stream: exceptions from its reads leave as MeshLoadError, delivered bytes are
 * added to count, and a closed or absent stream reads as ended.
 */
#include "mesh/read/source_stream.h"

#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

size_t SourceStream::read(uint8_t* buffer, size_t size) {
  if (size < 1 || closed || !inner) return 0;
  size_t n = 0;
  try {
    n = inner->read(buffer, size);
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
  if (n == 0) return 0;
  if (n > size) throw MeshLoadError::io("stream returned more bytes than requested", false);
  count += static_cast<int64_t>(n);
  return n;
}

void SourceStream::close() {
  if (closed) return;
  // Set before the inner close, so a second call does nothing even if that one throws.
  closed = true;
  if (inner) inner->close();
}

}  // namespace quenlo::mesh
