// Whole-mesh Wavefront OBJ and MTL encoders.
//
// The OBJ holds the welded vertices (vertex_weld.h) and one face per
// triangle; colours travel as per-face materials named by
// colorMaterialName, defined in the MTL library written beside it. Both
// return the complete file; the caller writes it. A mesh holding a NaN or
// infinite coordinate is refused with MeshLoadError::corrupt "mesh has a
// non-finite coordinate"; more than 2,147,483,647 distinct vertices raise
// MeshLoadError::tooLarge.
// Running out of memory raises tooLarge too; nothing but MeshLoadError is
// ever raised.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mesh/mesh.h"

namespace quenlo::mesh::MeshWriters {

// "# Written by Quenlo", "mtllib LIBRARY" when `materialLibrary` is given
// and the mesh has colours, "o NAME", a "v x y z" line per welded vertex and
// an "f a b c" line (1-based) per triangle, preceded by "usemtl NAME"
// whenever the triangle's colour differs from the previous one's (and
// before the first), "none" naming uncoloured triangles. Carriage returns
// and line feeds are dropped from the object name and the library name, so
// each stays on its one line.
std::vector<uint8_t> obj(const Mesh& mesh, std::optional<std::string_view> materialLibrary,
                         std::string_view objectName);

// "# Written by Quenlo", then per distinct non-zero colour (first appearance
// order; values differing only in alpha are separate entries) "newmtl NAME"
// and "Kd r g b" with six decimals.
std::vector<uint8_t> mtl(const Mesh& mesh);

}  // namespace quenlo::mesh::MeshWriters
