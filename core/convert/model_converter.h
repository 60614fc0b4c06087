// Converts one model source into one output file: binary STL, ASCII STL,
// OBJ (with its MTL library when colours are kept), PLY or 3MF, with a
// scale, an optional unit conversion, an optional triangle limit, an
// optional placement on the bed and the file's colours where the format
// holds them.
//
// Two roads lead to the file. Plain binary STL (no limit, no colours, no
// placement) streams through the scaled STL exporter and never holds the
// model. Everything else reads the source into a mesh builder sized from a
// byte budget, scaling while reading, then places, simplifies, encodes and
// writes all files atomically (file_writes.h). Neither road leaves a partial
// target or a temporary file.
//
// Errors: ConversionError (invalidScale, invalidTriangleBudget,
// targetIsSource, writeFailed, and noTrianglesWithArea for a 3MF target when
// no triangle has three distinct corners), MeshLoadError for everything the
// detector, readers, simplifier and writers raise (passed on unchanged; memory
// exhaustion becomes tooLarge, and so does a 3MF package past the sizes a ZIP
// can state, without a count), mesh::TargetExists from a no-replace commit.
// A failure to create, write or commit the target is writeFailed on both
// roads (the streaming road's mesh::ExportWriteFailed included). A scale
// that puts a written coordinate beyond the readers' limit is refused with
// MeshLoadError::corrupt of mesh::scaledCoordinateTooLarge before anything
// is written, on both roads; when the scaled model fits and only its
// placement on the bed takes it past that limit, ConversionError::
// placementTooLarge names the placement. A target whose folder is missing
// or not a folder is refused with writeFailed (the system's reason) before
// anything is read or staged. A triangle count beyond a limit announced by
// a file size that holds no data (a sparse file) is reported as a damaged
// file (sourceFailure, conversion_helpers.h). Runs on the caller's thread,
// which progress and isCancelled are called on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/convert/conversion_helpers.h"
#include "core/convert/conversion_options.h"
#include "core/convert/conversion_result.h"
#include "core/convert/file_writes.h"
#include "core/convert/memory_budget.h"
#include "core/convert/scaled_and_placed.h"
#include "mesh/length_unit.h"
#include "mesh/read/load_options.h"
#include "mesh/read/mesh_source.h"
#include "mesh/write/atomic_file.h"
#include "mesh/write/same_file.h"
#include "mesh/write/scaled_stl_exporter.h"

namespace quenlo::core::ModelConverter {

using ProgressCallback = std::function<void(double)>;

// Whether two paths name one file (mesh/write/same_file.h); the exporter's
// source check uses the same function.
using mesh::sameFile;

// The load limits of a conversion: 2,000,000 display and closed-check
// triangles, 50,000,000 source triangles, `readColors`, 10,000 archive
// entries, 2 GiB inflated, ratio 100.
mesh::LoadOptions conversionLoadOptions(bool readColors);

// Checks, in order, each ending the call before the source is opened: the
// scale positive and finite, a limit of at least 4, the target not the
// source, an OBJ target's library not the source, not cancelled. Then the
// streaming road, or convertInMemory with the whole memoryBudget().
// `sourceUnit` is the unit the source's coordinates are taken to be in.
// Progress rises from 0 to 1.
ConversionResult convert(const mesh::MeshSource& source, const std::filesystem::path& target,
                         const ConversionOptions& options, mesh::LengthUnit sourceUnit,
                         const ProgressCallback& progress,
                         const std::function<bool()>& isCancelled);

// The streaming road: ScaledStlExporter::exportDetailed with the default
// header and no expected count, its failures at the target turned into
// ConversionError::writeFailed; every other error passes unchanged.
mesh::ExportResult exportStreaming(const mesh::MeshSource& source, double scale,
                                   const std::filesystem::path& target,
                                   const mesh::LoadOptions& loadOptions,
                                   const ProgressCallback& progress,
                                   const std::function<bool()>& isCancelled,
                                   mesh::CommitMode mode = mesh::CommitMode::replace);

// The in-memory road, for callers that made their own source checks: the
// builder holds at most as many triangles as `budgetBytes` allows for the
// format (tooLarge before reading when a limit cannot fit, tooLarge during
// the read once the source does not). Reading reports progress up to 0.8,
// then 0.82 (placed), 0.88 (simplified), 0.96 (encoded) and 1.0 (written).
// The scale and limit are checked as in convert.
ConversionResult convertInMemory(const mesh::MeshSource& source, mesh::LengthUnit sourceUnit,
                                 const std::filesystem::path& target,
                                 const ConversionOptions& options,
                                 const mesh::LoadOptions& loadOptions,
                                 const ProgressCallback& progress,
                                 const std::function<bool()>& isCancelled,
                                 int64_t budgetBytes = memoryBudget(),
                                 mesh::CommitMode mode = mesh::CommitMode::replace);

}  // namespace quenlo::core::ModelConverter
