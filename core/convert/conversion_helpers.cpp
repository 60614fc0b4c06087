/*
 * Turns errors into sentences for the user and does the converter's small scale and path
 * calculations. An exception pointer is sorted by type first: a ConversionError brings its own
 * sentence, and everything else becomes a MeshLoadError whose kind selects one. sourceFailure can
 * replace an error before it is described, using the file's allocated size to tell a damaged file
 * from a model that is really too large. No state is kept between calls.
 */
#include "core/convert/conversion_helpers.h"

#include <sys/stat.h>

#include <cmath>

#include "mesh/display_text.h"
#include "mesh/load_error_text.h"
#include "mesh/unsupported_format.h"
#include "mesh/write/scaled_stl_exporter.h"
#include "mesh/write/stl_record_writer.h"

namespace quenlo::core::ModelConverter {

using mesh::MeshLoadError;

// tooLarge covers several limits; one on triangles is not matched here and keeps the sentence
// about memory in describe.
bool isArchiveLimit(const MeshLoadError& error) {
  return error.kind == MeshLoadError::Kind::tooLarge &&
         (error.exceeded == MeshLoadError::Limit::archiveEntries ||
          error.exceeded == MeshLoadError::Limit::bytes);
}

std::string describe(const MeshLoadError& error) {
  // Asked before the switch, because this more specific sentence must win over the one for the
  // error's kind.
  if (mesh::isArchiveWithoutModel(error)) return std::string(mesh::archiveWithoutModelSentence);
  switch (error.kind) {
    case MeshLoadError::Kind::unsupported:
      if (!error.format) return "This file is not a 3D model format Quenlo can open.";
      if (*error.format == mesh::UnsupportedFormat::gcode)
        return "G-code holds printer instructions, not a 3D model.";
      return std::string(mesh::label(*error.format)) +
             " files can't be opened. Export the model as STL, OBJ, 3MF or PLY.";
    case MeshLoadError::Kind::corrupt:
      // Scaling, not the file, put a coordinate beyond the readers' limit.
      if (error.reason == mesh::scaledCoordinateTooLarge)
        return "The scaled model is too large to write. Use a smaller scale.";
      return "The file is damaged or not a valid model.";
    case MeshLoadError::Kind::truncated:
      return "The file ends before its first complete triangle (it may be cut off).";
    case MeshLoadError::Kind::empty:
      // Vertices without triangles mean that the file did hold geometry, so the two cases get
      // different sentences.
      return error.vertexCount > 0 ? "The file has points or lines but no triangles."
                                   : "The file contains no triangles.";
    case MeshLoadError::Kind::tooLarge:
      // An archive over the reader's entry or inflation limits is one no
      // amount of memory opens: damaged, or made to exhaust its reader.
      if (isArchiveLimit(error)) return "The file is damaged or not a valid model.";
      if (!error.triangleCount) return "The model is too large to convert on this computer.";
      return "The model is too large to convert on this computer (" +
             std::to_string(*error.triangleCount) +
             " triangles). Export it as binary STL without simplifying, or use a computer with "
             "more memory.";
    case MeshLoadError::Kind::io:
      if (error.isAccessProblem)
        return "The file can't be read. It may have been moved, or access was removed.";
      // The message comes from outside this function, so the sentence goes through displayText,
      // unlike the fixed ones.
      return mesh::displayText("Reading or writing failed: " + error.message);
    case MeshLoadError::Kind::sourceChanged:
      return "The file changed while it was being converted. Try again.";
    case MeshLoadError::Kind::cancelled: return "Cancelled.";
  }
  return "Cancelled.";
}

std::string describe(const ConversionError& error) { return error.errorDescription(); }

std::string describe(std::exception_ptr error) {
  try {
    // A null pointer is not rethrown, since that is not allowed; it goes straight to the
    // conversion at the end.
    if (error) std::rethrow_exception(error);
  } catch (const ConversionError& e) {
    return describe(e);
  } catch (...) {
    // MeshLoadError passes through from() unchanged.
  }
  return describe(MeshLoadError::from(error));
}

bool sizeIsNotBackedByData(const std::filesystem::path& file) {
  struct stat st {};
  // stat follows links, so the target's size counts. A failed call or anything but a regular file
  // answers false, which leaves the caller's error as it was.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  constexpr off_t kLeast = off_t(1) << 20;
  // st_blocks counts units of 512 bytes. Multiplying by 16 avoids a rounding division: a file of
  // 1,048,576 bytes with 120 blocks gives 983,040 and counts as not backed, while 128 blocks give
  // exactly 1,048,576 and do not.
  return st.st_size >= kLeast && int64_t(st.st_blocks) * 512 * 16 < int64_t(st.st_size);
}

std::exception_ptr sourceFailure(std::exception_ptr error, const mesh::MeshSource& source) {
  if (!error || !source.fileURL) return error;
  try {
    std::rethrow_exception(error);
  } catch (const MeshLoadError& e) {
    // All three conditions are needed: only a known triangle count over the triangle limit can
    // come from an announced size.
    const bool tooManyTriangles = e.kind == MeshLoadError::Kind::tooLarge &&
                                  e.exceeded == MeshLoadError::Limit::triangles &&
                                  e.triangleCount.has_value();
    if (tooManyTriangles && sizeIsNotBackedByData(*source.fileURL))
      return std::make_exception_ptr(
          MeshLoadError::corrupt("the file's size announces data it does not hold"));
  } catch (...) {
  }
  return error;
}

std::optional<double> scaleToFit(mesh::ModelAxis axis, mesh::LengthUnit unit,
                                 double targetMillimeters, const mesh::Bounds& bounds) {
  const float extent = bounds.size()[axis];
  // Written as a negated comparison so that NaN is refused too; a flat model with extent 0 would
  // otherwise divide by zero.
  if (!(extent > 0) || !std::isfinite(extent)) return std::nullopt;
  if (!(targetMillimeters > 0) || !std::isfinite(targetMillimeters)) return std::nullopt;
  // With a unit of 10 mm, a target of 50 mm and an extent of 2.5 units, this is 50 / 10 / 2.5 = 2.
  return targetMillimeters / mesh::millimeters(unit) / double(extent);
}

double scaleFromPercent(double percent, mesh::LengthUnit from, mesh::LengthUnit to) {
  return mesh::ScaledStlExporter::scaleFactor(percent, from, to);
}

double unitScale(mesh::LengthUnit from, mesh::LengthUnit to) {
  // 100 / 100 is exactly 1, so this is millimetres(from) / millimetres(to).
  return scaleFromPercent(100, from, to);
}

std::filesystem::path materialLibraryURL(const std::filesystem::path& target) {
  std::filesystem::path library = target;
  // Only the last extension is replaced: "a.v2.obj" becomes "a.v2.mtl".
  library.replace_extension("mtl");
  return library;
}

}  // namespace quenlo::core::ModelConverter
