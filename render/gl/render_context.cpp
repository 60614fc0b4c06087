/*
 * Turns shader text into linked programs on the current GL context and keeps them, with the device
 * limits, in one object. create() reads the limits first, then link() compiles both stages of each
 * program, and Made records each GL name so that an exception part way frees what exists. Once
 * create() returns, the accessors only read, except depthState(), which fills its cache under a
 * lock. The test switches live outside the object: the source provider sits behind a mutex, and
 * the multisampling override is an atomic read at each sample count query.
 */
#include "render/gl/render_context.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include "render/gl/gl_debug.h"
#include "render/frame/gpu_mesh.h"
#include "render/gl/gpu_service.h"
#include "render/gl/software_heap.h"

namespace quenlo::render {
namespace {

// Being a function-local static, the mutex is made on first use, thread-safely, so code running
// during static initialisation may call this too.
std::mutex& providerLock() {
  static std::mutex m;
  return m;
}

// Touch the slot only while holding providerLock(). An empty function in it means that no test
// provider is set.
RenderContext::SourceProvider& providerSlot() {
  static RenderContext::SourceProvider provider;
  return provider;
}

// Multisampling as a test forces it: 0 the context chooses, 1 off, 2 on.
std::atomic<int> multisamplingOverride{0};

// Used in compile errors only; anything but the vertex stage reads as "fragment".
const char* stageName(ShaderStage stage) {
  return stage == ShaderStage::vertex ? "vertex" : "fragment";
}

// The entry point a stage stands for, named in the texts of a stage whose
// shader object cannot be made.
std::string entryPoint(ShaderProgram program, ShaderStage stage) {
  // The three model programs share one family, so modelXray with the vertex stage gives
  // "modelVertex". An enum value without a case would leave the family empty and give just
  // "Vertex" or "Fragment".
  std::string family;
  switch (program) {
    case ShaderProgram::modelSolid:
    case ShaderProgram::modelWireframe:
    case ShaderProgram::modelXray:
      family = "model";
      break;
    case ShaderProgram::cap:
      family = "cap";
      break;
    case ShaderProgram::grid:
      family = "grid";
      break;
    case ShaderProgram::overlay:
      family = "overlay";
      break;
    case ShaderProgram::layer:
      family = "layer";
      break;
  }
  return family + (stage == ShaderStage::vertex ? "Vertex" : "Fragment");
}

// Reads the driver's compile log without its trailing newlines and terminators. Call it before the
// shader is deleted, which compile() ensures by building the message before the exception unwinds
// Made.
std::string shaderLog(GlFunctions& gl, GLuint shader) {
  GLint length = 0;
  gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminator and is 0 when there is no log, so at least one byte
  // is reserved and data() has room for it.
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  gl.glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), &written, log.data());
  // The written count leaves the terminator out: a reported length of 12 typically gives 11
  // characters here.
  log.resize(static_cast<std::size_t>(written));
  while (!log.empty() && (log.back() == '\n' || log.back() == '\0')) log.pop_back();
  return log;
}

// The link log, read in the same way through the program queries, since shader and program logs
// are separate in OpenGL.
std::string programLog(GlFunctions& gl, GLuint program) {
  GLint length = 0;
  gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  gl.glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), &written, log.data());
  log.resize(static_cast<std::size_t>(written));
  while (!log.empty() && (log.back() == '\n' || log.back() == '\0')) log.pop_back();
  return log;
}

// Names made so far, freed when setup fails part way.
struct Made {
  // The destructor makes GL calls, so this must go out of scope while the context of `gl` is still
  // current.
  GlFunctions& gl;
  std::vector<GLuint> shaders;
  std::vector<GLuint> programs;
  std::vector<GLuint> buffers;
  std::vector<GLuint> textures;
  // Set only as the last step of create(); until then every exit frees all the names recorded.
  bool keep = false;

  ~Made() {
    // Shaders go on success as well: a linked program holds its own executable and no longer needs
    // them.
    for (GLuint s : shaders) gl.glDeleteShader(s);
    if (keep) return;
    for (GLuint p : programs) gl.glDeleteProgram(p);
    if (!buffers.empty()) gl.glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    if (!textures.empty())
      gl.glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
  }
};

// Makes and compiles one stage. The returned name belongs to `made`, so callers must not delete
// it.
GLuint compile(Made& made, ShaderProgram program, ShaderStage stage,
               const RenderContext::SourceProvider& source) {
  GlFunctions& gl = made.gl;
  const GLuint shader =
      gl.glCreateShader(stage == ShaderStage::vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  if (shader == 0) throw RenderContext::SetupError("missing " + entryPoint(program, stage));
  // Recorded before the source is fetched, because source() may throw and the shader must then
  // still be freed.
  made.shaders.push_back(shader);
  const std::string text = source(program, stage);
  const char* data = text.c_str();
  // The length is passed explicitly, so GL does not look for a terminator in the text.
  const auto length = static_cast<GLint>(text.size());
  gl.glShaderSource(shader, 1, &data, &length);
  gl.glCompileShader(shader);
  GLint ok = GL_FALSE;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    // The text reads "<program label> <stage>: <driver log>", so a failure can be traced to one
    // stage.
    throw RenderContext::SetupError(std::string(label(program)) + " " + stageName(stage) + ": " +
                                    shaderLog(gl, shader));
  }
  return shader;
}

