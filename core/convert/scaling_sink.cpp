/*
 * Scales each corner in double precision and forwards the triangle at once, so nothing is stored
 * between calls.
 */
#include "core/convert/scaling_sink.h"

namespace quenlo::core {

void ScalingSink::triangle(mesh::Vec3 p, mesh::Vec3 q, mesh::Vec3 r, uint32_t argb) {
  const auto scaled = [s = scale](mesh::Vec3 v) {
    return mesh::Vec3{float(double(v.x) * s), float(double(v.y) * s), float(double(v.z) * s)};
  };
  target.triangle(scaled(p), scaled(q), scaled(r), argb);
}

}  // namespace quenlo::core
