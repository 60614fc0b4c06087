// PNG of a 2048 x 2048 view snapshot, opaque and transparent: encoding in
// memory (ImageWriter::encodePNG) and the whole write (writePNG: encoding
// plus the atomic file write with its fsync). The image looks like a view:
// a flat background (clear in the transparent case), a grid, a shaded
// model in the middle.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QTemporaryDir>

#include "app/platform/image_writer.h"

namespace {

QImage snapshot(bool transparent) {
  QImage image(2048, 2048, QImage::Format_ARGB32_Premultiplied);
  image.fill(transparent ? QColor(0, 0, 0, 0) : QColor(28, 27, 26));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(255, 255, 255, 36));
  for (int i = 0; i <= 2048; i += 64) {
    painter.drawLine(QPointF(i, 1024), QPointF(1024 + (i - 1024) * 2, 2048));
    painter.drawLine(QPointF(0, 1024 + i / 2), QPointF(2048, 1024 + i / 2));
  }
  QRadialGradient shade(QPointF(880, 760), 700);
  shade.setColorAt(0, QColor(0xF6, 0xA7, 0x5A));
  shade.setColorAt(1, QColor(0x8A, 0x44, 0x0C));
  painter.setPen(Qt::NoPen);
  painter.setBrush(shade);
  painter.drawEllipse(QPointF(1024, 1000), 620, 540);
  return image;
}

void BM_EncodePNG(benchmark::State& state) {
  const QImage image = snapshot(state.range(0) != 0);
  qint64 bytes = 0;
  for (auto _ : state) bytes = quenlo::app::ImageWriter::encodePNG(image).size();
  state.counters["file_bytes"] = double(bytes);
}

void BM_WritePNG(benchmark::State& state) {
  const QImage image = snapshot(state.range(0) != 0);
  QTemporaryDir folder(QDir::currentPath() + "/quenlo-png-bench-XXXXXX");
  const QString path = folder.filePath("view.png");
  for (auto _ : state) quenlo::app::ImageWriter::writePNG(image, path);
}

// Argument: 0 opaque, 1 transparent.
BENCHMARK(BM_EncodePNG)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePNG)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
