// Small valid model files built in code, the starting points that the
// hostile-input tests and the fuzzing tool damage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh::hostileseeds {

using ziptest::Bytes;

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline void putFloat(Bytes& out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  ziptest::put32(out, u);
}

// Two coloured binary STL records behind an 80-byte header.
inline Bytes binaryStl(std::string_view header = "binary COLOR=\x10\x20\x30\x40", uint32_t count = 2) {
  // Starting from 80 spaces pads a short header, and the clamp cuts a long one. `count` is written
  // but does not steer the loop below: passing 5 gives a file that declares five records and holds
  // two, 84 + 2 * 50 = 184 bytes as before.
  Bytes out(80, ' ');
  std::memcpy(out.data(), header.data(), std::min<size_t>(header.size(), 80));
  ziptest::put32(out, count);
  const float corners[2][12] = {{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, -1, 0, 0, 0, 0, 1, 0, 1, 0, 0}};
  for (int t = 0; t < 2; ++t) {
    for (float f : corners[t]) putFloat(out, f);
    // The attribute words differ in bit 15, set in 0x801F and clear in 0x7C00, so one file holds
    // both settings.
    ziptest::put16(out, t == 0 ? 0x801F : 0x7C00);
  }
  return out;
}

inline const char* const asciiStlText =
    "solid part\n"
    " facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
    "  endloop\n endfacet\n"
    " facet normal 0 0 -1\n  outer loop\n   vertex 0 0 0\n   vertex 0 1 0\n   vertex 1 0 1.5e0\n"
    "  endloop\n endfacet\n"
    "endsolid part\n";

// One triangle over three float vertices, little- or big-endian.
inline Bytes plyBinary(bool bigEndian) {
  const std::string header = std::string("ply\nformat ") +
                             (bigEndian ? "binary_big_endian" : "binary_little_endian") +
                             " 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                             "element face 1\nproperty list uchar uint vertex_indices\nend_header\n";
  Bytes out(header.begin(), header.end());
  // Big-endian words are pushed from the top byte down, 0x01020304 as 01 02 03 04. The shift must
  // be signed: after 0 it becomes -8, which ends the loop.
  auto word = [&](uint32_t v) {
    if (!bigEndian) return ziptest::put32(out, v);
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
  };
  const float coords[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (float f : coords) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    word(u);
  }
  // The list length is a single byte and so has no byte order. With 36 bytes of coordinates and 12
  // of indices the body is 49 bytes.
  out.push_back(3);
  for (uint32_t i = 0; i < 3; ++i) word(i);
  return out;
}

// A 3MF package: content types, the root relationship and `model` as
// 3D/3dmodel.model, stored or deflated.
inline Bytes threeMfPackage(const Bytes& model, bool deflated) {
  const char* types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
      "Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>";
  const char* rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r0\" "
      "Target=\"/3D/3dmodel.model\" "
      "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
  // Only this part can be deflated; the other two entries go in as built. Its name has no leading
  // slash, while the relationship's Target has one.
  ziptest::Entry part("3D/3dmodel.model", model);
  if (deflated) part = part.deflate();
  return ziptest::makeArchive(
      {ziptest::Entry("[Content_Types].xml", bytesOf(types)), ziptest::Entry("_rels/.rels", bytesOf(rels)), part});
}

}  // namespace quenlo::mesh::hostileseeds
