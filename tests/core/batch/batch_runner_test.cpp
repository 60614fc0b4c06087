/*
 * Runs whole batches over small model files in a temporary folder and compares the returned
 * summary with the files found on disk afterwards. The fixture supplies an existing input folder
 * and an output path that the runner has to create. Where timing, stopping or budgets matter, run
 * hooks replace the work on an item, so the scheduling is tested without converting anything;
 * other tests let the real conversion run and read the report back. Hooks and callbacks can be
 * called from several workers at once, so what they share is atomic or behind a mutex.
 */
#include "core/batch/batch_runner.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/batch/batch_summary_file.h"
#include "core/convert/conversion_error.h"
#include "core/convert/memory_budget.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/load_warning_text.h"
#include "tests/core/batch_fixtures.h"
#include "tests/core/load_warning_fixtures.h"

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;
using namespace std::chrono_literals;

// Takes the renderer's place, so these tests need no GPU. It returns an image in every case,
// filled transparent for a background alpha of 0 and white otherwise, and ignores the mesh.
BatchRunner::ThumbnailFunction flatThumbnail() {
  return [](const mesh::Mesh&, const render::RGBA&, const render::RGBA& background, int size, bool,
            render::ViewMode) -> std::optional<QImage> {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background.a == 0 ? Qt::transparent : Qt::white);
    return image;
  };
}

// An item function that records how many items run at once and finishes
// with an empty result after `work`.
struct CountingItems {
  std::atomic<int> running{0};
  // The highest value `running` has reached; it only ever goes up.
  std::atomic<int> most{0};
  // Items started so far. Its value before the increment is the start index handed to `during`.
  std::atomic<int> calls{0};
  // Optional; called on the item's own thread while the item still counts as running. The index
  // follows the order of starting, which matches the input order only when one item runs at a
  // time.
  std::function<void(int index)> during;
  // The returned hooks keep a pointer to this object, so it has to outlive the run that uses them.
  BatchRunner::RunHooks hooks(std::chrono::microseconds work) {
    BatchRunner::RunHooks h;
    h.thumbnail = flatThumbnail();
    h.processItem = [this, work](const BatchRunner::ItemPlan& plan, const BatchRunner::ItemContext&,
                                 const BatchRunner::ItemProgress& progress,
                                 const std::function<bool()>&) {
      // The new value includes this item, so an item running alone sees 1.
      const int now = ++running;
      int seen = most.load();
      // Raises the maximum without a lock. A failed exchange reloads `seen`: with `now` 2 and
      // `seen` 1, if another item has meanwhile stored 3, the exchange fails, `seen` becomes 3 and
      // the loop ends without lowering the maximum.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      const int index = calls++;
      if (during) during(index);
      // Reported in the middle of the item, also in runs that pass no progress callback, so the
      // runner has to cope with both.
      progress(0.5);
      // Keeps the item in the running count for a while; without it, items would seldom overlap
      // and a broken limit could go unnoticed.
      std::this_thread::sleep_for(work);
      // Counted down before returning, because the worker may start its next item as soon as this
      // one has returned.
      --running;
      BatchItemResult r;
      r.input = plan.input;
      r.relativePath = plan.relativePath;
      return r;
    };
    return h;
  }
};

class BatchRunnerTest : public ::testing::Test {
 protected:
  // Only the input folder is created here. The output folder is left for the runner to make, and
  // tests that add no files get an empty input folder, not a missing one.
  void SetUp() override {
    in = dir / "in";
    out = dir / "out";
    fs::create_directories(in);
  }
  // Writes m0.stl, m1.stl and so on. With fewer than ten files the names have one digit, so
  // sorting by name and by number gives the same order.
  void files(int count) {
    for (int i = 0; i < count; ++i) writeBytes(in / numbered("m", i, ".stl"), cubeStl());
  }
  // The cheapest valid job: asking for no operation at all is an error, and a report alone writes
  // no models or images.
  BatchOperations reportOnly() {
    BatchOperations ops;
    ops.writeReport = true;
    return ops;
  }

  TempDir dir;
  fs::path in, out;
};

