// The converter against the sum of its parts, on a 5,000,000-triangle
// binary STL with colour attributes (a wavy 2500 x 1000 height field in
// eight colours, 250,000,084 bytes) written once into QUENLO_BENCH_DIR
// (default: the temporary directory); outputs go beside it.
//
// In memory, per output format (binary STL with colours, PLY, OBJ with its
// library, 3MF):
// - BM_Convert/F: ModelConverter::convert with colours kept, scale 1;
// - its parts timed alone: BM_ReadIntoNullSink (one read of the source),
//   BM_Encode/F (the writer's encoding of the same mesh) and BM_WriteFiles/F
//   (writeFiles of the same bytes). Overhead = Convert / (Read + Encode +
//   Write).
// Streaming: BM_ConvertStreaming (convert to plain binary STL at scale
// 25.4) against BM_ExportDetailed (the exporter alone, same arguments).
// Peak memory: BM_PeakMemory/F/place runs one in-memory conversion in a
// forked child and reports the growth of its resident set over its size at
// the start (peak_MB), beside the bound triangles x (36 + bytes written per
// triangle) + 64 MiB, plus 36 bytes per triangle with placement (bound_MB).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/convert/model_converter.h"
#include "height_field_stl.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_builder.h"
#include "mesh/write/obj_writer.h"
#include "mesh/write/ply_writer.h"
#include "mesh/write/scaled_stl_exporter.h"
#include "mesh/write/stl_writers.h"
#include "mesh/write/three_mf_writer.h"
#include "resident_memory.h"

namespace {

using namespace quenlo;
using core::OutputFormat;
namespace fs = std::filesystem;

constexpr int kColumns = 2500;
constexpr int kRows = 1000;
constexpr int64_t kTriangles = int64_t(2) * kColumns * kRows;  // 5,000,000
constexpr int64_t MiB = 1'048'576;

using benchfile::benchDir;

const fs::path& inputFile() {
  static const fs::path path =
      benchfile::heightFieldStl("quenlo_converter_bench_input.stl", kColumns, kRows, true);
  return path;
}

const OutputFormat kFormats[] = {OutputFormat::stlBinary, OutputFormat::ply, OutputFormat::obj,
                                 OutputFormat::threeMF};

fs::path targetFor(OutputFormat format) {
  return benchDir() / ("quenlo_converter_bench_output." + std::string(core::fileExtension(format)));
}

core::ConversionOptions inMemoryOptions(OutputFormat format) {
  core::ConversionOptions options;
  options.format = format;
  options.keepColors = true;
  return options;
}

void removeOutputs(OutputFormat format) {
  fs::remove(targetFor(format));
  fs::remove(core::ModelConverter::materialLibraryURL(targetFor(format)));
}

// The source read once into a mesh, as the in-memory road holds it.
std::shared_ptr<const mesh::Mesh> sourceMesh() {
  mesh::MeshBuilder builder(mesh::MeshBuilder::defaultInitialCapacity, kTriangles);
  mesh::MeshLoader::read(mesh::MeshSource::file(inputFile()), builder,
                         core::ModelConverter::conversionLoadOptions(true));
  return builder.build();
}

// What the converter writes for the format, encoded from `mesh`.
std::vector<std::vector<uint8_t>> encode(const mesh::Mesh& mesh, OutputFormat format) {
  const fs::path target = targetFor(format);
  const std::string name = target.stem().string();
  switch (format) {
    case OutputFormat::stlBinary:
      return {mesh::MeshWriters::binaryStl(mesh, mesh::ScaledStlExporter::defaultHeader, true)};
    case OutputFormat::stlAscii: return {mesh::MeshWriters::asciiStl(mesh, name)};
    case OutputFormat::obj:
      return {
          mesh::MeshWriters::mtl(mesh),
          mesh::MeshWriters::obj(
              mesh, core::ModelConverter::materialLibraryURL(target).filename().string(), name)};
    case OutputFormat::ply:
      return {mesh::MeshWriters::ply(mesh, mesh::PlyEncoding::binaryLittleEndian)};
    case OutputFormat::threeMF:
      return {mesh::MeshWriters::threeMF(mesh, mesh::LengthUnit::millimeter, name)};
  }
  return {};
}

void BM_ReadIntoNullSink(benchmark::State& state) {
  const mesh::LoadOptions options = core::ModelConverter::conversionLoadOptions(true);
  for (auto _ : state) {
    mesh::NullSink sink;
    const mesh::ReadResult read =
        mesh::MeshLoader::read(mesh::MeshSource::file(inputFile()), sink, options);
    if (read.triangleCount != kTriangles) state.SkipWithError("wrong triangle count");
  }
  state.SetItemsProcessed(kTriangles * int64_t(state.iterations()));
}

void BM_Encode(benchmark::State& state) {
  const OutputFormat format = kFormats[state.range(0)];
  state.SetLabel(std::string(core::displayName(format)));
  const std::shared_ptr<const mesh::Mesh> mesh = sourceMesh();
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& file : encode(*mesh, format)) bytes += int64_t(file.size());
  }
  state.SetBytesProcessed(bytes);
}

