// Fixed values of the preview window: its size limit, its size, its colours
// and the load limits it passes to the loader.
#pragma once

#include <cstdint>

#include "mesh/read/load_options.h"
#include "render/scene/scene_types.h"

namespace quenlo::preview {

// A file of this many bytes or more (more than 500 MiB) is not opened.
inline constexpr int64_t tooLargeFileSize = 524'288'001;

// The window content, in device-independent pixels.
inline constexpr int contentWidth = 800;
inline constexpr int contentHeight = 600;

// The window icon: the application's icon (packaging/icons/quenlo.svg).
inline constexpr const char* appIconResource = ":/icons/quenlo.svg";

// Packed ARGB of the model.
inline constexpr uint32_t modelColorArgb = 0xFFF08A24;

// The grey (all channels) of the area behind the view and the messages.
inline constexpr double backgroundWhite = 0.11;

// Space kept free below the model for the statistics line.
inline constexpr double viewportBottomInset = 36;

// Gap between a message (or the spinner) and the bottom edge.
inline constexpr int messageBottomPadding = 280;

// The statistics line: its gap to the bottom edge and its inner padding.
inline constexpr int statsBottomPadding = 8;
inline constexpr int statsHorizontalPadding = 10;
inline constexpr int statsVerticalPadding = 5;
inline constexpr int statsFontPixels = 12;

// The seven load limits, every field set: at most 1,000,000 triangles shown.
mesh::LoadOptions previewLoadOptions();

// The model colour, made once per process.
const render::RGBA& previewModelColor();

}  // namespace quenlo::preview
