// convert_windows_app_tool [TRIANGLES] [FILES] [RUNS]: what the export sheet
// and the batch window add to the work they start.
//
//   export  a TRIANGLES-triangle binary STL (default 1,000,000) converted to
//           3MF by ModelConverter::convert alone, and through the export
//           sheet of a loaded viewer model (from Export to the result line);
//           the longest GUI-thread stall while the sheet's conversion runs
//   batch   FILES small STL files (default 100, 2,048 triangles each)
//           converted to 3MF with thumbnails and the report: files per
//           second of BatchRunner::run alone and through the batch window
//           (from Start to the summary); the longest GUI-thread stall
//
// Medians of RUNS runs (default 3).
//
// convert_windows_app_tool cancel [TRIANGLES]: for each output format, the
// time from Cancel to the export sheet's form enabled again, for a
// TRIANGLES-triangle model (default 4,000,000): the whole export is timed
// once, then cancelled at 10 %, 30 %, 50 %, 70 % and 90 % of that time.
//
// Run it under a display (xvfb-run -a) in a Release build.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/base/app_settings.h"
#include "app/base/work_runner.h"
#include "app/convert/batch_window.h"
#include "app/convert/export_sheet.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_model.h"
#include "core/batch/batch_runner.h"
#include "core/convert/model_converter.h"
#include "core/convert/output_format.h"
#include "event_loop_probe.h"
#include "mesh/read/mesh_source.h"
#include "render/gl/opengl_setup.h"
#include "render/gl/render_context.h"

