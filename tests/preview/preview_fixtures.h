// Files and models for the preview tests, built in code.
#pragma once

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mesh/write/stl_writers.h"
#include "mesh/load/loaded_model.h"
#include "tests/render/render_fixtures.h"

namespace quenlo::preview::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("quenlo-preview-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A binary STL of a closed box.
inline void writeBoxStl(const std::filesystem::path& path, mesh::Vec3 lo, mesh::Vec3 hi) {
  writeBytes(path, mesh::MeshWriters::binaryStl(*render::testing::boxMesh(lo, hi), "box", false));
}

// A binary STL of `count` separate small triangles in a row.
inline void writeTriangleRowStl(const std::filesystem::path& path, int count) {
  std::vector<render::testing::Triangle> triangles;
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>(i);
    triangles.push_back({mesh::Vec3{x, 0, 0}, mesh::Vec3{x + 1, 0, 0}, mesh::Vec3{x, 1, 0}});
  }
  writeBytes(path, mesh::MeshWriters::binaryStl(*render::testing::makeMesh(triangles), "row", false));
}

// Processes events until `done` holds or a generous bound passes.
inline bool waitUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace quenlo::preview::testing
