// The small parts of the converter that callers use without converting:
// the sentence for any error, scale arithmetic and the material library
// path of an OBJ target. Pure functions; they never throw.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "core/convert/conversion_error.h"
#include "mesh/bounds.h"
#include "mesh/length_unit.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/mesh_source.h"

namespace quenlo::core::ModelConverter {

// The sentence shown to the user for any thrown error: a MeshLoadError by
// its case, a ConversionError by its description, anything else first
// through MeshLoadError::from (memory exhaustion becomes too large, system
// errors become read or write failures). An archive past the reader's
// limits (isArchiveLimit) has the sentence of a damaged file: more memory
// would not open it. Always valid UTF-8.
std::string describe(std::exception_ptr error);
std::string describe(const mesh::MeshLoadError& error);
std::string describe(const ConversionError& error);

// Whether the error is a ZIP archive past the reader's limits: more
// entries than allowed, or more bytes inflated in all than allowed or than
// the compression ratio allows (tooLarge of archive entries or bytes).
bool isArchiveLimit(const mesh::MeshLoadError& error);

// The error to report for a failed read of `source`: a triangle count
// beyond a limit that a file announces by a size it holds no data for (a
// sparse file, such as a 100 GB file of holes) is a damaged file, not a
// model too large for this computer: MeshLoadError::corrupt. Every other
// error is returned as it is.
std::exception_ptr sourceFailure(std::exception_ptr error, const mesh::MeshSource& source);

// Whether the file's size is mostly not backed by stored data: at least
// 1 MiB, of which less than a sixteenth is allocated.
bool sizeIsNotBackedByData(const std::filesystem::path& file);

// The scale that makes the bounds' extent along `axis` (file units in
// `unit`) measure `targetMillimeters`: target / millimetres per unit /
// extent. Nothing when the extent or the target is not positive and finite.
std::optional<double> scaleToFit(mesh::ModelAxis axis, mesh::LengthUnit unit,
                                 double targetMillimeters, const mesh::Bounds& bounds);

// percent / 100 x millimetres per `from` / millimetres per `to`: the
// arithmetic of the scaled STL exporter.
double scaleFromPercent(double percent, mesh::LengthUnit from, mesh::LengthUnit to);
// Millimetres per `from` / millimetres per `to` (scaleFromPercent at 100 %).
double unitScale(mesh::LengthUnit from, mesh::LengthUnit to);

// The path with its extension replaced by "mtl" ("a/b.obj" -> "a/b.mtl",
// "a/b" -> "a/b.mtl").
std::filesystem::path materialLibraryURL(const std::filesystem::path& target);

}  // namespace quenlo::core::ModelConverter
