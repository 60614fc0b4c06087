// Where a window's frame goes on a screen's available area: the frames of
// first showings (centred) and of remembered or cascaded windows (kept in
// place unless they leave the area), against small, large and offset areas,
// with minimum sizes that fit and ones that do not.
#include "render/viewport/screen_fit.h"

#include <gtest/gtest.h>

namespace quenlo::render {
namespace {

struct FitCase {
  const char* name;
  QRect frame;
  QSize minimum;
  QRect area;
  ScreenPlacement placement;
  QRect expected;
};

TEST(ScreenFit, FramesLieWithinTheAreaAboveTheirMinimum) {
  using P = ScreenPlacement;
  const QRect small(0, 0, 1024, 768);
  // A 1920 × 1080 screen at scale 2 with a panel of 16 at the top, right of
  // another screen.
  const QRect scaled(960, 16, 960, 524);
  const FitCase cases[] = {
      {"fits: centred", {0, 0, 800, 600}, {400, 300}, small, P::centred, {112, 84, 800, 600}},
      {"too wide and tall: shrunk to the area", {-37, -20, 1102, 747}, {642, 467}, small, P::centred,
       {0, 10, 1024, 747}},
      {"shrunk in both directions", {0, 0, 2202, 1467}, {642, 467}, scaled, P::centred,
       {960, 16, 960, 524}},
      {"minimum too tall: the top stays on the area", {0, 0, 1282, 1387}, {562, 587}, scaled,
       P::centred, {960, 16, 960, 587}},
      {"minimum too wide: the left stays on the area", {0, 0, 1282, 400}, {1000, 300}, scaled,
       P::centred, {960, 78, 1000, 400}},
      {"minimum too large both ways", {500, 500, 2000, 2000}, {1100, 700}, scaled, P::kept,
       {960, 16, 1100, 700}},
      {"kept: inside stays put", {100, 200, 500, 400}, {100, 100}, small, P::kept,
       {100, 200, 500, 400}},
      {"kept: off the right and bottom moves back", {800, 600, 500, 400}, {100, 100}, small,
       P::kept, {524, 368, 500, 400}},
      {"kept: above and left moves down and right", {-140, -142, 500, 400}, {100, 100}, small,
       P::kept, {0, 0, 500, 400}},
      {"kept: on another screen comes onto this area", {0, 0, 500, 300}, {100, 100}, scaled,
       P::kept, {960, 16, 500, 300}},
      {"kept: too large is shrunk and placed at the area", {300, 300, 1200, 900}, {200, 200},
       scaled, P::kept, {960, 16, 960, 524}},
      {"exactly the area", {0, 0, 1024, 768}, {10, 10}, small, P::centred, {0, 0, 1024, 768}},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect fitted = fitFrame(c.frame, c.minimum, c.area, c.placement);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_GE(fitted.width(), c.minimum.width());
    EXPECT_GE(fitted.height(), c.minimum.height());
    // The top left corner (the title bar's start) is always on the area.
    EXPECT_TRUE(c.area.contains(fitted.topLeft()));
    if (c.minimum.width() <= c.area.width() && c.minimum.height() <= c.area.height()) {
      EXPECT_TRUE(c.area.contains(fitted));
    }
  }
}

}  // namespace
}  // namespace quenlo::render
