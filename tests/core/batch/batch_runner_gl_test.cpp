// The batch with the real renderer: thumbnails drawn by the GPU service,
// several items at once.
#include "core/batch/batch_runner.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "core/batch/batch_summary_file.h"
#include "tests/core/batch_fixtures.h"
#include "tests/render/gl_test_environment.h"

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;
using render::testing::GlTest;
using render::testing::QtGlEnvironment;

// Registered while static objects are built, before any test runs; googletest takes ownership of
// the environment, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment);

class BatchRunnerGlTest : public GlTest {};

QImage png(const fs::path& file) { return QImage(QString::fromStdString(file.string())); }

TEST_F(BatchRunnerGlTest, ThumbnailsTransparentAndOpaqueWithTheReport) {
  TempDir dir;
  writeBytes(dir / "in/block.stl", binaryStl(box(20, 10, 5)));
  writeBytes(dir / "in/cube.stl", cubeStl());
  // The text breaks off inside its first facet, so this third item has to fail while the other two
  // go on.
  writeBytes(dir / "in/damaged.stl", "solid broken\nfacet normal 1 2\n");
  for (const bool transparent : {true, false}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    const fs::path out = dir / (transparent ? "clear" : "solid");
    BatchOperations ops;
    ops.convert = conversion(OutputFormat::threeMF);
    ops.thumbnail = thumbnailOptions(96, transparent);
    // Times 255 these are 51, 102 and 153, the corner colour expected below in the opaque run.
    ops.thumbnail->background = {0.2f, 0.4f, 0.6f, 1};
    ops.writeReport = true;
    // Three workers for three files let the items overlap; no hooks are passed, so nothing
    // replaces the runner's own drawing.
    const BatchSummary s =
        BatchRunner::run(request(dir / "in", out, ops, OverwritePolicy::skip), 3, {}, {});
    ASSERT_EQ(s.results.size(), 3u);
    EXPECT_TRUE(s.results[0].succeeded()) << s.results[0].error.value_or("");
    EXPECT_TRUE(s.results[1].succeeded()) << s.results[1].error.value_or("");
    EXPECT_TRUE(s.results[2].error);
    EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"block.3mf", "block.png", "cube.3mf",
                                                         "cube.png", "summary.csv"}));
    for (const char* name : {"block.png", "cube.png"}) {
      const QImage image = png(out / name);
      ASSERT_EQ(image.size(), QSize(96, 96)) << name;
      const QColor corner = image.pixelColor(0, 0);
      // Pixel 48 of 96 is the middle, which the model has to cover; the corner shows only the
      // background.
      const QColor centre = image.pixelColor(48, 48);
      if (transparent) {
        EXPECT_EQ(corner.alpha(), 0) << name;
        EXPECT_GT(centre.alpha(), 0) << name;
      } else {
        EXPECT_EQ(corner, QColor(51, 102, 153)) << name;
        EXPECT_NE(centre, QColor(51, 102, 153)) << name;
        EXPECT_EQ(centre.alpha(), 255) << name;
      }
    }
    // The block has 20 x 10 x 5 = 1000 cubic millimetres, written as 1.000 cubic centimetres; the
    // unit cube gives 0.001. The failed file leaves the six columns between its name and its
    // status empty.
    EXPECT_EQ(readText(out / "summary.csv"),
              std::string(BatchRunner::summaryHeader) + "\n" +
                  "block.stl,12,20.00,10.00,5.00,1.000,yes,ok,\n"
                  "cube.stl,12,1.00,1.00,1.00,0.001,yes,ok,\n"
                  "damaged.stl,,,,,,,error," + *s.results[2].error + "\n");
  }
}

}  // namespace
}  // namespace quenlo::core
