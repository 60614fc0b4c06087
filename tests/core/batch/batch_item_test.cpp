/*
 * Takes single batch items through real planning and processing in temporary folders, then checks
 * the result record, the progress fractions and the files left in the output folder. The fixture's
 * planAll lists and plans the inputs and keeps the request and the output names; process builds
 * its context from those kept members, so planning has to come first. Tests that change the disk
 * between the two steps call them apart, the others use processOnly. Thumbnails come from a fake
 * renderer that can be switched off. Two tests need no batch and call the statistics conversion
 * and the PNG writer directly.
 */
#include "core/batch/batch_item.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include <unistd.h>

#include <atomic>
#include <cmath>

#include "core/batch/batch_input_listing.h"
#include "core/batch/batch_output_naming.h"
#include "core/convert/conversion_error.h"
#include "core/convert/conversion_helpers.h"
#include "core/convert/output_format.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"
#include "tests/core/batch_fixtures.h"

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;
using BatchRunner::ItemPlan;

// A renderer that fills the image with the model colour and counts calls.
struct FakeRenderer {
  // Goes up on a refused call too, because the count comes before the check of available.
  std::atomic<int> calls{0};
  bool available = true;
  // The returned function holds a pointer to this object, so the renderer must outlive it, and a
  // later change of available affects functions already handed out.
  BatchRunner::ThumbnailFunction function() {
    return [this](const mesh::Mesh&, const render::RGBA& color, const render::RGBA& background,
                  int size, bool, render::ViewMode) -> std::optional<QImage> {
      ++calls;
      if (!available) return std::nullopt;
      QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
      // A background with zero alpha gives a wholly transparent image; with other backgrounds the
      // model colour covers it all.
      image.fill(background.a == 0 ? QColor(0, 0, 0, 0) : QColor::fromRgbF(color.r, color.g, color.b));
      return image;
    };
  }
};

// A batch over one folder, planned for real; items are processed one by one.
class BatchItemTest : public ::testing::Test {
 protected:
  // The output folder is only named here, not created; tests that need it beforehand make it
  // themselves.
  void SetUp() override {
    in = dir / "in";
    out = dir / "out";
    fs::create_directories(in);
  }

  // Keeps the request and the names object that process uses later. Another call replaces both, so
  // the plans of one call should be processed before the next call.
  std::vector<ItemPlan> planAll(const BatchRequest& r) {
    request_ = r;
    const auto files = BatchRunner::inputFiles(request_);
    // The names are built from the same file list that is planned, so both work from one view of
    // the input folder.
    names_.emplace(request_.overwrite, request_.outputFolder, files.files);
    return BatchRunner::plan(request_, files.files, *names_);
  }

  // Needs an earlier planAll, since names_ is dereferenced without a check. Left at the defaults,
  // the item is never cancelled, has a budget of 4294967296 and gets an empty function for the
  // whole budget.
  BatchItemResult process(const ItemPlan& plan, std::vector<double>* progress = nullptr,
                          std::function<bool()> isCancelled = {}, int64_t budget = int64_t(1) << 32,
                          std::function<int64_t()> whole = {}) {
    BatchRunner::ItemContext context{request_.operations, *names_, renderer.function(), budget,
                                     std::move(whole)};
    return BatchRunner::process(
        plan, context, [&](double f) { if (progress) progress->push_back(f); },
        isCancelled ? isCancelled : [] { return false; });
  }

  // For requests that yield one item. The count check does not stop the test, but at(0) throws
  // when nothing was planned, so an empty plan cannot reach process.
  BatchItemResult processOnly(const BatchRequest& r, std::vector<double>* progress = nullptr,
                              std::function<bool()> isCancelled = {}) {
    const auto plans = planAll(r);
    EXPECT_EQ(plans.size(), 1u);
    return process(plans.at(0), progress, std::move(isCancelled));
  }

  TempDir dir;
  fs::path in, out;
  FakeRenderer renderer;

