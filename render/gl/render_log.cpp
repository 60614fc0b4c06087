/*
 * Writes the renderer's failures as critical messages under one logging category.
 */
#include "render/gl/render_log.h"

#include <string>

namespace quenlo::render {

Q_LOGGING_CATEGORY(renderLog, "QuenloRender")

void logNoDevice() { qCCritical(renderLog, "No OpenGL 4.3 device"); }

void logSetupFailed(std::string_view description) {
  // The %s format needs a terminated string, which a string_view may not be.
  const std::string text(description);
  qCCritical(renderLog, "Renderer setup failed: %s", text.c_str());
}

void logMeshUploadFailed() { qCCritical(renderLog, "Mesh upload failed (out of GPU memory?)"); }

}  // namespace quenlo::render
