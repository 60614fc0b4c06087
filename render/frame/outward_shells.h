// Whether a mesh may be drawn with its back faces culled when seen from
// outside its bounding box.
//
// That holds when every edge joins exactly two triangles that run along it
// in opposite directions (closed and consistently wound) and every shell
// (set of triangles joined through shared corners) encloses a positive
// volume, so that its winding faces outwards. Seen from outside, a ray then
// enters a shell through a front face before it can meet any back face, so
// culling changes no pixel away from the silhouettes. At a silhouette a
// front face and a back face share an edge, and a pixel centre next to it
// may be covered by both at nearly the same depth: drawn later, the back
// face wins where its depth ties (or rounds nearer) under the less-or-equal
// test. Culling leaves the front face there, so it changes such single rim
// pixels (a few a frame on a large model) and nothing else. A shell wound
// inside out, an open edge or a seam whose corners differ in any bit (even
// the sign of a zero) gives false.
//
// A shell that passes through itself could, in contrived cases, show a back
// face to the outside; such a surface is not a solid and is not printable.
#pragma once

#include <cstdint>
#include <functional>

#include "mesh/mesh.h"

namespace quenlo::render {

// Above this many triangles the check is not made (false): its tables take
// about 20 bytes per triangle while it runs.
inline constexpr int64_t outwardCheckMaxTriangles = int64_t{1} << 22;

// False for an empty mesh or when isCancelled (asked between the steps)
// reports true.
bool everyShellClosedAndOutward(const mesh::Mesh& mesh,
                                const std::function<bool()>& isCancelled = {});

}  // namespace quenlo::render