 protected:
  // Kept from planAll so that process sees the same operations and names the plans were made with.
  BatchRequest request_;
  std::optional<BatchOutputNames> names_;
};

// Gives the sentence a direct load of the file fails with, so a test can demand the same words
// from a batch item without spelling them out. A file that loads gives "loads", which then fails
// the comparison.
std::string loadSentence(const fs::path& file) {
  try {
    mesh::MeshLoader::load(mesh::MeshSource::file(file));
  } catch (...) {
    return ModelConverter::describe(std::current_exception());
  }
  return "loads";
}

// Steps that are not asked for stay unset. A conversion made here goes to 3MF.
BatchOperations operations(bool convert, bool thumbnail, bool report) {
  BatchOperations ops;
  if (convert) ops.convert = conversion(OutputFormat::threeMF);
  if (thumbnail) ops.thumbnail = thumbnailOptions();
  ops.writeReport = report;
  return ops;
}

TEST_F(BatchItemTest, ConvertOnlyReadsNothingFirstAndJumpsToTheLoadShare) {
  writeBytes(in / "cube.stl", cubeStl());
  std::vector<double> progress;
  const BatchItemResult r =
      processOnly(request(in, out, operations(true, false, false), OverwritePolicy::skip), &progress);
  // The streamed text is evaluated only when the check fails, and that is just when error holds a
  // value, so the dereference is sound.
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.stats);
  EXPECT_EQ(r.outputs, std::vector<fs::path>{out / "cube.3mf"});
  ASSERT_FALSE(progress.empty());
  // The first fraction is already 0.4: the share before it belongs to a separate read, which a
  // conversion alone does not make.
  EXPECT_EQ(progress.front(), 0.4);
  EXPECT_EQ(progress.back(), 1.0);
  // Equal neighbours pass; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(renderer.calls, 0);
}

TEST_F(BatchItemTest, ThumbnailOnlyLoadsUpToFourFifthsThenFinishes) {
  writeBytes(in / "cube.stl", cubeStl());
  std::vector<double> progress;
  const BatchItemResult r =
      processOnly(request(in, out, operations(false, true, false), OverwritePolicy::skip), &progress);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.succeeded());
  ASSERT_TRUE(r.stats);
  // A cube has six faces of two triangles.
  EXPECT_EQ(r.stats->triangleCount, 12);
  EXPECT_EQ(r.outputs, std::vector<fs::path>{out / "cube.png"});
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), 1.0);
  // The last two fractions are left out, as they may lie beyond the load share: with five values,
  // indices 0 to 2 are checked. Writing i + 2 on the left avoids an unsigned subtraction that
  // could wrap.
  for (size_t i = 0; i + 2 < progress.size(); ++i) EXPECT_LE(progress[i], 0.8) << i;
  QImage image(QString::fromStdString((out / "cube.png").string()));
  EXPECT_EQ(image.size(), QSize(32, 32));
  // Compares the whole listing, so a leftover temporary file would fail the test.
  EXPECT_EQ(filesBelow(out), std::vector<std::string>{"cube.png"});
}

