// Loading a deflated 3MF package of 1,000,000 triangles against inflating
// its model entry alone (through ZipReader, and with zlib directly), plus the
// package reader alone and one emission of the read scene.
//
// Run pinned to one core (taskset -c 2 three_mf_bench) for the one-thread
// figures; the threads:4 load needs four.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/three_mf_package.h"
#include "mesh/formats/zip_reader.h"
#include "mesh/formats/zip_writer.h"
#include "mesh/read/guard_sink.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/load_threads.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/source_stream.h"
#include "mesh/triangle_sink.h"

namespace {

using namespace quenlo::mesh;

constexpr int kColumns = 1000;
constexpr int kRows = 500;  // 2 x 1000 x 500 = 1,000,000 triangles
constexpr size_t kChunk = 65'536;

void appendNumber(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 7);
  out.append(buf, r.ptr);
}

// A gently curved grid surface, written as a 3MF writer would write it.
std::string modelText() {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n<resources>\n"
      "<object id=\"1\" type=\"model\">\n<mesh>\n<vertices>\n";
  s.reserve(90'000'000);
  for (int y = 0; y <= kRows; ++y) {
    for (int x = 0; x <= kColumns; ++x) {
      s += "<vertex x=\"";
      appendNumber(s, x * 0.173);
      s += "\" y=\"";
      appendNumber(s, y * 0.219);
      s += "\" z=\"";
      appendNumber(s, 0.001 * ((x * 37 + y * 91) % 1009));
      s += "\"/>\n";
    }
  }
  s += "</vertices>\n<triangles>\n";
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      const int a = y * (kColumns + 1) + x;
      const int c = a + kColumns + 1;
      s += "<triangle v1=\"" + std::to_string(a) + "\" v2=\"" + std::to_string(a + 1) + "\" v3=\"" +
           std::to_string(c + 1) + "\"/>\n";
      s += "<triangle v1=\"" + std::to_string(a) + "\" v2=\"" + std::to_string(c + 1) + "\" v3=\"" +
           std::to_string(c) + "\"/>\n";
    }
  }
  s += "</triangles>\n</mesh>\n</object>\n</resources>\n<build>\n<item objectid=\"1\"/>\n</build>\n</model>\n";
  return s;
}

struct Fixture {
  size_t modelBytes = 0;
  std::vector<uint8_t> deflated;  // raw deflate of the model entry
  ByteBlock package;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    const std::string model = modelText();
    f.modelBytes = model.size();
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
        "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
    const std::span<const uint8_t> modelSpan(reinterpret_cast<const uint8_t*>(model.data()), model.size());
    f.deflated = *rawDeflate(modelSpan);
    ZipWriter writer;
    zipAddEntry(writer, "_rels/.rels",
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rels.data()), rels.size()), true, false);
    zipAddEntry(writer, "3D/3dmodel.model", modelSpan, true, false);
    f.package = makeByteBlock(zipFinishArchive(writer));
    return f;
  }();
  return f;
}

void setCounters(benchmark::State& state) {
  const Fixture& f = fixture();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.modelBytes));
  state.counters["package_MB"] = static_cast<double>(f.package->size()) / 1e6;
  state.counters["model_MB"] = static_cast<double>(f.modelBytes) / 1e6;
}

// The model entry inflated and verified by ZipReader, nothing parsed.
void BM_InflateModelEntryWithZipReader(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    SourceStream raw(std::make_unique<DataByteStream>(f.package));
    ZipReader zip(raw, LoadOptions{}, {});
    size_t total = 0;
    while (auto entry = zip.nextEntry()) {
      if (entry->name != "3D/3dmodel.model") continue;
      for (size_t n; (n = zip.readEntry(buffer.data(), buffer.size())) > 0;) total += n;
    }
    benchmark::DoNotOptimize(total);
  }
  setCounters(state);
}
BENCHMARK(BM_InflateModelEntryWithZipReader)->Unit(benchmark::kMillisecond);

// zlib's raw inflate alone over the same deflate stream.
void BM_InflateModelEntryWithZlib(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = const_cast<Bytef*>(f.deflated.data());
    zs.avail_in = static_cast<uInt>(f.deflated.size());
    int rc = Z_OK;
    size_t total = 0;
    while (rc == Z_OK) {
      zs.next_out = buffer.data();
      zs.avail_out = static_cast<uInt>(buffer.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      total += buffer.size() - zs.avail_out;
    }
    inflateEnd(&zs);
    benchmark::DoNotOptimize(total);
  }
  setCounters(state);
}
BENCHMARK(BM_InflateModelEntryWithZlib)->Unit(benchmark::kMillisecond);

// The package reader alone: the pass, the parts and the scene's totals.
void BM_ReadThreeMfPackage(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    ParseSession session(MeshSource(), LoadOptions{}, {});
    SourceStream raw(std::make_unique<DataByteStream>(f.package));
    auto scene = readThreeMfPackage(session, raw);
    benchmark::DoNotOptimize(scene.get());
  }
  setCounters(state);
}
BENCHMARK(BM_ReadThreeMfPackage)->Unit(benchmark::kMillisecond);

// One emission of the read scene through a guard into a sink that discards.
void BM_EmitScene(benchmark::State& state) {
  const Fixture& f = fixture();
  ParseSession session(MeshSource(), LoadOptions{}, {});
  SourceStream raw(std::make_unique<DataByteStream>(f.package));
  auto scene = readThreeMfPackage(session, raw);
  NullSink sink;
  for (auto _ : state) {
    GuardSink guard(sink, session.options.maxSourceTriangles, true, {});
    scene->emit(guard, nullptr);
    benchmark::DoNotOptimize(guard.accepted);
  }
  setCounters(state);
}
BENCHMARK(BM_EmitScene)->Unit(benchmark::kMillisecond);

// The whole load: detection, package, emission into builder and statistics,
// on state.range(0) threads.
void BM_LoadThreeMf(benchmark::State& state) {
  const Fixture& f = fixture();
  const MeshSource source = MeshSource::bytes(f.package, "grid.3mf");
  LoadThreads::setLimit(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto model = MeshLoader::load(source);
    if (model->stats.triangleCount != 2 * kColumns * kRows) state.SkipWithError("wrong triangle count");
    benchmark::DoNotOptimize(model.get());
  }
  setCounters(state);
}
BENCHMARK(BM_LoadThreeMf)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
