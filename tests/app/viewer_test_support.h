// What the viewer tests share: settings over a temporary file, small meshes
// and loaded models made in code, a gate that holds a background job, and a
// loop that runs events until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "app/base/app_settings.h"
#include "mesh/load/loaded_model.h"
#include "mesh/mesh.h"
#include "tests/app/app_test_support.h"

namespace quenlo::app::testing {

// Runs events until `done` answers true; false after a minute.
template <class Done>
bool runEventsUntil(Done done) {
  QDeadlineTimer deadline(60'000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Whether xdotool is there. The test command's setup installs it, so a test
// that needs it fails without it rather than passing unseen.
inline ::testing::AssertionResult xdotoolInstalled() {
  if (!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xdotool is not installed (scripts/setup.sh installs it)";
}

// Runs xdotool (real X events) while the event loop goes on; its exit code.
inline int xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  runEventsUntil([&] { return process.state() == QProcess::NotRunning; });
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Drops local files on `window` at `at` (window coordinates) the way Qt
// delivers a drag of the window system: to the widget there, or its nearest
// parent in the window, that is enabled and accepts drops; the drag enters,
// moves and drops. Answers whether the drop was accepted (false when
// nothing there takes drops).
inline bool dropFiles(QWidget* window, QPoint at, const QStringList& paths) {
  QWidget* target = window->childAt(at);
  if (!target) target = window;
  for (; target; target = target->isWindow() ? nullptr : target->parentWidget())
    if (target->acceptDrops() && target->isEnabled()) break;
  if (!target) return false;
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  const QPoint local = target->mapFrom(window, at);
  QDragEnterEvent enter(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(local), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

// AppSettings over an INI file of a temporary folder.
class SettingsFixture {
 public:
  SettingsFixture()
      : settings_(std::make_unique<QSettings>(folder_.file("Quenlo.conf"), QSettings::IniFormat)) {
    settings_.setDisplayUnit(core::DisplayUnit::millimeter);
  }
  AppSettings& settings() { return settings_; }
  QString folder() const { return folder_.path(); }

 private:
  TemporaryFolder folder_;
  AppSettings settings_;
};

// A mesh of the given triangles (9 floats each) with its bounds.
inline std::shared_ptr<const mesh::Mesh> meshOf(std::vector<float> positions) {
  mesh::Bounds box;
  for (size_t i = 0; i + 2 < positions.size(); i += 3) {
    const mesh::Vec3 p{positions[i], positions[i + 1], positions[i + 2]};
    box.min = mesh::minIgnoringNaN(box.min, p);
    box.max = mesh::maxIgnoringNaN(box.max, p);
  }
  const int64_t count = static_cast<int64_t>(positions.size() / 9);
  return mesh::Mesh::make(std::move(positions), count, box);
}

// A flat square of side 2 × half at height z, centred on (cx, cy).
inline std::vector<float> square(float cx, float cy, float half, float z) {
  return {cx - half, cy - half, z, cx + half, cy - half, z, cx + half, cy + half, z,
          cx - half, cy - half, z, cx + half, cy + half, z, cx - half, cy + half, z};
}

inline std::shared_ptr<const mesh::LoadedModel> loadedModelOf(
    std::shared_ptr<const mesh::Mesh> mesh, std::optional<mesh::LengthUnit> unit = std::nullopt) {
  mesh::MeshStats stats;
  stats.triangleCount = mesh->triangleCount;
  stats.bounds = mesh->bounds;
  stats.objectCount = 1;
  return std::make_shared<const mesh::LoadedModel>(mesh, stats, mesh::MeshFormat::stlBinary, unit,
                                                   false, std::vector<mesh::LoadWarning>{},
                                                   std::nullopt);
}

// Holds background jobs until opened; counts the jobs that waited.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  int arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
  int arrived_ = 0;
};

}  // namespace quenlo::app::testing
