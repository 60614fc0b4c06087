/*
 * Computes the offsets that stand models on the z = 0 plane, alone or as a pair, from their
 * bounding boxes, and merges the boxes of placed models.
 */
#include "render/scene/scene_placement.h"

namespace quenlo::render {

mesh::Vec3 ScenePlacement::onBed(const mesh::Bounds& box) {
  if (box.isEmpty()) return {};
  const mesh::Vec3 c = box.center();
  return {-c.x, -c.y, -box.min.z};
}

float ScenePlacement::defaultGap(const mesh::Bounds& a, const mesh::Bounds& b) {
  const float wa = a.size().x;
  const float wb = b.size().x;
  return gapFraction * (wb > wa ? wb : wa);
}

std::pair<mesh::Vec3, mesh::Vec3> ScenePlacement::sideBySide(const mesh::Bounds& a,
                                                             const mesh::Bounds& b, float gap) {
  // A comparison with NaN is false, so NaN ends as 0 here too.
  const float g = gap >= 0 ? gap : 0.0f;
  const float wa = a.size().x;
  const float wb = b.size().x;
  // Half the total width. Widths 20 and 10 with a gap of 3 give 16.5: the centres go to 10 - 16.5
  // = -6.5 and 16.5 - 5 = 11.5, so the boxes span -16.5 to 3.5 and 6.5 to 16.5.
  const float half = (g + wa + wb) / 2;
  const mesh::Vec3 first = a.isEmpty() ? mesh::Vec3{} : onBed(a) + mesh::Vec3{wa / 2 - half, 0, 0};
  const mesh::Vec3 second =
      b.isEmpty() ? mesh::Vec3{} : onBed(b) + mesh::Vec3{half - wb / 2, 0, 0};
  return {first, second};
}

std::pair<mesh::Vec3, mesh::Vec3> ScenePlacement::sideBySide(const mesh::Bounds& a,
                                                             const mesh::Bounds& b) {
  return sideBySide(a, b, defaultGap(a, b));
}

mesh::Bounds ScenePlacement::sceneBounds(std::span<const SceneModel> models) {
  mesh::Bounds box = mesh::Bounds::empty;
  for (const SceneModel& model : models) {
    if (model.mesh && model.mesh->triangleCount >= 1) box = box.united(model.bounds());
  }
  return box;
}

}  // namespace quenlo::render
