// Whole-mesh STL encoders: binary STL (80-byte header, count, 50-byte
// records) and ASCII STL, plus the 80-byte header rule shared with the
// streaming exporter and the facet normal both formats write.
//
// Each encoder returns the complete file; the caller writes it. Nothing is
// kept between calls. Before encoding, a mesh holding a NaN or infinite
// coordinate is refused with MeshLoadError::corrupt "mesh has a non-finite
// coordinate", and a binary STL of more than 4,294,967,295 triangles (its
// count field) with MeshLoadError::tooLarge(count, 4294967295). Running out
// of memory raises tooLarge with no count and the available bytes; nothing
// but MeshLoadError is ever raised.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::mesh {

namespace MeshWriters {

// The binary STL header of the demo models.
inline constexpr std::string_view defaultHeader = "Binary STL written by Quenlo";

// The most triangles the binary count field holds.
inline constexpr int64_t maxBinaryStlTriangles = 4'294'967'295;

// 84 + 50 * triangleCount bytes: header bytes of `header`, the count, then
// per triangle its facet normal, the three corners bit for bit, and the
// attribute word (0x8000 | R5 << 10 | G5 << 5 | B5 from the top five bits of
// each channel when `withColors`, the mesh has colours and the triangle's
// value is not 0; otherwise 0).
std::vector<uint8_t> binaryStl(const Mesh& mesh, std::string_view header, bool withColors);

// "solid NAME", per triangle a facet with its normal and three vertices, and
// "endsolid NAME"; NAME is `solidName` reduced to the bytes 33...126, or
// "model" when none is left. Numbers use the number text of float_text.h.
std::vector<uint8_t> asciiStl(const Mesh& mesh, std::string_view solidName);

// The unit normal of the triangle a, b, c in its winding: edge vectors
// subtracted in float, cross product and length in double, each component
// divided by the length and rounded to float; (0, 0, 0) when the squared
// length is not above 0 (NaN included) or the length is not finite.
Vec3 facetNormal(Vec3 a, Vec3 b, Vec3 c);

}  // namespace MeshWriters

namespace ScaledStlExporter {

// The binary STL header of conversions and streaming exports.
inline constexpr std::string_view defaultHeader = "Binary STL exported by Quenlo";

// Exactly 80 bytes: `header` (UTF-8) with every Unicode scalar outside 32...126
// replaced by one "?" (an invalid UTF-8 sequence counts as one scalar),
// prefixed with "STL " when, after its leading spaces, it begins with
// "solid" in any letter case; cut after 80 bytes or padded with spaces.
std::array<uint8_t, 80> headerBytes(std::string_view header);

}  // namespace ScaledStlExporter

}  // namespace quenlo::mesh
