// Throughput of the fast XML reader on a generated 3MF model part of about
// 300 MB (one object, a grid mesh of about 1.9 million vertices and 3.7
// million triangles in the usual exporter layout): once with a handler that
// does nothing, once through the model-part reader that records the mesh.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/three_mf_model_part.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/source_stream.h"

namespace {

using namespace quenlo::mesh;

// The input both benchmarks share. The triangle count is kept beside the bytes because reportRates
// needs it for a rate and BM_ModelPartReader checks its result against it.
struct GeneratedPart {
  ByteBlock bytes;
  int64_t triangles = 0;
};

void appendNumber(std::vector<uint8_t>& out, double v) {
  char tmp[32];
  // Always six decimals, so 100 is written as 100.000000. to_chars adds no terminator; r.ptr marks
  // the end of the text.
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, 6);
  out.insert(out.end(), tmp, r.ptr);
}

void appendInt(std::vector<uint8_t>& out, int64_t v) {
  // The longest int64_t text has 20 characters, sign included, so 24 are enough.
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  out.insert(out.end(), tmp, r.ptr);
}

void appendText(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Built on the first call and kept for the process. Both benchmarks call it before their loop, so
// generation is not timed.
const GeneratedPart& part300MB() {
  static const GeneratedPart part = [] {
    // 1370 gives 1,876,900 vertices and 2 * 1369^2 = 3,748,322 triangles.
    const int side = 1370;  // side x side vertices, 2 (side - 1)^2 triangles
    std::vector<uint8_t> out;
    out.reserve(310'000'000);
    appendText(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<model unit=\"millimeter\" xml:lang=\"en-US\" "
               "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
               " <resources>\n  <object id=\"1\" type=\"model\">\n   <mesh>\n    <vertices>\n");
    // Vertices are written row by row, which gives vertex (x, y) the index y * side + x that the
    // triangle loop relies on.
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        appendText(out, "     <vertex x=\"");
        appendNumber(out, x * 0.137 + 100.0);
        appendText(out, "\" y=\"");
        appendNumber(out, y * 0.173 + 100.0);
        appendText(out, "\" z=\"");
        // Varies the height between 10 and 22.2877 without a random source: x = 100, y = 50 gives
        // 1350 % 1000 = 350, so 14.305000.
        appendNumber(out, ((x * 7 + y * 13) % 1000) * 0.0123 + 10.0);
        appendText(out, "\" />\n");
      }
    }
    appendText(out, "    </vertices>\n    <triangles>\n");
    int64_t triangles = 0;
    for (int y = 0; y + 1 < side; ++y) {
      for (int x = 0; x + 1 < side; ++x) {
        // The corners of one grid cell: x = 2, y = 1 gives a = 1372, b = 1373, c = 2742, d = 2743.
        // Its two triangles share the diagonal from a to d and wind the same way.
        const int64_t a = int64_t(y) * side + x, b = a + 1, c = a + side, d = c + 1;
        for (auto [i, j, k] : {std::array<int64_t, 3>{a, b, d}, std::array<int64_t, 3>{a, d, c}}) {
          appendText(out, "     <triangle v1=\"");
          appendInt(out, i);
          appendText(out, "\" v2=\"");
          appendInt(out, j);
          appendText(out, "\" v3=\"");
          appendInt(out, k);
          appendText(out, "\" />\n");
          ++triangles;
        }
      }
    }
    appendText(out,
               "    </triangles>\n   </mesh>\n  </object>\n </resources>\n"
               " <build>\n  <item objectid=\"1\" />\n </build>\n</model>\n");
    return GeneratedPart{makeByteBlock(std::move(out)), triangles};
  }();
  return part;
}

// Ignores each event, so the time measured is the reader's own; what BM_ModelPartReader takes
// beyond it is the cost of recording the mesh.
class NullHandler final : public FastXmlHandler {
 public:
  void didStartElement(std::string_view, FastXmlReader&) override {}
  void didEndElement(std::string_view) override {}
};

void reportRates(benchmark::State& state, const GeneratedPart& part) {
  const double iterations = static_cast<double>(state.iterations());
  // kIsRate divides by the elapsed time, so the value passed must be the total over all
  // iterations: 5 passes over 300 MB in 2 s show as 750 MB/s.
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(part.bytes->size()) * iterations / 1e6, benchmark::Counter::kIsRate);
  state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(part.triangles) * iterations,
                                                     benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(part.bytes->size()) / 1e6;
}

void BM_FastXmlReaderNullHandler(benchmark::State& state) {
  const GeneratedPart& part = part300MB();
  for (auto _ : state) {
    // Parsing uses up the stream, so each iteration opens a new one over the same bytes.
    SourceStream input(std::make_unique<DataByteStream>(part.bytes));
    FastXmlReader reader(input);
    NullHandler handler;
    reader.parseDocument(handler);
    benchmark::DoNotOptimize(input.count);
  }
  reportRates(state, part);
}

void BM_ModelPartReader(benchmark::State& state) {
  const GeneratedPart& part = part300MB();
  for (auto _ : state) {
    SourceStream input(std::make_unique<DataByteStream>(part.bytes));
    ParseSession session(MeshSource(), LoadOptions(), [] { return false; });
    ModelPart model;
    // The reader takes its bytes from input and reports elements to the handler, which passes them
    // to partReader to fill the model. All are new in each iteration, so no mesh data carries
    // over.
    ModelPartReader partReader(model, session, input);
    FastXmlReader reader(input);
    FastModelHandler handler(partReader);
    reader.parseDocument(handler);
    // The list is flat with three indices per triangle, so 11,244,966 entries are expected. The
    // key 1 is the object id written by part300MB.
    if (model.objects.at(1).triangles.size() != static_cast<size_t>(part.triangles) * 3)
      state.SkipWithError("wrong triangle count");
    benchmark::DoNotOptimize(model.objects);
  }
  reportRates(state, part);
}

// UseRealTime bases the rates on wall-clock time instead of CPU time, and the iteration count is
// fixed rather than chosen by the library.
BENCHMARK(BM_FastXmlReaderNullHandler)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ModelPartReader)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
