/*
 * Encodes a complete mesh in memory as binary or ASCII STL, and builds the 80-byte text header
 * that binary files start with. Both public encoders run a static function inside asMeshLoadError;
 * it checks its input, sizes a buffer from the triangle count, then walks the positions nine
 * floats at a time and asks facetNormal for each normal. headerBytes works on text alone and also
 * serves StlRecordWriter.
 */
#include "mesh/write/stl_writers.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "mesh/write/float_text.h"
#include "mesh/write/vertex_weld.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the binary STL writer copies floats in host byte order");

inline void put16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
inline void put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// Zero means no colour and stays 0, while opaque black, 0xFF000000, becomes 0x8000, so the two
// remain distinct. Orange, 0xFFFF8000, has the five-bit channels 31, 16 and 0 and yields 0xFE00.
inline uint16_t attributeWord(uint32_t c) {
  if (c == 0) return 0;
  return uint16_t(0x8000u | ((c >> 19) & 31u) << 10 | ((c >> 11) & 31u) << 5 | ((c >> 3) & 31u));
}

// The solid name: bytes 33...126 only (every byte of a multi-byte UTF-8
// sequence is 0x80 or above and goes with its scalar), "model" when empty.
std::string solidNameText(std::string_view name) {
  // A space is byte 32 and is dropped as well, so "left arm" becomes "leftarm".
  std::string kept;
  for (char ch : name) {
    const auto byte = uint8_t(ch);
    if (byte >= 33 && byte <= 126) kept.push_back(ch);
  }
  return kept.empty() ? "model" : kept;
}

}  // namespace

namespace MeshWriters {

// The edges are widened to double only after the float subtraction. StlRecordWriter's
// facetNormalOf repeats these steps in this order, so a change to one alone can make the two
// exports differ in their normals.
Vec3 facetNormal(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 u = b - a;
  const Vec3 v = c - a;
  const double ux = u.x, uy = u.y, uz = u.z;
  const double vx = v.x, vy = v.y, vz = v.z;
  const double nx = uy * vz - uz * vy;
  const double ny = uz * vx - ux * vz;
  const double nz = ux * vy - uy * vx;
  const double q = nx * nx + ny * ny + nz * nz;
  const double r = std::sqrt(q);
  // The negated comparison sends NaN down this path along with zero, the result when two corners
  // coincide.
  if (!(q > 0) || !std::isfinite(r)) return {0, 0, 0};
  return {float(nx / r), float(ny / r), float(nz / r)};
}

static std::vector<uint8_t> encodeBinaryStl(const Mesh& mesh, std::string_view header,
                                            bool withColors) {
  const int64_t n = mesh.triangleCount;
  // Comes before the buffer size is computed, and ensures that the cast to uint32_t below loses
  // nothing.
  if (n > maxBinaryStlTriangles) throw MeshLoadError::tooLarge(n, maxBinaryStlTriangles);
  requireFiniteCoordinates(mesh);

  OutputBuffer out(size_t(84 + 50 * n));
  const std::array<uint8_t, 80> head = ScaledStlExporter::headerBytes(header);
  uint8_t* at = out.room(84);
  std::memcpy(at, head.data(), 80);
  put32(at + 80, uint32_t(n));
  out.advance(84);

  const float* p = mesh.positions.data();
  const uint32_t* colors =
      withColors && mesh.triangleColors ? mesh.triangleColors->data() : nullptr;
  for (int64_t i = 0; i < n; ++i, p += 9) {
    at = out.room(50);
    const Vec3 normal = facetNormal({p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]});
    std::memcpy(at, &normal, 12);
    std::memcpy(at + 12, p, 36);
    put16(at + 48, colors ? attributeWord(colors[i]) : 0);
    out.advance(50);
  }
  return out.take();
}

std::vector<uint8_t> binaryStl(const Mesh& mesh, std::string_view header, bool withColors) {
  return asMeshLoadError([&] { return encodeBinaryStl(mesh, header, withColors); });
}

static std::vector<uint8_t> encodeAsciiStl(const Mesh& mesh, std::string_view solidName) {
  requireFiniteCoordinates(mesh);
  // Reduced once, so the opening and closing lines carry the same name; around it they add 17
  // fixed bytes, within the 20 allowed below.
  const std::string name = solidNameText(solidName);
  // At most 297 bytes per facet: 12 numbers of at most 16 bytes each.
  TextOut text(2 * name.size() + 20 + 297 * size_t(mesh.triangleCount));
  text.append("solid ");
  text.append(name);
  text.append('\n');
  const float* p = mesh.positions.data();
  for (int64_t i = 0; i < mesh.triangleCount; ++i, p += 9) {
    const Vec3 normal = facetNormal({p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]});
    text.append("  facet normal ");
    text.appendNumber(normal.x);
    text.append(' ');
    text.appendNumber(normal.y);
    text.append(' ');
    text.appendNumber(normal.z);
    text.append("\n    outer loop\n");
    for (int corner = 0; corner < 3; ++corner) {
      const float* c = p + 3 * corner;
      text.append("      vertex ");
      text.appendNumber(c[0]);
      text.append(' ');
      text.appendNumber(c[1]);
      text.append(' ');
      text.appendNumber(c[2]);
      text.append('\n');
    }
    text.append("    endloop\n  endfacet\n");
  }
  text.append("endsolid ");
  text.append(name);
  text.append('\n');
  return text.take();
}

std::vector<uint8_t> asciiStl(const Mesh& mesh, std::string_view solidName) {
  return asMeshLoadError([&] { return encodeAsciiStl(mesh, solidName); });
}

}  // namespace MeshWriters

namespace ScaledStlExporter {

std::array<uint8_t, 80> headerBytes(std::string_view header) {
  std::string s;
  s.reserve(header.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(header.data());
  const int32_t length = int32_t(std::min<size_t>(header.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    UChar32 scalar;
    // Moves i past one scalar or one ill-formed sequence, so a two-byte "é" gives a single "?".
    U8_NEXT_OR_FFFD(bytes, i, length, scalar);
    s.push_back(scalar >= 32 && scalar <= 126 ? char(scalar) : '?');
  }
  size_t first = 0;
  while (first < s.size() && (s[first] == ' ' || s[first] == '\t')) ++first;
  bool startsWithSolid = s.size() - first >= 5;
  for (size_t k = 0; startsWithSolid && k < 5; ++k) {
    const char c = s[first + k];
    const char lower = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    startsWithSolid = lower == "solid"[k];
  }
  // Readers commonly take a leading "solid" as the sign of ASCII STL. "Solid cube" becomes "STL
  // Solid cube"; the insertion precedes the cut to 80, so a long header loses four more characters
  // at its end.
  if (startsWithSolid) s.insert(0, "STL ");
  std::array<uint8_t, 80> out;
  out.fill(0x20);
  std::memcpy(out.data(), s.data(), std::min<size_t>(80, s.size()));
  return out;
}

}  // namespace ScaledStlExporter

}  // namespace quenlo::mesh
