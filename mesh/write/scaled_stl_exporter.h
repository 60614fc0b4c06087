// Streams any readable model source (binary or ASCII STL, OBJ, PLY, 3MF, or
// a model inside a ZIP archive) into a binary STL file whose every
// coordinate is multiplied by one scale factor, without building a mesh.
//
// The header's triangle count is either the caller's expectedTriangles or
// the result of a counting pass over the source (a 3MF package is parsed
// once and its scene emitted twice); it is never patched afterwards, and a
// write pass that delivers a different number of triangles fails with
// MeshLoadError::sourceChanged. Progress covers the bytes read: with a
// counting pass it reaches at most 0.5 before writing starts.
//
// The file is staged (atomic_file.h) under a hidden temporary sibling
// "." + name + "." + UUID + ".tmp" (or, when none can be made there,
// "stl-export-" + UUID + ".stl" in the temporary directory, copied into a
// staged file beside the target at the end), flushed with fsync and
// committed over the target: replaced when it exists, or, in no-replace
// mode, only where no target exists (TargetExists otherwise). No outcome
// leaves a temporary file or a partial target; every failure before the
// commit leaves the target untouched. A target that is the source file
// (sameFile: also through a symbolic link, a hard link or "." and ".."
// parts) is refused.
//
// Runs on the caller's thread; progress and isCancelled are called on it.
// Nothing is kept between calls. Errors are MeshLoadError; every failure to
// create, write, flush or move the output file is an ExportWriteFailed, so
// callers can tell a failure at the target from one at the source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mesh/bounds.h"
#include "mesh/write/atomic_file.h"
#include "mesh/write/stl_record_writer.h"
#include "mesh/write/stl_writers.h"
#include "mesh/length_unit.h"
#include "mesh/read/load_options.h"
#include "mesh/read/mesh_source.h"

namespace quenlo::mesh {

struct ExportResult {
  // Triangles written to the file.
  int64_t triangleCount = 0;
  // Box of the scaled corners written; empty when none was written.
  Bounds bounds;

  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};

// A failure at the target: the output file could not be created, written,
// flushed or moved into place. An io MeshLoadError (not an access problem,
// which names the source) whose message is the system's reason.
class ExportWriteFailed final : public MeshLoadError {
 public:
  explicit ExportWriteFailed(std::string reason);
};

// Test seam: when set, wrapOutput receives every file the export writes
// (the temporary file, then the copy beside the target after a fallback),
// in that order, and returns the handle to write through instead, or null
// to write to the file itself.
struct ExportHooks {
  std::function<std::unique_ptr<OutputHandle>(OutputHandle& file)> wrapOutput;
};

namespace ScaledStlExporter {

using ProgressCallback = std::function<void(double)>;

// Exports `source` to `target` with every coordinate multiplied by `scale`.
// Checks, in order: scale finite and > 0 (corrupt "scale must be finite and
// > 0"), expectedTriangles not negative (corrupt "expectedTriangles must be
// >= 0"), the target not the source file (io "the export target is the
// source file"), a temporary file made (ExportWriteFailed with the
// system's reason when the target's folder refuses it: missing, not a
// folder, read-only or without write access; "cannot create a temporary
// file" when neither the folder nor the temporary directory takes one).
// Scaled coordinates beyond the readers' limit (maxCoordinateMagnitude) are
// refused with corrupt(scaledCoordinateTooLarge), after the counting pass
// and before any record is written when there is one. Detection answers
// unsupported(format), unsupported() or empty(0); a count above
// 4,294,967,295 is tooLarge(count, 4294967295); the readers' and the
// guard's errors (cancelled, tooLarge, ...) pass through; write, flush and
// commit errors are ExportWriteFailed; memory pressure becomes
// tooLarge(none, available bytes) and any other error corrupt "unexpected
// content: ...". A no-replace commit onto an existing target throws
// TargetExists.
ExportResult exportDetailed(const MeshSource& source, double scale,
                            const std::filesystem::path& target, const LoadOptions& options,
                            std::optional<int64_t> expectedTriangles, std::string_view header,
                            const ProgressCallback& progress,
                            const std::function<bool()>& isCancelled,
                            CommitMode mode = CommitMode::replace,
                            const ExportHooks& hooks = {});

// The same operation (`export` itself is a C++ keyword); returns only the
// triangle count.
int64_t exportFile(const MeshSource& source, double scale, const std::filesystem::path& target,
                   const LoadOptions& options, std::optional<int64_t> expectedTriangles,
                   std::string_view header, const ProgressCallback& progress,
                   const std::function<bool()>& isCancelled);

// percent / 100 * (millimetres per fileUnit) / (millimetres per outputUnit).
double scaleFactor(double percent, LengthUnit fileUnit, LengthUnit outputUnit);

}  // namespace ScaledStlExporter

}  // namespace quenlo::mesh
