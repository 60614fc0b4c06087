// What a user wants to know before printing a loaded model: size in
// millimetres, volume, area, counts, the closed and oriented checks, a
// filament estimate and its cost, and warnings; as figures, as the
// plain-text report of "Copy Print Report" and as one CSV line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QLocale>
#include <QString>
#include <QStringList>

#include "core/report/display_unit.h"
#include "core/report/filament_settings.h"
#include "mesh/geometry/filament_estimate.h"
#include "mesh/length_unit.h"
#include "mesh/mesh_format.h"
#include "mesh/mesh_stats.h"
#include "mesh/vec3.h"

namespace quenlo::core {

struct PrintReport {
  // The file name shown as the first report line.
  QString fileName;
  mesh::MeshFormat format = mesh::MeshFormat::stlBinary;
  // Extent of the model's bounds in millimetres.
  mesh::Vec3 sizeMm;
  // Never negative.
  double volumeMm3 = 0;
  double surfaceAreaMm2 = 0;
  int64_t triangleCount = 0;
  int64_t objectCount = 0;
  // Absent when the check was skipped.
  std::optional<bool> isClosed;
  std::optional<bool> isOriented;
  int64_t degenerateTriangleCount = 0;
  // The estimate for `settings` (its infill clamped to 0...100).
  mesh::FilamentEstimate filament;
  FilamentSettings settings;
  // In the settings' currency; absent when no price is set (0, negative,
  // infinite or NaN).
  std::optional<double> cost;

  PrintReport() = default;
  // Figures of a model with statistics in `fileUnit`, converted to
  // millimetres, and the estimate and cost for `settings`.
  PrintReport(QString fileName, mesh::MeshFormat format, const mesh::MeshStats& stats,
              mesh::LengthUnit fileUnit, FilamentSettings settings);

  // Closed, and not found inward (an absent orientation counts as oriented).
  bool isWatertight() const;
  // "Note" sentences: holes, inward faces, zero-area triangles, smaller
  // than 1 mm, larger than 2 m; in this order, each when it applies.
  QStringList warnings() const;
  // The lines of the report joined by a line feed, none after the last.
  // Only the size line uses `unit`.
  QString reportText(DisplayUnit unit, const QLocale& locale) const;

  // The infill percent the estimate used: the settings' percent clamped
  // to 0...100.
  int usedInfillPercent() const;

  static const std::string& csvHeader();
  // Thirteen comma-separated fields, no line end (UTF-8).
  std::string csvRow() const;

  friend bool operator==(const PrintReport&, const PrintReport&) = default;
};

}  // namespace quenlo::core
