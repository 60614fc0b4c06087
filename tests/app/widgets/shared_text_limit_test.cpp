#include "app/widgets/shared_text_limit.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QString>
#include <QStringList>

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

// Once the texts do not fit even at the least width, the row scrolls and
// every text gets up to the most again.
TEST(SharedTextLimitTest, ARowThatScrollsGivesEveryTextItsReadableWidth) {
  EXPECT_EQ(rowTextLimit({500, 500, 500, 500}, 159, 40, 240), 240);
  EXPECT_EQ(rowTextLimit({500, 500, 500, 500}, 160, 40, 240), 40);
  EXPECT_EQ(rowTextLimit({500, 500, 500, 500}, 161, 40, 240), 40);
  EXPECT_EQ(rowTextLimit({30, 500, 90, 400}, 300, 40, 240), 90);
  EXPECT_EQ(rowTextLimit({30, 200, 90}, 1000, 40, 240), 240);
}

// One pixel per character, "…" included: what is shown is easy to count.
int charWidth(const QString& text) { return static_cast<int>(text.size()); }

QStringList elided(const QStringList& texts, int limit) {
  std::vector<int> widths;
  for (const QString& t : texts) widths.push_back(charWidth(t));
  return distinctElidedTexts(texts, widths, limit, charWidth);
}

// The names a batch writes for one model in several formats: alike at both
// ends, different in the middle.
QStringList batchNames(const QString& stem, const QString& tail) {
  QStringList names;
  for (int i = 0; i < 9; ++i)
    for (const char* format : {"ply", "stl", "obj"})
      names << QStringLiteral("%1_%2_%3%4").arg(stem).arg(i, 2, 10, QLatin1Char('0')).arg(QLatin1String(format), tail);
  return names;
}

TEST(DistinctElidedTextsTest, ShortenedNamesKeepWhatTellsThemApart) {
  struct Case {
    const char* what;
    QStringList texts;
    int limit;
  };
  const Case cases[] = {
      {"alike at both ends", batchNames(QStringLiteral("enclosure_lid_weather_station"), QStringLiteral("_final_print.3mf")), 30},
      {"alike at both ends, narrow", batchNames(QStringLiteral("enclosure_lid_weather_station"), QStringLiteral("_final_print.3mf")), 12},
      {"a short stem", batchNames(QStringLiteral("tor"), QStringLiteral(".3mf")), 9},
      {"alike at the beginning only",
       {QStringLiteral("calibration_cube_for_the_printer_in_the_basement_v1.stl"),
        QStringLiteral("calibration_cube_for_the_printer_in_the_basement_v2.stl"),
        QStringLiteral("calibration_cube_for_the_printer_in_the_basement_v3.stl")},
       20},
      {"alike at the end only",
       {QStringLiteral("alpha_enclosure_for_the_printer_in_the_basement.stl"),
        QStringLiteral("beta_enclosure_for_the_printer_in_the_basement.stl")},
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QStringList shown = elided(c.texts, c.limit);
    ASSERT_EQ(shown.size(), c.texts.size());
    EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), c.texts.size()) << shown.join(u' ').toStdString();
    for (qsizetype i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(shown[i].toStdString());
      EXPECT_LE(charWidth(shown[i]), c.limit);
      EXPECT_TRUE(shown[i].contains(QChar(0x2026)));
      // Every part shown is a part of the name, in order.
      qsizetype from = 0;
      for (const QString& part : shown[i].split(QChar(0x2026), Qt::SkipEmptyParts)) {
        const qsizetype at = c.texts[i].indexOf(part, from);
        EXPECT_GE(at, 0);
        from = at + part.size();
      }
    }
  }
}

TEST(DistinctElidedTextsTest, WhatFitsStaysWholeAndALoneNameIsCutInTheMiddle) {
  const QString lone = QStringLiteral("abcdefghijklmnopqrstuvwxyz.stl");
  const QStringList shown = elided({QStringLiteral("a.stl"), lone, QStringLiteral("tor_00_ply.3mf")}, 15);
  EXPECT_EQ(shown[0], QStringLiteral("a.stl"));
  EXPECT_EQ(shown[2], QStringLiteral("tor_00_ply.3mf"));
  EXPECT_EQ(shown[1], QStringLiteral("abcdefg\u2026xyz.stl"));
  // The batch names begin alike and end alike: the part between shows, with
  // the beginning, where the end does not fit beside it.
  const QStringList batch = elided(batchNames(QStringLiteral("tor"), QStringLiteral(".3mf")), 11);
  EXPECT_EQ(batch[0], QStringLiteral("tor_00_ply\u2026"));
  EXPECT_EQ(batch[1], QStringLiteral("tor_00_stl\u2026"));
  EXPECT_EQ(batch[3], QStringLiteral("tor_01_ply\u2026"));
  // The same name twice cannot be told apart: cut in the middle, as one.
  const QStringList twice = elided({lone, lone}, 15);
  EXPECT_EQ(twice[0], twice[1]);
  EXPECT_EQ(twice[0], QStringLiteral("abcdefg\u2026xyz.stl"));
}

}  // namespace
}  // namespace quenlo::app