// Compiles both stages and links them into a program owned by `made` until its keep flag is set.
// Either stage failing throws before a program name is made.
GLuint link(Made& made, ShaderProgram program, const RenderContext::SourceProvider& source) {
  GlFunctions& gl = made.gl;
  const GLuint vertex = compile(made, program, ShaderStage::vertex, source);
  const GLuint fragment = compile(made, program, ShaderStage::fragment, source);
  const GLuint name = gl.glCreateProgram();
  if (name == 0) throw RenderContext::SetupError(std::string(label(program)) + ": no program");
  made.programs.push_back(name);
  gl.glAttachShader(name, vertex);
  gl.glAttachShader(name, fragment);
  gl.glLinkProgram(name);
  // Deleting an attached shader only marks it for deletion. Detaching here lets Made's destructor
  // really free it while the program lives on.
  gl.glDetachShader(name, vertex);
  gl.glDetachShader(name, fragment);
  GLint ok = GL_FALSE;
  gl.glGetProgramiv(name, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    throw RenderContext::SetupError(std::string(label(program)) + " link: " +
                                    programLog(gl, name));
  }
  const std::string_view text = label(program);
  GlDebug::label(GL_PROGRAM, name, text);
  return name;
}

// Looks for the exact count in the driver's list. A large GL_MAX_SAMPLES does not prove that a
// given format offers 4 samples.
bool supportsSamples(GlFunctions& gl, GLenum format, int samples) {
  GLint count = 0;
  gl.glGetInternalformativ(GL_RENDERBUFFER, format, GL_NUM_SAMPLE_COUNTS, 1, &count);
  // Returning here also keeps a zero or negative count from sizing the vector.
  if (count <= 0) return false;
  std::vector<GLint> counts(static_cast<std::size_t>(count));
  gl.glGetInternalformativ(GL_RENDERBUFFER, format, GL_SAMPLES, count, counts.data());
  return std::find(counts.begin(), counts.end(), samples) != counts.end();
}

}  // namespace

// Starts from the struct's defaults, which leave the stencil test off and its writes masked, so
// each case sets only what differs.
DepthStencilState makeDepthStencilState(const DepthStencilKey& key) {
  DepthStencilState s;
  s.depthFunc = key.depthTest ? GL_LEQUAL : GL_ALWAYS;
  s.depthWrite = key.depthWrite ? GL_TRUE : GL_FALSE;
  switch (key.stencil.kind) {
    case StencilMode::Kind::none:
      break;
    // Flips the masked bits for every fragment, whether it passes the depth test or not, so the
    // stencil holds the parity of the surfaces covering a pixel. With mask 0x01 and a cleared
    // stencil, two layers go 0, 1, 0 and three layers end at 1.
    case StencilMode::Kind::invert:
      s.stencilTest = true;
      s.stencilFunc = GL_ALWAYS;
      s.stencilReadMask = 0xFF;
      s.stencilWriteMask = key.stencil.mask;
      s.stencilFail = GL_KEEP;
      s.depthFail = GL_INVERT;
      s.pass = GL_INVERT;
      break;
    // Draws only where the stored value and the reference agree in the masked bits. The zero write
    // mask leaves the stencil as it was, so several draws can test the same result.
    case StencilMode::Kind::equal:
      s.stencilTest = true;
      s.stencilFunc = GL_EQUAL;
      s.stencilReadMask = key.stencil.mask;
      s.stencilWriteMask = 0;
      break;
  }
  return s;
}

std::shared_ptr<const RenderContext> RenderContext::shared() {
  GpuService* service = GpuService::shared();
  // Null is an ordinary result here, so callers must check before using the context.
  if (!service) return nullptr;
  return service->renderContext();
}

void RenderContext::setSourceProviderForTesting(SourceProvider provider) {
  std::lock_guard guard(providerLock());
  providerSlot() = std::move(provider);
}

// Returns a copy, so the lock is not held while the provider runs, and a later replacement does
// not affect a copy already handed out.
RenderContext::SourceProvider RenderContext::sourceProvider() {
  std::lock_guard guard(providerLock());
  if (providerSlot()) return providerSlot();
  return [](ShaderProgram p, ShaderStage s) { return shaderSource(p, s); };
}

void RenderContext::setMultisamplingForTesting(std::optional<bool> on) {
  // Maps nullopt to 0, false to 1 and true to 2, the values the sample count queries switch on.
  multisamplingOverride = on ? (*on ? 2 : 1) : 0;
}

