// Throughput of the STL readers on one core: binary STL from memory and from
// a page-cached file (beside a plain read() loop of the same file with a
// 1 MiB buffer, the floor), and ASCII STL from memory. Every triangle goes
// through a guard over a null sink.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mesh/formats/ascii_stl_reader.h"
#include "mesh/formats/binary_stl_reader.h"
#include "mesh/read/data_byte_stream.h"
#include "mesh/read/file_byte_stream.h"
#include "mesh/read/guard_sink.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/source_stream.h"

namespace {

using namespace quenlo::mesh;

// Two million 50-byte records after the 84-byte preamble make 84 + 50 * 2,000,000 = 100,000,084
// bytes. The count is stored as a uint32_t, so it must stay below 2^32.
constexpr int64_t kBinaryTriangles = 2'000'000;
constexpr int64_t kAsciiTriangles = 500'000;

// Corners on a jittered grid: finite, with area, not all alike.
Vec3 corner(int64_t t, int c) {
  // The index is split like digits: t = 1,234,567 gives column 567, row 234 and layer 1, so x =
  // 209.79, y = 95.94 and z = 0.53. Each t below 10^9 has its own cell.
  const float x = static_cast<float>(t % 1000) * 0.37f;
  const float y = static_cast<float>((t / 1000) % 1000) * 0.41f;
  const float z = static_cast<float>(t / 1'000'000) * 0.53f;
  switch (c) {
    // The 0.25 legs are shorter than the 0.37 and 0.41 grid steps, so neighbours in a layer do not
    // overlap.
    case 0: return {x, y, z};
    case 1: return {x + 0.25f, y, z + 0.01f};
    default: return {x, y + 0.25f, z - 0.01f};
  }
}

// Built on the first call and kept for the process. The benchmarks call this before their timed
// loop, so the generation is not measured.
const ByteBlock& binaryStl() {
  static const ByteBlock block = [] {
    // The zero fill already supplies the 80-byte header, the normals and the attribute bytes; only
    // the count and the corners are written below.
    std::vector<uint8_t> out(84 + 50 * kBinaryTriangles, 0);
    const auto count = static_cast<uint32_t>(kBinaryTriangles);
    std::memcpy(out.data() + 80, &count, 4);
    uint8_t* record = out.data() + 84;
    for (int64_t t = 0; t < kBinaryTriangles; ++t, record += 50) {
      for (int c = 0; c < 3; ++c) {
        const Vec3 v = corner(t, c);
        // The 12-byte normal is skipped, so the corners land at offsets 12, 24 and 36 and end at
        // 48, before the two attribute bytes. Vec3 must stay three packed floats for this copy.
        std::memcpy(record + 12 + 12 * c, &v, 12);
      }
    }
    return makeByteBlock(std::move(out));
  }();
  return block;
}

const std::filesystem::path& binaryStlFile() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "quenlo_stl_read_bench.stl";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(binaryStl()->data(), 1, binaryStl()->size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

const ByteBlock& asciiStl() {
  static const ByteBlock block = [] {
    std::string text = "solid bench\n";
    char number[32];
    auto put = [&](float v) {
      // Six decimals in scientific form, so 0.37 becomes 3.700000e-01. to_chars writes no
      // terminator, which is why the text is appended up to r.ptr.
      const auto r = std::to_chars(number, number + sizeof number, v, std::chars_format::scientific, 6);
      text.append(number, r.ptr);
    };
    for (int64_t t = 0; t < kAsciiTriangles; ++t) {
      text += "  facet normal 0.000000e+00 0.000000e+00 1.000000e+00\n    outer loop\n";
      for (int c = 0; c < 3; ++c) {
        const Vec3 v = corner(t, c);
        text += "      vertex ";
        put(v.x);
        text += ' ';
        put(v.y);
        text += ' ';
        put(v.z);
        text += '\n';
      }
      text += "    endloop\n  endfacet\n";
    }
    text += "endsolid bench\n";
    return makeByteBlock(std::vector<uint8_t>(text.begin(), text.end()));
  }();
  return block;
}

// Runs one complete parse with its own session, guard and stream, so no count or stream position
// carries over between iterations. Reader is any callable taking the session, the input and the
// guard.
template <typename Reader>
void readOnce(benchmark::State& state, std::unique_ptr<ByteStream> stream, int64_t size,
              Reader reader) {
  NullSink sink;
  ParseSession session(MeshSource(), LoadOptions(), [] { return false; }, nullptr, 0, size);
  GuardSink guard(sink, session.options.maxSourceTriangles, true, session.isCancelled);
  SourceStream input(std::move(stream));
  reader(session, input, guard);
  input.close();
  // Without this check a reader that gave up at once would show up as a very fast one.
  if (guard.accepted == 0) state.SkipWithError("nothing read");
  benchmark::DoNotOptimize(guard.accepted);
}

void BM_BinaryStlFromMemory(benchmark::State& state) {
  const ByteBlock& block = binaryStl();
  for (auto _ : state) {
    readOnce(state, std::make_unique<DataByteStream>(block), static_cast<int64_t>(block->size()),
             readBinaryStl);
  }
  state.SetItemsProcessed(state.iterations() * kBinaryTriangles);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block->size()));
}
BENCHMARK(BM_BinaryStlFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file is written before the loop starts, so the first timed iteration already reads what this
// process has put there.
void BM_BinaryStlFromFile(benchmark::State& state) {
  const auto& path = binaryStlFile();
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    readOnce(state, std::make_unique<FileByteStream>(path), size, readBinaryStl);
  }
  state.SetItemsProcessed(state.iterations() * kBinaryTriangles);
  state.SetBytesProcessed(state.iterations() * size);
}
// Rates come from wall time, so waiting on the file counts as well as CPU work.
BENCHMARK(BM_BinaryStlFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: read() of the same file into one 1 MiB buffer.
void BM_ReadLoopFloor(benchmark::State& state) {
  const auto& path = binaryStlFile();
  std::vector<uint8_t> buffer(1 << 20);
  // Summed over all iterations, so it is reported below without multiplying by their number.
  int64_t total = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += n;
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  // Nothing is parsed here; the triangle count only puts the rate on the same scale as the reader
  // benchmarks.
  state.SetItemsProcessed(state.iterations() * kBinaryTriangles);
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_ReadLoopFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AsciiStlFromMemory(benchmark::State& state) {
  const ByteBlock& block = asciiStl();
  for (auto _ : state) {
    readOnce(state, std::make_unique<DataByteStream>(block), static_cast<int64_t>(block->size()),
             readAsciiStl);
  }
  state.SetItemsProcessed(state.iterations() * kAsciiTriangles);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block->size()));
}
BENCHMARK(BM_AsciiStlFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
