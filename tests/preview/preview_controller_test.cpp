/*
 * Runs the preview controller on files in temporary folders and checks what its state shows and
 * what its completion reports. A test calls preparePreview, then waits until the state or the
 * completion has changed, since a load finishes on its own time and its result reaches the state
 * through Qt's event queue. Some tests pass in a stub or a held-back loader to fix the timing,
 * while others use the real one. Inotify watches show whether a file was opened at all.
 */
#include "preview/preview_controller.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "mesh/load/mesh_loader.h"
#include "preview/file_size.h"
#include "preview/preview_constants.h"
#include "tests/preview/preview_fixtures.h"
#include "preview/stats_line.h"

namespace quenlo::preview {
namespace {

using namespace quenlo::preview::testing;
using mesh::MeshLoadError;

// Keeps one QCoreApplication alive around all tests, as queued calls need it to be delivered.
class CoreApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // must outlast SetUp and are static.
    static int argc = 1;
    static char name[] = "quenlo-preview-test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QCoreApplication* app_ = nullptr;
};

// Registered during static initialisation, so it is in place before the tests are run. GoogleTest
// takes ownership of the object and deletes it.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);

// Every call of a completion, from whichever thread.
class Completions {
 public:
  // The returned function holds a pointer to this object, so a Completions must outlive the
  // controller it is given to. The tests declare it first for that reason.
  PreviewController::Completion callback() {
    return [this](std::optional<MeshLoadError> error) {
      std::lock_guard guard(lock_);
      calls_.push_back(std::move(error));
    };
  }
  // Gives a copy made under the lock, so a test can go through it while another thread adds a
  // call.
  std::vector<std::optional<MeshLoadError>> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  size_t count() const { return calls().size(); }

 private:
  mutable std::mutex lock_;
  std::vector<std::optional<MeshLoadError>> calls_;
};

// Opens of one file, seen through inotify.
class OpenWatch {
 public:
  // Without IN_NONBLOCK, sawOpen would hang when nothing has opened the file. Create the watch
  // after the file has been written and resized, or the test's own opens are counted.
  explicit OpenWatch(const std::filesystem::path& file)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, file.c_str(), IN_OPEN);
  }
  ~OpenWatch() { close(fd_); }
  // Reading takes the waiting events out of the queue, so a second call reports only opens that
  // came after the first. With no event, read returns -1 and the result is false.
  bool sawOpen() const {
    alignas(inotify_event) char buffer[4096];
    return read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_;
};

std::shared_ptr<const mesh::LoadedModel> smallModel() {
  mesh::MeshStats stats;
  stats.triangleCount = 12;
  stats.bounds = mesh::Bounds{0, 0, 0, 1, 1, 1};
  return std::make_shared<const mesh::LoadedModel>(render::testing::boxMesh({0, 0, 0}, {1, 1, 1}),
                                                   stats, mesh::MeshFormat::stlBinary,
                                                   std::nullopt, false,
                                                   std::vector<mesh::LoadWarning>{}, std::nullopt);
}

TEST(FileSizeTest, ReadsTheSizeOrGivesZero) {
  TempDir dir;
  writeBytes(dir.file("five.stl"), {1, 2, 3, 4, 5});
  // A folder is there so that its own nonzero size on disk would be noticed: fileSize must give 0
  // for it, just as for a missing file.
  std::filesystem::create_directory(dir.file("folder"));
  EXPECT_EQ(fileSize(dir.file("five.stl")), 5);
  EXPECT_EQ(fileSize(dir.file("missing.stl")), 0);
  EXPECT_EQ(fileSize(dir.file("folder")), 0);
}