// Matches case-insensitively anywhere in the text, because drivers add details around the name:
// "llvmpipe (LLVM, 256 bits)" matches.
bool RenderContext::isSoftwareRasterizer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // swrast calls itself "Software Rasterizer".
  for (const std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

// On a software rasterizer that supports 4 samples this gives 1 by default, 4 when forced on and 1
// when forced off. Forcing on cannot exceed the device: if that supports only 1, the result stays
// 1.
int RenderContext::sampleCount() const {
  switch (multisamplingOverride.load()) {
    case 1:
      return 1;
    case 2:
      return deviceSampleCount_;
    default:
      return softwareRasterizer_ ? 1 : deviceSampleCount_;
  }
}

// Differs from sampleCount() only on a software rasterizer with no override, so forcing on needs
// no case here.
int RenderContext::offscreenSampleCount() const {
  return multisamplingOverride.load() == 1 ? 1 : deviceSampleCount_;
}

// Needs a current context with `gl` initialised for it, and leaves the texture buffer bindings at
// 0.
std::shared_ptr<RenderContext> RenderContext::create(GlFunctions& gl, const SourceProvider& source) {
  std::shared_ptr<RenderContext> ctx(new RenderContext);
  Made made{gl, {}, {}, {}, {}};

  GLint maxSamples = 0;
  gl.glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  // Both attachments of a framebuffer need the same sample count, so both formats must list 4. If
  // colour offers 8, 4 and 2 but depth-stencil only 8 and 2, the result is 1.
  ctx->deviceSampleCount_ = maxSamples >= 4 && supportsSamples(gl, GL_RGBA8, 4) &&
                                    supportsSamples(gl, GL_DEPTH32F_STENCIL8, 4)
                                ? 4
                                : 1;
  const auto* renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
  // glGetString may return null, which then counts as a hardware device.
  ctx->softwareRasterizer_ = renderer && isSoftwareRasterizer(renderer);
  if (ctx->softwareRasterizer_) SoftwareHeap::keepForFrames();
  GLint value = 0;
  gl.glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &value);
  ctx->maxRenderbufferSize_ = value;
  value = 0;
  gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &value);
  ctx->chunkLimit_ = render::chunkTriangleLimit(value);
  value = 0;
  gl.glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &value);
  // 256 is the largest alignment OpenGL lets a device demand, so offsets that are multiples of it
  // also work if the query gives nothing.
  ctx->uniformAlignment_ = value > 0 ? value : 256;

  for (std::size_t i = 0; i < allShaderPrograms.size(); ++i) {
    const ShaderProgram p = allShaderPrograms[i];
    // Solid, wireframe and layer draw without blending; xray, cap, grid and overlay blend. A new
    // program blends unless it is added here.
    const bool blend = p != ShaderProgram::modelSolid && p != ShaderProgram::modelWireframe &&
                       p != ShaderProgram::layer;
    // The slot follows allShaderPrograms, and the fixed indices in modelPipeline() and the
    // header's pipeline accessors depend on that order. Reordering the list means changing them
    // too.
    ctx->pipelines_[i] = {link(made, p, source), blend};
  }

  const uint32_t zero = 0;
  gl.glGenBuffers(1, &ctx->emptyColorBuffer_);
  made.buffers.push_back(ctx->emptyColorBuffer_);
  gl.glBindBuffer(GL_TEXTURE_BUFFER, ctx->emptyColorBuffer_);
  gl.glBufferData(GL_TEXTURE_BUFFER, sizeof zero, &zero, GL_STATIC_DRAW);
  gl.glGenTextures(1, &ctx->emptyColorTexture_);
  made.textures.push_back(ctx->emptyColorTexture_);
  gl.glBindTexture(GL_TEXTURE_BUFFER, ctx->emptyColorTexture_);
  // The texture has no storage of its own and reads from the buffer, so both are kept for the
  // context's life.
  gl.glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, ctx->emptyColorBuffer_);
  gl.glBindTexture(GL_TEXTURE_BUFFER, 0);
  gl.glBindBuffer(GL_TEXTURE_BUFFER, 0);

  // Other contexts of the share group use these names next.
  gl.glFinish();
  // Nothing after this may throw, as Made now frees only the shaders.
  made.keep = true;
  return ctx;
}

const Pipeline& RenderContext::modelPipeline(ViewMode mode) const {
  switch (mode) {
    case ViewMode::solid:
      return pipelines_[0];
    case ViewMode::wireframe:
      return pipelines_[1];
    case ViewMode::xray:
      return pipelines_[2];
  }
  return pipelines_[0];
}

// Searches by value, so it does not depend on the list's order, and gives 0 for a program that is
// not in the list.
GLuint RenderContext::program(ShaderProgram program) const {
  for (std::size_t i = 0; i < allShaderPrograms.size(); ++i) {
    if (allShaderPrograms[i] == program) return pipelines_[i].program;
  }
  return 0;
}

const DepthStencilState* RenderContext::depthState(const DepthStencilKey& key) const {
  std::lock_guard guard(lock_);
  auto it = depthStates_.find(key);
  // Entries are never erased, and an unordered_map does not move its elements when it rehashes, so
  // pointers handed out earlier stay valid.
  if (it == depthStates_.end()) it = depthStates_.emplace(key, makeDepthStencilState(key)).first;
  return &it->second;
}

}  // namespace quenlo::render
