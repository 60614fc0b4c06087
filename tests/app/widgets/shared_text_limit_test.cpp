#include "app/widgets/shared_text_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quenlo::app {
namespace {

struct Case {
  const char* what;
  std::vector<int> widths;
  int room;
  int expected;
};

// least 40, most 240 throughout.
TEST(SharedTextLimitTest, TheWidestCommonLimitThatFits) {
  const Case cases[] = {
      {"everything fits whole", {30, 200, 90}, 1000, 240},
      {"nothing to share", {}, 0, 240},
      // 30 + 90 stay whole; the two long ones share 300 - 120 = 180.
      {"short texts stay whole, long ones are cut alike", {30, 500, 90, 400}, 300, 90},
      {"the limit lands between two widths", {30, 500, 400}, 230, 100},
      {"exactly the room", {100, 100, 100}, 300, 240},
      {"one pixel short", {100, 100, 100}, 299, 99},
      {"even the least does not fit: the row scrolls", {500, 500, 500, 500}, 100, 40},
      {"a negative room", {10}, -50, 40},
      {"texts narrower than the least are never widened", {10, 20}, 25, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int limit = sharedTextLimit(c.widths, c.room, 40, 240);
    EXPECT_EQ(limit, c.expected);
  }
}

// At the limit found the texts fit, one pixel more and they do not.
TEST(SharedTextLimitTest, TheLimitIsTight) {
  const std::vector<int> widths{12, 340, 77, 205, 612, 98};
  for (int room = 300; room <= 1400; room += 37) {
    const int limit = sharedTextLimit(widths, room, 40, 240);
    auto total = [&](int l) {
      int sum = 0;
      for (int w : widths) sum += std::min(w, l);
      return sum;
    };
    if (limit > 40) {
      EXPECT_LE(total(limit), room) << room;
    }
    if (limit < 240) {
      EXPECT_GT(total(limit + 1), room) << room;
    }
  }
}

}  // namespace
}  // namespace quenlo::app
