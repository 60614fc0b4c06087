// Streams triangles into a binary STL file as scaled 50-byte records.
//
// The writer is told the triangle count up front (it goes into the header
// and is never rewritten) and accepts at most that many records; triangles
// beyond it are only counted in `extra`. Records collect in one buffer of
// exactly 65,500 bytes (1,310 records) that is written to the handle when
// full and at finish(). A failed write is kept in `failure` and stops all
// further writing; triangle() never throws, so the reader learns of the
// failure through its guard's failure check. Nothing is allocated per
// triangle. One export, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "mesh/triangle_sink.h"
#include "mesh/vec3.h"

namespace quenlo::mesh {

// The reason of the corrupt error raised when scaling puts a coordinate
// beyond what the readers accept (maxCoordinateMagnitude, an infinity
// included); the converter raises the same one and its callers tell it apart
// from a damaged file.
inline constexpr std::string_view scaledCoordinateTooLarge =
    "scaled coordinate is beyond the readers' limit";

// Whether float(double(magnitude) x scale) stays within the readers' limit;
// the one test of both conversion roads.
bool scaledWithinReadLimit(float magnitude, double scale);

// Where the records go: a file opened for writing. Both operations throw
// MeshLoadError (io with the system's message).
class OutputHandle {
 public:
  virtual ~OutputHandle() = default;
  // Writes every byte or throws.
  virtual void write(std::span<const uint8_t> bytes) = 0;
  // Flushes the file's data to disk (fsync).
  virtual void synchronize() = 0;
};

// An OutputHandle over a file descriptor, which it does not own or close.
class FileOutputHandle final : public OutputHandle {
 public:
  explicit FileOutputHandle(int fd) : fd(fd) {}
  void write(std::span<const uint8_t> bytes) override;
  void synchronize() override;

  int fd;
};

class StlRecordWriter final : public TriangleSink {
 public:
  static constexpr size_t bufferBytes = 65'500;
  static constexpr size_t recordBytes = 50;
  static constexpr int64_t maxCount = 4'294'967'295;

  // Throws MeshLoadError::tooLarge(count, 4294967295) when the count does
  // not fit the header's 32-bit field. `handle` must outlive the writer.
  StlRecordWriter(OutputHandle& handle, int64_t count, double scale);

  // Writes the 80 header bytes of `header` (ScaledStlExporter::headerBytes)
  // and the count, straight to the handle; throws the write's failure.
  void writeHeader(std::string_view header);

  // Scales the corners (float widened to double, multiplied, rounded back to
  // float), computes the facet normal from the scaled corners and encodes
  // the record with attribute word 0; the colour is ignored. A scaled
  // coordinate beyond the readers' limit sets `failure` (corrupt
  // scaledCoordinateTooLarge) instead of writing the record.
  void triangle(Vec3 a, Vec3 b, Vec3 c, uint32_t argb) override;

  // Writes what the buffer holds, throws the first failure, then fsyncs.
  void finish();

  OutputHandle& handle;
  double scale;
  int64_t count;
  std::vector<uint8_t> buf;
  size_t n = 0;
  int64_t written = 0;
  int64_t extra = 0;
  std::optional<MeshLoadError> failure;
  Vec3 lo;
  Vec3 hi;

 private:
  // Writes the bytes unless a failure is set; a write error becomes
  // `failure`. Never throws.
  void flush(std::span<const uint8_t> bytes);
};

}  // namespace quenlo::mesh
