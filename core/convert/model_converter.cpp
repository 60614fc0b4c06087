/*
 * Turns a model source into one output file, plus a material library for a coloured OBJ, by one of
 * two roads. convert checks its arguments and the target's folder, then either streams a plain
 * binary STL through exportStreaming or hands over to convertInMemory. There inMemory turns the
 * byte budget into a triangle capacity, reads through readScaled, places and simplifies the mesh,
 * and encodes it whole before any file is written. Everything travels as arguments and return
 * values; nothing is kept here between calls. Cancellation is polled between the stages of the
 * in-memory road.
 */
#include "core/convert/model_converter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/convert/conversion_error.h"
#include "core/convert/scaling_sink.h"
#include "mesh/load/mesh_format_detector.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_load_error.h"
#include "mesh/simplify/mesh_simplifier.h"
#include "mesh/write/obj_writer.h"
#include "mesh/write/ply_writer.h"
#include "mesh/write/scaled_stl_exporter.h"
#include "mesh/write/stl_record_writer.h"
#include "mesh/write/stl_writers.h"
#include "mesh/write/three_mf_writer.h"

namespace quenlo::core::ModelConverter {

namespace fs = std::filesystem;
using mesh::MeshLoadError;

namespace {

// Bytes of one builder triangle (positions) and of its placed copy.
constexpr int64_t builderBytesPerTriangle = 36;
// Used by triangleCapacity when a triangle limit is set, whatever the format, because the output's
// size is then checked against the limit separately. The second is the first plus
// builderBytesPerTriangle for the placed copy: 76 + 36 = 112.
constexpr int64_t limitedBytesPerTriangle = 76;
constexpr int64_t limitedPlacedBytesPerTriangle = 112;

// The negated comparison also refuses a NaN scale, which compares false with everything; isfinite
// then refuses infinity. A limit of 0 or below falls under the same test as 1 to 3.
void checkOptions(const ConversionOptions& options) {
  if (!(options.scale > 0) || !std::isfinite(options.scale)) throw ConversionError::invalidScale();
  if (options.maxTriangles && *options.maxTriangles < 4)
    throw ConversionError::invalidTriangleBudget();
}

// An empty callback is allowed and means that nobody wants progress.
void report(const ProgressCallback& progress, double fraction) {
  if (progress) progress(fraction);
}

// An empty function means that the call cannot be cancelled.
bool cancelled(const std::function<bool()>& isCancelled) { return isCancelled && isCancelled(); }

// Whether the source is a readable 3MF package, whose unit is known only
// after reading.
bool isThreeMf(const mesh::MeshSource& source, const mesh::LoadOptions& loadOptions,
               const std::function<bool()>& isCancelled) {
  // A source that is not recognised as supported gives false rather than an error, so the read
  // that follows decides how it fails.
  const mesh::FormatDetection detection =
      mesh::MeshFormatDetector::detect(source, loadOptions, isCancelled);
  return detection.kind == mesh::FormatDetection::Kind::supported &&
         detection.format == mesh::MeshFormat::threeMF;
}

// How many triangles the builder may hold within `budget` bytes.
int64_t triangleCapacity(const ConversionOptions& options, bool needsCopy, int64_t budget) {
  // Example for binary STL (90 bytes) and a budget of 900,000: without a limit the capacity is
  // 10,000 triangles, or 900,000 / 126 = 7,142 when a copy is needed. A limit of 10,000 just
  // passes and 10,001 throws; with an accepted limit the capacity is 900,000 / 76 = 11,842, or
  // 900,000 / 112 = 8,035 with a copy.
  const int64_t perTriangle = bytesPerTriangle(options.format);
  int64_t capacity = 0;
  if (!options.maxTriangles) {
    capacity = budget / (needsCopy ? perTriangle + builderBytesPerTriangle : perTriangle);
  } else {
    // budget < limit x perTriangle, without overflowing the product.
    if (*options.maxTriangles > budget / perTriangle)
      throw MeshLoadError::tooLarge(*options.maxTriangles, budget / perTriangle);
    capacity = budget / (needsCopy ? limitedPlacedBytesPerTriangle : limitedBytesPerTriangle);
  }
  // The lower bound keeps a tiny budget from giving a builder of capacity 0; the upper one is the
  // builder's own maximum.
  return std::clamp<int64_t>(capacity, 1, mesh::MeshBuilder::maxTrianglesLimit);
}

// What readScaled hands back; mesh is not null there, since a missing mesh is thrown as tooLarge.
struct ReadMesh {
  std::shared_ptr<const mesh::Mesh> mesh;
  mesh::ReadResult read;
};

// Reads the source into a builder of `capacity` triangles, scaled by
// `scale` on the way unless it is exactly 1. The builder is gone on return,
// so the mesh is the only copy of the positions.
ReadMesh readScaled(const mesh::MeshSource& source, const mesh::LoadOptions& loadOptions,
                    int64_t capacity, double scale, const ProgressCallback& progress,
                    const std::function<bool()>& isCancelled) {
  // The builder starts at its default size, and capacity is the ceiling past which it counts as
  // overflowed.
  mesh::MeshBuilder builder(mesh::MeshBuilder::defaultInitialCapacity, capacity);
  ScalingSink scaling(builder, scale);
  // The cast gives both arms the common base type, so the reference binds to the existing object
  // and no sink is copied.
  mesh::TriangleSink& sink = scale == 1 ? static_cast<mesh::TriangleSink&>(builder) : scaling;

  // Stays empty when progress is empty, so the wrapper never calls an empty function. Reading
  // fills the first 0.8 of the scale: half read is reported as 0.4.
  std::function<void(double)> readProgress;
  if (progress) readProgress = [&progress](double fraction) { progress(fraction * 0.8); };
  // A model that does not fit stops the read at the reader's next poll.
  const auto stop = [&] { return builder.overflowed() || cancelled(isCancelled); };

  ReadMesh result;
  try {
    result.read = mesh::MeshLoader::read(source, sink, loadOptions, readProgress, stop);
  } catch (const MeshLoadError& error) {
    // The stop function ends the read both for an overflow and for the caller's cancellation, and
    // the reader reports cancelled either way. Only an overflow without a cancellation becomes
    // tooLarge, with no count because the read was cut short.
    if (error.kind == MeshLoadError::Kind::cancelled && builder.overflowed() &&
        !cancelled(isCancelled))
      throw MeshLoadError::tooLarge(std::nullopt, capacity);
    throw;
  }
  // A read can finish before a poll notices the overflow, so it is tested again here. The source's
  // count is known by then and goes into the error.
  if (!builder.overflowed()) result.mesh = builder.build();
  if (!result.mesh) throw MeshLoadError::tooLarge(result.read.triangleCount, capacity);
  return result;
}

// Testing the six bounds stands in for testing each corner, because scaling an axis by a positive
// factor keeps its extremes at its ends. A mesh without triangles has no corner to test.
bool withinReadLimit(const mesh::Mesh& mesh, double scale) {
  const mesh::Bounds& b = mesh.bounds;
  if (mesh.triangleCount == 0) return true;
  for (const float v : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z}) {
    if (!mesh::scaledWithinReadLimit(v, scale)) return false;
  }
  return true;
}

// A file the readers would refuse is not written: the scaled (and placed)
// coordinates must stay within their limit, as on the streaming road. When
// the scaled model fits and only its placement on the bed does not, the
// placement is named.
void checkWithinReadLimit(const mesh::Mesh& mesh, bool scaledFits) {
  // The factor is 1 because these coordinates have already been scaled. The caller passes
  // scaledFits as false when nothing is placed, so such a failure is put down to the scale.
  if (withinReadLimit(mesh, 1)) return;
  if (scaledFits) throw ConversionError::placementTooLarge();
  throw MeshLoadError::corrupt(std::string(mesh::scaledCoordinateTooLarge));
}

// The target's folder must exist before anything is staged beside it; the
// streaming road would otherwise stage in the temporary folder and report
// that folder's failure instead.
void requireTargetFolder(const fs::path& target) {
  // A bare file name such as "part.stl" has no parent path and means the current folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat st {};
  // Gives stat's own errno when it fails, 0 for a folder and ENOTDIR for anything else. stat
  // follows symbolic links, so a link to a folder is accepted.
  const int error = ::stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (error != 0) throw ConversionError::writeFailed(MeshLoadError::fromErrno(error).message);
}

// One finished output, held complete in memory until all of them are written.
struct EncodedFile {
  fs::path target;
  std::vector<uint8_t> bytes;
};

// The files of the mesh in write order, and what the target holds.
struct Encoded {
  std::vector<EncodedFile> files;
  int64_t triangleCount = 0;
  mesh::Bounds bounds;
};

// A 3MF model leaves out triangles without three distinct corners; one
// with none left is not written at all.
mesh::MeshWriters::ThreeMfPackage threeMfPackage(const mesh::Mesh& mesh, mesh::LengthUnit unit,
                                                 const std::string& name,
                                                 const std::function<bool()>& isCancelled) {
  try {
    return mesh::MeshWriters::threeMfPackage(mesh, unit, name, isCancelled);
  } catch (const MeshLoadError& error) {
    if (error.kind == MeshLoadError::Kind::empty) throw ConversionError::noTrianglesWithArea();
    // A package past the ZIP format's own sizes is a model too large to
    // write, not an archive past the reader's limits.
    if (isArchiveLimit(error)) throw MeshLoadError::tooLarge(std::nullopt, std::nullopt);
    throw;
  }
}

// Builds the bytes of all files before the first is written, so a failure while encoding leaves
// the target untouched. The model's name is the target's file name without its last extension:
// "part.v2.stl" gives "part.v2".
Encoded encode(const mesh::Mesh& mesh, const fs::path& target, const ConversionOptions& options,
               const std::function<bool()>& isCancelled) {
  const std::string name = target.stem().string();
  // Needs both the option and colours in the mesh, so an OBJ from an uncoloured source gets no
  // library even with keepColors set.
  const bool withColors = options.keepColors && mesh.hasFileColors();
  Encoded encoded;
  encoded.triangleCount = mesh.triangleCount;
  encoded.bounds = mesh.bounds;
  std::vector<EncodedFile>& files = encoded.files;
  switch (options.format) {
    case OutputFormat::stlBinary:
      files.push_back({target, mesh::MeshWriters::binaryStl(
                                   mesh, mesh::ScaledStlExporter::defaultHeader, withColors)});
      break;
    case OutputFormat::stlAscii:
      files.push_back({target, mesh::MeshWriters::asciiStl(mesh, name)});
      break;
    case OutputFormat::obj:
      if (withColors) {
        // The library comes before the OBJ that refers to it in write order. The OBJ text receives
        // only the library's file name, not its path.
        const fs::path library = materialLibraryURL(target);
        files.push_back({library, mesh::MeshWriters::mtl(mesh)});
        files.push_back({target, mesh::MeshWriters::obj(mesh, library.filename().string(), name)});
      } else {
        files.push_back({target, mesh::MeshWriters::obj(mesh, std::nullopt, name)});
      }
      break;
    case OutputFormat::ply:
      files.push_back(
          {target, mesh::MeshWriters::ply(mesh, mesh::PlyEncoding::binaryLittleEndian)});
      break;
    case OutputFormat::threeMF: {
      mesh::MeshWriters::ThreeMfPackage package =
          threeMfPackage(mesh, options.outputUnit, name, isCancelled);
      // Replaces the mesh's own figures, because the package may hold fewer triangles than the
      // mesh.
      encoded.triangleCount = package.triangleCount;
      encoded.bounds = package.bounds;
      files.push_back({target, std::move(package.bytes)});
      break;
    }
  }
  return encoded;
}

// The stages depend on their order: the capacity must be fixed before reading, the unit known
// before the final scale, and the coordinates checked before the costlier simplifying and
// encoding.
ConversionResult inMemory(const mesh::MeshSource& source, mesh::LengthUnit sourceUnit,
                          const fs::path& target, const ConversionOptions& options,
                          const mesh::LoadOptions& loadOptions, const ProgressCallback& progress,
                          const std::function<bool()>& isCancelled, int64_t budget,
                          mesh::CommitMode mode) {
  // A 3MF package may declare its unit: the factor is decided after reading.
  const bool deferredUnit = options.convertsUnits && isThreeMf(source, loadOptions, isCancelled);
  // The user's scale and the unit factor multiply: a scale of 2 with a unit factor of 25.4 gives
  // 50.8.
  double scale = options.scale;
  if (options.convertsUnits && !deferredUnit) scale *= unitScale(sourceUnit, options.outputUnit);
  // Both cases can make scaledAndPlaced allocate new positions while the old ones are still alive,
  // so the budget has to cover two sets.
  const bool needsCopy = deferredUnit || options.placeOnBed;
  const int64_t capacity = triangleCapacity(options, needsCopy, budget);

  // With a deferred unit the positions are read unscaled; scaling here as well would apply
  // options.scale twice.
  ReadMesh read =
      readScaled(source, loadOptions, capacity, deferredUnit ? 1 : scale, progress, isCancelled);
  std::shared_ptr<const mesh::Mesh> mesh = std::move(read.mesh);
  // The unit declared in the package wins; sourceUnit is the fallback when it declares none.
  if (deferredUnit)
    scale = options.scale * unitScale(read.read.unit.value_or(sourceUnit), options.outputUnit);
  // Scaled while reading, unless the unit was deferred.
  const double remainingScale = deferredUnit ? scale : 1;
  // Whether the model fits once scaled, before any placement.
  const bool scaledFits = options.placeOnBed && withinReadLimit(*mesh, remainingScale);
  // With the scale applied during the read and no placement, this returns the same mesh and
  // allocates nothing.
  mesh = scaledAndPlaced(std::move(mesh), options.placeOnBed, remainingScale);
  checkWithinReadLimit(*mesh, scaledFits);

  // scaledAndPlaced takes no cancel function, so a cancellation during it is noticed only here.
  if (cancelled(isCancelled)) throw MeshLoadError::cancelled();
  report(progress, 0.82);

  // A mesh with exactly the limit's count is left as it is.
  if (options.maxTriangles && *options.maxTriangles < mesh->triangleCount) {
    mesh = mesh::MeshSimplifier::simplify(std::move(mesh), *options.maxTriangles, isCancelled);
    // Simplifying can change the bounds, so the result is centred and set on the bed again; the
    // factor is 1 because the scale is already in the coordinates.
    if (options.placeOnBed) mesh = scaledAndPlaced(std::move(mesh), true, 1);
  }

  if (cancelled(isCancelled)) throw MeshLoadError::cancelled();
  report(progress, 0.88);

  const Encoded encoded = encode(*mesh, target, options, isCancelled);
  if (cancelled(isCancelled)) throw MeshLoadError::cancelled();
  mesh.reset();  // the encoded files are all that is needed from here on

  ConversionResult result;
  result.triangleCount = encoded.triangleCount;
  // Counted during the read, before simplifying or dropped triangles, so it can exceed
  // triangleCount.
  result.sourceTriangleCount = read.read.triangleCount;
  result.sourceFormat = read.read.format;
  result.warnings = read.read.warnings;
  result.bounds = encoded.bounds;
  result.outputURL = target;
  // The whole factor, unit conversion included, not just options.scale.
  result.appliedScale = scale;
  report(progress, 0.96);
  std::vector<FileWrite> files;
  for (const EncodedFile& file : encoded.files) {
    files.push_back({file.target, file.bytes});
    // Only the OBJ's material library differs from the target, so it is the one extra path
    // reported.
    if (file.target != target) result.additionalURLs.push_back(file.target);
  }
  // All files go into one call, so the library and its OBJ are written together under the same
  // commit mode.
  result.bytesWritten = writeFilesCancellable(files, isCancelled, mode);
  report(progress, 1.0);
  return result;
}

}  // namespace

