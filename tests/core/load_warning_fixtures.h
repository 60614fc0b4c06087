// Model files that load with a warning, built in code, for the tests of
// every place that shows load warnings (summary.csv, the batch window, the
// inspector and the preview): a binary STL cut short, one whose header
// count disagrees with its records, an OBJ with a face that refers to a
// vertex it does not hold, an OBJ whose material library is missing, and a
// ZIP archive of three models.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/read/load_warning.h"
#include "tests/mesh/test_meshes.h"
#include "tests/zip_fixtures.h"

namespace quenlo::test {

struct WarningFixture {
  const char* name;
  std::string fileName;
  std::string bytes;
  // The warning the load must report.
  mesh::LoadWarning::Kind kind;
};

// A binary STL of the triangles whose header announces `declared` records.
inline std::string stlAnnouncing(const mesh::test::TriangleList& triangles, uint32_t declared) {
  std::string out(80, ' ');
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  const auto putF = [&](float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(v);
  };
  put32(declared);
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

inline std::string cubeObj(const std::string& extraLines) {
  return extraLines +
         "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 0 0 10\nv 10 0 10\nv 10 10 10\nv 0 10 10\n"
         "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
         "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";
}

inline std::vector<WarningFixture> warningFixtures() {
  const mesh::test::TriangleList sphere = mesh::test::icosphere(3);  // 1,280 triangles
  const mesh::test::TriangleList held(sphere.begin(), sphere.begin() + 600);
  std::string cut = stlAnnouncing(held, 1280);
  cut += std::string(20, '\x01');  // part of a record: the file was cut inside one
  const std::vector<uint8_t> zip =
      zipArchive({{"parts/small.stl", stlAnnouncing(mesh::test::unitCube(), 12)},
                  {"parts/sphere.stl", stlAnnouncing(sphere, 1280)},
                  {"parts/other.stl", stlAnnouncing(mesh::test::unitCube(), 12)}});
  return {
      {"cut short", "cut.stl", cut, mesh::LoadWarning::Kind::truncated},
      {"count mismatch", "mismatch.stl", stlAnnouncing(held, 1280),
       mesh::LoadWarning::Kind::triangleCountMismatch},
      {"skipped faces", "skipped.obj", cubeObj("") + "f 1 2 99\n",
       mesh::LoadWarning::Kind::invalidFacesSkipped},
      {"missing material library", "colours.obj", cubeObj("mtllib colours-missing.mtl\n"),
       mesh::LoadWarning::Kind::materialLibraryMissing},
      {"ZIP of three models", "parts.zip", std::string(zip.begin(), zip.end()),
       mesh::LoadWarning::Kind::openedFromArchive},
  };
}

}  // namespace quenlo::test
