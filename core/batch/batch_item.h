// The work of one planned batch item: read the model as far as the job
// needs, measure it, render and write its PNG thumbnail, convert it, and
// collect every failure as a sentence for the user instead of stopping.
//
// Runs synchronously on the caller's thread; progress (the item's own
// fraction from 0 to 1) and isCancelled are called on it. Never throws.
//
// The file is watched while it is read: a read that finds its size or
// modification time different from the item's first look fails the item
// with MeshLoadError::sourceChanged, so the statistics, the thumbnail and
// the converted file all come from one content. The thumbnail is committed
// after the conversion, so such an item leaves no output.
//
// Outputs are written under hidden temporaries and committed atomically. A
// target that did not exist when the batch was planned is committed without
// replacing: a file that appears there meanwhile is never overwritten; under
// skip that output then counts as skipped, otherwise it takes the next free
// "-N" name. Every folder an output goes to must resolve, links followed,
// inside the output folder; otherwise the item fails with the folder
// sentence and writes nothing there.
#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/batch/batch_output_naming.h"
#include "core/batch/batch_records.h"
#include "mesh/length_unit.h"
#include "mesh/mesh.h"
#include "mesh/mesh_stats.h"
#include "mesh/write/atomic_file.h"
#include "render/scene/scene_types.h"

namespace quenlo::core::BatchRunner {

// Renders one mesh into a square image (ThumbnailRenderer::render by
// default); nothing when no image can be made.
using ThumbnailFunction = std::function<std::optional<QImage>(
    const mesh::Mesh& mesh, const render::RGBA& color, const render::RGBA& background,
    int sizePixels, bool useFileColors, render::ViewMode viewMode)>;

// render::ThumbnailRenderer::render.
ThumbnailFunction defaultThumbnailFunction();

// What an item uses of its run.
struct ItemContext {
  const BatchOperations& operations;
  BatchOutputNames& names;
  ThumbnailFunction thumbnail;
  // Bytes the in-memory conversion may use: the item's reservation.
  int64_t conversionBudget = 0;
  // Trades the item's partial reservation for the whole budget, waiting
  // until nothing else holds any, and returns the new budget. Empty when
  // the item already holds the whole budget.
  std::function<int64_t()> holdWholeBudget;
};

using ItemProgress = std::function<void(double)>;

BatchItemResult process(const ItemPlan& plan, const ItemContext& context,
                        const ItemProgress& progress, const std::function<bool()>& isCancelled);

// The figures of statistics `stats` in file unit `unit`: the size in
// millimetres (zero for empty bounds), the volume in cm³ (none when the
// model was found open, given when the check was skipped).
BatchItemStats itemStats(const mesh::MeshStats& stats, mesh::LengthUnit unit);

// Encodes `image` as PNG and commits it atomically at `target` with `mode`.
// Throws ConversionError writeFailed ("cannot create the PNG file",
// "cannot encode the PNG file" or the system's message), or
// mesh::TargetExists from a no-replace commit onto an existing file.
void writePNG(const QImage& image, const std::filesystem::path& target,
              mesh::CommitMode mode = mesh::CommitMode::replace);
// The two halves of writePNG: the PNG bytes of `image`, and their commit.
QByteArray encodePNG(const QImage& image);
void writePNGBytes(const QByteArray& bytes, const std::filesystem::path& target,
                   mesh::CommitMode mode = mesh::CommitMode::replace);

}  // namespace quenlo::core::BatchRunner
