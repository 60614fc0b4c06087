/*
 * Decodes fixed-size records from a refillable buffer and passes each to the guard, after working
 * out from the input's size and the declared count how many to expect. The header comes first
 * because its default colour decides how the attribute word of every record is read. Where the
 * size leaves room for more whole records than declared, the loop halts at the declared count,
 * samples what follows, and either goes on or ends there. Disagreements between plan and data
 * become warnings, the last of them after the loop, when records read are compared with records
 * planned.
 */
#include "mesh/formats/binary_stl_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "mesh/read/load_warning.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {
namespace {

// Records are read in place with memcpy into floats.
static_assert(std::endian::native == std::endian::little, "binary STL is read on little-endian hosts");
// loadCorner copies 12 bytes over a Vec3, so a padded or wider Vec3 would mix in bytes of the next
// corner.
static_assert(sizeof(Vec3) == 12);

constexpr size_t kHeaderBytes = 80;
constexpr size_t kPrefixBytes = 84;
constexpr size_t kRecordBytes = 50;
constexpr size_t kStartingCapacity = 1'048'576;
constexpr size_t kMaxCapacity = 16'777'216;
constexpr int64_t kSampleRecords = 32;
constexpr int64_t kNoSample = -1;
constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

// 5-bit channel to 8 bits: (v * 255 + 15) / 31.
inline uint32_t widen5(uint32_t v) { return (v * 255 + 15) / 31; }

inline uint32_t readLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline Vec3 loadCorner(const uint8_t* p) {
  Vec3 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::optional<uint32_t> stlHeaderColor(const uint8_t* header) {
  static constexpr char kKey[] = "COLOR=";
  // Offset 70 is the last one tried: key and colour then end at byte 78, still inside the 80-byte
  // header.
  for (size_t offset = 0; offset <= 70; ++offset) {
    if (std::memcmp(header + offset, kKey, 6) != 0) continue;
    const uint8_t* rgb = header + offset + 6;
    return 0xFF000000u | uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | uint32_t{rgb[2]};
  }
  return std::nullopt;
}

uint32_t binaryStlColor(uint16_t word, std::optional<uint32_t> defaultColor) {
  // For example 0xFC00 without a default has bit 15 set and high = 31, giving 0xFFFF0000; with a
  // default, 0x001F has low = 31 and gives the same red, because the two layouts store the
  // channels in opposite order.
  const uint32_t low = word & 31u, mid = (word >> 5) & 31u, high = (word >> 10) & 31u;
  if (!defaultColor) {
    if ((word & 0x8000u) == 0) return 0;
    return 0xFF000000u | widen5(high) << 16 | widen5(mid) << 8 | widen5(low);
  }
  if ((word & 0x8000u) != 0 || word == 0) return *defaultColor;
  return 0xFF000000u | widen5(low) << 16 | widen5(mid) << 8 | widen5(high);
}

bool binaryStlRecordsPlausible(StreamBuffer& buffer, int64_t n) {
  if (n <= 0) return true;
  while (n > 0 && !buffer.ensure(static_cast<size_t>(n) * kRecordBytes)) --n;
  if (n == 0) return true;
  int64_t usable = 0;
  const uint8_t* record = buffer.buf + buffer.pos;
  for (int64_t i = 0; i < n; ++i, record += kRecordBytes) {
    const Vec3 p = loadCorner(record + 12), q = loadCorner(record + 24), r = loadCorner(record + 36);
    if (coordinatesUsable(p, q, r) && triangleHasArea(p, q, r)) ++usable;
  }
  // A strict majority: 16 usable records of 32 are refused, 17 pass.
  return 2 * usable > n;
}

void readBinaryStl(ParseSession& session, RawInput& input, GuardSink& guard) {
  StreamBuffer buffer(input, &session, kStartingCapacity, kMaxCapacity);

  // Header.
  if (!buffer.ensure(kPrefixBytes)) {
    if (buffer.limit == buffer.pos) throw MeshLoadError::empty(0);
    throw MeshLoadError::truncated("binary STL header is incomplete");
  }
  const std::optional<uint32_t> defaultColor = stlHeaderColor(buffer.buf + buffer.pos);
  const int64_t declared = readLE32(buffer.buf + buffer.pos + kHeaderBytes);
  buffer.pos += kPrefixBytes;

  // How many records to read.
  int64_t count = declared;     // N
  int64_t sampleAt = kNoSample;  // P
  bool countComplete = true;     // T
  // With no usable size and a declared 0, nothing bounds the count, so records are read until the
  // data ends.
  const bool unlimited = (!session.knownSize || *session.knownSize < 84) && declared == 0;
  if (unlimited) {
    count = kUnlimited;
  } else if (session.knownSize && *session.knownSize >= 84) {
    // For a size of 584, S = 10 and R = 0: 8 declared gives count 10 with a sample due at record
    // 8, and 12 declared gives 10 with a mismatch warning. For 590, R = 6: 8 declared stays 8, and
    // 12 gives 10 with the loss reported after the loop.
    const int64_t fit = (*session.knownSize - 84) / 50;   // S
    const int64_t rest = (*session.knownSize - 84) % 50;  // R
    if (fit > declared && declared == 0) {
      session.warn(LoadWarning::triangleCountMismatch(0, fit));
      count = fit;
    } else if (fit > declared && rest != 0) {
      count = declared;  // trailing bytes after the declared records are ignored
    } else if (fit > declared) {
      count = fit;
      sampleAt = declared;
    } else if (fit < declared && rest == 0) {
      session.warn(LoadWarning::triangleCountMismatch(declared, fit));
      count = fit;
    } else if (fit < declared) {
      count = fit;
      countComplete = false;  // cut off: the shortfall is reported against D
    }
  }

  if (!unlimited) {
    const int64_t limit = session.options.maxSourceTriangles;
    if (count > limit) throw MeshLoadError::tooLarge(count, limit);
    // While the records after the declared ones are unconfirmed, announce only
    // the declared count, so that a model within the display budget is not
    // planned as an overflow.
    const int64_t announced = sampleAt == kNoSample ? count : declared;
    guard.next.expectTriangles(std::min(announced, guard.maxTriangles));
    if (count == 0) {
      if (declared == 0) throw MeshLoadError::empty(0);
      throw MeshLoadError::truncated("binary STL has no complete triangle record");
    }
  }

  // Records.
  int64_t processed = 0;  // m
  while (processed < count) {
    if (processed == sampleAt) {
      const int64_t sample = std::min(count - processed, kSampleRecords);
      if (!binaryStlRecordsPlausible(buffer, sample)) {
        // Lowering the count to what was read makes the end checks see a complete read, so
        // rejected trailing records give no warning.
        count = processed;
        break;
      }
      session.warn(LoadWarning::triangleCountMismatch(declared, count));
      sampleAt = kNoSample;
    }
    if (!buffer.ensure(kRecordBytes)) break;
    int64_t batch = static_cast<int64_t>((buffer.limit - buffer.pos) / kRecordBytes);
    batch = std::min(batch, count - processed);
    // The batch stops exactly at sampleAt; stepping over it would miss the equality test above and
    // take the extra records unsampled.
    if (sampleAt != kNoSample && processed < sampleAt) batch = std::min(batch, sampleAt - processed);

    const uint8_t* record = buffer.buf + buffer.pos;
    for (int64_t i = 0; i < batch; ++i, record += kRecordBytes) {
      const uint16_t word = static_cast<uint16_t>(record[48] | record[49] << 8);
      guard.accept(loadCorner(record + 12), loadCorner(record + 24), loadCorner(record + 36),
                   binaryStlColor(word, defaultColor));
    }
    buffer.pos += static_cast<size_t>(batch) * kRecordBytes;
    processed += batch;
  }

  // End checks.
  if (unlimited) {
    if (processed == 0) throw MeshLoadError::empty(0);
    session.warn(LoadWarning::triangleCountMismatch(0, processed));
    return;
  }
  if (processed == 0) throw MeshLoadError::truncated("binary STL has no complete triangle record");
  if (processed < count) {
    // A cut-off size has already lowered count to what fits, so the declared number is the one
    // reported as expected.
    session.warn(LoadWarning::truncated(countComplete ? count : declared, processed));
  } else if (!countComplete) {
    session.warn(LoadWarning::truncated(declared, processed));
  }
}

}  // namespace quenlo::mesh
