// The texts of the core library: the fixed-point number text of every file,
// "summary.csv" of 100,000 results, the print report in a fresh locale
// formatter with a cost line, and one size text.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <QLocale>

#include "core/batch/batch_summary_file.h"
#include "core/report/decimal_text.h"
#include "core/report/print_report.h"
#include "core/report/report_formatter.h"

namespace {

using namespace quenlo;
using namespace quenlo::core;

// Values of the magnitudes a report holds (sizes, volumes), 2 or 3 digits.
std::vector<double> sampleValues() {
  // The fixed seed makes repeated runs format the same 4096 values, so their timings compare like
  // with like.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(0, 5000);
  // A power of two, so the loops can wrap the index with i & 4095: i = 4096 reads values[0] again.
  std::vector<double> values(4096);
  for (double& v : values) v = value(random);
  return values;
}

void BM_FormatDecimal(benchmark::State& state) {
  const std::vector<double> values = sampleValues();
  size_t i = 0;
  for (auto _ : state) {
    // The low bit of i alternates between 2 and 3 decimals. As 4096 is even, a value keeps its
    // decimals on each pass: values[1] gets 3 at i = 1 and again at i = 4097.
    std::string text = formatDecimal(2 + int(i & 1), values[i & 4095]);
    benchmark::DoNotOptimize(text);
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FormatDecimal);

// Reference on the same core: the standard library's fixed-point text
// (what formatDecimal falls back to beyond 2^63) and its integer text.
void BM_StdToCharsFixed(benchmark::State& state) {
  const std::vector<double> values = sampleValues();
  char buffer[decimalBufferSize];
  size_t i = 0;
  for (auto _ : state) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, values[i & 4095],
                                      std::chars_format::fixed, 2 + int(i & 1));
    benchmark::DoNotOptimize(result.ptr);
    // The pointer shows only where the text ends; without the clobber, the stores of the digits
    // into the buffer could be dropped as unread.
    benchmark::ClobberMemory();
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StdToCharsFixed);

void BM_StdToCharsInteger(benchmark::State& state) {
  const std::vector<double> values = sampleValues();
  char buffer[32];
  size_t i = 0;
  for (auto _ : state) {
    // Times 100 makes whole hundredths, cut off rather than rounded: 12.349 becomes 1234.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, int64_t(values[i & 4095] * 100));
    benchmark::DoNotOptimize(result.ptr);
    benchmark::ClobberMemory();
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StdToCharsInteger);

void BM_SummaryCSV(benchmark::State& state) {
  std::vector<BatchItemResult> results(100'000);
  std::mt19937_64 random(11);
  std::uniform_real_distribution<float> size(1, 400);
  for (size_t i = 0; i < results.size(); ++i) {
    BatchItemResult& r = results[i];
    // Every seventh path holds a comma, the CSV separator: item 7007 is "parts/batch 7/model_7007,
    // copy.stl".
    r.relativePath = "parts/batch " + std::to_string(i / 1000) + "/model_" + std::to_string(i) +
                     (i % 7 == 0 ? ", copy.stl" : ".stl");
    r.input = "/data/in/" + r.relativePath;
    // One item in 50, so 2,000 of the 100,000, carries an error and leaves its stats unassigned.
    if (i % 50 == 0) {
      r.error = "The file is damaged or not a valid model.";
      continue;
    }
    BatchItemStats stats;
    stats.triangleCount = int64_t(random() % 5'000'000);
    stats.sizeMillimeters = {size(random), size(random), size(random)};
    // The same test decides the volume and isClosed, so the two agree: item 1 is closed with a
    // volume from 10 to 4000, item 3 is open and its volume stays unset.
    if (i % 3) stats.volumeCm3 = double(size(random)) * 10;
    stats.isClosed = i % 3 != 0;
    r.stats = stats;
  }
  for (auto _ : state) {
    std::string text = BatchRunner::summaryCSV(results);
    benchmark::DoNotOptimize(text);
  }
  // Counts results rather than calls, so the rate reads as results per second.
  state.SetItemsProcessed(int64_t(state.iterations() * results.size()));
}
BENCHMARK(BM_SummaryCSV)->Unit(benchmark::kMillisecond);

PrintReport sampleReport() {
  mesh::MeshStats stats;
  stats.triangleCount = 1'234'567;
  // The last three numbers are those of the size in BM_SizeText, so both benchmarks work on like
  // figures.
  stats.bounds = mesh::Bounds(0, 0, 0, 1234.5f, 20, 8.25f);
  stats.volume = 81234.5;
  stats.surfaceArea = 24000;
  stats.objectCount = 1;
  stats.isClosed = true;
  stats.isOriented = false;
  stats.degenerateTriangleCount = 3;
  return PrintReport("part.stl", mesh::MeshFormat::stlBinary, stats, mesh::LengthUnit::millimeter,
                     FilamentSettings::defaults("EUR"));
}

void BM_ReportText(benchmark::State& state) {
  const PrintReport report = sampleReport();
  // Arg 0 selects en_US and 1 selects de_DE. The locale is made before the loop, so its lookup is
  // not timed.
  const QLocale locale(state.range(0) ? QStringLiteral("de_DE") : QStringLiteral("en_US"));
  for (auto _ : state) {
    QString text = report.reportText(DisplayUnit::millimeter, locale);
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(locale.name().toStdString());
}
BENCHMARK(BM_ReportText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SizeText(benchmark::State& state) {
  // Built once outside the loop, so only the size text itself is timed.
  const ReportFormatter formatter(QLocale(QStringLiteral("en_US")));
  const mesh::Vec3 size{1234.5f, 20, 8.25f};
  for (auto _ : state) {
    QString text = formatter.sizeText(DisplayUnit::millimeter, size);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SizeText);

// Reference: one locale number text, three of which make a size text.
void BM_LocaleNumber(benchmark::State& state) {
  const QLocale locale(QStringLiteral("en_US"));
  for (auto _ : state) {
    // Gives "1,234.50": the locale adds the group separator as well as the two decimals.
    QString text = locale.toString(1234.5, 'f', 2);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LocaleNumber);

}  // namespace
