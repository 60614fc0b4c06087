// The KHR_debug entry points (core in 4.3) that Qt's 4.3 function table
// leaves out: debug groups, object labels and the debug message callback.
// Resolved once from the current context; each call is skipped when its
// entry point is missing.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <string_view>

namespace quenlo::render::GlDebug {

void pushGroup(std::string_view label);
void popGroup();
void label(GLenum identifier, GLuint name, std::string_view text);

using Callback = void (*)(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                          const GLchar* message, const void* user);
// Turns on synchronous debug output into `callback`, without the
// notifications of debug group pushes and pops.
void enableOutput(QOpenGLFunctions_4_3_Core& gl, Callback callback);

}  // namespace quenlo::render::GlDebug