// Runs items that must fail and checks for each row the error, the files that remain and whether
// statistics survive.
TEST_F(BatchItemTest, FailureTable) {
  struct Case {
    const char* name;
    std::string content;
    BatchOperations ops;
    bool rendererAvailable;
    bool stopDuringLoad;
    std::string expectedError;  // "" = the file's own load sentence
    // Names relative to the output folder; the expected outputs of the result are derived from
    // them as well.
    std::vector<std::string> expectedFiles;
    bool expectStats;
  };
  const std::string thumbnailSentence = ConversionError::thumbnailUnavailable().errorDescription();
  // Large enough that the readers poll for a stop many times.
  const std::string sphere = binaryStl(mesh::test::icosphere(6));
  // Only the row without a renderer leaves something behind: the conversion still delivers m.3mf
  // and the statistics are kept, yet the item counts as failed. Damaged input and a stop leave
  // neither files nor statistics.
  const Case cases[] = {
      {"damaged, convert and thumbnail", "solid x\nfacet normal 1 2\n", operations(true, true, false),
       true, false, "", {}, false},
      {"damaged, convert and report", "solid x\nfacet normal 1 2\n", operations(true, false, true),
       true, false, "", {}, false},
      {"no renderer", cubeStl(), operations(true, true, false), false, false, thumbnailSentence,
       {"m.3mf"}, true},
      {"stop during the load", sphere, operations(true, true, false), true, true, "Cancelled.", {},
       false},
      {"stop during the statistics read", sphere, operations(true, false, true), true, true,
       "Cancelled.", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's in and out are pointed at a folder of the row's own, so files of an earlier
    // row cannot show up in the listing.
    TempDir local;
    in = local / "in";
    out = local / "out";
    writeBytes(in / "m.stl", c.content);
    renderer.available = c.rendererAvailable;
    // A stop answers true from the second poll on: the read has begun.
    std::atomic<int> polls{0};
    const BatchItemResult r = processOnly(request(in, out, c.ops, OverwritePolicy::skip), nullptr,
                                          [&] { return c.stopDuringLoad && ++polls > 1; });
    const std::string expected = c.expectedError.empty() ? loadSentence(in / "m.stl") : c.expectedError;
    // An unset error never equals a string, so this also fails when the item wrongly succeeds.
    EXPECT_EQ(r.error, expected);
    EXPECT_FALSE(r.succeeded());
    EXPECT_FALSE(r.skipped);
    EXPECT_EQ(filesBelow(out), c.expectedFiles);
    std::vector<fs::path> outputs;
    for (const std::string& f : c.expectedFiles) outputs.push_back(out / f);
    EXPECT_EQ(r.outputs, outputs);
    EXPECT_EQ(r.stats.has_value(), c.expectStats);
  }
}

// The item's file is cut to half from its own progress callback: during
// the first read, between the two reads, or during the conversion. Every
// item fails with the changed-file sentence and leaves nothing behind,
// whichever road the conversion takes.
TEST_F(BatchItemTest, SourceThatChangesBetweenOrDuringReadsFailsWithoutOutput) {
  // Says what the item does and at which progress fraction its source is cut.
  struct Case {
    const char* name;
    bool thumbnail;
    OutputFormat format;
    std::function<bool(double)> cutAt;  // given each progress fraction
  };
  // Both ends are excluded, so during(0, 0.4) does not fire at 0.4 itself, the point that marks
  // the gap between the reads.
  const auto during = [](double low, double high) {
    // Captures by value, because low and high are gone by the time the returned function is
    // called.
    return [=](double f) { return f > low && f < high; };
  };
  // Compares doubles for equality, so it fires only if processing reports this very value.
  const auto exactly = [](double at) { return [=](double f) { return f == at; }; };
  const Case cases[] = {
      {"statistics read, streaming road", false, OutputFormat::stlBinary, during(0, 0.4)},
      {"statistics read, in-memory road", false, OutputFormat::threeMF, during(0, 0.4)},
      {"between the reads, streaming road", false, OutputFormat::stlBinary, exactly(0.4)},
      {"between the reads, in-memory road", false, OutputFormat::threeMF, exactly(0.4)},
      {"conversion read, streaming road", false, OutputFormat::stlBinary, during(0.4, 0.6)},
      {"conversion read, in-memory road", false, OutputFormat::threeMF, during(0.4, 0.6)},
      {"thumbnail load", true, OutputFormat::threeMF, during(0, 0.3)},
      {"after the thumbnail, before the conversion", true, OutputFormat::threeMF, exactly(0.4)},
  };
  const std::string model = binaryStl(mesh::test::icosphere(6));
  const std::string changed = ModelConverter::describe(mesh::MeshLoadError::sourceChanged(0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir local;
    in = local / "in";
    out = local / "out";
    const fs::path file = in / "m.stl";
    writeBytes(file, model);
    BatchOperations ops;
    ops.convert = conversion(c.format);
    if (c.thumbnail) ops.thumbnail = thumbnailOptions();
    // The report makes the item read its statistics before converting. With a conversion alone the
    // first fraction is 0.4, and the rows that cut below it without a thumbnail would never fire.
    ops.writeReport = true;
    const auto plans = planAll(request(in, out, ops, OverwritePolicy::replace));
    ASSERT_EQ(plans.size(), 1u);
    bool cut = false;
    // Built by hand instead of through the fixture's process, whose progress callback can only
    // record fractions, not cut the file.
    BatchRunner::ItemContext context{request_.operations, *names_, renderer.function(),
                                     int64_t(1) << 32, {}};
    const BatchItemResult r = BatchRunner::process(
        plans[0], context,
        [&](double f) {
          // The flag limits the cut to the first matching fraction, as several may fall into one
          // range.
          if (!cut && c.cutAt(f)) {
            cut = true;
            // A failed assertion here leaves only the callback, not the test; the item would run
            // on with the failure recorded.
            ASSERT_EQ(::truncate(file.c_str(), off_t(model.size() / 2)), 0);
          }
        },
        [] { return false; });
    // Without a matching fraction the file was never cut, and the checks below would say nothing
    // about a changed source.
    ASSERT_TRUE(cut);
    EXPECT_EQ(r.error, changed);
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_FALSE(r.stats);
    EXPECT_EQ(filesBelow(out), std::vector<std::string>{});
  }
}

// Untouched, the statistics and the converted file describe one model.
TEST_F(BatchItemTest, UnchangedSourceConvertsWithItsOwnStatistics) {
  const std::string model = binaryStl(mesh::test::icosphere(3));
  writeBytes(in / "m.stl", model);
  BatchOperations ops = operations(true, true, true);
  const BatchItemResult r = processOnly(request(in, out, ops, OverwritePolicy::replace));
  EXPECT_FALSE(r.error) << *r.error;
  ASSERT_TRUE(r.stats);
  // Binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle: 64084 bytes give
  // (64084 - 84) / 50 = 1280 triangles.
  EXPECT_EQ(r.stats->triangleCount, int64_t((model.size() - 84) / 50));
  // The thumbnail is listed before the converted file, and the comparison depends on that order.
  EXPECT_EQ(r.outputs, (std::vector<fs::path>{out / "m.png", out / "m.3mf"}));
}

// Provokes three system errors while saving, for binary STL and for 3MF, and expects the same
// sentence from both with the system's reason in it.
TEST_F(BatchItemTest, AFailedSaveSaysSoOnTheStreamingAndInMemoryRoads) {
  struct Case {
    const char* name;
    bool asNobody;  // the output folder is root's
    // The limit of 4096 lies far below the 64 kB of the STL, so the write runs into it. The rows
    // that expect another error pass zero.
    rlim_t fileSizeLimit;
    bool targetIsFolder;
    std::string reason;
  };
  const Case cases[] = {
      {"unwritable folder", true, 0, false, "Permission denied"},
      {"full file system", false, 4096, false, "File too large"},
      {"target is a folder", false, 0, true, "Is a directory"},
  };
  const bool root = ::geteuid() == 0;
  for (const OutputFormat format : {OutputFormat::stlBinary, OutputFormat::threeMF}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::string(rawValue(format)));
      if (c.asNobody && !root) continue;  // no other user to become
      TempDir local;
      // Others may enter and read the folder but not write to it. Without those rights the child,
      // running as another user, could not reach the input and would fail for the wrong reason.
      fs::permissions(local.path(), fs::perms(0755));
      in = local / "in";
      out = local / "out";
      writeBytes(in / "m.stl", binaryStl(mesh::test::icosphere(3)));  // 64 kB as STL
      fs::create_directories(out);
      const fs::path target = out / ("m." + std::string(fileExtension(format)));
      if (c.targetIsFolder) fs::create_directories(target);
      BatchOperations ops;
      ops.convert = conversion(format);
      const BatchRequest r = request(in, out, ops, OverwritePolicy::replace);
      // The outcome is flattened into one string, since that is what inChild hands back: the
      // error, or "no error", and the number of outputs.
      const std::string answer = quenlo::test::inChild(c.asNobody, c.fileSizeLimit, [&] {
        const BatchItemResult result = processOnly(r);
        return result.error.value_or("no error") + " | outputs " +
               std::to_string(result.outputs.size());
      });
      EXPECT_EQ(answer, "The file could not be saved: " + c.reason + " | outputs 0");
      EXPECT_EQ(filesBelow(out), std::vector<std::string>{});
      // The listing above stays empty even with a folder at the target, so this checks separately
      // that the folder survived, and that the other rows made none.
      EXPECT_EQ(fs::is_directory(target), c.targetIsFolder);
    }
  }
}