TEST_F(BatchRunnerTest, ConcurrencyBelowOneRunsOneItemAtATime) {
  files(6);
  // Both values have to behave like 1: all six items still run, and the maximum is exactly 1.
  for (const int concurrency : {0, -1}) {
    CountingItems items;
    const BatchSummary s = BatchRunner::run(request(in, out, reportOnly(), OverwritePolicy::skip),
                                            concurrency, {}, {}, items.hooks(2ms));
    EXPECT_EQ(s.results.size(), 6u);
    EXPECT_EQ(items.most, 1) << concurrency;
  }
  CountingItems wide;
  BatchRunner::run(request(in, out, reportOnly(), OverwritePolicy::skip), 3, {}, {},
                   wide.hooks(20ms));
  // Only the upper limit is checked. How many items really overlap depends on the machine's
  // scheduling, so demanding exactly 3 could fail at random.
  EXPECT_LE(wide.most, 3);
}

TEST_F(BatchRunnerTest, ResultsKeepTheInputOrderWhateverFinishesFirst) {
  for (int i = 0; i < 8; ++i) writeBytes(in / numbered("m", i, ".stl"), cubeStl());
  BatchRunner::RunHooks hooks;
  hooks.processItem = [](const BatchRunner::ItemPlan& plan, const BatchRunner::ItemContext&,
                         const BatchRunner::ItemProgress&, const std::function<bool()>&) {
    // Earlier items take longer.
    const int number = plan.relativePath[1] - '0';
    // m0 sleeps 32 ms and m7 only 4 ms. With four workers m3 (20 ms) tends to finish before m0, so
    // results stored in order of completion would come out wrong.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * (8 - number)));
    BatchItemResult r;
    r.input = plan.input;
    r.relativePath = plan.relativePath;
    return r;
  };
  const BatchSummary s =
      BatchRunner::run(request(in, out, reportOnly(), OverwritePolicy::skip), 4, {}, {}, hooks);
  ASSERT_EQ(s.results.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.results[size_t(i)].relativePath, numbered("m", i, ".stl"));
}

// A folder without models is a finished job, not an error: no results, no cancellation, and a
// report that still has its column names.
TEST_F(BatchRunnerTest, EmptyFolderWritesAHeaderOnlyReport) {
  const BatchSummary s =
      BatchRunner::run(request(in, out, reportOnly(), OverwritePolicy::skip), 4, {}, {});
  EXPECT_EQ(s.totalFiles, 0);
  EXPECT_TRUE(s.results.empty());
  EXPECT_FALSE(s.cancelled);
  EXPECT_FALSE(s.error);
  ASSERT_EQ(s.reportURL, out / "summary.csv");
  EXPECT_EQ(readText(out / "summary.csv"), std::string(BatchRunner::summaryHeader) + "\n");
}

// The stop function answers true from its first call. The total of 3 shows that the folder is
// still listed, while the item function is never called.
TEST_F(BatchRunnerTest, StoppedBeforeTheStartRunsNothingButWritesTheReport) {
  files(3);
  CountingItems items;
  const BatchSummary s = BatchRunner::run(request(in, out, reportOnly(), OverwritePolicy::skip), 2,
                                          {}, [] { return true; }, items.hooks(0ms));
  EXPECT_EQ(items.calls, 0);
  EXPECT_TRUE(s.results.empty());
  EXPECT_EQ(s.totalFiles, 3);
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(readText(out / "summary.csv"), std::string(BatchRunner::summaryHeader) + "\n");
}

TEST_F(BatchRunnerTest, StoppedWhileRunningStartsNoFurtherItem) {
  files(6);
  std::atomic<bool> stop{false};
  CountingItems items;
  // The second item to start raises the flag while it is itself running. It still finishes and
  // keeps its result, so two calls and two results are expected out of six files.
  items.during = [&](int index) {
    if (index == 1) stop = true;
  };
  // One worker makes the count exact; with more, other items could already have started when the
  // flag goes up.
  const BatchSummary s = BatchRunner::run(request(in, out, reportOnly(), OverwritePolicy::skip), 1,
                                          {}, [&] { return stop.load(); }, items.hooks(0ms));
  EXPECT_EQ(items.calls, 2);
  ASSERT_EQ(s.results.size(), 2u);
  EXPECT_EQ(s.results[1].relativePath, "m1.stl");
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(s.totalFiles, 6);
}

