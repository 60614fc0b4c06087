/*
 * Renders one frame on a GPU worker in two halves joined by a Pending. begin draws the frame,
 * queues its copy into a pixel buffer and sets a fence; makeImage waits for that fence and copies
 * the rows into a QImage. render posts the halves as two jobs on one worker, while renderAndWait
 * runs them inline on a worker or blocks on a future elsewhere. The Pending holds raw GL names, so
 * each one begin returns must reach makeImage.
 */
#include "render/gl/offscreen_renderer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "render/frame/frame_encoder.h"
#include "render/gl/gl_frame_executor.h"
#include "render/gl/gpu_service.h"
#include "render/gl/render_context.h"
#include "render/gl/render_targets.h"

namespace quenlo::render::OffscreenRenderer {
namespace {

// The upper bound also keeps the size arithmetic in range: 16384 pixels make a row of 65536 bytes,
// and 16384 such rows make 1 GiB.
bool validSize(int width, int height) {
  return width >= 1 && width <= maxSide && height >= 1 && height <= maxSide;
}

// Drops errors left by earlier calls, so that the next check sees only its own. The count is
// bounded because a lost context may report errors without end.
void clearErrors(QOpenGLFunctions_4_3_Core& gl) {
  for (int i = 0; i < 32 && gl.glGetError() != GL_NO_ERROR; ++i) {
  }
}


// Resets both names, so a second call does nothing.
void freePending(QOpenGLFunctions_4_3_Core& gl, Pending& pending) {
  if (pending.fence) gl.glDeleteSync(pending.fence);
  if (pending.readback != 0) gl.glDeleteBuffers(1, &pending.readback);
  pending.fence = nullptr;
  pending.readback = 0;
}

// The image's pixels, freed with the last copy of the image.
void freePixels(void* pixels) { std::free(pixels); }

}  // namespace

std::optional<Pending> begin(GlWorker& worker, const DrawRequest& request, int width, int height) {
  if (!validSize(width, height) || !worker.isReady()) return std::nullopt;
  const std::shared_ptr<const RenderContext> context = worker.renderContext();
  if (!context) return std::nullopt;
  QOpenGLFunctions_4_3_Core& gl = worker.gl();

  RenderTargets targets(*context, gl);
  if (!targets.ensure(width, height, context->offscreenSampleCount())) return std::nullopt;
  ResolveTarget resolved{gl};
  // glReadPixels cannot read a multisampled framebuffer, so only then is a single-sample target
  // needed.
  if (targets.samples() > 1 && !resolved.make(width, height)) return std::nullopt;

  Pending pending;
  pending.width = width;
  pending.height = height;
  pending.bytesPerRow = bytesPerRow(width);
  pending.opaque = !request.transparent;
  gl.glGenBuffers(1, &pending.readback);
  clearErrors(gl);
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, pending.readback);
  gl.glBufferData(GL_PIXEL_PACK_BUFFER,
                  static_cast<GLsizeiptr>(pending.bytesPerRow) * static_cast<GLsizeiptr>(height),
                  nullptr, GL_STREAM_READ);
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // The allocation is checked before drawing, so a refused buffer costs no frame.
  if (gl.glGetError() != GL_NO_ERROR) {
    freePending(gl, pending);
    return std::nullopt;
  }

  const FramePlan plan = encodeFrame(request);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, targets.framebuffer());
  gl.glViewport(0, 0, width, height);
  worker.executor().execute(plan, *context);

  GLuint source = targets.framebuffer();
  if (targets.samples() > 1) {
    targets.resolveInto(resolved.framebuffer);
    source = resolved.framebuffer;
  }
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
  // With a pack buffer bound, the null pointer below is offset 0 in it, and the read is queued
  // instead of filling client memory.
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, pending.readback);
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Counted in pixels, not bytes: width 100 gives 400 bytes, padded to 512, so 128 pixels. It is
  // context state and goes back to 0 after the read.
  gl.glPixelStorei(GL_PACK_ROW_LENGTH, pending.bytesPerRow / 4);
  gl.glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // Placed after the read, so its signal means the pixels are in the buffer.
  pending.fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (!pending.fence) {
    freePending(gl, pending);
    return std::nullopt;
  }
  // Sends the commands to the GPU now, so it works while this worker runs other jobs.
  gl.glFlush();
  // The targets are freed here; the driver keeps them until the commands
  // that use them complete.
  return pending;
}