// Both targets exist under the skip policy, so there is nothing to write, but the report still
// needs the model to be read and measured.
TEST_F(BatchItemTest, EverythingSkippedWithAReportStillMeasures) {
  writeBytes(in / "m.stl", cubeStl());
  writeBytes(out / "m.3mf", "old");
  writeBytes(out / "m.png", "old");
  const BatchItemResult r =
      processOnly(request(in, out, operations(true, true, true), OverwritePolicy::skip));
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.skipped);
  EXPECT_TRUE(r.outputs.empty());
  ASSERT_TRUE(r.stats);
  EXPECT_EQ(r.stats->triangleCount, 12);
  EXPECT_EQ(readText(out / "m.3mf"), "old");
  // Without a report nothing is even opened.
  const BatchItemResult quiet =
      processOnly(request(in, out, operations(true, true, false), OverwritePolicy::skip));
  EXPECT_TRUE(quiet.skipped);
  EXPECT_FALSE(quiet.stats);
}

TEST_F(BatchItemTest, ReplaceOntoItsOwnInputIsRefused) {
  writeBytes(in / "m.3mf", "not touched");
  const BatchItemResult r =
      processOnly(request(in, in, operations(true, false, false), OverwritePolicy::replace));
  // A conversion alone reads nothing first, so the target check answers
  // before the content is ever looked at.
  EXPECT_EQ(r.error, ConversionError::targetIsSource().errorDescription());
  EXPECT_EQ(readText(in / "m.3mf"), "not touched");
}