TEST_F(BatchRunnerTest, JobChecksComeBeforeListing) {
  struct Case {
    BatchOperations ops;
    fs::path input;
    std::optional<std::string> error;
  };
  BatchOperations none;
  const auto thumb = [](int size) {
    BatchOperations ops;
    ops.thumbnail = thumbnailOptions(size);
    return ops;
  };
  const std::string sizeError = "The thumbnail size must be between 1 and 8192 pixels.";
  // The first three cases pair a bad job with a missing folder. Getting the job's own error, not
  // the folder's, proves which check comes first. Sizes 0 and 8193 lie just outside the allowed
  // range, 1 and 8192 are its ends.
  const Case cases[] = {
      {none, in / "missing", ConversionError::noOperations().errorDescription()},
      {thumb(0), in / "missing", sizeError},
      {thumb(8193), in / "missing", sizeError},
      {thumb(1), in, std::nullopt},
      {thumb(8192), in, std::nullopt},
      {reportOnly(), in / "missing",
       ConversionError::folderUnavailable(in / "missing").errorDescription()},
  };
  for (const Case& c : cases) {
    const BatchSummary s = BatchRunner::run(request(c.input, out, c.ops, OverwritePolicy::skip), 2, {}, {});
    EXPECT_EQ(s.error, c.error);
    // Zero for the valid jobs too, because their input folder is empty. None of the cases has a
    // report: the thumbnail jobs ask for none, and the last one ends at the missing folder.
    EXPECT_EQ(s.totalFiles, 0);
    EXPECT_FALSE(s.cancelled);
    EXPECT_FALSE(s.reportURL);
  }
}

TEST_F(BatchRunnerTest, OutputFolderThatCannotBeMadeEndsTheJob) {
  files(1);
  // A plain file stands where the output path needs a folder, so creating "file/out" has to fail,
  // whichever user runs the test.
  writeBytes(dir / "file", "x");
  const BatchSummary s =
      BatchRunner::run(request(in, dir / "file/out", reportOnly(), OverwritePolicy::skip), 2, {}, {});
  EXPECT_EQ(s.error, ConversionError::folderUnavailable(dir / "file/out").errorDescription());
  EXPECT_TRUE(s.results.empty());
}

TEST_F(BatchRunnerTest, ReportThatCannotBeWrittenKeepsEveryResult) {
  files(2);
  // Makes summary.csv a folder with something in it. Under the replace policy the runner keeps to
  // that name, so writing the report fails after the items are done, and their results have to
  // survive.
  writeBytes(out / "summary.csv/blocker", "a folder in the way");
  const BatchSummary s =
      BatchRunner::run(request(in, out, reportOnly(), OverwritePolicy::replace), 2, {}, {});
  EXPECT_EQ(s.results.size(), 2u);
  EXPECT_EQ(s.totalFiles, 2);
  EXPECT_FALSE(s.reportURL);
  // The cause once: not "could not be saved: The file could not be saved".
  EXPECT_EQ(s.error, "The report could not be saved: " + std::string(std::strerror(EISDIR)) + ".");
  EXPECT_EQ(readText(out / "summary.csv/blocker"), "a folder in the way");
}

// An earlier report in the output folder (one the user edited, and for the
// policies that keep it, a second one under the first numbered name):
// replace writes over summary.csv; keep both and skip leave both files as
// they were and write this run's report under the next free name.
TEST_F(BatchRunnerTest, TheReportFollowsTheOverwritePolicy) {
  struct Case {
    OverwritePolicy policy;
    std::string written;                  // where this run's report goes
    std::vector<std::string> untouched;   // earlier reports left as they were
  };
  // Names summary.csv, summary-2.csv and summary-3.csv are all taken before the run, so the first
  // free one is summary-4.csv. Replace touches only the plain name.
  const Case cases[] = {
      {OverwritePolicy::replace, "summary.csv", {"summary-2.csv"}},
      {OverwritePolicy::rename, "summary-4.csv", {"summary.csv", "summary-2.csv"}},
      {OverwritePolicy::skip, "summary-4.csv", {"summary.csv", "summary-2.csv"}},
  };
  const std::string header = std::string(BatchRunner::summaryHeader) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.policy)));
    // A new folder for each policy; otherwise the report of one case would shift the numbering of
    // the next.
    TempDir local;
    const fs::path input = local / "in";
    const fs::path output = local / "out";
    writeBytes(input / "m.stl", cubeStl());
    const std::string kept = "file,notes\nm.stl,my own remarks\n";
    writeBytes(output / "summary.csv", kept);
    writeBytes(output / "summary-2.csv", kept);
    // A name taken by a link counts as taken; what it points to is never written.
    writeBytes(local / "elsewhere.csv", "not a report");
    fs::create_symlink(local / "elsewhere.csv", output / "summary-3.csv");

    const BatchSummary s =
        BatchRunner::run(request(input, output, reportOnly(), c.policy), 2, {}, {});
    // The streamed text is evaluated only when the expectation fails, and then the error is set,
    // so the dereference is valid.
    EXPECT_FALSE(s.error) << *s.error;
    EXPECT_EQ(s.reportURL, output / c.written);
    const std::string report = readText(output / c.written);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // report begins with the header.
    EXPECT_EQ(report.rfind(header, 0), 0u) << report;
    EXPECT_NE(report.find("m.stl,12,"), std::string::npos) << report;
    for (const std::string& name : c.untouched) EXPECT_EQ(readText(output / name), kept) << name;
    EXPECT_EQ(readText(local / "elsewhere.csv"), "not a report");
    // The link summary-3.csv is not in the expected list, so filesBelow has to leave it out. Under
    // replace the written name is already here and must not be added twice.
    std::vector<std::string> expected{"summary-2.csv", "summary.csv"};
    if (c.written != "summary.csv") expected.insert(expected.begin(), c.written);
    std::vector<std::string> found = filesBelow(output);
    // Only the expected names are sorted, because filesBelow has to deliver sorted ones. The
    // hyphen sorts before the full stop, so summary-4.csv comes before summary.csv.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
}

