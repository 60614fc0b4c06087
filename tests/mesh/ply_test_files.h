// Test helper: PLY files built in code, in any of the three encodings.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/formats/ply_reader.h"

namespace quenlo::mesh::testing {

// One value of a record with the type it is stored as.
struct PlyValue {
  // In ASCII output the type only decides between floating point and integer text; in binary
  // output it fixes the width and the bit pattern.
  PlyType type;
  double value;
};
using PlyRecord = std::vector<PlyValue>;

inline PlyValue i8(double v) { return {PlyType::int8, v}; }
inline PlyValue u8(double v) { return {PlyType::uint8, v}; }
inline PlyValue i16(double v) { return {PlyType::int16, v}; }
inline PlyValue u16(double v) { return {PlyType::uint16, v}; }
inline PlyValue i32(double v) { return {PlyType::int32, v}; }
inline PlyValue u32(double v) { return {PlyType::uint32, v}; }
inline PlyValue f32(double v) { return {PlyType::float32, v}; }
inline PlyValue f64(double v) { return {PlyType::float64, v}; }

inline const char* formatWord(PlyByteOrder order) {
  switch (order) {
    case PlyByteOrder::ascii: return "ascii";
    case PlyByteOrder::little: return "binary_little_endian";
    case PlyByteOrder::big: return "binary_big_endian";
  }
  // Reached only by a value outside the enumerators; the return keeps every path defined.
  return "";
}

// Appends one value: as text and a space in ASCII, otherwise as the raw bytes of its type. plyFile
// relies on that trailing space.
inline void appendValue(std::vector<uint8_t>& out, PlyByteOrder order, PlyValue v) {
  if (order == PlyByteOrder::ascii) {
    char number[64];
    int n = 0;
    if (v.type == PlyType::float32 || v.type == PlyType::float64) {
      // Nine significant digits bring any float32 back exactly; a float64 with more digits is
      // rounded.
      n = std::snprintf(number, sizeof number, "%.9g", v.value);
    } else {
      // to_chars writes no terminator, so the length comes from the returned pointer. Going
      // through int64_t cuts fractions toward zero and leaves room for the whole uint32 range.
      n = int(std::to_chars(number, number + sizeof number, int64_t(v.value)).ptr - number);
    }
    out.insert(out.end(), number, number + n);
    out.push_back(' ');
    return;
  }
  uint8_t bytes[8];
  size_t size = 0;
  // The size follows from the argument's type, so the casts below decide how many bytes are
  // written.
  const auto put = [&](auto x) {
    size = sizeof x;
    std::memcpy(bytes, &x, size);
  };
  // Each value must fit its integer type, since converting an out-of-range double is undefined.
  switch (v.type) {
    case PlyType::int8: put(int8_t(v.value)); break;
    case PlyType::uint8: put(uint8_t(v.value)); break;
    case PlyType::int16: put(int16_t(v.value)); break;
    case PlyType::uint16: put(uint16_t(v.value)); break;
    case PlyType::int32: put(int32_t(v.value)); break;
    case PlyType::uint32: put(uint32_t(v.value)); break;
    case PlyType::float32: put(float(v.value)); break;
    case PlyType::float64: put(double(v.value)); break;
  }
  // The bytes are in host order, which this takes to be little-endian: int16 258 is 02 01 and
  // becomes 01 02 for big.
  if (order == PlyByteOrder::big) std::reverse(bytes, bytes + size);
  out.insert(out.end(), bytes, bytes + size);
}

// "ply", the format line, `declarations` (element and property lines),
// "end_header" and the records, one per line in ASCII.
inline std::vector<uint8_t> plyFile(PlyByteOrder order, const std::string& declarations,
                                    const std::vector<PlyRecord>& records) {
  const std::string header = std::string("ply\nformat ") + formatWord(order) + " 1.0\n" +
                             declarations + "end_header\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  size_t values = 0;
  for (const PlyRecord& record : records) values += record.size();
  // Eight bytes is the widest binary value; longer ASCII text just makes the vector grow.
  out.reserve(out.size() + values * 8);
  for (const PlyRecord& record : records) {
    for (const PlyValue& v : record) appendValue(out, order, v);
    // Turns the last space into the line break. After an empty record the last byte is already a
    // line break, so no blank line appears.
    if (order == PlyByteOrder::ascii) out.back() = '\n';
  }
  return out;
}

// float x, y, z vertices and faces of int vertex_indices with uchar counts.
inline std::string standardDeclarations(size_t vertices, size_t faces) {
  // The counts are only text here and plyFile does not compare them with the records, so a test
  // can announce more than it writes.
  return "element vertex " + std::to_string(vertices) +
         "\nproperty float x\nproperty float y\nproperty float z\n"
         "element face " + std::to_string(faces) +
         "\nproperty list uchar int vertex_indices\n";
}

inline PlyRecord vertexRecord(double x, double y, double z) { return {f32(x), f32(y), f32(z)}; }

inline PlyRecord faceRecord(std::initializer_list<int> indices) {
  // The count is one byte, so at most 255 corners fit. Indices 0, 1, 2 give 3 0 1 2, which is 1 +
  // 3 * 4 = 13 bytes in binary.
  PlyRecord r{u8(double(indices.size()))};
  for (int i : indices) r.push_back(i32(i));
  return r;
}

constexpr PlyByteOrder allPlyOrders[] = {PlyByteOrder::ascii, PlyByteOrder::little,
                                         PlyByteOrder::big};

}  // namespace quenlo::mesh::testing
