#include "app/base/open_error_text.h"

#include <gtest/gtest.h>

#include "tests/app/app_test_support.h"

namespace quenlo::app {
namespace {

using testing::ScopedLocale;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

OpenFailures missing(int count) {
  OpenFailures failures;
  for (int i = 0; i < count; ++i)
    failures.add({QByteArray("/gone/model-") + QByteArray::number(i) + ".stl", QStringLiteral("No such file or directory")});
  return failures;
}

// One path keeps the alert of a single file, word for word.
TEST(OpenErrorText, OnePathHasTheSingleFileAlert) {
  OpenFailures failures;
  failures.add({"/m/a\xff.stl", QStringLiteral("No such file or directory")});
  const OpenErrorText text = openErrorText(failures);
  EXPECT_EQ(text.text, QStringLiteral("The file \u201C\u2068a\uFFFD.stl\u2069\u201D couldn't be opened."));
  EXPECT_EQ(text.details, QStringLiteral("No such file or directory"));

  OpenFailures nul;
  nul.add({QByteArrayLiteral("/m/big.ply\0/x"), QStringLiteral("It is not a file path: it holds a NUL byte.")});
  EXPECT_EQ(openErrorText(nul).text, QStringLiteral("The file \u201C\u2068big.ply\\0/x\u2069\u201D couldn't be opened."));
}

// Several are counted, the first few named with their reasons, the rest
// counted; the counts are grouped by the locale.
TEST(OpenErrorText, SeveralPathsAreCountedAndTheFirstFewNamed) {
  ScopedLocale english("en_US");
  struct Case {
    int count;
    const char16_t* text;
    const char16_t* last;  // the last line of the details
    int lines;
  };
  const Case cases[] = {
      {2, u"2 files couldn't be opened.", u"\u201C\u2068model-1.stl\u2069\u201D: No such file or directory", 2},
      {5, u"5 files couldn't be opened.", u"\u201C\u2068model-4.stl\u2069\u201D: No such file or directory", 5},
      {6, u"6 files couldn't be opened.", u"And 1 more.", 6},
      {2000, u"2,000 files couldn't be opened.", u"And 1,995 more.", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const OpenErrorText text = openErrorText(missing(c.count));
    EXPECT_EQ(text.text, QString::fromUtf16(c.text));
    const QStringList lines = text.details.split(u'\n');
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines.first(), QStringLiteral("\u201C\u2068model-0.stl\u2069\u201D: No such file or directory"));
    EXPECT_EQ(lines.last(), QString::fromUtf16(c.last));
  }
  ScopedLocale german("de_DE");
  EXPECT_EQ(openErrorText(missing(2000)).text, QStringLiteral("2.000 files couldn't be opened."));
}

// A later request joins the earlier one: its failures are counted and named
// while there is room.
TEST(OpenErrorText, LaterFailuresJoin) {
  OpenFailures first = missing(3);
  OpenFailures later;
  for (const char* name : {"/x/one.stl", "/x/two.stl", "/x/three.stl"})
    later.add({name, QStringLiteral("It is a folder, not a file.")});
  first.add(later);
  EXPECT_EQ(first.count, 6);
  ASSERT_EQ(first.named.size(), OpenFailures::namedCount);
  EXPECT_EQ(first.named[3].path, QByteArray("/x/one.stl"));
  EXPECT_EQ(first.named[4].path, QByteArray("/x/two.stl"));
  first.add(missing(10'000));
  EXPECT_EQ(first.count, 10'006);
  EXPECT_EQ(first.named.size(), OpenFailures::namedCount);
}

// In an alert of several a long name is shortened in the middle, never
// inside a character.
TEST(OpenErrorText, LongNamesAreShortenedAmongSeveral) {
  OpenFailures failures;
  const QByteArray longName = QByteArray(100, 'n') + ".stl";
  const QByteArray wide = QString(40, QChar(0x1F600)).toUtf8();  // 40 characters of two UTF-16 units
  failures.add({"/m/" + longName, QStringLiteral("No such file or directory")});
  failures.add({"/m/" + wide, QStringLiteral("No such file or directory")});
  const QStringList lines = openErrorText(failures).details.split(u'\n');
  ASSERT_EQ(lines.size(), 2);
  // Between the quotes, the name isolated (U+2068 ... U+2069).
  const QString isolated = lines[0].section(u'\u201D', 0, 0).mid(1);
  ASSERT_TRUE(isolated.startsWith(QChar(0x2068)) && isolated.endsWith(QChar(0x2069)));
  const QString shown = isolated.mid(1).chopped(1);
  EXPECT_EQ(shown.size(), kOpenErrorNameChars);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("nnnn")));
  EXPECT_TRUE(shown.endsWith(QStringLiteral("n.stl")));
  EXPECT_EQ(shown.count(QChar(0x2026)), 1);
  const QString emoji = lines[1].section(u'\u201D', 0, 0).mid(2).chopped(1);
  EXPECT_LE(emoji.size(), kOpenErrorNameChars);
  for (qsizetype i = 0; i < emoji.size(); ++i) {
    if (emoji[i].isHighSurrogate()) {
      ASSERT_LT(i + 1, emoji.size());
      EXPECT_TRUE(emoji[i + 1].isLowSurrogate()) << i;
      ++i;
    } else {
      EXPECT_FALSE(emoji[i].isLowSurrogate()) << i;
    }
  }
  // One failure: the name as it is.
  OpenFailures one;
  one.add({"/m/" + longName, QStringLiteral("No such file or directory")});
  EXPECT_TRUE(openErrorText(one).text.contains(QString::fromLatin1(longName)));
}

}  // namespace
}  // namespace quenlo::app