// Files read only in part, or with something left out, convert and are
// "ok", and their rows say what the read found; the results carry the
// warnings for the window.
TEST_F(BatchRunnerTest, ItemsReadWithAWarningSayItInTheReport) {
  const std::vector<test::WarningFixture> fixtures = test::warningFixtures();
  for (const test::WarningFixture& f : fixtures) writeBytes(in / f.fileName, f.bytes);
  writeBytes(in / "whole.stl", cubeStl());
  BatchOperations ops;
  ops.convert = conversion(OutputFormat::threeMF);
  ops.writeReport = true;
  const BatchSummary s = BatchRunner::run(request(in, out, ops, OverwritePolicy::rename), 2, {}, {});
  ASSERT_EQ(s.results.size(), fixtures.size() + 1);
  const std::string report = readText(out / "summary.csv");
  for (const test::WarningFixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    // Loads the same file directly, so the expected warnings and sentences come from the loader
    // and need no copy here that would have to follow each change of wording.
    const auto loaded = mesh::MeshLoader::load(mesh::MeshSource::file(in / f.fileName));
    ASSERT_TRUE(std::any_of(loaded->warnings.begin(), loaded->warnings.end(),
                            [&](const mesh::LoadWarning& w) { return w.kind == f.kind; }));
    std::string sentences;
    for (const std::string& t : mesh::loadWarningTexts(loaded->warnings, loaded->format))
      sentences += (sentences.empty() ? "" : "; ") + t;
    const auto result = std::find_if(s.results.begin(), s.results.end(),
                                     [&](const BatchItemResult& r) { return r.relativePath == f.fileName; });
    ASSERT_NE(result, s.results.end());
    EXPECT_TRUE(result->succeededWithWarnings());
    EXPECT_EQ(result->warnings, loaded->warnings);
    // The row ends with the status and the sentences, quoted as the
    // grouping commas need.
    const std::string tail = ",ok," + BatchRunner::csvField(sentences) + "\n";
    // The line feed in front and the comma behind tie the match to a whole first column; a name
    // that merely ends the same way is not found.
    const size_t row = report.find("\n" + f.fileName + ",");
    ASSERT_NE(row, std::string::npos) << report;
    const size_t end = report.find('\n', row + 1);
    // The length includes the closing line feed, which `tail` also has: with `row` 80 and `end`
    // 120, the 40 characters 81 to 120 are taken.
    const std::string line = report.substr(row + 1, end - row);
    EXPECT_TRUE(line.ends_with(tail)) << line << "\nexpected to end with " << tail;
  }
  // The file without a warning shared the run with the others, so this also shows that warnings
  // stay with their own item.
  const auto whole = std::find_if(s.results.begin(), s.results.end(),
                                  [](const BatchItemResult& r) { return r.relativePath == "whole.stl"; });
  ASSERT_NE(whole, s.results.end());
  EXPECT_TRUE(whole->warnings.empty());
  EXPECT_NE(report.find("\nwhole.stl,12,"), std::string::npos);
  EXPECT_NE(report.find(",ok,\n"), std::string::npos);
}

