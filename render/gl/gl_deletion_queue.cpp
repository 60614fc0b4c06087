/*
 * Collects buffer and texture names under one mutex until drain() deletes them with a current
 * context. A release that finds both lists empty calls the wake function, and later ones rely on
 * that wake.
 */
#include "render/gl/gl_deletion_queue.h"

namespace quenlo::render {

GlDeletionQueue& GlDeletionQueue::instance() {
  // Never destroyed: meshes may be released during static destruction.
  static GlDeletionQueue* queue = new GlDeletionQueue;
  return *queue;
}

void GlDeletionQueue::releaseBuffers(std::initializer_list<GLuint> names) {
  bool wasEmpty = false;
  {
    std::lock_guard guard(lock_);
    // Read before the names are added and under the same lock, so two releases racing on an empty
    // queue cannot both see it empty.
    wasEmpty = buffers_.empty() && textures_.empty();
    for (GLuint n : names)
      if (n != 0) buffers_.push_back(n);
  }
  queued(wasEmpty);
}

void GlDeletionQueue::releaseTextures(std::initializer_list<GLuint> names) {
  bool wasEmpty = false;
  {
    std::lock_guard guard(lock_);
    wasEmpty = buffers_.empty() && textures_.empty();
    for (GLuint n : names)
      if (n != 0) textures_.push_back(n);
  }
  queued(wasEmpty);
}

void GlDeletionQueue::queued(bool wasEmpty) {
  if (!wasEmpty) return;
  // The copy lets the function run without the lock, so it may call back into the queue without
  // deadlock.
  std::function<void()> wake;
  {
    std::lock_guard guard(lock_);
    wake = wake_;
  }
  if (wake) wake();
}

void GlDeletionQueue::drain(QOpenGLFunctions_4_3_Core& gl) {
  // Swapping keeps GL calls outside the lock; names released meanwhile wait for the next drain.
  std::vector<GLuint> buffers;
  std::vector<GLuint> textures;
  {
    std::lock_guard guard(lock_);
    buffers.swap(buffers_);
    textures.swap(textures_);
  }
  // Textures first: a texture buffer refers to its buffer.
  if (!textures.empty()) gl.glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
  if (!buffers.empty()) gl.glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
}

void GlDeletionQueue::setWake(std::function<void()> wake) {
  std::lock_guard guard(lock_);
  wake_ = std::move(wake);
}

bool GlDeletionQueue::isEmpty() const {
  std::lock_guard guard(lock_);
  return buffers_.empty() && textures_.empty();
}

}  // namespace quenlo::render
