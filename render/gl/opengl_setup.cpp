/*
 * Sets the process-wide Qt defaults that later OpenGL contexts start from.
 */
#include "render/gl/opengl_setup.h"

#include <QCoreApplication>
#include <QSurfaceFormat>

namespace quenlo::render {

void configureOpenGl(bool debugContext) {
  // Must be set before the application object is constructed, or Qt makes no global share context.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(4, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  if (debugContext) format.setOption(QSurfaceFormat::DebugContext);
  QSurfaceFormat::setDefaultFormat(format);
}

}  // namespace quenlo::render
