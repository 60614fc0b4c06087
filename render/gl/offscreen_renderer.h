// One frame rendered without a window and read back into a QImage.
//
// The frame is encoded and replayed on a GPU worker into temporary render
// targets of the context's offscreenSampleCount() (four samples where the
// device has them, a software rasterizer's included), resolved, read with glReadPixels as GL_BGRA into a pixel buffer
// with rows of bytesPerRow bytes, and completed by a fence; the image is
// Format_ARGB32_Premultiplied (little-endian BGRA), top row first, keeping
// the bytesPerRow stride. Colour is premultiplied when the frame is
// transparent; an opaque frame has alpha 255 everywhere.
//
// Every failure (size out of range, no render context, a refused target or
// buffer, a fence that fails) yields no image; nothing is logged.
#pragma once

#include <QImage>
#include <QOpenGLFunctions_4_3_Core>

#include <functional>
#include <optional>

#include "render/frame/draw_request.h"

namespace quenlo::render {

class GlWorker;

namespace OffscreenRenderer {

inline constexpr int maxSide = 16384;

// The smallest multiple of 256 that holds width * 4 bytes.
constexpr int bytesPerRow(int width) { return (width * 4 + 255) & ~255; }

// Blocks until the GPU is done; call it off the GUI thread. On a GPU worker
// the frame is rendered inline on that worker.
std::optional<QImage> renderAndWait(const DrawRequest& request, int width, int height);

// Returns at once; `completion` runs on a GPU worker thread with the image
// (hop to the GUI thread from there).
void render(const DrawRequest& request, int width, int height,
            std::function<void(std::optional<QImage>)> completion);

// A frame submitted on a worker, waiting for its fence.
struct Pending {
  GLsync fence = nullptr;
  GLuint readback = 0;  // pixel pack buffer of bytesPerRow * height bytes
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
  bool opaque = true;
};

// On a worker: encodes and submits the frame; nothing when it cannot.
std::optional<Pending> begin(GlWorker& worker, const DrawRequest& request, int width, int height);
// On the same worker: waits for the fence and makes the image; frees the
// pending's buffer and fence in every case.
std::optional<QImage> makeImage(GlWorker& worker, Pending& pending);

}  // namespace OffscreenRenderer

}  // namespace quenlo::render
