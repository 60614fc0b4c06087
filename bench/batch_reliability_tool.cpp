// Random reliability loops of the batch runner: batches killed with SIGKILL
// and batches stopped at random moments, each checked for visible outputs
// that are neither their old content nor complete, and for temporaries.
//
//   batch_reliability_tool DIR [ROUNDS SEED]
//
// SEED 0 (the default) takes the seed from the clock; the seed is printed
// so that a failing round can be repeated.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

#include "core/batch/batch_input_listing.h"
#include "core/batch/batch_runner.h"
#include "tests/core/batch_fixtures.h"
#include "tests/core/batch_reliability.h"

using namespace quenlo;
using namespace quenlo::core;
using namespace quenlo::core::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The kill loop's count of visible files rests on this request: a .3mf and a .png for each model,
// plus one summary.csv for the batch.
BatchRequest job(const fs::path& dir, OverwritePolicy policy) {
  BatchOperations ops;
  ops.convert = conversion(OutputFormat::threeMF);
  ops.thumbnail = thumbnailOptions(64);
  ops.writeReport = true;
  return request(dir / "in", dir / "out", ops, policy);
}

// Every expected output exists beforehand with the old content, so after a replacing batch a
// visible file shows whether it was left alone or rewritten. Only the out folder is cleared;
// inputs stay from round to round.
void prepare(const fs::path& dir, int files) {
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  const std::string sphere = binaryStl(mesh::test::icosphere(4));
  for (int i = 0; i < files; ++i) {
    const std::string name = numbered("m", i);
    if (!fs::exists(dir / "in" / (name + ".stl"))) writeBytes(dir / "in" / (name + ".stl"), sphere);
    writeBytes(dir / "out" / (name + ".3mf"), kOldContent);
    writeBytes(dir / "out" / (name + ".png"), kOldContent);
  }
  writeBytes(dir / "out/summary.csv", kOldContent);
}

// Visible files that changed from their old content.
int newFiles(const fs::path& folder) {
  int count = 0;
  // Names starting with a dot are skipped here because temporaries are counted separately. A
  // half-written visible file would count as changed too, so this says nothing about completeness.
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().front() != '.' && readText(e.path()) != kOldContent) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: batch_reliability_tool DIR [ROUNDS SEED]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  // Text that is not a number becomes 0 and so also selects the clock.
  unsigned seed = argc > 3 ? unsigned(std::atoll(argv[3])) : 0;
  if (seed == 0) seed = unsigned(Clock::now().time_since_epoch().count());
  // Both loops draw from this one generator in turn, so the number of kill rounds shifts the
  // delays of the stop rounds.
  std::mt19937 random(seed);
  constexpr int kFiles = 16;
  std::printf("seed %u, %d rounds of each kind, %d files per batch, cores %ld\n", seed, rounds,
              kFiles, ::sysconf(_SC_NPROCESSORS_ONLN));

  // How long an undisturbed batch takes, to spread the moments over it.
  prepare(dir, kFiles);
  const Clock::time_point start = Clock::now();
  // Same request, width and thumbnail hooks as in the rounds below; otherwise the measured time
  // would not fit as the upper bound of their delays.
  BatchRunner::run(job(dir, OverwritePolicy::replace), 4, {}, {}, flatThumbnails());
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  std::printf("undisturbed batch: %.1f ms\n", double(full.count()) / 1000);

  int killProblems = 0, killedMidway = 0, leftovers = 0, listedLeftovers = 0;
  for (int round = 0; round < rounds; ++round) {
    prepare(dir, kFiles);
    // Both ends are included: near 0 the batch may have replaced nothing yet, near the full time
    // it may already be done.
    const std::chrono::microseconds delay(
        std::uniform_int_distribution<int64_t>(0, full.count())(random));
    const pid_t child = ::fork();
    if (child == 0) {
      BatchRunner::run(job(dir, OverwritePolicy::replace), 4, {}, {}, flatThumbnails());
      ::_exit(0);
    }
    // A child that finishes early remains a zombie until waitpid, so the late kill cannot hit
    // another process. Waiting also ensures that the child is gone before its folder is examined.
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::vector<std::string> bad = badOutputs(dir / "out");
    for (const std::string& b : bad) std::printf("killed round %d: %s\n", round, b.c_str());
    killProblems += int(bad.size());
    const int changed = newFiles(dir / "out");
    // With 16 models there are 2 * 16 + 1 = 33 visible files, so 1 to 32 changed ones mean the
    // kill landed between the first and last replacement.
    if (changed > 0 && changed < 2 * kFiles + 1) ++killedMidway;
    leftovers += temporariesIn(dir / "out");
    // The output folder now serves as input, to see whether a later batch would pick up hidden
    // temporaries as models. Only the listing is made; nothing is converted.
    const auto listing = BatchRunner::inputFiles(
        request(dir / "out", dir / "elsewhere", job(dir, OverwritePolicy::skip).operations,
                OverwritePolicy::skip));
    for (const fs::path& p : listing.files) listedLeftovers += p.filename().string().front() == '.';
  }
  std::printf("SIGKILL: %d rounds, %d killed midway, %d bad visible files, %d hidden temporaries "
              "left, %d of them listed by a re-run\n",
              rounds, killedMidway, killProblems, leftovers, listedLeftovers);

  int stopProblems = 0, stoppedMidway = 0, stopLeftovers = 0;
  for (int round = 0; round < rounds; ++round) {
    prepare(dir, kFiles);
    const std::chrono::microseconds delay(
        std::uniform_int_distribution<int64_t>(0, full.count())(random));
    std::atomic<bool> stop{false};
    // The thread uses stop and delay by reference, so both must outlive it.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(delay);
      stop = true;
    });
    const BatchSummary s = BatchRunner::run(job(dir, OverwritePolicy::replace), 4, {},
                                            [&] { return stop.load(); }, flatThumbnails());
    stopper.join();
    if (s.cancelled && !s.results.empty()) ++stoppedMidway;
    // Unlike the kill rounds, which check the folder, this checks only the files that the results
    // claim as outputs.
    for (const BatchItemResult& r : s.results)
      for (const fs::path& p : r.outputs)
        if (const std::string why = badOutput(p); !why.empty()) {
          std::printf("stopped round %d: %s: %s\n", round, p.c_str(), why.c_str());
          ++stopProblems;
        }
    stopLeftovers += temporariesIn(dir / "out");
  }
  std::printf("stops: %d rounds, %d stopped midway, %d incomplete listed outputs, %d temporaries\n",
              rounds, stoppedMidway, stopProblems, stopLeftovers);
  fs::remove_all(dir / "out");
  fs::remove_all(dir / "elsewhere");
  // Temporaries left by SIGKILL are only reported, since a killed process cannot tidy up; those
  // left after a stop fail the run.
  return killProblems + listedLeftovers + stopProblems + stopLeftovers == 0 ? 0 : 1;
}