// Both targets are created between planning and processing. No policy may overwrite them, not even
// replace, which covers only what existed at planning.
TEST_F(BatchItemTest, FileThatAppearsAfterPlanningSurvives) {
  for (const OverwritePolicy policy :
       {OverwritePolicy::skip, OverwritePolicy::rename, OverwritePolicy::replace}) {
    SCOPED_TRACE(std::string(rawValue(policy)));
    TempDir local;
    in = local / "in";
    out = local / "out";
    writeBytes(in / "m.stl", cubeStl());
    const auto plans = planAll(request(in, out, operations(true, true, false), policy));
    ASSERT_EQ(plans.size(), 1u);
    writeBytes(out / "m.3mf", "appeared");
    writeBytes(out / "m.png", "appeared");
    const BatchItemResult r = process(plans[0]);
    EXPECT_FALSE(r.error) << *r.error;
    EXPECT_EQ(readText(out / "m.3mf"), "appeared");
    EXPECT_EQ(readText(out / "m.png"), "appeared");
    // Skip gives up both outputs and still reports no error, while rename and replace both move on
    // to the free name with -2.
    if (policy == OverwritePolicy::skip) {
      EXPECT_TRUE(r.skipped);
      EXPECT_TRUE(r.outputs.empty());
      EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"m.3mf", "m.png"}));
    } else {
      EXPECT_EQ(r.outputs, (std::vector<fs::path>{out / "m-2.png", out / "m-2.3mf"}));
      EXPECT_EQ(filesBelow(out),
                (std::vector<std::string>{"m-2.3mf", "m-2.png", "m.3mf", "m.png"}));
    }
  }
}

