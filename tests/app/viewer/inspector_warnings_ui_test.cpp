// The inspector of a model read with warnings: each warning of the load is
// a note in the style of the column's other warnings, its whole sentence
// visible once scrolled to, with counts grouped in the locale. The print
// report keeps its own text.
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/base/work_runner.h"
#include "app/viewer/inspector_view.h"
#include "app/viewer/viewer_model.h"
#include "core/report/print_report.h"
#include "core/report/report_formatter.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/load_warning_text.h"
#include "tests/app/viewer_test_support.h"
#include "tests/core/load_warning_fixtures.h"
#include "tests/label_text_checks.h"

namespace quenlo::app {
namespace {

namespace fs = std::filesystem;
using testing::runEventsUntil;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(true));

std::vector<QLabel*> warningLabels(const InspectorView& view) {
  std::vector<QLabel*> out;
  for (QLabel* label : view.findChildren<QLabel*>(QStringLiteral("warning"))) out.push_back(label);
  return out;
}

TEST(InspectorWarnings, EachLoadWarningIsAWhollyVisibleNote) {
  const testing::ScopedLocale locale("en_US");
  testing::SettingsFixture settings;
  WorkRunner runner(2);
  testing::TemporaryFolder folder;
  for (const test::WarningFixture& f : test::warningFixtures()) {
    SCOPED_TRACE(f.name);
    const fs::path file = fs::path(folder.path().toStdString()) / f.fileName;
    std::ofstream(file, std::ios::binary) << f.bytes;

    const auto expectedLoad = mesh::MeshLoader::load(mesh::MeshSource::file(file));
    ASSERT_TRUE(std::any_of(expectedLoad->warnings.begin(), expectedLoad->warnings.end(),
                            [&](const mesh::LoadWarning& w) { return w.kind == f.kind; }));
    const core::ReportFormatter formatter(QLocale(QLocale::English, QLocale::UnitedStates));
    QStringList expected;
    for (const std::string& t : mesh::loadWarningTexts(
             expectedLoad->warnings, expectedLoad->format,
             [&](int64_t n) { return formatter.integerText(n).toStdString(); }))
      expected << QString::fromStdString(t);

    ViewerServices services;
    services.runner = &runner;
    services.rendererFactory = [] { return nullptr; };
    ViewerModel model(file, settings.settings(), std::move(services));
    model.load();
    ASSERT_TRUE(runEventsUntil([&] { return model.content().kind != ViewerContent::Kind::loading; }));
    ASSERT_TRUE(model.isReady());

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new InspectorView(model, settings.settings(), &window);
    layout->addWidget(view);
    window.resize(InspectorView::minimumWidth, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::windowWaitMs));
    ASSERT_TRUE(view->copyButton()->isVisible());  // the form, not "No Model"

    // The report's own warnings come first, then the load's.
    const QStringList reportWarnings = model.printReport()->warnings();
    EXPECT_EQ(view->warningTexts(), reportWarnings + expected);
    const std::vector<QLabel*> labels = warningLabels(*view);
    ASSERT_EQ(labels.size(), size_t(reportWarnings.size() + expected.size()));
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    for (QLabel* label : labels) {
      if (!expected.contains(label->text())) continue;
      scroll->ensureWidgetVisible(label, 0, 0);
      QApplication::processEvents();
      const QRect viewport(scroll->viewport()->mapTo(&window, QPoint(0, 0)),
                           scroll->viewport()->size());
      EXPECT_TRUE(test::showsWholeText(*label, viewport));
      // Styled as the column's other warnings: the callout font, wrapped.
      EXPECT_TRUE(label->wordWrap());
    }
    testing::saveShot(&window, QStringLiteral("quenlo-inspector-warning-") +
                                   QString::fromStdString(f.fileName) + QStringLiteral(".png"));
    // The print report's text is its own: no load warning in it.
    const QString report = model.printReport()->reportText(core::DisplayUnit::millimeter, QLocale::c());
    for (const QString& sentence : expected) EXPECT_FALSE(report.contains(sentence));
  }
}

}  // namespace
}  // namespace quenlo::app
