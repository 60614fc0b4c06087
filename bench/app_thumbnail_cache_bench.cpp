// Thumbnail cache: a hit (the file-status call, canonical path and lookup),
// and a miss from request to the image on the GUI thread (load and render
// on the work runner) for the calibration cube and for a binary STL of
// 1,000,000 triangles. Hits report the median and the 99th percentile.
// Also the making of a cache over a remembered-failure file.
//
// Needs an OpenGL 4.3 display (xvfb-run -a -s "-screen 0 1920x1080x24").
#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/base/work_runner.h"
#include "app/windows/thumbnail_cache.h"
#include "mesh/geometry/demo_models.h"
#include "render/gl/gpu_service.h"
#include "render/gl/opengl_setup.h"

namespace {

using quenlo::app::ThumbnailCache;
using quenlo::app::WorkRunner;
using Clock = std::chrono::steady_clock;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

QString cubeFile() {
  static const QString path = QString::fromStdString(
      quenlo::mesh::DemoModels::write(quenlo::mesh::DemoModel::calibrationCube,
                                      folder().path().toStdString(),
                                      quenlo::mesh::DemoFileFormat::stlBinary, "cube")
          .string());
  return path;
}

// A wavy sheet of 1,000,000 triangles, written once.
QString millionFile() {
  static const QString path = [] {
    const QString file = folder().filePath(QStringLiteral("million.stl"));
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(QByteArray(80, ' '));
    const quint32 count = 1'000'000;
    out.write(reinterpret_cast<const char*>(&count), 4);
    const int side = 500;  // 500 rows of 1000 squares, two triangles each
    const auto z = [](int x, int y) { return float(std::sin(x * 0.05) * std::cos(y * 0.05) * 10); };
    QByteArray record(50, '\0');
    const auto put = [&](int x0, int y0, int x1, int y1, int x2, int y2) {
      float v[12] = {0, 0, 1, float(x0), float(y0), z(x0, y0), float(x1), float(y1), z(x1, y1),
                     float(x2), float(y2), z(x2, y2)};
      std::memcpy(record.data(), v, sizeof v);
      out.write(record);
    };
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side * 2; ++x) {
        put(x, y, x + 1, y, x + 1, y + 1);
        put(x, y, x + 1, y + 1, x, y + 1);
      }
    return file;
  }();
  return path;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))];
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

// One request, run until its image arrives.
bool request(ThumbnailCache& cache, const QByteArray& path) {
  QObject receiver;
  bool arrived = false, image = false;
  cache.requestImage(path, &receiver, [&](std::optional<QImage> result) {
    image = result.has_value();
    arrived = true;
  });
  while (!arrived) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  return image;
}

void BM_Hit(benchmark::State& state) {
  WorkRunner runner;
  ThumbnailCache cache(&runner);
  const QByteArray path = QFile::encodeName(cubeFile());
  if (!request(cache, path)) state.SkipWithError("no render");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(cache.cachedImage(path));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_Hit)->Iterations(20'000);

void missFor(benchmark::State& state, const QByteArray& path) {
  WorkRunner runner;
  for (auto _ : state) {
    ThumbnailCache cache(&runner);
    if (!request(cache, path)) state.SkipWithError("no render");
  }
}

void BM_MissCube(benchmark::State& state) { missFor(state, QFile::encodeName(cubeFile())); }
BENCHMARK(BM_MissCube)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_MissMillionTriangles(benchmark::State& state) { missFor(state, QFile::encodeName(millionFile())); }
BENCHMARK(BM_MissMillionTriangles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A cache made over a remembered-failure file of state.range(0) lines (as
// at every start with the welcome window): short paths of 60,000 kinds in
// turn, so that later lines repeat earlier ones; 95,000 lines make a file
// just under 1 MiB.
void BM_ReadFailureFile(benchmark::State& state) {
  const QString file = folder().filePath(QStringLiteral("failures-%1").arg(state.range(0)));
  QFile out(file);
  out.open(QIODevice::WriteOnly);
  for (int i = 0; i < state.range(0); ++i) {
    const int kind = i % 60'000;
    const char path[] = {'/', char(1 + kind / 250), char(1 + kind % 250)};
    out.write("0 0 " + QByteArray(path, 3).toHex() + '\n');
  }
  out.close();
  for (auto _ : state) {
    ThumbnailCache cache(nullptr, {}, file);
    benchmark::DoNotOptimize(cache.rememberedFailures());
  }
}
BENCHMARK(BM_ReadFailureFile)->Arg(200)->Arg(40'000)->Arg(95'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  quenlo::render::configureOpenGl(false);
  QGuiApplication app(argc, argv);
  if (!quenlo::render::GpuService::shared()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