mesh::ExportResult exportStreaming(const mesh::MeshSource& source, double scale,
                                   const fs::path& target, const mesh::LoadOptions& loadOptions,
                                   const ProgressCallback& progress,
                                   const std::function<bool()>& isCancelled,
                                   mesh::CommitMode mode) {
  requireTargetFolder(target);
  try {
    return mesh::ScaledStlExporter::exportDetailed(source, scale, target, loadOptions,
                                                   std::nullopt,
                                                   mesh::ScaledStlExporter::defaultHeader,
                                                   progress, isCancelled, mode);
  } catch (const mesh::ExportWriteFailed& e) {
    // Failures at the target are caught first, so that sourceFailure, which looks at the source,
    // is asked only about the rest.
    throw ConversionError::writeFailed(e.message);
  } catch (...) {
    std::rethrow_exception(sourceFailure(std::current_exception(), source));
  }
}

mesh::LoadOptions conversionLoadOptions(bool readColors) {
  mesh::LoadOptions options;
  options.maxDisplayTriangles = 2'000'000;
  options.closedCheckMaxTriangles = 2'000'000;
  options.maxSourceTriangles = 50'000'000;
  options.readColors = readColors;
  options.maxArchiveEntries = 10'000;
  options.maxUncompressedBytes = 2'147'483'648;
  options.maxCompressionRatio = 100;
  return options;
}

