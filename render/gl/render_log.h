// The renderer's log category "QuenloRender" and its three error lines.
#pragma once

#include <QLoggingCategory>

#include <string_view>

namespace quenlo::render {

Q_DECLARE_LOGGING_CATEGORY(renderLog)

// "No OpenGL 4.3 device"
void logNoDevice();
// "Renderer setup failed: <description>"
void logSetupFailed(std::string_view description);
// "Mesh upload failed (out of GPU memory?)"
void logMeshUploadFailed();

}  // namespace quenlo::render
