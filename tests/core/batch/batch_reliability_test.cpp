// What a batch leaves behind when it is killed, stopped, limited or fed a
// file that changes under it. Fixed seeds; bench/batch_reliability_tool
// runs the same checks at random moments.
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <random>
#include <thread>

#include "core/batch/batch_input_listing.h"
#include "core/batch/batch_item.h"
#include "core/batch/batch_output_naming.h"
#include "core/batch/batch_runner.h"
#include "mesh/write/atomic_file.h"
#include "tests/core/batch_fixtures.h"
#include "tests/core/batch_reliability.h"

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;
using namespace std::chrono_literals;

// Asks for the model, the thumbnail and the report together, so that a kill or stop can hit any of
// these kinds of output.
BatchOperations everything() {
  BatchOperations ops;
  ops.convert = conversion(OutputFormat::threeMF);
  ops.thumbnail = thumbnailOptions(64);
  ops.writeReport = true;
  return ops;
}

// Twelve models of a few thousand triangles each, with old outputs in place.
void prepare(const fs::path& in, const fs::path& out) {
  const std::string sphere = binaryStl(mesh::test::icosphere(4));
  for (int i = 0; i < 12; ++i) {
    const std::string name = numbered("m", i);
    writeBytes(in / (name + ".stl"), sphere);
    writeBytes(out / (name + ".3mf"), kOldContent);
    writeBytes(out / (name + ".png"), kOldContent);
  }
  writeBytes(out / "summary.csv", kOldContent);
}

// A child process runs the batch and gets SIGKILL after 0 to 60 ms. That signal cannot be caught,
// so no destructor or cleanup runs, and what is on disk depends only on the steps the writers had
// finished by then.
TEST(BatchReliability, KilledAtAnyMomentLeavesOldOrCompleteFiles) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    TempDir dir;
    prepare(dir / "in", dir / "out");
    std::mt19937 random(seed);
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child has to leave through `_exit`: going on would run the parent's checks in a second
      // process and the destructor of `dir` on a folder the parent still uses.
      BatchRunner::run(request(dir / "in", dir / "out", everything(), OverwritePolicy::replace), 2,
                       {}, {}, flatThumbnails());
      ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    // Waiting for the child comes before the checks, so nothing is still being written. The status
    // is not looked at because the batch may have ended before the signal.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(badOutputs(dir / "out"), std::vector<std::string>{});
    // A re-run over the folder never lists the leftovers.
    const auto listing = BatchRunner::inputFiles(
        request(dir / "out", dir / "elsewhere", everything(), OverwritePolicy::skip));
    for (const fs::path& p : listing.files) EXPECT_NE(p.filename().string().front(), '.') << p;
  }
}

// Hidden temporaries below `folder`, at any depth, as relative paths.
std::vector<std::string> temporariesBelow(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.front() == '.' && name.ends_with(".tmp"))
      out.push_back(fs::relative(it->path(), folder).string());
  }
  return out;
}

// Each round kills four runs at random moments, then one writer at a known one, makes the
// leftovers look old and runs both requests to the end. Only then must the output tree hold no
// temporary: the subject here is what a re-run clears away.
TEST(BatchReliability, KillsAndARerunOfEachRoadLeaveNoTemporaryInTheOutputTree) {
  for (const unsigned seed : {21u, 22u, 23u}) {
    SCOPED_TRACE(seed);
    TempDir dir;
    prepare(dir / "in", dir / "out");
    prepare(dir / "in/sub", dir / "out/sub");
    // A TMPDIR of its own lets the end of the round see stray files there; it is set before the
    // forks so that the children inherit it.
    fs::create_directories(dir / "tmp");
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    // Unsets the variable at the end of each round, also when a failed ASSERT returns early from
    // the test.
    struct RestoreTmpdir {
      ~RestoreTmpdir() { ::unsetenv("TMPDIR"); }
    } restore;
    std::mt19937 random(seed);
    // The 3MF batch goes through memory, the binary STL one streams.
    BatchOperations streaming;
    streaming.convert = conversion(OutputFormat::stlBinary);
    streaming.convert->convertsUnits = false;
    streaming.writeReport = true;
    const BatchRequest requests[] = {
        request(dir / "in", dir / "out", everything(), OverwritePolicy::replace, true),
        request(dir / "in", dir / "out", streaming, OverwritePolicy::replace, true)};
    for (int kill = 0; kill < 4; ++kill) {
      // Kills 0 and 2 hit the 3MF request, 1 and 3 the streaming one, so they take turns over the
      // same output folder.
      const BatchRequest& r = requests[kill % 2];
      const auto delay =
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80000)(random));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        BatchRunner::run(r, 2, {}, {}, flatThumbnails());
        ::_exit(0);
      }
      std::this_thread::sleep_for(delay);
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    // A writer killed after its file got its temporary name and before the
    // rename leaves that name behind.
    ASSERT_EQ(quenlo::test::killedAfter([&] {
                // Held until the kill.
                new mesh::StagedFile(mesh::stageFile(dir / "out/sub/m3.3mf", {}));
                return 's';
              }),
              's');
    // The kills above may have left such names too; this one is certain.
    const std::vector<std::string> left = temporariesBelow(dir / "out");
    // Without this check the assertions after the re-run could pass simply because no kill had
    // left anything to clear.
    ASSERT_TRUE(std::any_of(left.begin(), left.end(),
                            [](const std::string& name) { return name.starts_with("sub/.m3.3mf."); }))
        << ::testing::PrintToString(left);
    // File times have a coarse clock: the re-run starts strictly later.
    const timespec past[2] = {{::time(nullptr) - 5, 0}, {::time(nullptr) - 5, 0}};
    for (const std::string& name : left) ::utimensat(AT_FDCWD, (dir / "out" / name).c_str(), past, 0);

    // A write removes the stale temporaries of its own target only (another
    // target's may belong to a writer still at work), so a re-run of each
    // road meets every name the kills can have left.
    for (const BatchRequest& r : requests) {
      const BatchSummary rerun = BatchRunner::run(r, 2, {}, {}, flatThumbnails());
      for (const BatchItemResult& result : rerun.results)
        EXPECT_FALSE(result.error) << result.relativePath << ": " << *result.error;
    }
    EXPECT_EQ(temporariesBelow(dir / "out"), std::vector<std::string>{});
    EXPECT_EQ(filesBelow(dir / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(badOutputs(dir / "out"), std::vector<std::string>{});
    EXPECT_EQ(badOutputs(dir / "out/sub"), std::vector<std::string>{});
  }
}

