// Scales a mesh and optionally places it on the print bed: centred on
// x = 0 and y = 0 with its lowest point at exactly z = 0.
//
// Every corner becomes float(double(c) x scale + offset), the offsets (in
// double) being -(min x s + max x s) / 2 for x and y and -s x min z for z
// when placing a non-empty mesh, else 0. When placing, a lowest z that is
// not exactly 0 after rounding is then subtracted from every z in float, so
// the stored lowest point is exactly 0. Bounds are collected from the new
// corners (a NaN never replaces a bound); colours are kept. A scale of
// exactly 1 without placing returns the same mesh object. Pure; never
// throws except for memory.
#pragma once

#include <memory>

#include "mesh/mesh.h"

namespace quenlo::core::ModelConverter {

std::shared_ptr<const mesh::Mesh> scaledAndPlaced(std::shared_ptr<const mesh::Mesh> mesh,
                                                  bool place, double scale);

}  // namespace quenlo::core::ModelConverter