// Counterpart to the test above: here the old files are there before planning, so replace writes
// over them under their own names instead of choosing m-2.
TEST_F(BatchItemTest, ReplaceOverwritesWhatExistedAtPlanningWithoutTemporaries) {
  writeBytes(in / "m.stl", cubeStl());
  writeBytes(out / "m.png", "old");
  writeBytes(out / "m.3mf", "old");
  const BatchItemResult r =
      processOnly(request(in, out, operations(true, true, false), OverwritePolicy::replace));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.outputs, (std::vector<fs::path>{out / "m.png", out / "m.3mf"}));
  EXPECT_NE(readText(out / "m.png"), "old");
  EXPECT_NE(readText(out / "m.3mf"), "old");
  EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"m.3mf", "m.png"}));
}

// The input's subfolder is mirrored in the output folder, where sub is a symbolic link to a folder
// outside it. The item has to fail, naming that path, and nothing may be written through the link.
TEST_F(BatchItemTest, OutputFolderThatLeadsOutsideFailsTheItem) {
  writeBytes(in / "sub/m.stl", cubeStl());
  fs::create_directories(out);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", out / "sub");
  const auto plans = planAll(request(in, out, operations(true, true, false), OverwritePolicy::replace, true));
  ASSERT_EQ(plans.size(), 1u);
  const BatchItemResult r = process(plans[0]);
  EXPECT_EQ(r.error, ConversionError::folderUnavailable(out / "sub").errorDescription());
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// A regular file already holds the name of the subfolder, so the folder cannot be created.
TEST_F(BatchItemTest, OutputFolderThatCannotBeMadeFailsWithItsPath) {
  writeBytes(in / "sub/m.stl", cubeStl());
  writeBytes(out / "sub", "a file where the folder should be");
  const auto plans = planAll(request(in, out, operations(true, false, false), OverwritePolicy::replace, true));
  const BatchItemResult r = process(plans.at(0));
  EXPECT_EQ(r.error, ConversionError::folderUnavailable(out / "sub").errorDescription());
}

TEST_F(BatchItemTest, TooLargeForAPartialBudgetIsRetriedWithTheWholeBudget) {
  writeBytes(in / "m.stl", binaryStl(mesh::test::icosphere(3)));
  BatchOperations ops = operations(true, false, false);
  const auto plans = planAll(request(in, out, ops, OverwritePolicy::replace));
  int wholeCalls = 0;
  // A budget of 1000 is too small for this model. The item then asks once for the whole budget,
  // here 1073741824, and succeeds with it.
  const BatchItemResult retried =
      process(plans.at(0), nullptr, {}, 1000, [&] { ++wholeCalls; return int64_t(1) << 30; });
  EXPECT_FALSE(retried.error) << *retried.error;
  EXPECT_EQ(wholeCalls, 1);
  // Removed so that the second run meets the output folder as it was when the plan was made.
  fs::remove(out / "m.3mf");
  // With no function to ask for the whole budget there is no retry, and the size error reaches the
  // result.
  const BatchItemResult alone = process(plans.at(0), nullptr, {}, 1000);
  ASSERT_TRUE(alone.error);
  EXPECT_NE(alone.error->find("too large"), std::string::npos) << *alone.error;
}

// The byte E9 alone is not valid UTF-8. The output files keep it unchanged, while relativePath
// carries the replacement character U+FFFD, encoded as EF BF BD, in its place.
TEST_F(BatchItemTest, NameThatIsNotUtf8ConvertsUnderTheSameBytes) {
  writeBytes(in / "caf\xE9.stl", cubeStl());
  const BatchItemResult r =
      processOnly(request(in, out, operations(true, true, true), OverwritePolicy::skip));
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.outputs, (std::vector<fs::path>{out / "caf\xE9.png", out / "caf\xE9.3mf"}));
  EXPECT_TRUE(fs::is_regular_file(out / "caf\xE9.3mf"));
  EXPECT_EQ(r.relativePath, "caf\xEF\xBF\xBD.stl");
}

