// The whole-text check of the window tests, against real labels: a label
// at the size it asks for shows its whole text whatever fonts serve its
// characters (isolate marks and other scripts fall back to other fonts on
// a desktop), and a label a few pixels too small still fails it.
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cctype>

#include "tests/app/app_test_support.h"
#include "tests/label_text_checks.h"

namespace quenlo::app {
namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(true));

using test::showsWholeText;

struct Case {
  const char* name;
  QString text;
  bool wordWrap;
  Qt::TextInteractionFlags flags;
};

QString isolated(const QString& name) {
  return QStringLiteral("\u201C\u2068") + name + QStringLiteral("\u2069\u201D");
}

// Six lines of isolated names, as the alert of many failed files has them.
QString sixLines() {
  QStringList lines;
  for (int i = 0; i < 5; ++i)
    lines << isolated(QStringLiteral("model-%1.stl").arg(i)) + QStringLiteral(": No such file or directory");
  lines << QStringLiteral("And 995 more.");
  return lines.join(u'\n');
}

const Case cases[] = {
    {"plain", QStringLiteral("The mesh has holes."), false, Qt::NoTextInteraction},
    {"isolated lines", sixLines(), true, Qt::NoTextInteraction},
    {"isolated lines, links", sixLines(), true, Qt::LinksAccessibleByMouse},
    {"isolated lines, selectable", sixLines(), true, Qt::TextSelectableByMouse},
    {"other scripts",
     isolated(QStringLiteral("\u0645\u0644\u0641.stl")) + QStringLiteral("\n") +
         isolated(QStringLiteral("\u6a21\u578b.stl")) + QStringLiteral("\n") +
         isolated(QStringLiteral("\u03bc\u03bf\u03bd\u03c4\u03ad\u03bb\u03bf.stl")),
     true, Qt::NoTextInteraction},
    {"rich", QStringLiteral("<b>Bold</b> and <i>\u2068isolated\u2069</i><br>second line"), true,
     Qt::NoTextInteraction},
};

TEST(LabelTextCheck, PassesAtTheLabelsOwnSizeAndFailsWhenCut) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* label = new QLabel(c.text, &window);
    label->setWordWrap(c.wordWrap);
    label->setTextInteractionFlags(c.flags);
    const QSize hint = label->sizeHint();
    const int width = hint.width();
    const int height = c.wordWrap ? label->heightForWidth(width) : hint.height();
    label->setGeometry(0, 0, width, height);
    window.resize(width + 20, height + 20);
    window.show();
    const QRect area(0, 0, window.width(), window.height());
    EXPECT_TRUE(showsWholeText(*label, area)) << c.name;

    // Three pixels lower, without wrapping (so the height-for-width test
    // has no say): the last line is cut, which the lines' height tells.
    QLabel shorter(c.text, &window);
    shorter.setWordWrap(false);
    shorter.setTextFormat(label->textFormat());
    shorter.setTextInteractionFlags(c.flags);
    shorter.setGeometry(0, 0, width + 200, (c.wordWrap ? height : hint.height()) - 3);
    shorter.show();
    EXPECT_FALSE(showsWholeText(shorter, area)) << c.name;

    // One pixel narrower without wrapping: the longest line is cut.
    QLabel narrower(c.text, &window);
    narrower.setTextFormat(label->textFormat());
    narrower.setTextInteractionFlags(c.flags);
    const QSize natural = narrower.sizeHint();
    narrower.setGeometry(0, 0, natural.width() - 1, natural.height());
    narrower.show();
    EXPECT_FALSE(showsWholeText(narrower, area)) << c.name;
  }
}

// The alert's own informative label, laid out by the message box itself.
TEST(LabelTextCheckAlert, TheInformativeTextOfAManyFileAlertIsWhole) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Quenlo"),
                  QStringLiteral("1,000 files couldn't be opened."));
  box.setInformativeText(sixLines());
  box.show();
  ASSERT_TRUE(testing::waitFor([&] { return box.isVisible(); }));
  QLabel* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_TRUE(informative);
  EXPECT_TRUE(showsWholeText(*informative, QRect(QPoint(0, 0), box.size())));
}

}  // namespace
}  // namespace quenlo::app
