// Measures the batch runner on generated binary STL files.
//
//   batch_tool throughput DIR [FILES TRIANGLES WIDTH THUMBNAIL_PIXELS]
//       FILES models of TRIANGLES triangles to 3MF with a report at WIDTH
//       (thumbnails of THUMBNAIL_PIXELS when above 0, drawn by the GPU
//       service; run under a display); prints files per second.
//   batch_tool export DIR [FILES TRIANGLES WIDTH]
//       FILES models to binary STL at scale 25.4 at WIDTH; prints the
//       aggregate MB/s, the single exporter's MB/s on one of the files and
//       the write speed of DIR's file system (write + fsync of 1 GiB).
//   batch_tool memory DIR [FILES TRIANGLES WIDTH THUMBNAIL_PIXELS]
//       memoryBudget 1 GiB, FILES models to 3MF at WIDTH (with report and
//       thumbnails when THUMBNAIL_PIXELS is above 0); prints the peak
//       resident memory.
//   batch_tool overhead DIR [FILES WIDTH]
//       FILES tiny files with the item work replaced by nothing; prints the
//       runner's time per item.
//   batch_tool folder DIR INPUT_DIR [WIDTH THUMBNAIL_PIXELS]
//       the models of INPUT_DIR to 3MF at WIDTH (with report and thumbnails
//       when THUMBNAIL_PIXELS is above 0); prints the peak resident memory.
//
// DIR should be on tmpfs (/dev/shm) to measure the runner rather than a
// disk. Inputs are generated once into DIR/in-FILES-TRIANGLES.
#include <QGuiApplication>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/batch/batch_input_listing.h"
#include "core/batch/batch_output_naming.h"
#include "core/batch/batch_runner.h"
#include "core/convert/memory_budget.h"
#include "core/convert/model_converter.h"
#include "mesh/read/mesh_source.h"
#include "mesh/write/scaled_stl_exporter.h"
#include "render/gl/gpu_service.h"
#include "resident_memory.h"

namespace fs = std::filesystem;
using namespace quenlo;
using Clock = std::chrono::steady_clock;

namespace {

// User and system time of the whole process.
double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A binary STL heightfield of exactly `triangles` triangles (two per cell of
// a grid as square as the count allows).
std::string gridStl(int64_t triangles) {
  const int64_t cells = triangles / 2;
  int64_t cols = int64_t(std::sqrt(double(cells)));
  while (cells % cols != 0) --cols;
  const int64_t rows = cells / cols;
  std::string out(84 + 50 * size_t(triangles), '\0');
  std::memcpy(out.data(), "grid", 4);
  const uint32_t count = uint32_t(triangles);
  std::memcpy(out.data() + 80, &count, 4);
  char* p = out.data() + 84;
  const auto z = [](int64_t x, int64_t y) { return float(std::sin(x * 0.05) * std::cos(y * 0.07)); };
  const auto put = [&](float x, float y, float zz) {
    std::memcpy(p, &x, 4);
    std::memcpy(p + 4, &y, 4);
    std::memcpy(p + 8, &zz, 4);
    p += 12;
  };
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) {
      for (int half = 0; half < 2; ++half) {
        p += 12;  // normal left zero
        if (half == 0) {
          put(float(c), float(r), z(c, r));
          put(float(c + 1), float(r), z(c + 1, r));
          put(float(c + 1), float(r + 1), z(c + 1, r + 1));
        } else {
          put(float(c), float(r), z(c, r));
          put(float(c + 1), float(r + 1), z(c + 1, r + 1));
          put(float(c), float(r + 1), z(c, r + 1));
        }
        p += 2;
      }
    }
  }
  return out;
}

fs::path inputs(const fs::path& dir, int files, int64_t triangles) {
  const fs::path in = dir / ("in-" + std::to_string(files) + "-" + std::to_string(triangles));
  if (fs::exists(in / "done")) return in;
  fs::create_directories(in);
  const std::string model = gridStl(triangles);
  for (int i = 0; i < files; ++i) {
    std::ofstream(in / ("model" + std::to_string(i) + ".stl"), std::ios::binary) << model;
  }
  std::ofstream(in / "done") << "";
  return in;
}

core::BatchRequest request(const fs::path& in, const fs::path& out, core::OutputFormat format,
                           double scale, bool report, int thumbnailPixels) {
  core::BatchRequest r;
  r.inputFolder = in;
  r.outputFolder = out;
  r.overwrite = core::OverwritePolicy::replace;
  core::ConversionOptions c;
  c.format = format;
  c.scale = scale;
  r.operations.convert = c;
  r.operations.writeReport = report;
  if (thumbnailPixels > 0) {
    core::ThumbnailOptions t;
    t.sizePixels = thumbnailPixels;
    t.transparent = true;
    t.modelColor = {0.9f, 0.5f, 0.1f, 1};
    r.operations.thumbnail = t;
  }
  return r;
}

