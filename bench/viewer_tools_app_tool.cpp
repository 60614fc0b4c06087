// viewer_tools_app_tool [SECONDS]: the section slider and the measure tool
// of a viewer window on a 2,000,000-triangle model (a closed torus made in
// code).
//
//   section drag   the slider moved every 16 ms across its range and back
//                  for SECONDS (5): the longest stall of the GUI thread's
//                  event loop outside the viewport's frames (gaps in which
//                  the viewport drew a frame are reported apart), the
//                  sections computed, one section computation by itself
//                  (median of 5) and the time from the last move to its
//                  result on show, with its ratio to one computation
//   picker         MeshPicker built directly (median of 3), the build in the
//                  window from choosing the tool to the picker being ready,
//                  and the first click's latency once it is built
//
// Run it under a display (xvfb-run -a) in a Release build.
#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/app_delegate.h"
#include "app/base/app_settings.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/measure_bar.h"
#include "app/viewer/model_document.h"
#include "app/viewer/section_bar.h"
#include "app/viewer/viewer_view.h"
#include "app/viewer/viewer_window.h"
#include "bench_torus.h"
#include "event_loop_probe.h"
#include "mesh/geometry/mesh_picker.h"
#include "mesh/geometry/mesh_slicer.h"
#include "mesh/load/loaded_model.h"
#include "render/gl/opengl_setup.h"
#include "render/gl/render_context.h"
#include "render/viewport/viewport_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so the caller's order is kept. Five values give the third smallest, an even number
// gives the upper of the middle two, and the list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Waits by running the event loop on this thread, so timers, painting and queued results go on
// meanwhile. The condition is tested before the deadline and between event passes: one that
// already holds returns true without handling events, and one long handler can overrun the
// timeout.
template <class Done>
bool runUntil(Done done, int timeoutMs = 300'000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quenlo;
  render::configureOpenGl(false);
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  // Text that is not a number converts to 0, so it runs for the one-second minimum, as does 0.5.
  const double seconds = args.size() > 1 ? std::max(1.0, args[1].toDouble()) : 5.0;
  render::ViewportController::prewarm();
  if (!render::RenderContext::shared()) {
    std::fputs("no OpenGL 4.3 render context\n", stderr);
    return 1;
  }

  // This one mesh serves the direct measurements and the window alike, so their times are for the
  // same geometry.
  const std::shared_ptr<const mesh::Mesh> torus = benchmesh::bumpyTorus(2'000'000);
  mesh::MeshStats stats;
  stats.triangleCount = torus->triangleCount;
  stats.bounds = torus->bounds;
  stats.objectCount = 1;
  const auto loaded = std::make_shared<const mesh::LoadedModel>(
      torus, stats, mesh::MeshFormat::stlBinary, std::nullopt, false,
      std::vector<mesh::LoadWarning>{}, std::nullopt);
  std::printf("model: %lld triangles\n", static_cast<long long>(torus->triangleCount));

  // One section computation by itself.
  const mesh::Vec3 offset{-(torus->bounds.min.x + torus->bounds.max.x) / 2,
                          -(torus->bounds.min.y + torus->bounds.max.y) / 2, -torus->bounds.min.z};
  std::vector<double> sections;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    // The offset centres x and y and puts the lowest point at z = 0, so half the height is the
    // middle plane: bounds of -20 to 20 give an offset of 20 and a position of 20.
    const mesh::SectionResult r = mesh::MeshSlicer::section(
        *torus, mesh::ModelAxis::z, (torus->bounds.max.z - torus->bounds.min.z) * 0.5f, offset);
    sections.push_back(ms(Clock::now() - t0));
    if (r.segmentCount == 0) std::fputs("the section cut nothing\n", stderr);
  }
  const double oneSection = median(sections);

  // The picker by itself.
  std::vector<double> pickers;
  // The constructor does the whole build, and its cancel callback never asks it to stop. Each
  // picker is destroyed after its time is taken, so freeing it is not counted.
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    mesh::MeshPicker picker(torus, offset, [] { return false; });
    pickers.push_back(ms(Clock::now() - t0));
  }

  // Holds both the settings file and the placeholder model. It is declared before its users, so it
  // is removed only after they are destroyed.
  QTemporaryDir config;
  app::AppSettings settings(
      std::make_unique<QSettings>(config.filePath(QStringLiteral("Quenlo.conf")), QSettings::IniFormat));
  // Atomic, so the slice service can raise it on whichever thread it is called. It must outlive
  // the delegate, whose services hold a reference to it.
  std::atomic<int> computed{0};
  app::ViewerServices services;
  // Hands back the mesh made above whatever the path, so no file parsing enters the figures.
  services.loader = [loaded](const std::filesystem::path&, const mesh::LoadOptions&,
                             const std::function<void(double)>&, const std::function<bool()>&) {
    return loaded;
  };
  // Runs the same slicer call as the direct measurement, which makes the ratio printed later a
  // comparison of like with like.
  services.slice = [&computed](const mesh::Mesh& m, mesh::ModelAxis axis, float position, mesh::Vec3 o) {
    ++computed;
    return mesh::MeshSlicer::section(m, axis, position, o);
  };
  app::AppDelegate delegate(settings, settings.store(), services);
  const QString file = config.filePath(QStringLiteral("torus.stl"));
  // An empty file is enough, since the loader above never reads it. The temporary QFile closes it
  // at the end of the statement.
  QFile(file).open(QIODevice::WriteOnly);
  app::ModelDocument* document = delegate.documents().openModelFile(file);
  app::ViewerModel& model = document->model();
  app::ViewerWindow* window = delegate.documents().windowOf(document);
  app::ViewerView* view = window->viewOf(document);
  // The viewport and the renderer may not exist yet, hence the null tests first. Waiting for the
  // mesh to be resident and for a first frame keeps loading and upload out of the drag figures.
  if (!runUntil([&] {
        if (!model.isReady() || !view->viewport() || !view->viewport()->view()->isSceneShown())
          return false;
        render::ViewportRenderer* renderer = model.controller()->renderer();
        return renderer && renderer->isResident(torus.get()) &&
               view->viewport()->view()->framesEncoded() > 0;
      }, 120'000)) {
    std::fputs("the model does not show\n", stderr);
    return 1;
  }

  // --- the section drag ---
  // The viewport's frames are software-rendered under Xvfb and take
  // seconds for this model: event-loop gaps in which it drew are reported
  // apart, and their time inside the settle interval is taken out of it.
  const render::ViewportGlView* gl = view->viewport()->view();
  QSlider* slider = view->sectionBar()->slider();
  {
    // Passing through no tool makes the section tool start afresh. Its first section is awaited
    // and the counter then cleared, so only sections caused by the drag are counted.
    model.setTool(app::ViewerTool::none);
    model.setTool(app::ViewerTool::section);
    runUntil([&] { return model.sectionResult().has_value() && !model.isSliceRunning(); });
    computed = 0;
    double longestWithoutFrame = 0, longestWithFrame = 0;
    int lastFrames = gl->framesEncoded();
    auto lastTick = Clock::now();
    struct Gap {
      Clock::time_point from, to;
    };
    std::vector<Gap> frameGaps;
    QTimer gapTimer;
    gapTimer.setTimerType(Qt::PreciseTimer);
    gapTimer.setInterval(5);
    QObject::connect(&gapTimer, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      // Time beyond the 5 ms interval is the stall: a tick 45 ms after the last one counts as 40
      // ms, and an early tick counts as 0.
      const double gap = std::max(0.0, ms(now - lastTick) - 5);
      const int frames = gl->framesEncoded();
      // A changed frame count means the viewport drew since the last tick. The whole interval is
      // then kept for the settle calculation, and the same test picks which of the two maxima the
      // gap can raise.
      if (frames != lastFrames) frameGaps.push_back({lastTick, now});
      (frames != lastFrames ? longestWithFrame : longestWithoutFrame) =
          std::max(frames != lastFrames ? longestWithFrame : longestWithoutFrame, gap);
      lastFrames = frames;
      lastTick = now;
    });
    const int framesBefore = gl->framesEncoded();
    benchprobe::EventLoopProbe probe;
    probe.start();
    gapTimer.start();
    // Restarted here so that the setup since the first reading is not taken for a stall.
    lastTick = Clock::now();
    const auto dragStart = Clock::now();
    Clock::time_point lastMove;
    int moves = 0;
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    mover.setInterval(16);
    QObject::connect(&mover, &QTimer::timeout, [&] {
      // The position follows the clock, not the number of ticks, so a stall makes the slider jump
      // ahead instead of lengthening the drag. With 5 seconds, 1.25 s gives t = 0.25, phase 0.5
      // and value 500; 3.75 s gives 500 again on the way back.
      const double t = ms(Clock::now() - dragStart) / (seconds * 1000);
      if (t >= 1) {
        mover.stop();
        return;
      }
      // Across the range and back.
      const double phase = t * 2 <= 1 ? t * 2 : 2 - t * 2;
      const int value = 1 + static_cast<int>(phase * 998);
      // Setting an equal value changes nothing, and counting it would move lastMove forward
      // without a new section to wait for.
      if (value == slider->value()) return;
      slider->setValue(value);
      // Taken after setValue returns, so work done directly in the slider's handlers is not part
      // of the settle time.
      lastMove = Clock::now();
      ++moves;
    });
    mover.start();
    runUntil([&] { return !mover.isActive(); });
    Clock::time_point shown{};
    // A move made during a computation can leave another one pending, so an idle slicer alone is
    // not enough: nothing may be running or pending, and a result must be there.
    runUntil([&] {
      if (model.isSliceRunning() || model.isSlicePending() || !model.sectionResult()) return false;
      shown = Clock::now();
      return true;
    });
    const double settle = ms(shown - lastMove);
    double framesInSettle = 0;
    // Adds the part of each frame gap that lies between the last move and the result. With the
    // move at 100 ms and the result at 400 ms, a gap from 50 to 250 adds 150, and one from 410 to
    // 450 comes out negative and adds 0.
    for (const Gap& g : frameGaps)
      framesInSettle += std::max(0.0, ms(std::min(g.to, shown) - std::max(g.from, lastMove)));
    gapTimer.stop();
    probe.stop();
    std::printf("section drag: %.1f s, %d slider moves, %d sections computed, %d "
                "viewport frames\n",
                seconds, moves, computed.load(),
                gl->framesEncoded() - framesBefore);
    std::printf("  longest GUI stall: %.1f ms outside viewport frames, %.1f ms in gaps with a "
                "frame (probe overall %.1f ms)\n",
                longestWithoutFrame, longestWithFrame, probe.longestStallMs());
    std::printf("  last move -> result shown: %.1f ms, of which %.1f ms in viewport frames; "
                "without them %.1f ms = %.2f x one computation\n",
                settle, framesInSettle, settle - framesInSettle,
                (settle - framesInSettle) / oneSection);
  }
  std::printf("one section computation: %.1f ms (median of 5)\n", oneSection);
  model.setTool(app::ViewerTool::none);

  // --- the picker ---
  const auto p0 = Clock::now();
  model.setTool(app::ViewerTool::measure);
  // A failed build ends the wait too, instead of running into the timeout.
  if (!runUntil([&] { return model.picker() != nullptr || model.pickerFailed(); })) return 1;
  const double inWindow = ms(Clock::now() - p0);
  // Waits for a frame newer than the picker, so the click follows a redraw.
  const int framesNow = gl->framesEncoded();
  runUntil([&] { return gl->framesEncoded() > framesNow; });
  // Aims 1 unit inside the lowest y of the centred model, at x = 0 and height 20. Without a
  // projected position no click is sent, and the time stays at -1.
  const std::optional<QPointF> at = model.controller()->project({0, torus->bounds.min.y + offset.y + 1, 20});
  QWidget* glView = view->viewport()->view();
  double firstClick = -1;
  if (at) {
    QMouseEvent press(QEvent::MouseButtonPress, *at, *at, glView->mapToGlobal(*at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, *at, *at, glView->mapToGlobal(*at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent calls the handlers directly, so this is the time of press and release handling
    // without queueing or any later repaint. The events are built before the clock starts.
    const auto c0 = Clock::now();
    QApplication::sendEvent(glView, &press);
    QApplication::sendEvent(glView, &release);
    firstClick = ms(Clock::now() - c0);
  }
  std::printf("picker: build %.1f ms (median of 3), in the window %.1f ms (tool chosen -> ready)\n",
              median(pickers), inWindow);
  std::printf("  first click: %.3f ms, %s\n", firstClick,
              model.measurePoints().empty() ? "missed" : "hit");
  // The pass through the event loop lets work queued by closing run while the delegate, the
  // settings and the counter still exist.
  window->close();
  QApplication::processEvents();
  return 0;
}