TEST(BatchReliability, StoppedAtAnyMomentLeavesCompleteListedOutputs) {
  for (const unsigned seed : {5u, 6u, 7u}) {
    SCOPED_TRACE(seed);
    TempDir dir;
    prepare(dir / "in", dir / "out");
    std::mt19937 random(seed);
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random));
    std::atomic<bool> stop{false};
    // This thread sets the flag while the batch reads it through the callback, so the flag has to
    // be atomic. A batch that finishes before the delay is fine too; the join below just waits for
    // the sleep to end.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(delay);
      stop = true;
    });
    const BatchSummary s =
        BatchRunner::run(request(dir / "in", dir / "out", everything(), OverwritePolicy::replace), 3,
                         {}, [&] { return stop.load(); }, flatThumbnails());
    stopper.join();
    EXPECT_EQ(badOutputs(dir / "out"), std::vector<std::string>{});
    // A stop lets `run` return normally, so unlike after a kill even the hidden temporaries must
    // be gone.
    EXPECT_EQ(temporariesIn(dir / "out"), 0);
    for (const BatchItemResult& r : s.results)
      for (const fs::path& p : r.outputs) EXPECT_EQ(badOutput(p), "") << p;
  }
}

// The size limit applies to a whole process, so the batch runs in a child and its results come
// back as text through a pipe; the parent keeps its own limit.
TEST(BatchReliability, FileSizeLimitFailsOnlyTheLargeItem) {
  TempDir dir;
  writeBytes(dir / "in/big.stl", binaryStl(mesh::test::icosphere(5)));
  writeBytes(dir / "in/small.stl", cubeStl());
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    // The big model's 3MF goes over 100,000 bytes and the cube's stays under, so just one item
    // fails.
    const quenlo::test::FileSizeLimit limit(100'000);
    BatchOperations ops;
    ops.convert = conversion(OutputFormat::threeMF);
    const BatchSummary s =
        BatchRunner::run(request(dir / "in", dir / "out", ops, OverwritePolicy::skip), 2, {}, {});
    std::string text;
    for (const BatchItemResult& r : s.results) text += r.relativePath + "=" + r.error.value_or("ok") + "\n";
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[512];
  // Reading ends at 0 bytes, which comes only once all write ends are closed: hence the parent's
  // `close` above and the child's exit. Emptying the pipe before `waitpid` also keeps a child with
  // much to write from blocking for good.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(text, "big.stl=The file could not be saved: File too large\nsmall.stl=ok\n");
  EXPECT_EQ(filesBelow(dir / "out"), std::vector<std::string>{"small.3mf"});
}

// Listing, planning and processing are called one by one so that the swap falls after the plan was
// made. a.stl is then a FIFO, and a plain blocking open for reading would wait for a writer that
// never comes; the item has to end with an error instead.
TEST(BatchReliability, FifoSwappedInForAListedFileFailsThatItem) {
  TempDir dir;
  writeBytes(dir / "in/a.stl", cubeStl());
  writeBytes(dir / "in/b.stl", cubeStl());
  const BatchRequest r = request(dir / "in", dir / "out", everything(), OverwritePolicy::skip);
  const auto files = BatchRunner::inputFiles(r);
  BatchOutputNames names(r.overwrite, r.outputFolder, files.files);
  const auto plans = BatchRunner::plan(r, files.files, names);
  ASSERT_EQ(plans.size(), 2u);
  fs::remove(dir / "in/a.stl");
  ASSERT_EQ(::mkfifo((dir / "in/a.stl").c_str(), 0644), 0);
  const BatchRunner::ItemContext context{r.operations, names, flatThumbnails().thumbnail,
                                         int64_t(1) << 30, {}};
  const BatchItemResult swapped = BatchRunner::process(plans[0], context, {}, [] { return false; });
  EXPECT_TRUE(swapped.error);
  EXPECT_TRUE(swapped.outputs.empty());
  // The same context serves both items, so this also shows that the failed one does not stop the
  // next.
  const BatchItemResult fine = BatchRunner::process(plans[1], context, {}, [] { return false; });
  EXPECT_TRUE(fine.succeeded()) << fine.error.value_or("");
}

}  // namespace
}  // namespace quenlo::core
