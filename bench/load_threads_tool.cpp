// Loads each file through MeshLoader::load on 1, 2, 4 and 8 threads (or the
// counts given) and prints one line per load: the thread count, the wall
// time, triangles per second of the source, the processor time of the whole
// process during the load (on a busy machine the wall time also holds the
// time spent waiting for a processor) and the peak resident memory of that
// load. Every load's figures are compared with the one-thread load's;
// a difference is reported and makes the exit status 1.
//
//   load_threads_tool [--threads 1,2,4,8] [--repeat N] [--torus AROUND ACROSS PATH] FILE...
//
// --torus writes a closed binary STL torus of 2 x AROUND x ACROSS triangles
// to PATH first (unless a file of that size is there) and loads it too.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "bench/bench_torus.h"
#include "bench/resident_memory.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/load_threads.h"
#include "mesh/mesh_load_error.h"

namespace {

using namespace quenlo::mesh;

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

bool sameModel(const LoadedModel& a, const LoadedModel& b) {
  const MeshStats& s = a.stats;
  const MeshStats& t = b.stats;
  const auto bits = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return s.triangleCount == t.triangleCount && bits(s.bounds.min, t.bounds.min) &&
         bits(s.bounds.max, t.bounds.max) && bits(s.volume, t.volume) && bits(s.surfaceArea, t.surfaceArea) &&
         s.isClosed == t.isClosed && s.isOriented == t.isOriented &&
         s.degenerateTriangleCount == t.degenerateTriangleCount && a.simplified == b.simplified &&
         a.drawnTriangleCount == b.drawnTriangleCount && a.warnings == b.warnings &&
         a.mesh->triangleCount == b.mesh->triangleCount && a.mesh->positions == b.mesh->positions &&
         a.mesh->triangleColors == b.mesh->triangleColors;
}

std::vector<int> parseList(std::string_view text) {
  std::vector<int> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    int value = 0;
    if (std::from_chars(item.data(), item.data() + item.size(), value).ec == std::errc{} && value >= 1)
      out.push_back(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> threadCounts{1, 2, 4, 8};
  int repeat = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threadCounts = parseList(argv[++i]);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--torus" && i + 3 < argc) {
      const int around = std::atoi(argv[i + 1]);
      const int across = std::atoi(argv[i + 2]);
      benchmesh::writeTorusStl(argv[i + 3], around, across);
      files.emplace_back(argv[i + 3]);
      i += 3;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty() || threadCounts.empty()) {
    std::fputs("usage: load_threads_tool [--threads 1,2,4,8] [--repeat N] [--torus AROUND ACROSS PATH] FILE...\n",
               stderr);
    return 2;
  }
  std::printf("active processors: %d\n", LoadThreads::activeProcessors());
  int status = 0;
  for (const std::string& file : files) {
    std::printf("%s\n", file.c_str());
    {
      // One reading pass alone, into a sink that drops everything: the part
      // of each pass that stays on the reading thread.
      LoadThreads::setLimit(1);
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = processorSeconds();
      NullSink sink;
      try {
        MeshLoader::read(MeshSource::file(file), sink);
        std::printf("  one reading pass alone: %.3f s, processor %.3f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    processorSeconds() - cpuStart);
      } catch (const MeshLoadError& e) {
        std::printf("  read: %s\n", e.what());
      }
    }
    std::shared_ptr<const LoadedModel> reference;
    for (const int threads : threadCounts) {
      LoadThreads::setLimit(threads);
      for (int r = 0; r < repeat; ++r) {
        benchmem::resetPeakResident();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processorSeconds();
        std::shared_ptr<const LoadedModel> model;
        try {
          model = MeshLoader::load(MeshSource::file(file));
        } catch (const MeshLoadError& e) {
          std::printf("  %d threads: %s\n", threads, e.what());
          status = 1;
          break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = processorSeconds() - cpuStart;
        const bool same = !reference || sameModel(*reference, *model);
        if (!reference && threads == 1) reference = model;
        if (!same) status = 1;
        std::printf("  %d threads: %.3f s, %.2f M triangles/s, processor %.3f s, peak %.1f MiB%s%s\n",
                    threads, seconds, static_cast<double>(model->stats.triangleCount) / seconds / 1e6, cpu,
                    static_cast<double>(benchmem::peakResidentBytes()) / (1024.0 * 1024.0),
                    model->simplified ? ", reduced" : "", same ? "" : " -- DIFFERS from 1 thread");
      }
    }
  }
  return status;
}
