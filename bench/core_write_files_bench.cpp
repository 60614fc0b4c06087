// ModelConverter::writeFiles against plain writes.
//
// - BM_PlainWriteFsync / BM_WriteFiles: 1 GiB into one file in
//   QUENLO_BENCH_DIR (default: the temporary directory): a plain open,
//   write, fsync and close of the target against the staged and committed
//   write (temporary file, fsync, rename, folder fsync). Compare
//   bytes_per_second.
// - BM_ManySmallFiles: 10,000 files of 4 KiB, on tmpfs (/dev/shm) and in
//   the bench folder, written by one writeFiles call (arg 1) or one call per
//   file (arg 0); files_per_second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/convert/file_writes.h"
#include "mesh/write/atomic_file.h"

namespace {

using namespace quenlo;
namespace fs = std::filesystem;

constexpr int64_t kLarge = int64_t(1) << 30;
constexpr int kSmallFiles = 10'000;
constexpr size_t kSmallBytes = 4096;

fs::path benchDir() {
  const char* dir = std::getenv("QUENLO_BENCH_DIR");
  return dir ? fs::path(dir) : fs::temp_directory_path();
}

const std::vector<uint8_t>& largeBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(static_cast<size_t>(kLarge));
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 2654435761u >> 24);
    return b;
  }();
  return bytes;
}

void BM_PlainWriteFsync(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = largeBytes();
  const fs::path target = benchDir() / "quenlo_write_files_bench_plain.bin";
  for (auto _ : state) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || mesh::writeAll(fd, bytes) != 0 || ::fsync(fd) != 0) state.SkipWithError("write");
    ::close(fd);
  }
  state.SetBytesProcessed(kLarge * int64_t(state.iterations()));
  fs::remove(target);
}

void BM_WriteFiles(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = largeBytes();
  const std::vector<core::FileWrite> files = {
      {benchDir() / "quenlo_write_files_bench_staged.bin", bytes}};
  for (auto _ : state) core::ModelConverter::writeFiles(files);
  state.SetBytesProcessed(kLarge * int64_t(state.iterations()));
  fs::remove(files[0].target);
}

void BM_ManySmallFiles(benchmark::State& state) {
  const bool onTmpfs = state.range(0) == 0;
  const bool oneCall = state.range(1) != 0;
  const fs::path folder =
      (onTmpfs ? fs::path("/dev/shm") : benchDir()) / "quenlo_write_files_bench";
  state.SetLabel(std::string(onTmpfs ? "tmpfs" : "disk") +
                 (oneCall ? ", one call" : ", a call each"));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::vector<uint8_t> content(kSmallBytes, 'q');
  std::vector<core::FileWrite> files;
  for (int i = 0; i < kSmallFiles; ++i)
    files.push_back({folder / ("part-" + std::to_string(i) + ".stl"), content});
  for (auto _ : state) {
    if (oneCall) {
      core::ModelConverter::writeFiles(files);
    } else {
      for (const core::FileWrite& file : files) core::ModelConverter::writeFiles({&file, 1});
    }
  }
  state.counters["files_per_second"] = benchmark::Counter(
      double(kSmallFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
  fs::remove_all(folder);
}

BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ManySmallFiles)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