std::optional<QImage> makeImage(GlWorker& worker, Pending& pending) {
  if (!worker.isReady()) return std::nullopt;
  QOpenGLFunctions_4_3_Core& gl = worker.gl();
  GLenum status = GL_TIMEOUT_EXPIRED;
  while (status == GL_TIMEOUT_EXPIRED) {
    // Waits in steps of one second (the timeout is in nanoseconds) until the fence signals or the
    // wait fails.
    status = gl.glClientWaitSync(pending.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
  }
  if (status == GL_WAIT_FAILED) {
    freePending(gl, pending);
    return std::nullopt;
  }

  const std::size_t stride = static_cast<std::size_t>(pending.bytesPerRow);
  const std::size_t bytes = stride * static_cast<std::size_t>(pending.height);
  auto* pixels = static_cast<uchar*>(std::malloc(bytes));
  if (!pixels) {
    freePending(gl, pending);
    return std::nullopt;
  }
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, pending.readback);
  const auto* mapped = static_cast<const uchar*>(
      gl.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT));
  if (!mapped) {
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    std::free(pixels);
    freePending(gl, pending);
    return std::nullopt;
  }
  // GL rows run bottom-up; the image's run top-down.
  for (int y = 0; y < pending.height; ++y) {
    // With height 3, image row 0 comes from buffer row 2. Whole strides are copied, padding
    // included.
    std::memcpy(pixels + stride * static_cast<std::size_t>(y),
                mapped + stride * static_cast<std::size_t>(pending.height - 1 - y), stride);
  }
  gl.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  freePending(gl, pending);

  QImage image(pixels, pending.width, pending.height, static_cast<qsizetype>(stride),
               QImage::Format_ARGB32_Premultiplied, &freePixels, pixels);
  // A null image has not taken over the pixels, so they are freed here.
  if (image.isNull()) {
    std::free(pixels);
    return std::nullopt;
  }
  return image;
}

std::optional<QImage> renderAndWait(const DrawRequest& request, int width, int height) {
  if (!validSize(width, height)) return std::nullopt;
  // Blocking on a posted job here could wait for one queued behind this very job.
  if (GlWorker* worker = GlWorker::current()) {
    std::optional<Pending> pending = begin(*worker, request, width, height);
    if (!pending) return std::nullopt;
    return makeImage(*worker, *pending);
  }
  auto promise = std::make_shared<std::promise<std::optional<QImage>>>();
  std::future<std::optional<QImage>> result = promise->get_future();
  render(request, width, height,
         [promise](std::optional<QImage> image) { promise->set_value(std::move(image)); });
  // If the service stops and drops the job, the promise dies without a value and get() throws.
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

void render(const DrawRequest& request, int width, int height,
            std::function<void(std::optional<QImage>)> completion) {
  GpuService* service = validSize(width, height) ? GpuService::shared() : nullptr;
  if (!service) {
    completion(std::nullopt);
    return;
  }
  // Submitting and waiting are two jobs on one worker, so the worker
  // encodes the next frame while the GPU finishes this one.
  service->post([service, request, width, height,
                 completion = std::move(completion)](GlWorker& worker) mutable {
    std::optional<Pending> pending = begin(worker, request, width, height);
    if (!pending) {
      completion(std::nullopt);
      return;
    }
    // Jobs run in order, so frames already queued on this worker are submitted before this wait.
    service->postTo(worker.index(), [pending = *pending, completion = std::move(completion)](
                                        GlWorker& worker) mutable {
      completion(makeImage(worker, pending));
    });
  });
}

}  // namespace quenlo::render::OffscreenRenderer