TEST(PreviewLimitsTest, EveryFieldIsSet) {
  const mesh::LoadOptions o = previewLoadOptions();
  EXPECT_EQ(o.maxDisplayTriangles, 1'000'000);
  EXPECT_EQ(o.closedCheckMaxTriangles, 2'000'000);
  EXPECT_EQ(o.maxSourceTriangles, 50'000'000);
  EXPECT_TRUE(o.readColors);
  EXPECT_EQ(o.maxArchiveEntries, 10'000);
  // This is 2^31, one more than a signed 32-bit integer can hold, so the field has to be wider
  // than that.
  EXPECT_EQ(o.maxUncompressedBytes, 2'147'483'648);
  EXPECT_EQ(o.maxCompressionRatio, 100);
  const render::RGBA& color = previewModelColor();
  // Equal addresses mean that the function hands out one lasting object, not a new colour on each
  // call.
  EXPECT_EQ(&color, &previewModelColor());
  EXPECT_EQ(color, render::RGBA::fromArgb(0xFFF08A24, true));
}

TEST(PreviewControllerTest, SizeLimitOnSparseFiles) {
  TempDir dir;
  struct Case {
    int64_t size;
    bool tooLarge;
  };
  // The limit itself already counts as too large: one byte less is loaded, the exact size is not.
  for (const Case c : {Case{tooLargeFileSize - 1, false}, Case{tooLargeFileSize, true},
                       Case{tooLargeFileSize + 4096, true}}) {
    SCOPED_TRACE(c.size);
    const std::filesystem::path file = dir.file("big model " + std::to_string(c.size) + ".stl");
    writeBytes(file, {});
    // Extending an empty file sets its size without writing data, so a huge file costs hardly any
    // disk space where the file system supports holes.
    ASSERT_EQ(::truncate(file.c_str(), c.size), 0);
    ASSERT_EQ(fileSize(file), c.size);

    OpenWatch watch(file);
    // The stub loader may run on another thread, hence the atomic. It and the completions live
    // outside the inner block because the controller uses them until it is destroyed.
    std::atomic<int> loads{0};
    Completions completions;
    {
      PreviewController controller([&](const mesh::MeshSource& source, const mesh::LoadOptions& o,
                                        const std::function<bool()>& isCancelled) {
        ++loads;
        EXPECT_EQ(source.fileURL, file);
        EXPECT_EQ(o, previewLoadOptions());
        EXPECT_FALSE(isCancelled());
        return smallModel();
      });
      controller.preparePreview(file, completions.callback());
      if (c.tooLarge) {
        // Answered before preparePreview returns, on this thread.
        EXPECT_EQ(controller.state().contentKind(), PreviewContentKind::tooLarge);
        EXPECT_EQ(controller.state().name(), QString::fromStdString(file.filename().string()));
        ASSERT_EQ(completions.count(), 1u);
        // A file that is too large is a regular outcome with its own content kind, so the
        // completion gets no error.
        EXPECT_FALSE(completions.calls()[0]);
      } else {
        ASSERT_TRUE(waitUntil([&] { return controller.state().model() != nullptr; }));
        EXPECT_FALSE(controller.state().isTooLarge());
      }
    }
    // Read after the controller is gone and without waiting, so by then the load and its single
    // completion must be over.
    EXPECT_EQ(loads.load(), c.tooLarge ? 0 : 1);
    EXPECT_EQ(completions.count(), 1u);
    // The stub opens nothing, so an open seen here would come from the controller itself. The next
    // test does the same with the real loader.
    if (c.tooLarge) {
      EXPECT_FALSE(watch.sawOpen());
    }
  }
}

TEST(PreviewControllerTest, TooLargeFileIsNeverOpenedByTheRealLoader) {
  TempDir dir;
  const std::filesystem::path file = dir.file("huge.stl");
  writeBytes(file, {});
  ASSERT_EQ(::truncate(file.c_str(), tooLargeFileSize), 0);
  OpenWatch watch(file);
  Completions completions;
  {
    PreviewController controller;
    controller.preparePreview(file, completions.callback());
    EXPECT_EQ(controller.state().contentKind(), PreviewContentKind::tooLarge);
  }
  // The watch is read after the controller has been destroyed, so an open at any time in its life
  // counts.
  EXPECT_FALSE(watch.sawOpen());
  ASSERT_EQ(completions.count(), 1u);
  EXPECT_FALSE(completions.calls()[0]);
}

TEST(PreviewControllerTest, LoadsAnStlAndShowsIt) {
  TempDir dir;
  const std::filesystem::path file = dir.file("cube.stl");
  writeBoxStl(file, {0, 0, 0}, {20, 20, 10});
  OpenWatch watch(file);
  Completions completions;
  PreviewController controller;
  bool changed = false;
  QObject::connect(&controller.state(), &PreviewState::contentChanged, [&] { changed = true; });
  controller.preparePreview(file, completions.callback());
  // The result is applied by a queued call, which cannot run before this thread handles events.
  // However quick the load is, the state is therefore still loading here.
  EXPECT_EQ(controller.state().contentKind(), PreviewContentKind::loading);
  ASSERT_TRUE(waitUntil([&] { return controller.state().model() != nullptr; }));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(watch.sawOpen());
  EXPECT_EQ(controller.state().contentKind(), PreviewContentKind::ready);
  EXPECT_EQ(controller.state().name(), QStringLiteral("cube.stl"));
  EXPECT_EQ(controller.state().model()->stats.triangleCount, 12);
  // The model and the completion are waited for separately, so the test does not depend on which
  // arrives first.
  ASSERT_TRUE(waitUntil([&] { return completions.count() == 1; }));
  EXPECT_FALSE(completions.calls()[0]);
}

TEST(PreviewControllerTest, SampleModelIsAClosedTwentyMillimetreCube) {
  const std::filesystem::path sample =
      std::filesystem::path(QUENLO_SOURCE_DIR) / "samples" / "calibration_cube.stl";
  Completions completions;
  PreviewController controller;
  controller.preparePreview(sample, completions.callback());
  ASSERT_TRUE(waitUntil([&] { return controller.state().model() != nullptr; }));
  const mesh::LoadedModel& model = *controller.state().model();
  EXPECT_EQ(model.format, mesh::MeshFormat::stlBinary);
  EXPECT_EQ(model.stats.isClosed, true);
  EXPECT_EQ(model.stats.isOriented, true);
  // A cube with 20 mm edges has a volume of 20 * 20 * 20 = 8000, and its six faces of two
  // triangles each give the 12 in the line below.
  EXPECT_NEAR(model.stats.volume, 8000, 1e-6);
  // The locale is fixed, so the decimal point does not depend on the settings of the machine.
  EXPECT_EQ(statsLine(model, QLocale(QLocale::English, QLocale::UnitedStates)),
            QStringLiteral("20.0 × 20.0 × 20.0 mm · 12 triangles"));
}

TEST(PreviewControllerTest, LoadErrorsEndTheSpinnerWithTheirText) {
  TempDir dir;
  writeBytes(dir.file("notes.stl"), {'h', 'e', 'l', 'l', 'o', '\n'});
  // Starts as a valid text STL and ends inside a vertex that has only two of its three
  // coordinates, so it is recognised as STL and then fails as corrupt.
  const std::string cut = "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n";
  writeBytes(dir.file("cut.stl"), std::vector<uint8_t>(cut.begin(), cut.end()));
  writeBytes(dir.file("empty.stl"), {});
  struct Case {
    const char* name;
    MeshLoadError::Kind kind;
  };
  // Each case ends in a different kind of error. No file is ever written for missing.stl.
  for (const Case c : {Case{"missing.stl", MeshLoadError::Kind::io},
                       Case{"notes.stl", MeshLoadError::Kind::unsupported},
                       Case{"cut.stl", MeshLoadError::Kind::corrupt},
                       Case{"empty.stl", MeshLoadError::Kind::empty}}) {
    SCOPED_TRACE(c.name);
    Completions completions;
    PreviewController controller;
    controller.preparePreview(dir.file(c.name), completions.callback());
    ASSERT_TRUE(waitUntil([&] { return controller.state().failure().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return completions.count() == 1; }));
    const std::optional<MeshLoadError> error = completions.calls()[0];
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind) << error->what();
    EXPECT_EQ(controller.state().contentKind(), PreviewContentKind::failed);
    // The texts of the application's failure panel, not the loader's own
    // description.
    EXPECT_EQ(*controller.state().failure(), failureText(*error, QString::fromLatin1(c.name)));
    // Guards against the loader's own wording reaching the user: the panel's message must differ
    // from what().
    EXPECT_NE(controller.state().failure()->message, QString::fromStdString(error->what()));
    EXPECT_EQ(controller.state().name(), QString::fromLatin1(c.name));
  }
}

// A UTF-16 text (little-endian, with a byte-order mark, a size on the
// binary STL record grid) fails as the same text in UTF-8 does, whatever
// its name; it never shows as a model.
TEST(PreviewControllerTest, Utf16TextFailsAsTheSameTextInUtf8) {
  TempDir dir;
  // The loop below pads the text until its UTF-16 form has the size of a binary STL, an 84-byte
  // header plus records of 50 bytes. These 70 characters grow to 91, giving 2 + 2 * 91 = 184
  // bytes, which is 84 plus two records.
  std::string text = "<Window Title=\"Main\" Height=\"350\" Width=\"525\">\r\n  <Grid/>\r\n</Window>\r\n";
  while ((2 + 2 * text.size() - 84) % 50 != 0) text += ' ';
  std::vector<uint8_t> utf16 = {0xFF, 0xFE};
  // A zero high byte is the right UTF-16 form only because the text is pure ASCII.
  for (char c : text) utf16.insert(utf16.end(), {uint8_t(c), 0});
  // The const reference gives &wide the same type as &narrow, which the braced list in the loop
  // needs, and it still has the address of utf16 for the comparison there.
  const std::vector<uint8_t>& wide = utf16;
  const std::vector<uint8_t> narrow(text.begin(), text.end());
  for (const char* name : {"MainWindow.xaml", "renamed.stl"}) {
    SCOPED_TRACE(name);
    std::vector<MeshLoadError::Kind> kinds;
    for (const std::vector<uint8_t>* bytes : {&wide, &narrow}) {
      // The prefix keeps the two encodings in separate files and leaves the extension as it was.
      const std::filesystem::path file = dir.file(std::string(bytes == &wide ? "16-" : "8-") + name);
      writeBytes(file, *bytes);
      Completions completions;
      PreviewController controller;
      controller.preparePreview(file, completions.callback());
      ASSERT_TRUE(waitUntil([&] { return completions.count() == 1; }));
      ASSERT_TRUE(completions.calls()[0]) << "shown as a model";
      ASSERT_TRUE(waitUntil([&] { return controller.state().failure().has_value(); }));
      EXPECT_EQ(controller.state().contentKind(), PreviewContentKind::failed);
      kinds.push_back(completions.calls()[0]->kind);
    }
    // The wide text ran first and the narrow one second. Only their agreement is required, not a
    // particular kind of error.
    EXPECT_EQ(kinds[0], kinds[1]);
  }
}

TEST(PreviewControllerTest, ClosingDuringALoadCancelsItAndReportsOnce) {
  TempDir dir;
  const std::filesystem::path file = dir.file("row.stl");
  // More triangles than one cancellation poll interval.
  writeTriangleRowStl(file, 5000);
  // The real loader, started only once the box is set, so that it meets the
  // cancellation while reading.
  auto gatedLoader = [](const mesh::MeshSource& source, const mesh::LoadOptions& options,
                        const std::function<bool()>& isCancelled) {
    while (!isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reached only once isCancelled gives true, so the load can never succeed before the test
    // cancels it, and the real loader has to notice the cancellation itself.
    return mesh::MeshLoader::load(source, options, {}, isCancelled);
  };
  // In the first case viewWillDisappear cancels the load. In the second only the controller's
  // destruction can do so, and without it the gated loader would wait forever.
  for (const bool viewDisappears : {true, false}) {
    SCOPED_TRACE(viewDisappears ? "view disappears, then the controller goes"
                                : "the controller goes");
    Completions completions;
    {
      PreviewController controller(gatedLoader);
      controller.preparePreview(file, completions.callback());
      if (viewDisappears) {
        controller.viewWillDisappear();
        EXPECT_TRUE(controller.isCancelled());
        ASSERT_TRUE(waitUntil([&] { return completions.count() == 1; }));
        // Not shown as a failure: the window is going away.
        QCoreApplication::processEvents();
        EXPECT_EQ(controller.state().contentKind(), PreviewContentKind::loading);
      }
    }
    // Lets queued calls that are left over run before counting, so a second report would show up.
    // By then exactly one must have come in either case.
    QCoreApplication::processEvents();
    const auto calls = completions.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0]);
    EXPECT_EQ(calls[0]->kind, MeshLoadError::Kind::cancelled);
  }
}

TEST(PreviewControllerTest, ResultArrivingAfterTheControllerWentIsDropped) {
  TempDir dir;
  const std::filesystem::path file = dir.file("cube.stl");
  writeBoxStl(file, {0, 0, 0}, {1, 1, 1});
  Completions completions;
  {
    // This loader ignores cancellation and returns a model at once, so the load succeeds whether
    // or not the cancel below comes first.
    PreviewController controller([](const mesh::MeshSource&, const mesh::LoadOptions&,
                                    const std::function<bool()>&) { return smallModel(); });
    controller.preparePreview(file, completions.callback());
    // Waits for the load without handling events, which leaves the result in the queue and the
    // state unchanged.
    controller.cancelAndWait();  // the result is queued, not yet applied
    EXPECT_EQ(controller.state().contentKind(), PreviewContentKind::loading);
  }
  QCoreApplication::processEvents();  // runs the queued call against a gone state
  ASSERT_EQ(completions.count(), 1u);
  // The completion reports the load, not the display: it gets no error even though the model was
  // never shown.
  EXPECT_FALSE(completions.calls()[0]);
}

}  // namespace
}  // namespace quenlo::preview
