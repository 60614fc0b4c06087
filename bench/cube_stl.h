// A binary STL of a 10 mm cube (12 triangles), for the tools that open
// many small files.
#pragma once

#include <QByteArray>
#include <QtGlobal>

inline QByteArray cubeStl() {
  QByteArray bytes(80, ' ');
  const quint32 count = 12;
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  const float v[8][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
  const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  for (const auto& f : faces) {
    const float normal[3] = {0, 0, 0};
    bytes.append(reinterpret_cast<const char*>(normal), 12);
    for (int corner : f) bytes.append(reinterpret_cast<const char*>(v[corner]), 12);
    bytes.append(2, '\0');
  }
  return bytes;
}