ConversionResult convert(const mesh::MeshSource& source, const fs::path& target,
                         const ConversionOptions& options, mesh::LengthUnit sourceUnit,
                         const ProgressCallback& progress,
                         const std::function<bool()>& isCancelled) {
  checkOptions(options);
  // A source without a file URL cannot collide with the target, so the comparison is skipped.
  if (source.fileURL && sameFile(*source.fileURL, target)) throw ConversionError::targetIsSource();
  // Tested even when colours are not kept or not present, because whether a library is needed is
  // known only after reading.
  if (options.format == OutputFormat::obj && source.fileURL &&
      sameFile(*source.fileURL, materialLibraryURL(target)))
    throw ConversionError::targetIsSource();
  if (cancelled(isCancelled)) throw MeshLoadError::cancelled();
  requireTargetFolder(target);

  // ASCII STL has no place for colours, so they are not even read for it. For binary STL, asking
  // for colours rules out streaming even if the source turns out to have none.
  const bool wantsColors = options.keepColors && options.format != OutputFormat::stlAscii;
  const mesh::LoadOptions loadOptions = conversionLoadOptions(wantsColors);
  const bool streams = !options.maxTriangles && options.format == OutputFormat::stlBinary &&
                       !wantsColors && !options.placeOnBed;
  if (streams) {
    double scale = options.scale;
    bool viaMemory = false;
    if (options.convertsUnits) {
      // The streaming road needs its factor before the read, which a 3MF package's own unit does
      // not allow. The product computed below is then dropped, and inMemory works out the scale
      // afresh.
      viaMemory = isThreeMf(source, loadOptions, isCancelled);
      scale *= unitScale(sourceUnit, options.outputUnit);
    }
    if (!viaMemory) {
      const mesh::ExportResult exported = exportStreaming(source, scale, target, loadOptions,
                                                          progress, isCancelled);
      ConversionResult result;
      result.triangleCount = exported.triangleCount;
      result.sourceTriangleCount = exported.triangleCount;
      result.bounds = exported.bounds;
      result.outputURL = target;
      struct stat written {};
      // If stat fails, the size follows from the binary STL layout: an 80-byte header, a 4-byte
      // count and 50 bytes per triangle, so 1,000 triangles give 50,084.
      result.bytesWritten = ::stat(target.c_str(), &written) == 0
                                ? int64_t(written.st_size)
                                : 84 + 50 * exported.triangleCount;
      result.appliedScale = scale;
      return result;
    }
  }
  return convertInMemory(source, sourceUnit, target, options, loadOptions, progress, isCancelled);
}

ConversionResult convertInMemory(const mesh::MeshSource& source, mesh::LengthUnit sourceUnit,
                                 const fs::path& target, const ConversionOptions& options,
                                 const mesh::LoadOptions& loadOptions,
                                 const ProgressCallback& progress,
                                 const std::function<bool()>& isCancelled, int64_t budgetBytes,
                                 mesh::CommitMode mode) {
  // Repeated here because this function is also called directly, without convert.
  checkOptions(options);
  // The two types rethrown below must be caught ahead of the catch-all, which would otherwise turn
  // them into a MeshLoadError and lose their meaning to the caller.
  try {
    return inMemory(source, sourceUnit, target, options, loadOptions, progress, isCancelled,
                    budgetBytes, mode);
  } catch (const ConversionError&) {
    throw;
  } catch (const mesh::TargetExists&) {
    throw;
  } catch (...) {
    // Memory exhaustion becomes tooLarge; MeshLoadError passes unchanged.
    std::rethrow_exception(
        sourceFailure(std::make_exception_ptr(MeshLoadError::fromCurrentException()), source));
  }
}

}  // namespace quenlo::core::ModelConverter