core::BatchSummary runBatch(const core::BatchRequest& r, int width) {
  fs::remove_all(r.outputFolder);
  const core::BatchSummary s = core::BatchRunner::run(r, width, {}, {});
  int failed = s.failedCount();
  if (failed > 0 || s.error)
    std::fprintf(stderr, "failures: %d, first: %s\n", failed,
                 s.error ? s.error->c_str()
                         : s.results[size_t(s.results.size() - 1)].error.value_or("").c_str());
  return s;
}

// write + fsync of `bytes` to a new file in `dir`, in MB/s.
double fileSystemWriteSpeed(const fs::path& dir, int64_t bytes) {
  const fs::path file = dir / "write-speed.bin";
  std::vector<char> block(8 << 20, 'x');
  const Clock::time_point start = Clock::now();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (int64_t done = 0; done < bytes; done += int64_t(block.size())) {
    if (::write(fd, block.data(), block.size()) < 0) break;
  }
  ::fsync(fd);
  ::close(fd);
  const double s = seconds(start);
  fs::remove(file);
  return double(bytes) / 1e6 / s;
}

// The application and the GPU service, started on this (the GUI) thread.
std::unique_ptr<QGuiApplication> startGpu(char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  static int appArgc = 1;
  auto app = std::make_unique<QGuiApplication>(appArgc, argv);
  render::GpuService::shared();
  return app;
}

