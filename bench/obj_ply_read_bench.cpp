// Throughput of the OBJ and PLY readers on one core, from memory: OBJ of
// 1,000,000 triangles (plain, with vertex colours, as quads) and PLY of
// 1,000,000 triangles in ASCII (also with three undeclared values on every
// vertex line), binary little-endian and big-endian. Every
// triangle goes through a guard over a null sink, so the figures are the
// readers' own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/obj_reader.h"
#include "mesh/formats/ply_reader.h"
#include "mesh/read/guard_sink.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/source_stream.h"

namespace {

using namespace quenlo::mesh;

// A grid of kSide x kSide cells, two triangles per cell: 1,000,000
// triangles over 501,264 vertices.
constexpr int kSide = 707;
constexpr int kGrid = kSide + 1;
// 707 * 707 * 2 = 999,698 triangles, which leaves 302 for kExtraTriangles to add.
constexpr int64_t kCellTriangles = int64_t(kSide) * kSide * 2;
constexpr int kExtraTriangles = 1'000'000 - int(kCellTriangles);  // fill up to one million

// The geometry that both file formats are written from. xyz and rgb hold three entries per vertex
// in the same order, and the faces hold vertex indices that start at 0. quads covers the cells
// only; the extra triangles sit at the end of triangles.
struct Grid {
  std::vector<float> xyz;
  std::vector<uint8_t> rgb;
  std::vector<std::array<int, 3>> triangles;
  std::vector<std::array<int, 4>> quads;
};

const Grid& grid() {
  static const Grid g = [] {
    Grid out;
    for (int j = 0; j < kGrid; ++j) {
      for (int i = 0; i < kGrid; ++i) {
        out.xyz.insert(out.xyz.end(), {i * 0.137f, j * 0.211f, float((i * 31 + j * 17) % 97) * 0.013f});
        // The conversion keeps the low 8 bits, so the colours repeat every 256 steps: column 300
        // gives 44 for red.
        out.rgb.insert(out.rgb.end(), {uint8_t(i), uint8_t(j), uint8_t(i + j)});
      }
    }
    for (int j = 0; j < kSide; ++j) {
      for (int i = 0; i < kSide; ++i) {
        // The corners in order around the cell, so both triangles share the diagonal from a to c
        // and keep one winding. Column 2 of row 1 gives a = 710, b = 711, c = 1419 and d = 1418.
        const int a = j * kGrid + i, b = a + 1, c = a + kGrid + 1, d = a + kGrid;
        out.triangles.push_back({a, b, c});
        out.triangles.push_back({a, c, d});
        out.quads.push_back({a, b, c, d});
      }
    }
    // The largest index is 301 + 708 = 1009, well inside the grid. These must come after the cell
    // triangles, because objFile finds them by that position.
    for (int k = 0; k < kExtraTriangles; ++k) out.triangles.push_back({k, k + 1, k + kGrid});
    return out;
  }();
  return g;
}

// Formats one line and adds it to out. The result must be shorter than the 128-byte buffer,
// because snprintf returns the full length even when it cuts the text, and that length is what
// gets copied.
void append(std::string& out, const char* format, auto... values) {
  char line[128];
  const int n = std::snprintf(line, sizeof line, format, values...);
  out.append(line, size_t(n));
}

enum class ObjKind { plain, colored, quads };

ByteBlock objFile(ObjKind kind) {
  const Grid& g = grid();
  std::string text;
  text.reserve(64 << 20);
  for (size_t v = 0; v < g.xyz.size() / 3; ++v) {
    const float* p = &g.xyz[3 * v];
    if (kind == ObjKind::colored) {
      const uint8_t* c = &g.rgb[3 * v];
      // Colour bytes become fractions from 0 to 1: 51 is written as 0.2000.
      append(text, "v %.6f %.6f %.6f %.4f %.4f %.4f\n", p[0], p[1], p[2], c[0] / 255.0, c[1] / 255.0,
             c[2] / 255.0);
    } else {
      append(text, "v %.6f %.6f %.6f\n", p[0], p[1], p[2]);
    }
  }
  if (kind == ObjKind::quads) {
    // OBJ counts vertices from 1, the grid from 0.
    for (const auto& q : g.quads) append(text, "f %d %d %d %d\n", q[0] + 1, q[1] + 1, q[2] + 1, q[3] + 1);
    for (int k = 0; k < kExtraTriangles; ++k) {
      // The quads already stand for the first 999,698 triangles, so only those after them are
      // written here.
      const auto& t = g.triangles[size_t(kCellTriangles) + size_t(k)];
      append(text, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);
    }
  } else {
    for (const auto& t : g.triangles) append(text, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);
  }
  return makeByteBlock(std::vector<uint8_t>(text.begin(), text.end()));
}

enum class PlyKind { ascii, asciiUndeclared, little, big };

// Appends the bytes of value, reversed for big-endian output, which presumes a little-endian host.
// The float 1 is 00 00 80 3f in memory and goes out as 3f 80 00 00.
template <typename T>
void put(std::vector<uint8_t>& out, T value, bool big) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (big) std::reverse(bytes, bytes + sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

ByteBlock plyFile(PlyKind kind) {
  const Grid& g = grid();
  const size_t vertices = g.xyz.size() / 3;
  const bool ascii = kind == PlyKind::ascii || kind == PlyKind::asciiUndeclared;
  const char* format = ascii                     ? "ascii"
                       : kind == PlyKind::little ? "binary_little_endian"
                                                 : "binary_big_endian";
  const std::string header = std::string("ply\nformat ") + format + " 1.0\nelement vertex " +
                             std::to_string(vertices) +
                             "\nproperty float x\nproperty float y\nproperty float z\n"
                             "element face " + std::to_string(g.triangles.size()) +
                             "\nproperty list uchar int vertex_indices\nend_header\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  if (ascii) {
    // Undeclared values: a normal after every vertex, as some exporters
    // write it without its property lines.
    const char* line = kind == PlyKind::ascii ? "%.6f %.6f %.6f\n" : "%.6f %.6f %.6f 0.000000 0.000000 1.000000\n";
    std::string text;
    for (size_t v = 0; v < vertices; ++v) append(text, line, g.xyz[3 * v], g.xyz[3 * v + 1], g.xyz[3 * v + 2]);
    for (const auto& t : g.triangles) append(text, "3 %d %d %d\n", t[0], t[1], t[2]);
    out.insert(out.end(), text.begin(), text.end());
  } else {
    const bool big = kind == PlyKind::big;
    for (float f : g.xyz) put(out, f, big);
    for (const auto& t : g.triangles) {
      // The list count is a single byte, so it has no byte order; with three 4-byte indices a face
      // takes 13 bytes.
      out.push_back(3);
      for (int i : t) put(out, int32_t(i), big);
    }
  }
  return makeByteBlock(std::move(out));
}

using Reader = void (*)(ParseSession&, RawInput&, GuardSink&);

// Every iteration gets a fresh sink, session, guard and stream, so parsing starts at the first
// byte with no counts carried over. Only the data block, built before the loop, is reused.
void runReader(benchmark::State& state, const ByteBlock& data, Reader reader) {
  int64_t triangles = 0;
  for (auto _ : state) {
    NullSink sink;
    ParseSession session(MeshSource(), LoadOptions(), {}, nullptr, 0, int64_t(data->size()));
    GuardSink guard(sink, session.options.maxSourceTriangles, true, {});
    SourceStream input(std::make_unique<DataByteStream>(data));
    reader(session, input, guard);
    triangles = guard.accepted;
    benchmark::DoNotOptimize(triangles);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data->size()));
  // triangles comes from the last iteration; each one reads the same bytes, so multiplying gives
  // the total, which kIsRate divides by the measured time.
  state.counters["triangles/s"] =
      benchmark::Counter(double(triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = double(data->size()) / 1e6;
}

void BM_ObjPlain(benchmark::State& state) {
  // Static because the library may call the function several times while it looks for an iteration
  // count; the file is built once, outside the timed loop.
  static const ByteBlock data = objFile(ObjKind::plain);
  runReader(state, data, &readObj);
}
void BM_ObjVertexColors(benchmark::State& state) {
  static const ByteBlock data = objFile(ObjKind::colored);
  runReader(state, data, &readObj);
}
void BM_ObjQuads(benchmark::State& state) {
  static const ByteBlock data = objFile(ObjKind::quads);
  runReader(state, data, &readObj);
}
void BM_PlyAscii(benchmark::State& state) {
  static const ByteBlock data = plyFile(PlyKind::ascii);
  runReader(state, data, &readPly);
}
void BM_PlyAsciiUndeclaredValues(benchmark::State& state) {
  static const ByteBlock data = plyFile(PlyKind::asciiUndeclared);
  runReader(state, data, &readPly);
}
void BM_PlyBinaryLittle(benchmark::State& state) {
  static const ByteBlock data = plyFile(PlyKind::little);
  runReader(state, data, &readPly);
}
// The values are the same as in the little-endian file, so the gap between the two shows what the
// byte order costs the reader.
void BM_PlyBinaryBig(benchmark::State& state) {
  static const ByteBlock data = plyFile(PlyKind::big);
  runReader(state, data, &readPly);
}

BENCHMARK(BM_ObjPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjVertexColors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjQuads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlyAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlyAsciiUndeclaredValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlyBinaryLittle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlyBinaryBig)->Unit(benchmark::kMillisecond);

}  // namespace
