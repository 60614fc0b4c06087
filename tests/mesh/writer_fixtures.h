// Small meshes and byte helpers shared by the writer tests.
#pragma once

#include <bit>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <locale>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/read/guard_sink.h"
#include "mesh/read/load_options.h"
#include "mesh/mesh.h"
#include "mesh/read/mesh_source.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/raw_input.h"
#include "mesh/read/source_stream.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh::test {

using Bytes = std::vector<uint8_t>;

inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline constexpr uint32_t kRed = 0xFFFF0000;
inline constexpr uint32_t kBlue = 0xFF0000FF;

inline std::shared_ptr<const Mesh> emptyMesh() { return makeMesh({}); }

// One triangle whose coordinates exercise the number text: -0, the plain
// boundary 0.0001, 1e-05 in exponent form, 2^24 + 2 in exponent form. Its
// normal is (0, 0, 1).
inline TriangleList oneTriangle() {
  return {{{-3.25f, -0.0f, 1e-05f}, {12.0f, 0.1f, 1e-05f}, {0.0001f, 16777218.0f, 1e-05f}, 0}};
}

// Four triangles of a strip coloured red, red, blue, red; six shared
// corners: (0,0,0) (1,0,0) (0,1,0) (1,1,0) (0,2,0) (1,2,0). The normals of
// triangles 1 and 3 are (0, -0, 1).
inline TriangleList colorSequence() {
  return {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kRed},
      {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, kRed},
      {{0, 1, 0}, {1, 1, 0}, {0, 2, 0}, kBlue},
      {{1, 1, 0}, {1, 2, 0}, {0, 2, 0}, kRed},
  };
}

// A mesh of `list` whose colours are kept even when all are 0.
inline std::shared_ptr<const Mesh> makeMeshWithColors(const TriangleList& list) {
  std::vector<float> positions;
  std::vector<uint32_t> colors;
  Bounds bounds;
  for (const Triangle& t : list) {
    for (Vec3 c : {t.p, t.q, t.r}) {
      positions.insert(positions.end(), {c.x, c.y, c.z});
      bounds = bounds.including(c);
    }
    colors.push_back(t.argb);
  }
  return Mesh::make(std::move(positions), int64_t(list.size()), bounds, std::move(colors));
}

// Every triangle `reader` delivers from `source`, read the way the loader's
// passes do: through a guard with the default limits, colours on.
template <typename Reader>
TriangleList readThrough(Reader reader, const MeshSource& source) {
  RecordingSink sink;
  const LoadOptions options;
  ParseSession session(source, options, {});
  GuardSink guard(sink, options.maxSourceTriangles, true, {});
  SourceStream raw(source.open());
  reader(session, raw, guard);
  raw.close();
  return sink.triangles;
}

// Appends little- or big-endian words, for expected binary layouts.
inline void putU32(Bytes& out, uint32_t v, bool bigEndian = false) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    out.push_back(uint8_t(v >> shift));
  }
}
inline void putF32(Bytes& out, float v, bool bigEndian = false) {
  putU32(out, std::bit_cast<uint32_t>(v), bigEndian);
}
inline void putText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Sets the global C and C++ locales to a decimal-comma locale for its
// lifetime and restores the previous ones afterwards. `active` is false when
// the locale is not installed.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() : previousC_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        previousCpp_ = std::locale::global(std::locale(name));
        active = true;
        return;
      }
    }
  }
  ~DecimalCommaLocale() {
    if (!active) return;
    std::locale::global(previousCpp_);
    std::setlocale(LC_ALL, previousC_.c_str());
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  bool active = false;

 private:
  std::string previousC_;
  std::locale previousCpp_;
};

}  // namespace quenlo::mesh::test
