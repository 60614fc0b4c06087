// The renderer's one process-wide connection to the GPU: the six linked
// programs of the shader text as pipelines, the device limits the renderer
// needs, and a lock-protected cache of depth-stencil states.
//
// The context is made once per process by worker 0 of the GPU service (see
// gpu_service.h) and shared by every context of the share group: programs,
// buffers and textures are share-group objects. A failure is logged under
// "QuenloRender" and never retried. After creation only the depth-stencil
// cache changes.
#pragma once

#include <QOpenGLFunctions_4_3_Core>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "render/frame/depth_stencil_key.h"
#include "render/frame/gpu_mesh.h"
#include "render/scene/scene_types.h"
#include "render/frame/shader_source.h"

namespace quenlo::render {

using GlFunctions = QOpenGLFunctions_4_3_Core;

// A program with premultiplied "over" blending on or off.
struct Pipeline {
  GLuint program = 0;
  bool blend = false;
};

// The GL state of one DepthStencilKey, applied with a stencil reference.
// "Test off" compares with GL_ALWAYS so that depth writes still happen.
struct DepthStencilState {
  GLenum depthFunc = GL_ALWAYS;
  GLboolean depthWrite = GL_FALSE;
  bool stencilTest = false;
  GLenum stencilFunc = GL_ALWAYS;
  GLuint stencilReadMask = 0xFF;
  GLuint stencilWriteMask = 0;
  GLenum stencilFail = GL_KEEP;
  GLenum depthFail = GL_KEEP;
  GLenum pass = GL_KEEP;
};

// Builds the GL state of a key (no GL call).
DepthStencilState makeDepthStencilState(const DepthStencilKey& key);

class RenderContext {
 public:
  struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Where the source of a program stage comes from; shaderSource by default.
  using SourceProvider = std::function<std::string(ShaderProgram, ShaderStage)>;

  // The shared context, made on first use by worker 0 of the GPU service;
  // absent when there is no OpenGL 4.3 device or setup failed. Waits for
  // the one attempt; never tries again. Safe from worker jobs too: the
  // build is worker 0's first job.
  static std::shared_ptr<const RenderContext> shared();

  // Compiles and links every program on the current context of `gl`;
  // throws SetupError (compile and link logs as the driver reports them).
  static std::shared_ptr<RenderContext> create(GlFunctions& gl, const SourceProvider& source);

  // Test switches, read when the context is made or used.
  // Replaces the shader source of the shared context (set before first use).
  static void setSourceProviderForTesting(SourceProvider provider);
  static SourceProvider sourceProvider();
  // Multisampling forced on (sampleCount() and offscreenSampleCount() are
  // deviceSampleCount(), even on a software rasterizer) or off (both 1)
  // while set; nullopt gives the choice back to the context.
  static void setMultisamplingForTesting(std::optional<bool> on);

  // True when the GL_RENDERER text names one of Mesa's CPU rasterizers
  // (llvmpipe, softpipe, swrast): each fragment is then shaded on the CPU.
  static bool isSoftwareRasterizer(std::string_view renderer);

  // Frees nothing: the names live as long as the share group.
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  const Pipeline& modelPipeline(ViewMode mode) const;
  const Pipeline& capPipeline() const { return pipelines_[3]; }
  const Pipeline& gridPipeline() const { return pipelines_[4]; }
  const Pipeline& overlayPipeline() const { return pipelines_[5]; }
  GLuint program(ShaderProgram program) const;

  // There is no memoryless storage in OpenGL.
  bool supportsMemoryless() const { return false; }
  // The samples of interactive (on-screen) frames: 4 when the device
  // renders 4 samples into both attachment formats, else 1; 1 as well on a
  // software rasterizer, where every sample costs a fragment shaded on the
  // CPU.
  int sampleCount() const;
  // The samples of one-off offscreen renders (saved images, thumbnails):
  // what the device supports, software rasterizers included, since these
  // pictures are kept and shared and one frame may take longer.
  int offscreenSampleCount() const;
  // What the device supports, whatever sampleCount() chose.
  int deviceSampleCount() const { return deviceSampleCount_; }
  bool softwareRasterizer() const { return softwareRasterizer_; }
  int maxRenderbufferSize() const { return maxRenderbufferSize_; }
  // Triangles per GPUMesh chunk: min(1,048,576, GL_MAX_TEXTURE_BUFFER_SIZE).
  int64_t chunkTriangleLimit() const { return chunkLimit_; }
  // Meshes are indexed on a software rasterizer, which shades each vertex a
  // draw fetches on one thread; a GPU keeps the plain soup and its memory.
  // Renders made once upload the indices with the mesh (views keep corner
  // tables instead, see GpuMeshUpload).
  CornerIndices cornerIndices() const {
    return softwareRasterizer_ ? CornerIndices::uploaded : CornerIndices::none;
  }
  int uniformOffsetAlignment() const { return uniformAlignment_; }
  // A one-texel R32UI texture buffer holding 0, bound where a draw reads no
  // file colours.
  GLuint emptyColorTexture() const { return emptyColorTexture_; }

  // The cached state of the key, made on first request; callable from any
  // thread. The pointer stays valid for the context's life.
  const DepthStencilState* depthState(const DepthStencilKey& key) const;

 private:
  RenderContext() = default;

  std::array<Pipeline, allShaderPrograms.size()> pipelines_{};  // allShaderPrograms order
  int deviceSampleCount_ = 1;
  bool softwareRasterizer_ = false;
  int maxRenderbufferSize_ = 0;
  int64_t chunkLimit_ = 0;
  int uniformAlignment_ = 256;
  GLuint emptyColorBuffer_ = 0;
  GLuint emptyColorTexture_ = 0;

  mutable std::mutex lock_;
  mutable std::unordered_map<DepthStencilKey, DepthStencilState> depthStates_;
};

}  // namespace quenlo::render
