// Whole-mesh 3MF encoder: a ZIP package (stored entries, built in memory
// with zip_writer.h) of "[Content_Types].xml", "_rels/.rels" and
// "3D/3dmodel.model", the last holding one mesh object of the welded
// vertices (vertex_weld.h), its colours as one base materials group, and one
// build item.
//
// A 3MF triangle must name three distinct vertices, so a triangle whose
// corners weld to fewer than three (it has no area) is left out, and so are
// the vertices and colours only such triangles use; OBJ and PLY keep them.
//
// Returns the complete archive; the caller writes it. Coordinates are
// written as they are (never converted to the unit). A mesh holding a NaN or
// infinite coordinate is refused with MeshLoadError::corrupt "mesh has a
// non-finite coordinate"; a mesh with no triangle of three distinct corners
// (an empty one included) with MeshLoadError::empty(0), since its object
// would hold no triangle; more than 2,147,483,647 distinct vertices, or a
// model part the ZIP records cannot describe (4 GiB - 1 bytes or more),
// raise MeshLoadError::tooLarge.
// Running out of memory raises tooLarge too; nothing but MeshLoadError is
// ever raised.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/bounds.h"
#include "mesh/mesh.h"

namespace quenlo::mesh::MeshWriters {

// An encoded package and what its model holds.
struct ThreeMfPackage {
  std::vector<uint8_t> bytes;  // the complete archive
  int64_t triangleCount = 0;   // triangles written
  Bounds bounds;               // box of the vertices written
};

// The fixed "[Content_Types].xml" and "_rels/.rels" texts of every package.
extern const std::string_view threeMfContentTypes;
extern const std::string_view threeMfRelationships;

// `isCancelled` (when given) is asked every 65,536 vertices and triangles
// and while the package is put together; a yes raises
// MeshLoadError::cancelled().
ThreeMfPackage threeMfPackage(const Mesh& mesh, LengthUnit unit, std::string_view objectName,
                              const std::function<bool()>& isCancelled = {});

// The bytes of threeMfPackage.
std::vector<uint8_t> threeMF(const Mesh& mesh, LengthUnit unit, std::string_view objectName,
                             const std::function<bool()>& isCancelled = {});

// The "3D/3dmodel.model" text of the package.
std::vector<uint8_t> threeMfModelText(const Mesh& mesh, LengthUnit unit,
                                      std::string_view objectName,
                                      const std::function<bool()>& isCancelled = {});

// `text` (UTF-8) as XML attribute text: the five markup characters as
// entities; scalars below 32, U+FFFE and U+FFFF, which XML 1.0 does not
// allow, dropped; an invalid UTF-8 sequence written as U+FFFD; everything
// else (DEL and other non-ASCII scalars included) as it is.
std::string xmlEscaped(std::string_view text);

}  // namespace quenlo::mesh::MeshWriters