TEST_F(BatchRunnerTest, ConvertsThumbnailsAndReportsEveryFile) {
  writeBytes(in / "a.stl", binaryStl(box(2, 3, 4)));
  // A single open triangle: it converts and counts as a success, but its row says "no" for
  // watertight and leaves the volume empty.
  writeBytes(in / "b.obj", openTriangleObj());
  writeBytes(in / "c.stl", "solid broken\nfacet normal 1\n");
  BatchOperations ops;
  ops.convert = conversion(OutputFormat::threeMF);
  ops.thumbnail = thumbnailOptions(16);
  ops.writeReport = true;
  // Guards `reports`, since progress can arrive from several workers at the same time.
  std::mutex lock;
  std::vector<BatchProgress> reports;
  BatchRunner::RunHooks hooks;
  hooks.thumbnail = flatThumbnail();
  const BatchSummary s = BatchRunner::run(
      request(in, out, ops, OverwritePolicy::skip), 4,
      [&](const BatchProgress& p) {
        std::lock_guard guard(lock);
        reports.push_back(p);
      },
      {}, hooks);
  ASSERT_EQ(s.results.size(), 3u);
  EXPECT_EQ(s.succeededCount(), 2);
  EXPECT_EQ(s.failedCount(), 1);
  EXPECT_FALSE(s.cancelled);
  // The broken c.stl leaves neither a model nor an image behind.
  EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"a.3mf", "a.png", "b.3mf", "b.png",
                                                       "summary.csv"}));
  const std::string csv = readText(out / "summary.csv");
  // The box has 2 x 3 x 4 = 24 cubic millimetres, which is 0.024 cubic centimetres.
  EXPECT_EQ(csv, std::string(BatchRunner::summaryHeader) + "\n" +
                     "a.stl,12,2.00,3.00,4.00,0.024,yes,ok,\n"
                     "b.obj,1,1.00,1.00,0.00,,no,ok,\n"
                     "c.stl,,,,,,,error," + *s.results[2].error + "\n");
  // Reports made in the middle of an item carry no result. Counting those that do has to give one
  // for each file, the failed one included.
  int finished = 0;
  for (const BatchProgress& p : reports) {
    EXPECT_EQ(p.total, 3);
    if (p.lastResult) ++finished;
  }
  EXPECT_EQ(finished, 3);
}

