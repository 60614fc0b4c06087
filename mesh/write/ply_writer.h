// Whole-mesh PLY encoder in ASCII, binary little-endian or binary
// big-endian: the welded vertices (vertex_weld.h) as float x, y, z, and one
// face per triangle as a list of three int vertex numbers, with uchar red,
// green, blue per face when the mesh has colours (0 0 0 for an uncoloured
// triangle).
//
// Returns the complete file; the caller writes it. A mesh holding a NaN or
// infinite coordinate is refused with MeshLoadError::corrupt "mesh has a
// non-finite coordinate"; more than 2,147,483,647 distinct vertices (the
// int vertex numbers) raise MeshLoadError::tooLarge.
// Running out of memory raises tooLarge too; nothing but MeshLoadError is
// ever raised.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::mesh {

enum class PlyEncoding { ascii, binaryLittleEndian, binaryBigEndian };

inline constexpr std::array<PlyEncoding, 3> allPlyEncodings{
    PlyEncoding::ascii, PlyEncoding::binaryLittleEndian, PlyEncoding::binaryBigEndian};

// The text after "format " in the header: "ascii", "binary_little_endian",
// "binary_big_endian".
constexpr std::string_view formatText(PlyEncoding encoding) {
  switch (encoding) {
    case PlyEncoding::ascii: return "ascii";
    case PlyEncoding::binaryLittleEndian: return "binary_little_endian";
    case PlyEncoding::binaryBigEndian: return "binary_big_endian";
  }
  return "ascii";
}

namespace MeshWriters {

std::vector<uint8_t> ply(const Mesh& mesh, PlyEncoding encoding);

}  // namespace MeshWriters

}  // namespace quenlo::mesh