void BM_WriteFiles(benchmark::State& state) {
  const OutputFormat format = kFormats[state.range(0)];
  state.SetLabel(std::string(core::displayName(format)));
  const fs::path target = targetFor(format);
  std::vector<std::vector<uint8_t>> encoded;
  {
    const std::shared_ptr<const mesh::Mesh> mesh = sourceMesh();
    encoded = encode(*mesh, format);
  }
  std::vector<core::FileWrite> files;
  if (encoded.size() == 2)
    files.push_back({core::ModelConverter::materialLibraryURL(target), encoded[0]});
  files.push_back({target, encoded.back()});
  int64_t bytes = 0;
  for (auto _ : state) bytes += core::ModelConverter::writeFiles(files);
  state.SetBytesProcessed(bytes);
  removeOutputs(format);
}

void BM_Convert(benchmark::State& state) {
  const OutputFormat format = kFormats[state.range(0)];
  state.SetLabel(std::string(core::displayName(format)));
  int64_t bytes = 0;
  for (auto _ : state) {
    bytes +=
        core::ModelConverter::convert(mesh::MeshSource::file(inputFile()), targetFor(format),
                                      inMemoryOptions(format), mesh::LengthUnit::millimeter, {}, {})
            .bytesWritten;
  }
  state.SetBytesProcessed(bytes);
  removeOutputs(format);
}

void BM_ConvertStreaming(benchmark::State& state) {
  core::ConversionOptions options;
  options.scale = 25.4;
  for (auto _ : state) {
    core::ModelConverter::convert(mesh::MeshSource::file(inputFile()),
                                  targetFor(OutputFormat::stlBinary), options,
                                  mesh::LengthUnit::millimeter, {}, {});
  }
  state.SetItemsProcessed(kTriangles * int64_t(state.iterations()));
  removeOutputs(OutputFormat::stlBinary);
}

void BM_ExportDetailed(benchmark::State& state) {
  for (auto _ : state) {
    mesh::ScaledStlExporter::exportDetailed(
        mesh::MeshSource::file(inputFile()), 25.4, targetFor(OutputFormat::stlBinary),
        core::ModelConverter::conversionLoadOptions(false), std::nullopt,
        mesh::ScaledStlExporter::defaultHeader, {}, {});
  }
  state.SetItemsProcessed(kTriangles * int64_t(state.iterations()));
  removeOutputs(OutputFormat::stlBinary);
}

// VmRSS of /proc/self/status in bytes.
int64_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return 0;
}

void BM_PeakMemory(benchmark::State& state) {
  const OutputFormat format = kFormats[state.range(0)];
  const bool place = state.range(1) != 0;
  state.SetLabel(std::string(core::displayName(format)) + (place ? ", placed" : ""));
  inputFile();
  int64_t growth = 0, written = 0;
  for (auto _ : state) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) state.SkipWithError("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeEnds[0]);
      const int64_t start = residentBytes();
      benchmem::resetPeakResident();
      core::ConversionOptions options = inMemoryOptions(format);
      options.placeOnBed = place;
      const core::ConversionResult result =
          core::ModelConverter::convert(mesh::MeshSource::file(inputFile()), targetFor(format),
                                        options, mesh::LengthUnit::millimeter, {}, {});
      const int64_t report[2] = {benchmem::peakResidentBytes() - start, result.bytesWritten};
      (void)!::write(pipeEnds[1], report, sizeof report);
      ::_exit(0);
    }
    ::close(pipeEnds[1]);
    int64_t report[2] = {0, 0};
    (void)!::read(pipeEnds[0], report, sizeof report);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    growth = report[0];
    written = report[1];
  }
  const double perTriangle = double(written) / double(kTriangles);
  state.counters["peak_MB"] = double(growth) / double(MiB);
  state.counters["bytes_per_triangle"] = perTriangle;
  state.counters["bound_MB"] =
      (double(kTriangles) * (36 + perTriangle + (place ? 36 : 0)) + double(64 * MiB)) / double(MiB);
  removeOutputs(format);
}

BENCHMARK(BM_ReadIntoNullSink)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Encode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteFiles)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_Convert)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ConvertStreaming)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ExportDetailed)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PeakMemory)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
