/*
 * Turns the elements of a PLY body into positions, vertex colours and triangles, in whatever order
 * the elements are stored. readVertices fills the shared vertex arrays, while readFaces decodes
 * one record at a time into the reused buffer poly and hands it to emitPolygon or emitStrip. Until
 * verticesRead is set, these two park their records in pending; readVertices ends by calling
 * flushPending, which sends them through the same two methods again. skipElement moves the stream
 * past an element without using its values. Input that ends early keeps what was read, while an
 * excessive list length or count raises an error.
 */
#include "mesh/formats/ply_elements.h"

#include <cstring>
#include <limits>
#include <string>

#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {
namespace {

// Negative, so the range checks of emitPolygon and emitStrip reject it, and different from -1,
// which emitStrip takes as the separator between strips.
constexpr int32_t kBadIndex = std::numeric_limits<int32_t>::min();

// An index value outside the 32-bit signed range is invalid.
inline int32_t toIndex(int64_t v) {
  // An unsigned 32-bit item can exceed the range: 3000000000 becomes kBadIndex here, where a plain
  // cast would wrap it to some other number.
  return (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
             ? kBadIndex
             : int32_t(v);
}

[[noreturn]] void failListLength(int64_t count) {
  throw MeshLoadError::corrupt("PLY list length " + std::to_string(count));
}

// Counts compare as unsigned: negative counts are too long too.
inline bool listTooLong(int64_t count) {
  // As unsigned, a count of -1 is 18446744073709551615, so one comparison covers both ends.
  // Callers test this before they cast the count to size_t or multiply it by an item size.
  return uint64_t(count) > uint64_t(PlyReader::maxListLength);
}

inline void pollCancel(const ParseSession& session) {
  if (session.cancelled()) throw MeshLoadError::cancelled();
}

}  // namespace

void PlyReader::expectFaces(int64_t faceCount) {
  // The count comes from the header, so it is passed on as a hint only when the known size could
  // hold that many faces, at 6 bytes each in ASCII or 4 in binary. 1000 ASCII faces need a size of
  // at least 6000; otherwise, or when the product overflows, no hint is given.
  if (!session.knownSize) return;
  int64_t need;
  if (__builtin_mul_overflow(faceCount, encoding == PlyByteOrder::ascii ? 6 : 4, &need)) return;
  if (*session.knownSize < need) return;
  sink.next.expectTriangles(std::min(faceCount, sink.maxTriangles));
}

void PlyReader::readVertices(const PlyElement& element) {
  const int64_t plausible = plausibleCount(element);
  // The smaller of the declared and the plausible count is what gets read. If the plausible one is
  // smaller, the element is marked truncated at the end instead of being refused.
  const int64_t n = std::min(plausible, element.count);
  if (n > maxVertexRecords) throw MeshLoadError::tooLarge(MeshLoadError::Limit::vertices, element.count, maxVertexRecords);
  const int64_t maxVertices = maxHeldVertices(session.options.maxSourceTriangles);
  if (n > maxVertices) throw MeshLoadError::tooLarge(MeshLoadError::Limit::vertices, n, maxVertices);

  const auto& props = element.properties;
  const auto first = [&props](std::string_view name) {
    for (size_t i = 0; i < props.size(); ++i) {
      // With duplicate names the first property wins.
      if (props[i].name == name) return i;
    }
    return props.size();  // the read driver checked that it exists
  };
  const size_t px = first("x"), py = first("y"), pz = first("z");
  const std::optional<size_t> pr = element.propertyIndex(plyRedNames);
  const std::optional<size_t> pg = element.propertyIndex(plyGreenNames);
  const std::optional<size_t> pb = element.propertyIndex(plyBlueNames);
  const bool colors = pr && pg && pb && session.options.readColors;

  // With a known size, n is bounded by the bytes left and is allocated at
  // once; without one, a hostile count must not allocate: grow while reading.
  const size_t upFront = session.knownSize ? size_t(n) : size_t(std::min<int64_t>(n, 65'536));
  positions.reserve(3 * upFront);
  hasVertexColors = colors;
  if (colors) vertexColors.reserve(upFront);
  int64_t read = 0;

  const std::optional<int64_t> fixed = element.fixedRecordSize();
  // Records of one fixed size are decoded in bulk from the buffer. ASCII, and records without a
  // fixed positive size, go property by property in the other branch.
  if (encoding != PlyByteOrder::ascii && fixed && *fixed > 0) {
    const bool big = encoding == PlyByteOrder::big;
    const size_t recordSize = size_t(*fixed);
    std::vector<size_t> offsets(props.size());
    size_t offset = 0;
    for (size_t i = 0; i < props.size(); ++i) {
      // Each offset is the sum of the sizes before it: three float32 followed by three one-byte
      // colours give 0, 4, 8, 12, 13 and 14, in a record of 15 bytes.
      offsets[i] = offset;
      offset += size_t(plyTypeSize(props[i].type));
    }
    const size_t ox = offsets[px], oy = offsets[py], oz = offsets[pz];
    const PlyType tx = props[px].type, ty = props[py].type, tz = props[pz].type;
    // Such coordinates are copied bit for bit without going through double, which relies on a
    // little-endian host.
    const bool plainFloats = !big && tx == PlyType::float32 && ty == PlyType::float32 &&
                             tz == PlyType::float32;
    StreamBuffer& b = *sb;
    while (read < n) {
      if (!b.ensure(recordSize)) {
        truncated = true;
        break;
      }
      // Every whole record already buffered is decoded in one run.
      const int64_t run = std::min<int64_t>(n - read, int64_t((b.limit - b.pos) / recordSize));
      positions.room(size_t(3 * (read + run)));
      if (colors) vertexColors.room(size_t(read + run));
      const uint8_t* rec = b.buf + b.pos;
      // Taken only after room, since growing may move the storage.
      float* out = positions.data() + 3 * read;
      for (int64_t i = 0; i < run; ++i, rec += recordSize, out += 3) {
        if (plainFloats) {
          std::memcpy(out, rec + ox, 4);
          std::memcpy(out + 1, rec + oy, 4);
          std::memcpy(out + 2, rec + oz, 4);
        } else {
          out[0] = float(decodePlyDouble(tx, rec + ox, big));
          out[1] = float(decodePlyDouble(ty, rec + oy, big));
          out[2] = float(decodePlyDouble(tz, rec + oz, big));
        }
        if (colors) {
          const uint32_t r = colorChannel(props[*pr].type, decodePlyDouble(props[*pr].type, rec + offsets[*pr], big));
          const uint32_t g = colorChannel(props[*pg].type, decodePlyDouble(props[*pg].type, rec + offsets[*pg], big));
          const uint32_t bl = colorChannel(props[*pb].type, decodePlyDouble(props[*pb].type, rec + offsets[*pb], big));
          vertexColors[size_t(read + i)] = 0xFF000000u | r << 16 | g << 8 | bl;
        }
      }
      read += run;
      b.pos += size_t(run) * recordSize;
    }
  } else {
    const bool binary = encoding != PlyByteOrder::ascii;
    // A coordinate stored as a list has no value.
    std::vector<double> kept(props.size(), std::numeric_limits<double>::quiet_NaN());
    bool ended = false;
    for (; read < n && !ended; ++read) {
      if (read % cancelPollRecords == 0) pollCancel(session);
      for (size_t p = 0; p < props.size(); ++p) {
        const PlyProperty& prop = props[p];
        if (!prop.isList()) {
          if (!readDouble(prop.type, kept[p])) {
            ended = true;
            break;
          }
          continue;
        }
        int64_t count = 0;
        if (!readInt(*prop.countType, count)) {
          ended = true;
          break;
        }
        if (listTooLong(count)) failListLength(count);
        // The item values are not needed, only the position after them: three int32 items are 12
        // bytes in binary, but three separate values in ASCII.
        const bool skipped = binary ? skipBytes(uint64_t(count) * uint64_t(plyTypeSize(prop.type)))
                                    : skipValues(count);
        if (!skipped) {
          truncated = true;
          ended = true;
          break;
        }
      }
      // Leaving before the loop's increment keeps a half-read vertex out of the count.
      if (ended) break;
      if (!binary) endAsciiRecord();
      positions.room(size_t(3 * (read + 1)));
      float* out = positions.data() + 3 * read;
      out[0] = float(kept[px]);
      out[1] = float(kept[py]);
      out[2] = float(kept[pz]);
      if (colors) {
        vertexColors.room(size_t(read + 1));
        vertexColors[size_t(read)] = 0xFF000000u | colorChannel(props[*pr].type, kept[*pr]) << 16 |
                                     colorChannel(props[*pg].type, kept[*pg]) << 8 |
                                     colorChannel(props[*pb].type, kept[*pb]);
      }
    }
  }
  // Only whole records count, and face indices are checked against this number. It and
  // verticesRead must be set before flushPending, which otherwise returns at once and leaves the
  // faces waiting.
  vertexCount = read;
  if (plausible < element.count) truncated = true;
  verticesRead = true;
  flushPending();
}

void PlyReader::readFaces(const PlyElement& element, bool strips) {
  const auto& props = element.properties;
  if (props.empty()) return;

  // props.size() stands for "not found". The two usual names are tried first, then the first list
  // with integer items. If neither search finds one, every record has zero corners.
  size_t list = props.size();
  for (size_t i = 0; i < props.size() && list == props.size(); ++i) {
    if (props[i].isList() && (props[i].name == "vertex_indices" || props[i].name == "vertex_index"))
      list = i;
  }
  for (size_t i = 0; i < props.size() && list == props.size(); ++i) {
    if (props[i].isList() && !isPlyFloat(props[i].type)) list = i;
  }
  const std::optional<size_t> fr = element.propertyIndex(plyRedNames);
  const std::optional<size_t> fg = element.propertyIndex(plyGreenNames);
  const std::optional<size_t> fb = element.propertyIndex(plyBlueNames);
  const bool colors = fr && fg && fb && session.options.readColors;

  enum class Role : uint8_t { indices, red, green, blue, scalar, otherList };
  std::vector<Role> roles(props.size());
  for (size_t i = 0; i < props.size(); ++i) {
    if (i == list) {
      roles[i] = Role::indices;
    } else if (colors && i == *fr) {
      roles[i] = Role::red;
    } else if (colors && i == *fg) {
      roles[i] = Role::green;
    } else if (colors && i == *fb) {
      roles[i] = Role::blue;
    } else {
      roles[i] = props[i].isList() ? Role::otherList : Role::scalar;
    }
  }

  StreamBuffer& b = *sb;
  const bool binary = encoding != PlyByteOrder::ascii;
  const bool big = encoding == PlyByteOrder::big;
  double channel[3] = {0, 0, 0};
  // The common binary layout, a face of nothing but an integer index list of
  // 32-bit items, is decoded straight from the buffer while whole records
  // are there; any other record takes the general way below.
  const PlyProperty& only = props[0];
  // The order of the tests matters: countType is dereferenced only after list == 0 has shown that
  // the property is a list.
  const bool direct = binary && props.size() == 1 && list == 0 && !isPlyFloat(*only.countType) &&
                      (only.type == PlyType::int32 || only.type == PlyType::uint32);
  const size_t countSize = direct ? size_t(plyTypeSize(*only.countType)) : 0;
  for (int64_t r = 0; r < element.count; ++r) {
    if (direct && b.limit - b.pos >= countSize) {
      const uint8_t* at = b.buf + b.pos;
      const int64_t count = decodePlyInt(*only.countType, at, big);
      // Nothing is consumed until the whole record is known to be buffered. Otherwise the general
      // way reads the same count again from the unchanged position, and there an excessive length
      // raises the error.
      if (!listTooLong(count) && b.limit - b.pos >= countSize + 4 * size_t(count)) {
        const size_t n = size_t(count);
        growPoly(n);
        at += countSize;
        for (size_t k = 0; k < n; ++k, at += 4) {
          uint32_t bits;
          std::memcpy(&bits, at, 4);
          if (big) bits = __builtin_bswap32(bits);
          poly[k] = only.type == PlyType::int32 ? int32_t(bits) : toIndex(int64_t(bits));
        }
        b.pos += countSize + 4 * n;
        ++facesRead;
        if (strips) {
          emitStrip(n, 0);
        } else {
          emitPolygon(n, 0);
        }
        if ((r + 1) % cancelPollRecords == 0) pollCancel(session);
        continue;
      }
    }
    size_t n = 0;
    for (size_t p = 0; p < props.size(); ++p) {
      const PlyProperty& prop = props[p];
      switch (roles[p]) {
        case Role::indices: {
          int64_t count = 0;
          if (!readInt(*prop.countType, count)) return;
          if (listTooLong(count)) failListLength(count);
          n = size_t(count);
          growPoly(n);
          const size_t itemSize = size_t(plyTypeSize(prop.type));
          // A list that cannot be had in the buffer as a whole is read item by item instead.
          if (binary && b.ensure(n * itemSize)) {
            const uint8_t* at = b.buf + b.pos;
            if (prop.type == PlyType::int32 && !big) {
              for (size_t k = 0; k < n; ++k) std::memcpy(&poly[k], at + 4 * k, 4);
            } else {
              for (size_t k = 0; k < n; ++k) poly[k] = toIndex(decodePlyInt(prop.type, at + k * itemSize, big));
            }
            b.pos += n * itemSize;
          } else {
            for (size_t k = 0; k < n; ++k) {
              int64_t v = 0;
              if (!readInt(prop.type, v)) return;
              poly[k] = toIndex(v);
            }
          }
          break;
        }
        case Role::red:
        case Role::green:
        case Role::blue:
          // Relies on red, green and blue being consecutive in Role: green gives channel[1].
          if (!readDouble(prop.type, channel[int(roles[p]) - int(Role::red)])) return;
          break;
        case Role::scalar:
          if (!(binary ? skipBytes(uint64_t(plyTypeSize(prop.type))) : skipValues(1))) {
            truncated = true;
            return;
          }
          break;
        case Role::otherList: {
          int64_t count = 0;
          if (!readInt(*prop.countType, count)) return;
          if (listTooLong(count)) failListLength(count);
          if (!(binary ? skipBytes(uint64_t(count) * uint64_t(plyTypeSize(prop.type)))
                       : skipValues(count))) {
            truncated = true;
            return;
          }
          break;
        }
      }
    }
    if (!binary) endAsciiRecord();
    uint32_t color = 0;
    if (colors) {
      color = 0xFF000000u | colorChannel(props[*fr].type, channel[0]) << 16 |
              colorChannel(props[*fg].type, channel[1]) << 8 |
              colorChannel(props[*fb].type, channel[2]);
    }
    // Reached only after the whole record was read; a record cut short returns earlier and is
    // neither counted nor emitted.
    ++facesRead;
    if (strips) {
      emitStrip(n, color);
    } else {
      emitPolygon(n, color);
    }
    if ((r + 1) % cancelPollRecords == 0) pollCancel(session);
  }
}

void PlyReader::appendPending(size_t n, uint32_t color, const int32_t* indices, bool strip) {
  if (!hasVertexElement) return;  // without vertices no face can become a triangle
  // What waits is counted as the triangles it may become (at least one per
  // record), against the source limit, before it is stored.
  const int64_t may = n > 3 ? int64_t(n) - 2 : 1;
  // Subtracting on the limit's side keeps the sum from overflowing.
  if (pendingTriangles > session.options.maxSourceTriangles - may)
    throw MeshLoadError::tooLarge(pendingTriangles + may, session.options.maxSourceTriangles);
  pendingTriangles += may;
  pending.room(pending.size() + 2 + n);
  // A record is length, colour, then indices. Corners 0 1 2 3 are stored as 4, colour, 0, 1, 2, 3
  // for a polygon, and with -4 in front for a strip.
  pending.push_back(strip ? -int32_t(n) : int32_t(n));
  pending.push_back(std::bit_cast<int32_t>(color));
  for (size_t k = 0; k < n; ++k) pending.push_back(indices[k]);
}

void PlyReader::emitPolygon(size_t n, uint32_t color) {
  if (!verticesRead) {
    appendPending(n, color, poly.data());
    return;
  }
  if (n <= 2) {
    ++session.invalidFaces;
    return;
  }
  const int32_t* f = poly.data();
  // All corners are checked before the first triangle goes out, so a bad polygon is dropped whole
  // and counted once.
  for (size_t k = 0; k < n; ++k) {
    if (f[k] < 0 || f[k] >= vertexCount) {
      ++session.invalidFaces;
      return;
    }
  }
  // A fan around the first corner: five corners give (0,1,2), (0,2,3) and (0,3,4).
  for (size_t j = 1; j + 1 < n; ++j) emitTriangle(f[0], f[j], f[j + 1], color);
}

void PlyReader::emitStrip(size_t n, uint32_t color) {
  // A strip waits whole: four bytes per index rather than a record per
  // triangle.
  if (!verticesRead) {
    appendPending(n, color, poly.data(), true);
    return;
  }
  size_t runStart = 0;
  // The step at end == n closes the last run, which needs no -1 after it. 0 1 2 3 -1 4 5 6 gives
  // (0,1,2), (2,1,3) and (4,5,6).
  for (size_t end = 0; end <= n; ++end) {
    if (end < n && poly[end] != -1) continue;
    const int32_t* s = poly.data() + runStart;
    const size_t m = end - runStart;
    for (size_t k = 0; k + 2 < m; ++k) {
      int32_t t[3] = {s[k], s[k + 1], s[k + 2]};
      // Every second triangle of a strip runs the other way round; the swap restores the winding.
      // k starts anew in each run, and so does the alternation.
      if (k % 2 == 1) std::swap(t[0], t[1]);
      // Repeated indices are a normal way to join strips, so these triangles are dropped without
      // counting as invalid. k still advances, which keeps the winding of those after them.
      if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
      if (t[0] >= 0 && t[0] < vertexCount && t[1] >= 0 && t[1] < vertexCount &&
                 t[2] >= 0 && t[2] < vertexCount) {
        emitTriangle(t[0], t[1], t[2], color);
      } else {
        // Unlike a polygon, a strip loses only the triangles that touch the bad index, and each of
        // them is counted.
        ++session.invalidFaces;
      }
    }
    runStart = end + 1;
  }
}

void PlyReader::flushPending() {
  if (pending.size() == 0 || !verticesRead) return;
  // Emitting never appends (the vertices are read), so the records are
  // walked where they are.
  const int32_t* records = pending.data();
  const size_t count = pending.size();
  for (size_t at = 0; at < count;) {
    const bool strip = records[at] < 0;
    const size_t n = size_t(strip ? -int64_t(records[at]) : int64_t(records[at]));
    const uint32_t color = std::bit_cast<uint32_t>(records[at + 1]);
    // The emit methods take their indices from poly, so each record is copied there first.
    growPoly(n);
    std::copy_n(records + at + 2, n, poly.data());
    if (strip) {
      emitStrip(n, color);
    } else {
      emitPolygon(n, color);
    }
    at += 2 + n;
  }
  pending.resizeWithinCapacity(0);
  pendingTriangles = 0;
}

void PlyReader::skipElement(const PlyElement& element) {
  if (element.properties.empty()) return;
  const bool binary = encoding != PlyByteOrder::ascii;
  const std::optional<int64_t> fixed = element.fixedRecordSize();
  if (binary && fixed) {
    int64_t total;
    // A product beyond 64 bits cannot be a real size and is an error, whereas a total that merely
    // runs past the end of the input only marks it truncated.
    if (__builtin_mul_overflow(*fixed, element.count, &total)) {
      throw MeshLoadError::corrupt("PLY element " + element.name + " is impossibly large");
    }
    if (!skipBytes(uint64_t(total))) truncated = true;
    return;
  }
  // With lists or in ASCII the length of a record is known only by walking it, since each list
  // count has to be read to find the next property.
  for (int64_t r = 0; r < element.count; ++r) {
    for (const PlyProperty& prop : element.properties) {
      if (!prop.isList()) {
        if (!(binary ? skipBytes(uint64_t(plyTypeSize(prop.type))) : skipValues(1))) {
          truncated = true;
          return;
        }
        continue;
      }
      int64_t count = 0;
      if (!readInt(*prop.countType, count)) return;
      if (listTooLong(count)) failListLength(count);
      if (!(binary ? skipBytes(uint64_t(count) * uint64_t(plyTypeSize(prop.type)))
                   : skipValues(count))) {
        truncated = true;
        return;
      }
    }
    if (!binary) endAsciiRecord();
    if ((r + 1) % cancelPollRecords == 0) pollCancel(session);
  }
}

}  // namespace quenlo::mesh