int arg(int argc, char** argv, int index, int fallback) {
  return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: batch_tool throughput|export|memory|overhead DIR [...] | folder DIR INPUT_DIR [WIDTH] [PIXELS]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path dir = argv[2];
  fs::create_directories(dir);
  std::printf("cores (nproc): %ld\n", ::sysconf(_SC_NPROCESSORS_ONLN));

  if (mode == "throughput") {
    const int files = arg(argc, argv, 3, 1000);
    const int64_t triangles = arg(argc, argv, 4, 2000);
    const int width = arg(argc, argv, 5, 4);
    const int pixels = arg(argc, argv, 6, 0);
    const std::unique_ptr<QGuiApplication> app = pixels > 0 ? startGpu(argv) : nullptr;
    if (pixels > 0 && !render::GpuService::shared()) return 1;
    const fs::path in = inputs(dir, files, triangles);
    const auto r = request(in, dir / "out", core::OutputFormat::threeMF, 1, true, pixels);
    runBatch(r, width);  // warm caches
    const Clock::time_point start = Clock::now();
    const core::BatchSummary s = runBatch(r, width);
    const double t = seconds(start);
    std::printf("throughput: %d files of %lld triangles to 3MF + report%s, width %d: %.3f s, %.0f files/s\n",
                files, (long long)triangles,
                pixels > 0 ? (" + " + std::to_string(pixels) + " px thumbnails").c_str() : "", width,
                t, double(s.results.size()) / t);
    fs::remove_all(dir / "out");
    return 0;
  }

  if (mode == "export") {
    const int files = arg(argc, argv, 3, 8);
    const int64_t triangles = arg(argc, argv, 4, 4'000'000);
    const int width = arg(argc, argv, 5, 4);
    const fs::path in = inputs(dir, files, triangles);
    const double mb = double(84 + 50 * triangles) / 1e6;
    // The single exporter alone, best of two.
    double single = 0;
    for (int i = 0; i < 2; ++i) {
      const Clock::time_point start = Clock::now();
      mesh::ScaledStlExporter::exportDetailed(
          mesh::MeshSource::file(in / "model0.stl"), 25.4, dir / "single.stl",
          core::ModelConverter::conversionLoadOptions(false), std::nullopt,
          mesh::ScaledStlExporter::defaultHeader, {}, {});
      single = std::max(single, mb / seconds(start));
    }
    fs::remove(dir / "single.stl");
    const auto r = request(in, dir / "out", core::OutputFormat::stlBinary, 25.4, false, 0);
    const Clock::time_point start = Clock::now();
    const core::BatchSummary s = runBatch(r, width);
    const double aggregate = mb * double(s.results.size()) / seconds(start);
    fs::remove_all(dir / "out");
    const double disk = fileSystemWriteSpeed(dir, int64_t(1) << 30);
    std::printf("export: %d files of %lld triangles at scale 25.4, width %d: aggregate %.0f MB/s; "
                "single exporter %.0f MB/s; %.2f x (width x single = %.0f MB/s); "
                "file system write+fsync %.0f MB/s\n",
                files, (long long)triangles, width, aggregate, single, aggregate / single,
                width * single, disk);
    return 0;
  }

  // "memory" on generated files; "folder" on any folder of model files
  // (crafted ones, say).
  if (mode == "memory" || (mode == "folder" && argc > 3)) {
    const bool folder = mode == "folder";
    const int first = folder ? 4 : 5;  // index of WIDTH
    const int files = folder ? 0 : arg(argc, argv, 3, 8);
    const int64_t triangles = folder ? 0 : arg(argc, argv, 4, 2'000'000);
    const int width = arg(argc, argv, first, 4);
    const int pixels = arg(argc, argv, first + 1, 0);
    const std::unique_ptr<QGuiApplication> app = pixels > 0 ? startGpu(argv) : nullptr;
    if (pixels > 0 && !render::GpuService::shared()) return 1;
    const fs::path in = folder ? fs::path(argv[3]) : inputs(dir, files, triangles);
    core::ModelConverter::setMemoryBudget(int64_t(1) << 30);
    const int64_t before = benchmem::peakResidentBytes();
    benchmem::resetPeakResident();
    const Clock::time_point start = Clock::now();
    const core::BatchSummary s =
        runBatch(request(in, dir / "out", core::OutputFormat::threeMF, 1, pixels > 0, pixels), width);
    const double t = seconds(start);
    const int64_t peak = benchmem::peakResidentBytes();
    fs::remove_all(dir / "out");
    const std::string what = folder ? "folder " + in.string()
                                    : std::to_string(files) + " files of " + std::to_string(triangles) + " triangles";
    std::printf("%s: %s to 3MF%s, width %d, budget 1 GiB: peak resident %.0f MiB (before the run %.0f MiB), "
                "%d ok, %d failed, %.1f s\n",
                mode.c_str(), what.c_str(), pixels > 0 ? " with report and thumbnails" : "", width,
                double(peak) / 1048576.0, double(before) / 1048576.0, s.succeededCount(), s.failedCount(), t);
    return 0;
  }

  if (mode == "overhead") {
    const int files = arg(argc, argv, 3, 20000);
    const int width = arg(argc, argv, 4, 4);
    const fs::path in = dir / ("tiny-" + std::to_string(files));
    if (!fs::exists(in / "done")) {
      fs::create_directories(in);
      for (int i = 0; i < files; ++i) std::ofstream(in / ("m" + std::to_string(i) + ".stl")) << "x";
      std::ofstream(in / "done") << "";
    }
    core::BatchRunner::RunHooks hooks;
    hooks.processItem = [](const core::BatchRunner::ItemPlan& plan,
                           const core::BatchRunner::ItemContext&,
                           const core::BatchRunner::ItemProgress& progress,
                           const std::function<bool()>&) {
      progress(1.0);
      core::BatchItemResult r;
      r.input = plan.input;
      r.relativePath = plan.relativePath;
      return r;
    };
    auto r = request(in, dir / "out", core::OutputFormat::threeMF, 1, false, 0);
    double best = 1e9, bestCpu = 1e9;
    for (int i = 0; i < 5; ++i) {
      const double cpuStart = cpuSeconds();
      const Clock::time_point start = Clock::now();
      const core::BatchSummary s = core::BatchRunner::run(
          r, width, [](const core::BatchProgress&) {}, [] { return false; }, hooks);
      best = std::min(best, seconds(start) / double(s.results.size()));
      bestCpu = std::min(bestCpu, (cpuSeconds() - cpuStart) / double(s.results.size()));
    }
    // The parts: listing alone, and planning alone (best of 5 each).
    double listingTime = 1e9, planTime = 1e9;
    for (int i = 0; i < 5; ++i) {
      Clock::time_point start = Clock::now();
      const core::BatchRunner::InputListing listing = core::BatchRunner::inputFiles(r);
      listingTime = std::min(listingTime, seconds(start) / files);
      start = Clock::now();
      core::BatchOutputNames names(r.overwrite, r.outputFolder, listing.files);
      core::BatchRunner::plan(r, listing.files, names);
      planTime = std::min(planTime, seconds(start) / files);
    }
    std::printf("overhead: %d items, width %d, work replaced by nothing: %.2f us per item wall, "
                "%.2f us CPU (best of 5); alone: listing %.2f us, planning %.2f us per item\n",
                files, width, best * 1e6, bestCpu * 1e6, listingTime * 1e6, planTime * 1e6);
    fs::remove_all(dir / "out");
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
