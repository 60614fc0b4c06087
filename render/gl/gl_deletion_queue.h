// GL names waiting to be freed on a context of the share group.
//
// Buffers and textures may be released on any thread (a GPUMesh dies where
// its last owner lets go of it), but GL names can only be deleted with a
// context current. Releasing queues the names; the GPU service's workers
// delete them after every job, and a release wakes a worker when the queue
// was empty.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <functional>
#include <mutex>
#include <vector>

namespace quenlo::render {

class GlDeletionQueue {
 public:
  static GlDeletionQueue& instance();

  void releaseBuffers(std::initializer_list<GLuint> names);
  void releaseTextures(std::initializer_list<GLuint> names);

  // Deletes every queued name on the current context of `gl`.
  void drain(QOpenGLFunctions_4_3_Core& gl);

  // Called (outside the lock) when names arrive in an empty queue.
  void setWake(std::function<void()> wake);

  bool isEmpty() const;

 private:
  GlDeletionQueue() = default;
  void queued(bool wasEmpty);

  mutable std::mutex lock_;
  std::vector<GLuint> buffers_;
  std::vector<GLuint> textures_;
  std::function<void()> wake_;
};

}  // namespace quenlo::render
