// A large binary STL input for the export and conversion benchmarks: a wavy
// height field of columns x rows quads (two triangles each), written once in
// 1 MiB pieces into the folder named by QUENLO_BENCH_DIR (default: the
// temporary directory) and reused while its size matches.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace benchfile {

inline std::filesystem::path benchDir() {
  const char* dir = std::getenv("QUENLO_BENCH_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

// The file `name` in benchDir(). Normals are left 0. With `colored`, the
// attribute words carry eight colours in bands (0x8000 | R5 << 10 | G5 << 5
// | B5); otherwise they are 0.
inline std::filesystem::path heightFieldStl(const std::string& name, int columns, int rows,
                                            bool colored) {
  const std::filesystem::path file = benchDir() / name;
  const int64_t triangles = int64_t(2) * columns * rows;
  if (std::filesystem::exists(file) &&
      std::filesystem::file_size(file) == uint64_t(84 + 50 * triangles))
    return file;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> piece;
  piece.reserve(1 << 20);
  uint8_t head[84] = {};
  std::memcpy(head, "bench input", 11);
  const auto count = uint32_t(triangles);
  std::memcpy(head + 80, &count, 4);
  out.write(reinterpret_cast<const char*>(head), 84);
  const auto corner = [](int i, int j) {
    const float x = float(i) * 0.137f;
    const float y = float(j) * 0.137f;
    const float z = 3.0f * std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.07f) + 10.0f;
    return std::array<float, 3>{x, y, z};
  };
  const auto put = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c,
                       uint16_t attribute) {
    uint8_t record[50] = {};
    std::memcpy(record + 12, a.data(), 12);
    std::memcpy(record + 24, b.data(), 12);
    std::memcpy(record + 36, c.data(), 12);
    std::memcpy(record + 48, &attribute, 2);
    piece.insert(piece.end(), record, record + 50);
    if (piece.size() >= (1 << 20) - 50) {
      out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
      piece.clear();
    }
  };
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      const int band = (i / 320 + j / 125) % 8;
      const auto attribute =
          colored ? uint16_t(0x8000 | (band * 4) << 10 | (31 - band * 4) << 5 | 16) : uint16_t(0);
      const auto a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1),
                 d = corner(i, j + 1);
      put(a, b, c, attribute);
      put(a, c, d, attribute);
    }
  }
  out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
  return file;
}

}  // namespace benchfile
