// The records that describe a batch job, its progress and its outcome:
// plain values, copied freely between the runner's threads and the GUI
// thread.
//
// Paths are std::filesystem::path and keep a file name's exact bytes;
// relativePath and the error texts are UTF-8 display text (bytes that are
// not UTF-8 shown as U+FFFD), so every text written from them is valid
// UTF-8.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/conversion_options.h"
#include "mesh/length_unit.h"
#include "mesh/mesh_format.h"
#include "mesh/read/load_warning.h"
#include "mesh/vec3.h"
#include "render/scene/scene_types.h"

namespace quenlo::core {

// What happens when an output of an item already exists.
enum class OverwritePolicy {
  skip,     // an output that exists, or that another item claimed, is not written
  replace,  // the output is written over any existing file
  rename,   // the output gets the first free name of base, base-2, base-3, ...
};

inline constexpr std::array<OverwritePolicy, 3> allOverwritePolicies{
    OverwritePolicy::skip, OverwritePolicy::replace, OverwritePolicy::rename};

// "skip", "replace", "rename".
std::string_view rawValue(OverwritePolicy policy);
// Exact, case-sensitive match of the raw values; nothing for anything else.
std::optional<OverwritePolicy> overwritePolicyFromRawValue(std::string_view raw);

// How a PNG thumbnail of every item is rendered.
struct ThumbnailOptions {
  // Width and height of the square image; the runner accepts 1 to 8192.
  int sizePixels = 512;
  // true: a fully transparent background; `background` is then ignored.
  bool transparent = false;
  // Background when not transparent; only red, green and blue are used.
  render::RGBA background;
  render::RGBA modelColor;
  render::ViewMode viewMode = render::ViewMode::solid;
  // Colours stored in the file are read and drawn.
  bool useFileColors = false;

  // Field by field; colour components as floats (NaN never equal).
  friend bool operator==(const ThumbnailOptions&, const ThumbnailOptions&) = default;
};

// What the batch does with every model file.
struct BatchOperations {
  // Convert every file with these options; nothing: no conversion.
  std::optional<ConversionOptions> convert;
  // Render a PNG thumbnail of every file; nothing: no thumbnails.
  std::optional<ThumbnailOptions> thumbnail;
  // Collect statistics of every file and write "summary.csv".
  bool writeReport = false;
  // Unit of a file's coordinates when the file states none.
  mesh::LengthUnit sourceUnit = mesh::LengthUnit::millimeter;

  // No conversion, no thumbnail and no report: the runner refuses the job.
  bool isEmpty() const { return !convert && !thumbnail && !writeReport; }
};

// One batch job.
struct BatchRequest {
  std::filesystem::path inputFolder;
  // Also process the files of its sub-folders.
  bool recursive = false;
  // Receives every output, mirroring the input's sub-folders.
  std::filesystem::path outputFolder;
  BatchOperations operations;
  OverwritePolicy overwrite = OverwritePolicy::skip;
};

// The measured figures of one model file.
struct BatchItemStats {
  int64_t triangleCount = 0;
  // Extent along x, y and z in millimetres.
  mesh::Vec3 sizeMillimeters;
  // Enclosed volume in cm³; nothing when the mesh was found to be open.
  std::optional<double> volumeCm3;
  // Watertight verdict; nothing when it was not checked.
  std::optional<bool> isClosed;
  // Unit in which the file's coordinates were taken.
  mesh::LengthUnit unit = mesh::LengthUnit::millimeter;

  friend bool operator==(const BatchItemStats&, const BatchItemStats&) = default;
};

// The outcome of one model file.
struct BatchItemResult {
  // The model file.
  std::filesystem::path input;
  // Its path below the input folder, "/"-separated, as UTF-8 display text.
  std::string relativePath;
  // Files written for it, in writing order: the thumbnail, the converted
  // file, the converted file's companions (the MTL library of an OBJ).
  std::vector<std::filesystem::path> outputs;
  // Every error sentence of the item, in the order met, joined by "; ";
  // nothing when nothing failed.
  std::optional<std::string> error;
  // The overwrite policy skipped every output and nothing failed.
  bool skipped = false;
  // The measured figures, when the model was read.
  std::optional<BatchItemStats> stats;
  // What the read of the model found short of a whole, clean model (a
  // file cut short, skipped faces, a missing material library, the entry
  // taken from an archive of several models), in the order found; empty
  // when the model was not read or the item failed. sourceFormat is the
  // format the model was read as, which the warnings' sentences need.
  std::vector<mesh::LoadWarning> warnings;
  std::optional<mesh::MeshFormat> sourceFormat;
  // Triangles in the converted file, when one was written: fewer than the
  // model's when it was simplified, or for 3MF, which leaves out triangles
  // without three distinct corners.
  std::optional<int64_t> writtenTriangleCount;

  // No error and not skipped.
  bool succeeded() const { return !error && !skipped; }
  // Succeeded, with at least one warning about what was read.
  bool succeededWithWarnings() const { return succeeded() && !warnings.empty(); }
};

// One progress report of a running batch.
struct BatchProgress {
  // Items finished so far.
  int completed = 0;
  // Items planned.
  int total = 0;
  // Overall progress from 0 to 1.
  double fraction = 0;
  // The item that just started or just finished; nothing in reports of
  // progress within an item.
  std::optional<std::filesystem::path> currentFile;
  // The result of the item that just finished; nothing in other reports.
  std::optional<BatchItemResult> lastResult;
};

// The result of a batch run.
struct BatchSummary {
  // One per item that produced a result, in the order of the sorted input
  // list; items not started because of a stop are absent.
  std::vector<BatchItemResult> results;
  // Items planned (0 when the job failed before planning).
  int totalFiles = 0;
  // The batch was stopped, or fewer results than planned items came back.
  bool cancelled = false;
  // Where the report was written: "summary.csv", or under keep both and
  // skip, when that name is taken, the first free "summary-N.csv"; nothing
  // when no report was asked for or writing it failed.
  std::optional<std::filesystem::path> reportURL;
  // Why the whole job failed, or why the report could not be written.
  std::optional<std::string> error;
  // Seconds from the start of the run to the moment the summary was made.
  double elapsed = 0;
  // Sentences about the run that did not stop it (folders that could not
  // be read), in the order met.
  std::vector<std::string> warnings;

  // Results with no error and not skipped.
  int succeededCount() const;
  // Results with an error (also when marked skipped).
  int failedCount() const;
  // Results skipped without an error.
  int skippedCount() const;
};

}  // namespace quenlo::core
