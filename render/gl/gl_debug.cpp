/*
 * Looks up five debug functions by name on the first use and keeps them in one static table, which
 * the wrappers below read before each call. A null pointer in the table turns its wrapper into a
 * no-op.
 */
#include "render/gl/gl_debug.h"

#include <QOpenGLContext>

#include <mutex>

namespace quenlo::render::GlDebug {
namespace {

using PushGroupFn = void(QOPENGLF_APIENTRYP)(GLenum, GLuint, GLsizei, const GLchar*);
using PopGroupFn = void(QOPENGLF_APIENTRYP)();
using LabelFn = void(QOPENGLF_APIENTRYP)(GLenum, GLuint, GLsizei, const GLchar*);
using CallbackFn = void(QOPENGLF_APIENTRYP)(Callback, const void*);
using ControlFn = void(QOPENGLF_APIENTRYP)(GLenum, GLenum, GLenum, GLsizei, const GLuint*,
                                           GLboolean);

struct Entries {
  PushGroupFn pushGroup = nullptr;
  PopGroupFn popGroup = nullptr;
  LabelFn label = nullptr;
  CallbackFn callback = nullptr;
  ControlFn control = nullptr;
};

const Entries& entries() {
  static Entries e;
  static std::once_flag once;
  // This runs once per process, so the first use should come with a context current; without one
  // the pointers stay null from then on.
  std::call_once(once, [] {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) return;
    e.pushGroup = reinterpret_cast<PushGroupFn>(context->getProcAddress("glPushDebugGroup"));
    e.popGroup = reinterpret_cast<PopGroupFn>(context->getProcAddress("glPopDebugGroup"));
    e.label = reinterpret_cast<LabelFn>(context->getProcAddress("glObjectLabel"));
    e.callback = reinterpret_cast<CallbackFn>(context->getProcAddress("glDebugMessageCallback"));
    e.control = reinterpret_cast<ControlFn>(context->getProcAddress("glDebugMessageControl"));
  });
  return e;
}

}  // namespace

void pushGroup(std::string_view text) {
  // The length is passed explicitly because a string_view need not end in a zero byte.
  if (auto f = entries().pushGroup)
    f(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(text.size()), text.data());
}

void popGroup() {
  if (auto f = entries().popGroup) f();
}

void label(GLenum identifier, GLuint name, std::string_view text) {
  if (auto f = entries().label) f(identifier, name, static_cast<GLsizei>(text.size()), text.data());
}

void enableOutput(QOpenGLFunctions_4_3_Core& gl, Callback callback) {
  const Entries& e = entries();
  // Returning before the glEnable calls leaves the context's debug state untouched when no
  // callback can be installed.
  if (!e.callback) return;
  gl.glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output runs the callback inside the GL call that raised the message, so a stack
  // trace there shows the culprit.
  gl.glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  e.callback(callback, nullptr);
  if (e.control) {
    e.control(GL_DONT_CARE, GL_DEBUG_TYPE_PUSH_GROUP, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    e.control(GL_DONT_CARE, GL_DEBUG_TYPE_POP_GROUP, GL_DONT_CARE, 0, nullptr, GL_FALSE);
  }
}

}  // namespace quenlo::render::GlDebug
