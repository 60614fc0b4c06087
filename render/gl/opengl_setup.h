// The process-wide OpenGL setup of every Quenlo program: one share group
// (Qt::AA_ShareOpenGLContexts) and an OpenGL 4.3 core default surface
// format, a debug context when asked. Call it before the application object
// exists.
#pragma once

namespace quenlo::render {

void configureOpenGl(bool debugContext);

}  // namespace quenlo::render