// The report counts the triangles each converted file holds: a 3MF model
// leaves out those without three distinct corners (PLY keeps them), and a
// model with none left is an error that leaves no file.
TEST_F(BatchRunnerTest, TheReportCountsTheTrianglesWritten) {
  writeBytes(in / "sliver.stl", binaryStl(mesh::test::cubeWithSliver()));
  writeBytes(in / "sphere.stl", binaryStl(mesh::test::uvSphere(16, 8)));
  // `sliverLine` is a complete row, while `sphereStart` stops before the volume, so that figure is
  // left unchecked.
  struct Case {
    OutputFormat format;
    std::vector<std::string> files;
    const char* sliverLine;
    const char* sphereStart;
  } cases[] = {
      {OutputFormat::threeMF, {"sliver.3mf", "sphere.3mf", "summary.csv"},
       "sliver.stl,12,1.00,1.00,1.00,0.001,yes,ok,\n", "sphere.stl,224,2.00,2.00,2.00,"},
      {OutputFormat::ply, {"sliver.ply", "sphere.ply", "summary.csv"},
       "sliver.stl,13,1.00,1.00,1.00,0.001,yes,ok,\n", "sphere.stl,256,2.00,2.00,2.00,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.format));
    BatchOperations ops;
    ops.convert = conversion(c.format);
    ops.writeReport = true;
    // A folder for each format keeps the lists of files apart and the skip policy from meeting
    // files of the earlier run.
    const fs::path folder = out / rawValue(c.format);
    const BatchSummary s = BatchRunner::run(request(in, folder, ops, OverwritePolicy::skip), 2, {}, {});
    ASSERT_EQ(s.results.size(), 2u);
    EXPECT_EQ(s.succeededCount(), 2);
    EXPECT_EQ(s.results[0].stats->triangleCount, 13);  // the model's own figure
    EXPECT_EQ(filesBelow(folder), c.files);
    const std::string csv = readText(folder / "summary.csv");
    EXPECT_EQ(csv.rfind(std::string(BatchRunner::summaryHeader) + "\n" + c.sliverLine + c.sphereStart, 0), 0u)
        << csv;
  }

  // Scaled down into the smallest floats, one tiny triangle keeps no three
  // distinct corners.
  const fs::path tinyIn = dir / "tiny";
  writeBytes(tinyIn / "tiny.stl", binaryStl({{{1, 0, 0}, {1.0001f, 0, 0}, {1, 0.0001f, 0}, 0}}));
  BatchOperations ops;
  ops.convert = conversion(OutputFormat::threeMF);
  // Floats this small have steps of about 1.4e-45. Both 1 and 1.0001 times 1e-44 round to 7 steps,
  // and 0.0001 times 1e-44 rounds to 0, so all three corners become the same point.
  ops.convert->scale = 1e-44;
  ops.writeReport = true;
  const BatchSummary s =
      BatchRunner::run(request(tinyIn, out / "tiny", ops, OverwritePolicy::skip), 2, {}, {});
  ASSERT_EQ(s.results.size(), 1u);
  const std::string sentence = "The model has no triangles with an area, so no 3MF file was written.";
  EXPECT_EQ(s.results[0].error, sentence);
  EXPECT_FALSE(s.results[0].writtenTriangleCount);
  EXPECT_EQ(filesBelow(out / "tiny"), std::vector<std::string>{"summary.csv"});
  const std::string csv = readText(out / "tiny" / "summary.csv");
  // With no written count to show, the row falls back to the count of the model that was read,
  // here 1.
  EXPECT_EQ(csv.substr(csv.find('\n') + 1).rfind("tiny.stl,1,", 0), 0u) << csv;
  EXPECT_TRUE(csv.ends_with(",error,\"" + sentence + "\"\n")) << csv;  // quoted: it holds a comma
}

TEST_F(BatchRunnerTest, UnreadableFoldersBecomeAWarning) {
  writeBytes(in / "a.stl", cubeStl());
  writeBytes(in / "locked/b.stl", cubeStl());
  ::chmod((in / "locked").c_str(), 0);
  ::chmod(dir.path().c_str(), 0777);
  ::chmod(in.c_str(), 0777);
  // Returns one bool, so the same check can run directly or through runAsNobody. Only a.stl may
  // become an item; the file in the locked folder shows up just in the warning.
  const auto check = [&] {
    const BatchSummary s =
        BatchRunner::run(request(in, dir / "out-nobody", reportOnly(), OverwritePolicy::skip, true),
                         2, {}, {});
    return s.results.size() == 1 &&
           s.warnings == std::vector<std::string>{"Folders that could not be read were left out: 1."};
  };
  // Root can read a folder whatever its mode, so mode 0 would not lock it out. The check then runs
  // as another user, which is why the folders above were opened to everyone.
  if (::geteuid() == 0) {
    EXPECT_EQ(runAsNobody(check), 0);
  } else {
    EXPECT_TRUE(check());
  }
}

TEST_F(BatchRunnerTest, EachItemReservesItsShareOfTheBudget) {
  files(4);
  const int64_t saved = ModelConverter::memoryBudget();
  // 1 GiB, which four workers share as 256 MiB each.
  ModelConverter::setMemoryBudget(int64_t(1) << 30);
  std::mutex lock;
  std::vector<int64_t> budgets;
  std::vector<bool> canGrow;
  BatchRunner::RunHooks hooks;
  hooks.processItem = [&](const BatchRunner::ItemPlan& plan, const BatchRunner::ItemContext& context,
                          const BatchRunner::ItemProgress&, const std::function<bool()>&) {
    std::lock_guard guard(lock);
    budgets.push_back(context.conversionBudget);
    canGrow.push_back(bool(context.holdWholeBudget));
    BatchItemResult r;
    r.input = plan.input;
    return r;
  };
  BatchRunner::run(request(in, out, reportOnly(), OverwritePolicy::skip), 4, {}, {}, hooks);
  BatchRunner::run(request(in, out, reportOnly(), OverwritePolicy::skip), 1, {}, {}, hooks);
  // The budget is shared by the whole process. It is put back before the first ASSERT, which would
  // leave the test early and pass the changed budget on to later tests.
  ModelConverter::setMemoryBudget(saved);
  ASSERT_EQ(budgets.size(), 8u);
  // The first run has ended before the second begins, so entries 0 to 3 are its own. Their order
  // among themselves does not matter, as they are all equal.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(budgets[size_t(i)], int64_t(256) << 20);
    EXPECT_TRUE(canGrow[size_t(i)]);
  }
  for (int i = 4; i < 8; ++i) {
    EXPECT_EQ(budgets[size_t(i)], int64_t(1) << 30);
    // A lone worker already has the whole budget, so it gets no function for claiming the rest.
    EXPECT_FALSE(canGrow[size_t(i)]);
  }
}

}  // namespace
}  // namespace quenlo::core
