#include "mesh/write/stl_record_writer.h"

#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "mesh/bounds.h"
#include "mesh/read/guard_sink.h"
#include "mesh/write/atomic_file.h"
#include "mesh/write/stl_writers.h"

namespace quenlo::mesh {

namespace {

static_assert(std::endian::native == std::endian::little,
              "records are encoded by copying floats in host byte order");
static_assert(sizeof(Vec3) == 12);
static_assert(StlRecordWriter::bufferBytes % StlRecordWriter::recordBytes == 0);

// MeshWriters::facetNormal of the corners s[0..2], s[3..5], s[6..8], with
// the same operations in the same order (so the same bits), written out
// here on plain floats so that it inlines into the per-record loop.
inline Vec3 facetNormalOf(const float* s) {
  const float ux = s[3] - s[0], uy = s[4] - s[1], uz = s[5] - s[2];
  const float vx = s[6] - s[0], vy = s[7] - s[1], vz = s[8] - s[2];
  const double nx = double(uy) * double(vz) - double(uz) * double(vy);
  const double ny = double(uz) * double(vx) - double(ux) * double(vz);
  const double nz = double(ux) * double(vy) - double(uy) * double(vx);
  const double q = nx * nx + ny * ny + nz * nz;
  const double r = std::sqrt(q);
  if (!(q > 0) || !std::isfinite(r)) return {0, 0, 0};
  return {float(nx / r), float(ny / r), float(nz / r)};
}

}  // namespace

void FileOutputHandle::write(std::span<const uint8_t> bytes) {
  if (const int error = writeAll(fd, bytes)) throw MeshLoadError::fromErrno(error);
}

void FileOutputHandle::synchronize() {
  if (::fsync(fd) != 0) throw MeshLoadError::fromErrno(errno);
}

bool scaledWithinReadLimit(float magnitude, double scale) {
  return std::fabs(float(double(magnitude) * scale)) <= maxCoordinateMagnitude;
}

StlRecordWriter::StlRecordWriter(OutputHandle& handle, int64_t count, double scale)
    : handle(handle), scale(scale), count(count), lo(Bounds().min), hi(Bounds().max) {
  if (count > maxCount) throw MeshLoadError::tooLarge(count, maxCount);
  buf.assign(bufferBytes, 0);
}

void StlRecordWriter::writeHeader(std::string_view header) {
  std::array<uint8_t, 84> prefix{};
  const std::array<uint8_t, 80> head = ScaledStlExporter::headerBytes(header);
  std::memcpy(prefix.data(), head.data(), head.size());
  const auto n32 = uint32_t(count);
  std::memcpy(prefix.data() + 80, &n32, 4);
  flush(prefix);
  if (failure) throw *failure;
}

void StlRecordWriter::triangle(Vec3 a, Vec3 b, Vec3 c, uint32_t) {
  if (failure) return;
  if (written >= count) {
    ++extra;
    return;
  }
  // Flat arrays let the compiler scale and check the nine values in vector
  // registers; the arithmetic is the same as one value at a time.
  const float corners[9] = {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
  float s[9];
  for (int i = 0; i < 9; ++i) s[i] = float(double(corners[i]) * scale);
  // A file the readers would refuse is not written. Infinity fails <=; NaN
  // fails every comparison.
  constexpr float largest = maxCoordinateMagnitude;
  bool usable = true;
  for (int i = 0; i < 9; ++i) usable &= std::fabs(s[i]) <= largest;
  if (!usable) {
    failure = MeshLoadError::corrupt(std::string(scaledCoordinateTooLarge));
    return;
  }
  const Vec3 normal = facetNormalOf(s);

  if (n + recordBytes > buf.size()) {
    if (n > 0) flush({buf.data(), n});
    n = 0;
  }
  uint8_t* record = buf.data() + n;
  std::memcpy(record, &normal, 12);
  std::memcpy(record + 12, s, 36);
  record[48] = 0;
  record[49] = 0;
  n += recordBytes;
  ++written;

  // Every value is finite here, so plain comparisons keep NaN out.
  for (int k = 0; k < 9; k += 3) {
    lo.x = s[k] < lo.x ? s[k] : lo.x;
    lo.y = s[k + 1] < lo.y ? s[k + 1] : lo.y;
    lo.z = s[k + 2] < lo.z ? s[k + 2] : lo.z;
    hi.x = s[k] > hi.x ? s[k] : hi.x;
    hi.y = s[k + 1] > hi.y ? s[k + 1] : hi.y;
    hi.z = s[k + 2] > hi.z ? s[k + 2] : hi.z;
  }
}

void StlRecordWriter::finish() {
  if (n > 0) flush({buf.data(), n});
  n = 0;
  if (failure) throw *failure;
  try {
    handle.synchronize();
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
}

void StlRecordWriter::flush(std::span<const uint8_t> bytes) {
  if (failure) return;
  try {
    handle.write(bytes);
  } catch (...) {
    failure = MeshLoadError::fromCurrentException();
  }
}

}  // namespace quenlo::mesh
