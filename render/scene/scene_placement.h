// Where models go in the scene: resting on the bed centred on the origin, or
// two side by side with a gap; and the box of a scene.
#pragma once

#include <span>
#include <utility>

#include "mesh/bounds.h"
#include "render/scene/scene_types.h"

namespace quenlo::render {

struct ScenePlacement {
  ScenePlacement() = delete;

  // The default gap between two models, as a fraction of the wider one.
  static constexpr float gapFraction = 0.15f;

  // (-centre x, -centre y, -min z): centred in x and y, resting on z = 0.
  // (0, 0, 0) for an empty box.
  static mesh::Vec3 onBed(const mesh::Bounds& box);
  // gapFraction times the larger of the two x sizes (an empty box has 0).
  static float defaultGap(const mesh::Bounds& a, const mesh::Bounds& b);
  // Both on the bed, the pair centred on x = 0, the first on the left, with
  // exactly `gap` between them (negative or NaN counts as 0). An empty box
  // gets (0, 0, 0).
  static std::pair<mesh::Vec3, mesh::Vec3> sideBySide(const mesh::Bounds& a, const mesh::Bounds& b,
                                                      float gap);
  static std::pair<mesh::Vec3, mesh::Vec3> sideBySide(const mesh::Bounds& a, const mesh::Bounds& b);
  // Union of the bounds of every model whose mesh has triangles; empty when
  // there is none.
  static mesh::Bounds sceneBounds(std::span<const SceneModel> models);
};

}  // namespace quenlo::render