namespace {

using namespace quenlo;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Waits for events rather than spinning, so the GUI thread takes no core
// from the work it measures (the probe's timer wakes it every 5 ms).
template <class Done>
void runEventsUntil(Done done) {
  QTimer wake;
  wake.start(5);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A binary STL of a wavy height field with about `triangles` triangles.
void writeHeightField(const QString& path, int64_t triangles) {
  const int side = std::max(2, static_cast<int>(std::sqrt(static_cast<double>(triangles) / 2)));
  const int64_t count = int64_t{side} * side * 2;
  std::vector<char> bytes(84 + static_cast<size_t>(count) * 50, 0);
  const uint32_t count32 = static_cast<uint32_t>(count);
  std::memcpy(bytes.data() + 80, &count32, 4);
  char* out = bytes.data() + 84;
  const auto height = [](int x, int y) {
    return static_cast<float>(2 + std::sin(x * 0.05) + std::cos(y * 0.07));
  };
  const auto put = [&](int x, int y) {
    const float v[3] = {static_cast<float>(x) * 0.1f, static_cast<float>(y) * 0.1f, height(x, y)};
    std::memcpy(out, v, 12);
    out += 12;
  };
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      out += 12;  // normal
      put(x, y), put(x + 1, y), put(x + 1, y + 1);
      out += 2;
      out += 12;
      put(x, y), put(x + 1, y + 1), put(x, y + 1);
      out += 2;
    }
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

int measureCancel(const QStringList& args) {
  const int64_t triangles = args.size() > 2 ? args[2].toLongLong() : 4'000'000;
  QTemporaryDir dir;
  app::AppSettings settings(std::make_unique<QSettings>(dir.filePath("settings.conf"), QSettings::IniFormat));
  const QString model = dir.filePath("model.stl");
  writeHeightField(model, triangles);
  app::ViewerModel viewer(model.toStdString(), settings);
  viewer.load();
  runEventsUntil([&] { return viewer.content().kind != app::ViewerContent::Kind::loading; });
  app::ViewerActions actions;
  for (core::OutputFormat format : core::allOutputFormats) {
    app::ExportSheet* s = app::ExportSheet::present(viewer, actions, settings, nullptr);
    s->model().setFormat(format);
    const std::string extension(core::fileExtension(format));
    const QString target = dir.filePath(QStringLiteral("out.") + QString::fromStdString(extension));
    Clock::time_point start = Clock::now();
    s->model().startConversion(target.toStdString());
    runEventsUntil([&] { return !s->model().isRunning(); });
    const double whole = ms(Clock::now() - start);
    std::vector<double> answers;
    for (double at : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      start = Clock::now();
      s->model().startConversion(target.toStdString());
      const auto cancelAt = start + std::chrono::microseconds(static_cast<int64_t>(whole * at * 1000));
      runEventsUntil([&] { return Clock::now() >= cancelAt || !s->model().isRunning(); });
      if (!s->model().isRunning()) continue;
      const Clock::time_point cancelled = Clock::now();
      s->model().cancelExport();
      runEventsUntil([&] { return !s->model().isRunning() && s->form()->isEnabled(); });
      answers.push_back(ms(Clock::now() - cancelled));
    }
    std::string figures;
    for (double a : answers) figures += std::to_string(static_cast<int>(std::lround(a))) + " ";
    std::printf("%-13s whole export %7.0f ms; Cancel to form enabled: max %6.0f ms (at 10/30/50/70/90 %%: %s ms)\n",
                std::string(core::displayName(format)).c_str(), whole,
                answers.empty() ? 0.0 : *std::max_element(answers.begin(), answers.end()), figures.c_str());
    delete s;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  render::configureOpenGl(false);
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() > 1 && args[1] == QLatin1String("cancel")) return measureCancel(args);
  const int64_t triangles = args.size() > 1 ? args[1].toLongLong() : 1'000'000;
  const int files = args.size() > 2 ? args[2].toInt() : 100;
  const int runs = args.size() > 3 ? std::max(1, args[3].toInt()) : 3;
  QTemporaryDir dir;
  app::AppSettings settings(std::make_unique<QSettings>(dir.filePath("settings.conf"), QSettings::IniFormat));
  render::RenderContext::shared();

  // --- export ---
  const QString model = dir.filePath("model.stl");
  writeHeightField(model, triangles);
  core::ConversionOptions options;
  options.format = core::OutputFormat::threeMF;
  app::ViewerModel viewer(model.toStdString(), settings);
  viewer.load();
  runEventsUntil([&] { return viewer.content().kind != app::ViewerContent::Kind::loading; });
  app::ViewerActions actions;
  benchprobe::EventLoopProbe probe;
  // Alone and through the sheet in turns, so both meet the same machine.
  std::vector<double> alone, threaded, sheet, stalls;
  for (int run = 0; run < runs; ++run) {
    const QString direct = dir.filePath(QStringLiteral("alone-%1.3mf").arg(run));
    Clock::time_point start = Clock::now();
    core::ModelConverter::convert(mesh::MeshSource::file(model.toStdString()), direct.toStdString(),
                                  options, mesh::LengthUnit::millimeter, {}, [] { return false; });
    alone.push_back(ms(Clock::now() - start));

    // The converter alone on another thread, as the sheet runs it: the
    // thread's own allocator arena starts cold.
    start = Clock::now();
    std::thread([&] {
      core::ModelConverter::convert(mesh::MeshSource::file(model.toStdString()), direct.toStdString(),
                                    options, mesh::LengthUnit::millimeter, {}, [] { return false; });
    }).join();
    threaded.push_back(ms(Clock::now() - start));

    app::ExportSheet* s = app::ExportSheet::present(viewer, actions, settings, nullptr);
    s->model().setFormat(core::OutputFormat::threeMF);
    const QString target = dir.filePath(QStringLiteral("sheet-%1.3mf").arg(run));
    probe.start();
    start = Clock::now();
    s->model().startConversion(target.toStdString());
    runEventsUntil([&] { return !s->model().isRunning(); });
    sheet.push_back(ms(Clock::now() - start));
    probe.stop();
    stalls.push_back(probe.longestStallMs());
    if (s->model().errorText()) std::fprintf(stderr, "export failed: %s\n", qPrintable(*s->model().errorText()));
    delete s;
  }
  std::printf("export %lld triangles to 3MF: converter %.1f ms (on a new thread %.1f ms), sheet %.1f ms, "
              "added %.1f ms, longest stall %.1f ms\n",
              static_cast<long long>(viewer.loaded() ? viewer.loaded()->stats.triangleCount : 0),
              median(alone), median(threaded), median(sheet), median(sheet) - median(alone),
              median(stalls));

  // --- batch ---
  const QString input = dir.filePath("batch");
  QDir().mkpath(input);
  for (int i = 0; i < files; ++i) writeHeightField(input + QStringLiteral("/part%1.stl").arg(i), 2048);
  app::BatchWindow window(settings);
  window.show();
  window.job().setOverwrite(core::OverwritePolicy::replace);
  window.job().setOutputFolder(dir.filePath("out-window").toStdString());
  window.job().setInputFolder(input.toStdString());
  runEventsUntil([&] { return window.job().fileCount().has_value(); });
  std::vector<double> runnerRates, windowRates, batchStalls;
  for (int run = 0; run < runs; ++run) {
    core::BatchRequest request = *window.job().request();
    request.outputFolder = dir.filePath("out-runner").toStdString();
    Clock::time_point start = Clock::now();
    core::BatchRunner::run(request, app::BatchJobModel::concurrency(), {}, [] { return false; });
    runnerRates.push_back(files / (ms(Clock::now() - start) / 1000));

    probe.start();
    start = Clock::now();
    window.job().start();
    runEventsUntil([&] { return !window.job().isRunning(); });
    windowRates.push_back(files / (ms(Clock::now() - start) / 1000));
    probe.stop();
    batchStalls.push_back(probe.longestStallMs());
  }
  const double r = median(runnerRates), w = median(windowRates);
  std::printf("batch %d files: runner %.1f files/s, window %.1f files/s (%.1f %%), longest stall %.1f ms\n",
              files, r, w, 100 * w / r, median(batchStalls));
  return 0;
}
