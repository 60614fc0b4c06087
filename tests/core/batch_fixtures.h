// Folders, model files and requests for the batch tests, built in code.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch/batch_records.h"
#include "mesh/test_meshes.h"
#include "tests/file_fixtures.h"

namespace quenlo::core::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the
// object (made readable again first, should a test have locked a part).
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quenlo-batch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using quenlo::test::readText;

// stem + n + suffix ("m", 3, ".stl" -> "m3.stl"), appended piece by piece:
// g++ 12 warns falsely (-Wrestrict) on "literal" + std::string.
inline std::string numbered(std::string_view stem, int64_t n, std::string_view suffix = {}) {
  std::string out(stem);
  out += std::to_string(n);
  out += suffix;
  return out;
}

// A binary STL of the triangles, in order.
inline std::string binaryStl(const mesh::test::TriangleList& triangles) {
  std::string out(80, ' ');
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  const auto putF = [&](float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(v);
  };
  put32(uint32_t(triangles.size()));
  for (const auto& t : triangles) {
    for (int i = 0; i < 3; ++i) putF(0);
    for (const mesh::Vec3& v : {t.p, t.q, t.r}) {
      putF(v.x);
      putF(v.y);
      putF(v.z);
    }
    out += '\0';
    out += '\0';
  }
  return out;
}

// The unit cube scaled by (sx, sy, sz): closed, volume sx * sy * sz.
inline mesh::test::TriangleList box(float sx, float sy, float sz) {
  mesh::test::TriangleList list = mesh::test::unitCube();
  for (auto& t : list)
    for (mesh::Vec3* v : {&t.p, &t.q, &t.r}) *v = {v->x * sx, v->y * sy, v->z * sz};
  return list;
}

inline std::string cubeStl() { return binaryStl(mesh::test::unitCube()); }

// An OBJ of one open triangle: no volume.
inline std::string openTriangleObj() { return "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"; }

// Not a model of any kind.
inline std::string damagedStl() { return std::string(84, '\0') + "not a triangle"; }

// Every regular file below `folder`, as "/"-separated paths relative to it,
// sorted by bytes.
inline std::vector<std::string> filesBelow(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      out.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs `body` in a child process with the rights of "nobody" (uid and gid
// 65534), so that permission bits apply even when the tests run as root;
// returns its exit status (0 when `body` returned true).
inline int runAsNobody(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// A request over two folders with the operations given.
inline BatchRequest request(const fs::path& input, const fs::path& output,
                            BatchOperations operations, OverwritePolicy policy,
                            bool recursive = false) {
  BatchRequest r;
  r.inputFolder = input;
  r.outputFolder = output;
  r.recursive = recursive;
  r.operations = std::move(operations);
  r.overwrite = policy;
  return r;
}

inline ConversionOptions conversion(OutputFormat format) {
  ConversionOptions o;
  o.format = format;
  o.scale = 1;
  o.outputUnit = mesh::LengthUnit::millimeter;
  o.convertsUnits = true;
  return o;
}

inline ThumbnailOptions thumbnailOptions(int size = 32, bool transparent = true) {
  ThumbnailOptions t;
  t.sizePixels = size;
  t.transparent = transparent;
  t.background = {0.2f, 0.3f, 0.4f, 1};
  t.modelColor = {1, 0.5f, 0, 1};
  return t;
}

}  // namespace quenlo::core::testing
