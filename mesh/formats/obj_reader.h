// Reader of Wavefront OBJ text: "v" vertices with optional colours, "f" /
// "fo" polygon faces with absolute or negative (relative) references, "o"
// and "g" names, "mtllib" / "usemtl" material colours, and statements
// continued over lines ending in a backslash.
//
// readObj reads the whole input. Polygons become fans from their first
// corner; each triangle takes the colour of the current material, or the
// mean of its corners' colours when all three are coloured, and passes
// guard.accept(). Invalid faces, and faces of more than 1,000,000 corners,
// are counted in session.invalidFaces; session.objectCount is the number of
// distinct object names that own a face, else of group names, else 1.
// Other known OBJ keywords are ignored. With no triangle it raises corrupt
// "OBJ face with more than 1000000 corners" (when a face with valid
// references was dropped for its size), corrupt "no OBJ face references
// valid vertices" or empty(vertices read); without vertices and faces, with
// empty(0) for comments and known statements, but with unsupported() (no
// format: a text, not an OBJ) when fewer than twenty known statements stand
// for each unknown one.
// It never calls expectTriangles and never sets a unit. More vertices than
// maxHeldVertices(maxSourceTriangles) raise tooLarge of vertices. Lines over 16 MiB
// raise the buffer's corrupt; joined statements over 16 MiB raise corrupt
// "OBJ statement too long". The caller owns and closes the input.
#pragma once

#include "mesh/read/guard_sink.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/raw_input.h"

namespace quenlo::mesh {

void readObj(ParseSession& session, RawInput& input, GuardSink& guard);

}  // namespace quenlo::mesh