// Sizes are converted to millimetres and volumes to cubic centimetres, whatever the model's unit.
TEST(BatchItemStats, UnitsVolumesAndVerdicts) {
  mesh::MeshStats s;
  s.triangleCount = 12;
  s.bounds = {{0, 0, 0}, {1, 2, 3}};
  s.volume = 6;
  s.isClosed = true;
  const BatchItemStats inch = BatchRunner::itemStats(s, mesh::LengthUnit::inch);
  EXPECT_EQ(inch.sizeMillimeters.x, float(25.4));
  EXPECT_EQ(inch.sizeMillimeters.y, float(50.8));
  EXPECT_EQ(inch.sizeMillimeters.z, float(76.2));
  // One inch is 2.54 cm, so a cubic inch is 2.54 cubed, 16.387064 cubic centimetres.
  EXPECT_DOUBLE_EQ(*inch.volumeCm3, 6 * 16.387064);
  EXPECT_EQ(inch.unit, mesh::LengthUnit::inch);
  s.isClosed = false;
  // A mesh known to be open gets no volume, although the input still carries the value 6.
  EXPECT_FALSE(BatchRunner::itemStats(s, mesh::LengthUnit::millimeter).volumeCm3);
  s.isClosed = std::nullopt;
  // When it is unknown whether the mesh is closed, the volume is still given: 6 cubic millimetres
  // are 0.006 cubic centimetres.
  EXPECT_DOUBLE_EQ(*BatchRunner::itemStats(s, mesh::LengthUnit::millimeter).volumeCm3, 0.006);
  s.bounds = mesh::Bounds::empty;
  // Empty bounds must give a size of zero on all axes.
  EXPECT_EQ(BatchRunner::itemStats(s, mesh::LengthUnit::inch).sizeMillimeters, mesh::Vec3{});
}

// Asks only for the report, so the item writes no model or image, and follows the missing volume
// through a real load.
TEST_F(BatchItemTest, OpenModelHasNoVolume) {
  writeBytes(in / "open.obj", openTriangleObj());
  const BatchItemResult r =
      processOnly(request(in, out, operations(false, false, true), OverwritePolicy::skip));
  ASSERT_TRUE(r.stats);
  EXPECT_EQ(r.stats->isClosed, false);
  EXPECT_FALSE(r.stats->volumeCm3);
}

TEST(BatchWritePNG, ReplacesInOneStepAndRefusesWithoutReplacing) {
  TempDir dir;
  QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
  // Full alpha keeps the colour exact in the premultiplied format, so the pixel read back can be
  // compared for equality.
  image.fill(QColor(10, 20, 30, 255));
  writeBytes(dir / "t.png", "old");
  BatchRunner::writePNG(image, dir / "t.png");
  EXPECT_EQ(QImage(QString::fromStdString((dir / "t.png").string())).pixelColor(1, 1),
            QColor(10, 20, 30, 255));
  // The default mode has just replaced the old file; with noReplace the existing target must raise
  // an exception instead.
  EXPECT_THROW(BatchRunner::writePNG(image, dir / "t.png", mesh::CommitMode::noReplace),
               mesh::TargetExists);
  try {
    BatchRunner::writePNG(image, dir / "missing/t.png");
    // Reached only when the write into a missing folder did not throw.
    ADD_FAILURE();
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.kind, ConversionError::Kind::writeFailed);
    EXPECT_EQ(e.text, "No such file or directory");
  }
  // Neither refused write may leave a temporary file or create the missing folder's image.
  EXPECT_EQ(filesBelow(dir.path()), std::vector<std::string>{"t.png"});
}

}  // namespace
}  // namespace quenlo::core
