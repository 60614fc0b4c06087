/*
 * Chooses the line spacing and the size of the bed grid from a scene box; gridBounds asks for the
 * automatic layout, so a spacing given elsewhere does not change the box it returns.
 */
#include "render/scene/grid_layout.h"

#include <cmath>

#include "render/scene/camera.h"

namespace quenlo::render {

GridLayout gridLayout(const mesh::Bounds& box, float spacing) {
  const mesh::Bounds& b = box.isEmpty() ? defaultSceneBounds : box;
  const float extent = b.maxExtent();
  const float m = extent > 0.0001f ? extent : 0.0001f;

  float minor;
  if (spacing > 0 && std::isfinite(spacing)) {
    minor = spacing;
  } else {
    // Example: an extent of 100 keeps spacing 10, while 1000 exceeds 80 * 10 and moves up to 100.
    if (m >= 15) {
      minor = 10;
    } else if (m >= 1.5f) {
      minor = 1;
    } else if (m >= 0.15f) {
      minor = 0.1f;
    } else if (m >= 0.015f) {
      minor = 0.01f;
    } else if (m >= 0.0015f) {
      minor = 0.001f;
    } else {
      minor = 0.0001f;
    }
    while (m > 80 * minor && minor < 10000000.0f) minor *= 10;
  }

  const mesh::Vec3 size = b.size();
  const float wide = size.x > size.y ? size.x : size.y;
  // The default box has m = 100 and wide = 100, giving 160 against 140. The second value wins for
  // tall, narrow boxes, where `wide` is below 0.6 * m.
  const float grown = 1.1f * m + 0.5f * wide;
  const float least = 1.4f * m;
  const mesh::Vec3 centre = b.center();
  return {{centre.x, centre.y}, grown > least ? grown : least, minor, 5 * minor};
}

mesh::Bounds gridBounds(const mesh::Bounds& box) {
  const mesh::Bounds& b = box.isEmpty() ? defaultSceneBounds : box;
  const GridLayout l = gridLayout(b, 0);
  const mesh::Bounds square{l.center.x - l.halfSize, l.center.y - l.halfSize, 0,
                            l.center.x + l.halfSize, l.center.y + l.halfSize, 0};
  return b.united(square);
}

}  // namespace quenlo::render
