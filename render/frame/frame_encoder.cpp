/*
 * Translates a draw request into a frame plan: a flat list of commands, one buffer of uniform
 * bytes, and the meshes and corner tables the draws name by index. Nothing is drawn here. The
 * passes run in an order that depends on the view mode and share state through the recorded
 * commands: the model pass leaves one stencil bit per model, the caps and the section plane read
 * those bits, and culling, depth bias and the stencil reference are put back after use. The
 * overlay shapes are computed in viewport units from the same request.
 */
#include "render/frame/frame_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/scene/grid_layout.h"

namespace quenlo::render {
namespace {

using mesh::Vec3;

// Display value to linear light: max(x, 0)^2.2, NaN stays NaN.
float lin(float x) { return std::pow(x < 0 ? 0.0f : x, 2.2f); }

// The colour's own alpha is dropped; w passes through unconverted.
Vec4 linearColor(const RGBA& c, float w) { return {lin(c.r), lin(c.g), lin(c.b), w}; }

Vec4 raw(const RGBA& c) { return {c.r, c.g, c.b, c.a}; }

Vec4 withW(Vec3 v, float w) { return {v.x, v.y, v.z, w}; }

// In both helpers a NaN in b is ignored, since the comparison fails, while a NaN in a is returned.
float larger(float a, float b) { return b > a ? b : a; }
float smaller(float a, float b) { return b < a ? b : a; }

// Weighs the channels in linear light, so the switch lies above middle grey: a grey of 0.70 gives
// about 0.46 and counts as dark, 0.75 gives about 0.53 and counts as light.
bool isLightBackground(const RGBA& bg) {
  return 0.2126f * lin(bg.r) + 0.7152f * lin(bg.g) + 0.0722f * lin(bg.b) > 0.5f;
}

Lights frameLights(const CameraFrame& f) {
  Lights l;
  // The camera's axes as columns turn a view-space direction into a world-space one; w is 0
  // because directions do not move with the eye.
  l.viewToWorld.columns[0] = withW(f.right, 0);
  l.viewToWorld.columns[1] = withW(f.up, 0);
  l.viewToWorld.columns[2] = withW(f.back, 0);
  l.keyDir = keyLightDirection();
  l.fillDir = fillLightDirection();
  return l;
}

// Every corner of the box lies in front of the near plane (so the eye is
// outside it and the near plane cuts nothing of it).
bool boxWhollyBeyondNear(const CameraFrame& f, const mesh::Bounds& b) {
  if (b.isEmpty()) return false;
  const std::array<float, 24> corners = boxCorners(b.min, b.max);
  for (std::size_t i = 0; i < 24; i += 3) {
    const Vec3 p{corners[i], corners[i + 1], corners[i + 2]};
    // The dot product is the corner's distance in front of the eye. Written as a negated
    // comparison so that a NaN fails the test, and with a small margin so that a corner on the
    // near plane fails too.
    if (!(mesh::dot(f.eye - p, f.back) > f.near * 1.001f)) return false;
  }
  return true;
}

ShaderProgram modelProgram(ViewMode mode) {
  switch (mode) {
    case ViewMode::solid:
      return ShaderProgram::modelSolid;
    case ViewMode::wireframe:
      return ShaderProgram::modelWireframe;
    case ViewMode::xray:
      return ShaderProgram::modelXray;
  }
  return ShaderProgram::modelSolid;
}

// Opaque display colours of the X, Y and Z axes.
constexpr float kAxisColors[3][3] = {{229.0f / 255.0f, 72.0f / 255.0f, 77.0f / 255.0f},
                                     {47.0f / 255.0f, 162.0f / 255.0f, 74.0f / 255.0f},
                                     {62.0f / 255.0f, 123.0f / 255.0f, 250.0f / 255.0f}};

// The axis letters as strokes (x0, y0, x1, y1) in the square -1...1, y up.
struct Stroke {
  float x0, y0, x1, y1;
};
constexpr Stroke kLetterX[] = {{-1, -1, 1, 1}, {-1, 1, 1, -1}};
constexpr Stroke kLetterY[] = {{-1, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, -1}};
constexpr Stroke kLetterZ[] = {{-1, 1, 1, 1}, {1, 1, -1, -1}, {-1, -1, 1, -1}};

std::span<const Stroke> letterStrokes(int axis) {
  if (axis == 0) return kLetterX;
  if (axis == 1) return kLetterY;
  return kLetterZ;
}

float component(Vec3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

OverlayShape capsule(Float2 a, Float2 b, Vec4 color, float halfWidth) {
  return {{a.x, a.y, b.x, b.y}, color, {halfWidth, 0, 0, 0}};
}

// A capsule whose ends coincide is a round dot, so discs need no shape kind of their own.
OverlayShape disc(Float2 p, Vec4 color, float radius) { return capsule(p, p, color, radius); }

// Records commands and uniform bytes, tracking the stencil reference that
// every depth-stencil setting is applied with.
class Encoder {
 public:
  explicit Encoder(const DrawRequest& request) : r(request) {}

  FramePlan run();

 private:
  template <class Record>
  void uniforms(UniformBlock block, const Record& record) {
    bytes(block, &record, sizeof record);
  }
  // Appends the record to the shared buffer and notes its offset and size. Offsets stay valid when
  // the buffer grows, where pointers would not.
  void bytes(UniformBlock block, const void* data, std::size_t size) {
    const std::size_t offset = plan.uniformBytes.size();
    plan.uniformBytes.resize(offset + size);
    std::memcpy(plan.uniformBytes.data() + offset, data, size);
    plan.commands.push_back(SetUniforms{block, offset, size});
  }
  void push(FrameCommand command) { plan.commands.push_back(std::move(command)); }
  // The reference is copied into the command now, so a pass must set it before calling this; a
  // later change does not reach commands already recorded.
  void depthStencil(bool test, bool write, StencilMode stencil) {
    push(SetDepthStencil{{test, write, stencil}, reference});
  }

  CapParams capParams(const std::array<Vec3, 4>& quad, Vec4 color) const;
  void encodeModels(bool forCaps, int layers = 1);
  void encodeCaps(bool depthTestAndWrite, float opacity);
  void encodeSectionPlane(bool capsWanted);
  void encodeGrid();
  void encodeOverlays();

  // Held by reference: the request must outlive the encoder.
  const DrawRequest& r;
  FramePlan plan;
  uint8_t reference = 0;
};

FramePlan Encoder::run() {
  plan.clearColor = frameClearColor(r);
  plan.meshes.reserve(r.models.size());
  plan.corners.reserve(r.models.size());
  for (const DrawModel& model : r.models) {
    // Null pointers are stored as well, so that index i here is model i of the request, which is
    // how the draws name their mesh. The shared pointers also keep the meshes alive as long as the
    // plan.
    plan.meshes.push_back(model.gpu);
    plan.corners.push_back(model.corners);
  }

  push(DisableCulling{});
  const bool capsWanted = r.section.has_value() && !r.models.empty();
  const bool gridWanted = r.style.showGrid && !r.transparent;
  // X-ray models write no depth, so a grid drawn after them would paint over them; it goes first.
  // In the other modes the models fill the depth buffer, and the grid can come last and be hidden
  // behind them.
  if (r.style.viewMode == ViewMode::xray) {
    if (gridWanted) encodeGrid();
    encodeModels(capsWanted);
    if (capsWanted) encodeCaps(false, 0.9f);
  } else {
    // On a cleared one-sample target, opaque models without a section may
    // be drawn in layers at once.
    const bool anyTriangles = std::any_of(r.models.begin(), r.models.end(), [](const DrawModel& m) {
      return m.gpu && m.gpu->triangleCount > 0;
    });
    const int layers = r.modelLayers > 1 && r.singleSampleWidth > 0 && r.singleSampleHeight > 0 &&
                               !r.section && anyTriangles
                           ? r.modelLayers
                           : 1;
    if (layers > 1) push(BeginLayers{layers});
    encodeModels(capsWanted, layers);
    if (layers > 1) push(EndLayers{});
    if (capsWanted) encodeCaps(true, 1.0f);
    if (gridWanted) encodeGrid();
  }
  // Comes after the models and caps because it reads the stencil bits the models left.
  encodeSectionPlane(capsWanted);
  if (r.overlays) encodeOverlays();
  // The plan is a member, which a plain return would copy; the encoder is spent after this.
  return std::move(plan);
}

void Encoder::encodeModels(bool forCaps, int layers) {
  if (r.models.empty()) return;
  // Layer k draws triangles [k total / layers, (k + 1) total / layers) of
  // all models' triangles in drawing order.
  int64_t total = 0;
  for (const DrawModel& model : r.models)
    if (model.gpu) total += model.gpu->triangleCount;
  // Integer division still covers the whole range without gaps: 10 triangles in 4 layers start at
  // 0, 2, 5 and 7 and end at 10.
  const auto layerStart = [&](int k) { return total * k / layers; };
  int64_t before = 0;  // triangles of the models and chunks before
  const ViewMode mode = r.style.viewMode;
  const CameraFrame& f = r.frame;
  push(PushDebugGroup{"models"});
  push(SetPipeline{modelProgram(mode), mode == ViewMode::xray});

  const bool light = isLightBackground(r.style.background);
  ModelFrame frame;
  frame.viewProj = f.viewProjection;
  frame.view = f.view;
  frame.lights = frameLights(f);
  frame.background = linearColor(r.style.background, 1);
  // The first value follows the density but has a floor: density 1 gives 0.6, density 2 gives 1.0.
  frame.params = {larger(0.5f * r.density, 0.6f), light ? 0.12f : 0.10f, light ? 0.72f : 0.70f,
                  0};
  uniforms(UniformBlock::modelFrame, frame);

  // (0, 0, 0, -1) clips nothing; a section keeps coordinate <= position on
  // its axis, or >= position when flipped.
  Vec4 clip{0, 0, 0, -1};
  if (r.section) {
    const float s = r.section->flipped ? -1.0f : 1.0f;
    Vec3 normal;
    normal[r.section->axis] = s;
    // A point is kept while its dot product with the normal, plus w, is at most 0. For z at
    // position 5 the plane is (0, 0, 1, -5): z = 3 gives -2 and stays, z = 7 gives 2 and goes.
    // Flipped, it is (0, 0, -1, 5), and z = 7 gives -2 and stays.
    clip = withW(normal, -s * r.section->position);
  }

  const bool depth = mode != ViewMode::xray;
  // Mirrors the culling state last recorded, which run() starts as disabled, so that a command is
  // pushed just when a model needs a change.
  bool culling = false;
  for (std::size_t i = 0; i < r.models.size(); ++i) {
    const DrawModel& model = r.models[i];
    // Solid and whole, seen from outside, an outward mesh shows no back
    // face but where one ties a front face at a silhouette: skipping them
    // changes those rim pixels only (see outward_shells.h).
    const bool cull = mode == ViewMode::solid && !r.section && model.gpu &&
                      model.gpu->facesOutward() && boxWhollyBeyondNear(f, model.bounds);
    if (cull != culling) {
      if (cull) {
        push(CullBackFaces{});
      } else {
        push(DisableCulling{});
      }
      culling = cull;
    }
    // Each model flips its own bit at every surface layer left by the section, hidden layers
    // included. A closed mesh that is cut open leaves an odd count, and so a set bit, where the
    // cut goes through its inside. Model 3 uses mask 8; from index 8 on there is no bit left.
    const StencilMode stencil = forCaps && i < 8
                                    ? StencilMode::invert(static_cast<uint8_t>(1u << i))
                                    : StencilMode::none();
    depthStencil(depth, depth, stencil);
    const bool fileColors = model.useFileColors && model.gpu && model.gpu->hasColors;
    ModelParams params;
    params.offset = withW(model.offset, 0);
    params.color = linearColor(model.color, 1);
    params.clip = clip;
    params.fileColors = fileColors ? 1 : 0;
    uniforms(UniformBlock::modelParams, params);
    // A model without a mesh adds no draws but keeps its index and its stencil bit.
    if (!model.gpu) continue;
    const bool indexed = model.gpu->indexed && mode != ViewMode::wireframe;
    // -1 means the draws have no coverage entry. Otherwise one entry serves all chunks of the
    // model, since matrix, offset and target size are the same for them.
    int coverage = -1;
    if (indexed && r.singleSampleWidth > 0 && r.singleSampleHeight > 0) {
      coverage = static_cast<int>(plan.coverages.size());
      plan.coverages.push_back(
          {f.viewProjection, params.offset, r.singleSampleWidth, r.singleSampleHeight});
    }
    for (std::size_t k = 0; k < model.gpu->chunks.size(); ++k) {
      const int64_t n = model.gpu->chunks[k].triangles;
      for (int layer = 0; layer < layers; ++layer) {
        // Intersects the chunk with the layer, both counted over all models. With chunks of 6 and
        // 4 triangles in 4 layers, layer 2 covers [5, 7): it draws triangle 5 of the first chunk
        // and triangle 0 of the second. The offset in the draw counts corners from the chunk's
        // start, so layer 3, [7, 10), starts at corner 3 of the second chunk and draws 9. This
        // relies on a mesh's chunks adding up to its triangleCount.
        const int64_t first = std::max(before, layerStart(layer));
        const int64_t last = std::min(before + n, layerStart(layer + 1));
        if (last <= first) continue;
        push(Draw{Primitive::triangles, 3 * (last - first), 1, static_cast<int>(i),
                  static_cast<int>(k), fileColors, indexed, coverage, 3 * (first - before), layer});
      }
      before += n;
    }
  }
  // Later passes draw flat quads that may be seen from either side, so culling must not leak into
  // them.
  if (culling) push(DisableCulling{});
  push(PopDebugGroup{});
}

CapParams Encoder::capParams(const std::array<Vec3, 4>& quad, Vec4 color) const {
  CapParams p;
  p.viewProj = r.frame.viewProjection;
  p.view = r.frame.view;
  p.lights = frameLights(r.frame);
  p.color = color;
  for (int c = 0; c < 4; ++c) p.corners[c] = withW(quad[c], 1);
  return p;
}

void Encoder::encodeCaps(bool depthTestAndWrite, float opacity) {
  if (!r.section) return;
  push(PushDebugGroup{"caps"});
  push(SetPipeline{ShaderProgram::cap, true});
  const Vec4 color = linearColor(r.section->capColor, opacity);
  // Stencil bits are eight: models from the ninth on get no cap.
  const std::size_t capped = std::min<std::size_t>(r.models.size(), 8);
  for (std::size_t i = 0; i < capped; ++i) {
    const mesh::Bounds& b = r.models[i].bounds;
    // The quad is slightly larger than the model's box; the stencil bit trims it to the cut.
    const auto quad = sectionQuad(*r.section, b.min, b.max, 0.02f);
    if (!quad) continue;
    const auto bit = static_cast<uint8_t>(1u << i);
    // Must precede depthStencil, which records it. For model 2 both mask and reference are 4, so
    // the cap appears where that model's bit is set, whatever the other bits hold.
    reference = bit;
    depthStencil(depthTestAndWrite, depthTestAndWrite, StencilMode::equal(bit));
    uniforms(UniformBlock::capParams, capParams(*quad, color));
    push(Draw{Primitive::triangleStrip, 4});
  }
  // Back to 0, so that the settings of later passes do not carry the last cap's bit.
  reference = 0;
  push(PopDebugGroup{});
}

void Encoder::encodeSectionPlane(bool capsWanted) {
  if (!r.section || !r.section->showPlane || r.transparent) return;
  // Spans the whole scene rather than one model, with a wider margin than the caps so that its rim
  // stands out beyond them.
  const auto quad = sectionQuad(*r.section, r.sceneBounds.min, r.sceneBounds.max, 0.08f);
  if (!quad) return;
  push(PushDebugGroup{"section plane"});
  push(SetPipeline{ShaderProgram::cap, true});
  // Reference 0 with equal(0xFF): only where no model's cap bit is set.
  reference = 0;
  // Tests depth without writing it, so opaque models hide the plane but the plane hides nothing
  // drawn later. X-ray frames have no model depth to test against.
  depthStencil(r.style.viewMode != ViewMode::xray, false,
               capsWanted ? StencilMode::equal(0xFF) : StencilMode::none());
  uniforms(UniformBlock::capParams, capParams(*quad, linearColor(r.section->capColor, 0.1f)));
  push(Draw{Primitive::triangleStrip, 4});
  push(PopDebugGroup{});
}

void Encoder::encodeGrid() {
  const GridLayout layout = gridLayout(r.sceneBounds, r.style.gridSpacing);
  GridParams grid;
  int shadows = 0;
  // Contact shadows are computed only while the eye is above the bed; from below, the count stays
  // 0.
  if (r.frame.eye.z > 0) {
    const float base = isLightBackground(r.style.background) ? 0.16f : 0.30f;
    for (const DrawModel& model : r.models) {
      // There are two shadow slots, taken by the first two models whose bounds are not empty.
      if (shadows == 2) break;
      const mesh::Bounds& b = model.bounds;
      if (b.isEmpty()) continue;
      const Vec3 size = b.size();
      const Vec3 centre = b.center();
      const float halfX = 0.5f * size.x;
      const float halfY = 0.5f * size.y;
      // Height above the bed in units of the model's own largest extent.
      const float h = b.min.z / larger(b.maxExtent(), 1e-4f);
      // Fades the shadow as the model rises. With its lowest point at 5 and a largest extent of
      // 20, h is 0.25 and the strength is 0.75 of the base, or 0.12 on a light background. At a
      // height of one extent or more the strength is 0, though the slot stays taken.
      const float t = h <= 0 ? 0.0f : smaller(h, 1.0f);
      const float strength = (1 - t) * base;
      // Taller and wider models get softer edges: a 20 × 20 × 10 box gives 0.8 + 3.5 = 4.3. The
      // floor keeps the value above zero for a flat or tiny model.
      const float softness = larger(1e-4f, 0.08f * size.z + 0.35f * larger(halfX, halfY));
      grid.shadowRect[shadows] = {centre.x, centre.y, 0.92f * halfX, 0.92f * halfY};
      grid.shadowSoft[shadows] = {softness, strength, 0, 0};
      ++shadows;
    }
  }
  grid.viewProj = r.frame.viewProjection;
  grid.rect = {layout.center.x, layout.center.y, layout.halfSize, layout.halfSize};
  // The last two values follow the density above a floor: density 1 gives 1.0 and 1.2, density 2
  // gives 1.2 and 2.0.
  grid.spacing = {layout.minor, layout.major, larger(0.6f * r.density, 1.0f),
                  larger(r.density, 1.2f)};
  // Grid colours go out as display values with their alpha, unlike the model colours, which are
  // converted to linear light.
  grid.minorColor = raw(r.style.gridMinor);
  grid.majorColor = raw(r.style.gridMajor);
  grid.shadowCount = shadows;

  push(PushDebugGroup{"grid"});
  push(SetPipeline{ShaderProgram::grid, true});
  depthStencil(true, false, StencilMode::none());
  // Pushes the grid away from the eye, so that model faces lying on the bed win the depth test
  // instead of flickering against it. The bias stays in force until set again, hence the reset
  // after the draw.
  push(SetDepthBias{2.0f, 2.0f, 0.0f});
  uniforms(UniformBlock::gridParams, grid);
  push(Draw{Primitive::triangleStrip, 4});
  push(SetDepthBias{0, 0, 0});
  push(PopDebugGroup{});
}

void Encoder::encodeOverlays() {
  std::vector<OverlayShape> shapes;
  if (r.style.showAxes) shapes = axesOverlayShapes(r);
  if (r.measure) {
    const std::vector<OverlayShape> markers = measureOverlayShapes(r);
    shapes.insert(shapes.end(), markers.begin(), markers.end());
  }
  if (shapes.empty()) return;
  // Cuts from the end, so measurement shapes would go before the axes.
  if (shapes.size() > static_cast<std::size_t>(maxOverlayShapes)) shapes.resize(maxOverlayShapes);

  const ViewportGeometry& g = r.frame.geometry;
  OverlayFrame frame;
  // A width or height that is zero, negative or NaN becomes 1, so the size stays positive.
  frame.size = {g.width > 0 ? g.width : 1.0f, g.height > 0 ? g.height : 1.0f};
  frame.scale = r.pixelsPerUnit;
  frame.pad = 0;

  push(PushDebugGroup{"overlays"});
  push(SetPipeline{ShaderProgram::overlay, true});
  depthStencil(false, false, StencilMode::none());
  bytes(UniformBlock::overlayShapes, shapes.data(), shapes.size() * sizeof(OverlayShape));
  uniforms(UniformBlock::overlayFrame, frame);
  // Six corners make the two triangles of one shape's quad, and each shape is one instance.
  push(Draw{Primitive::triangles, 6, static_cast<int64_t>(shapes.size())});
  push(PopDebugGroup{});
}

}  // namespace

Vec4 keyLightDirection() {
  static const Vec4 value = withW(Vec3{-0.36f, 0.56f, 0.75f}.normalizedOrZero(), 0);
  return value;
}

Vec4 fillLightDirection() {
  static const Vec4 value = withW(Vec3{0.62f, -0.30f, 0.72f}.normalizedOrZero(), 0);
  return value;
}

Vec4 frameClearColor(const DrawRequest& request) {
  // Transparent black has zero colour as well as zero alpha, so the background leaves no trace in
  // the image.
  if (request.transparent) return {0, 0, 0, 0};
  const RGBA& bg = request.style.background;
  return {bg.r, bg.g, bg.b, 1};
}

std::optional<std::array<Vec3, 4>> sectionQuad(const SectionPlane& section, Vec3 min, Vec3 max,
                                               float marginFraction) {
  const mesh::Bounds box{min, max};
  if (box.isEmpty()) return std::nullopt;
  // The floor keeps the quad from collapsing when the box is tiny. An extent of 100 with a
  // fraction of 0.02 gives a margin of 2 on each side.
  const float m = larger(1e-4f, marginFraction * box.maxExtent());
  const Vec3 lo = min - Vec3{m, m, m};
  const Vec3 hi = max + Vec3{m, m, m};
  // Taken as it is, not clamped to the box, so a position outside the box gives a quad beside it.
  const float p = section.position;
  switch (section.axis) {
    case mesh::ModelAxis::x:
      // Corners are in triangle-strip order, row by row; going round the rim instead would make
      // the two triangles overlap.
      return std::array<Vec3, 4>{
          {{p, lo.y, lo.z}, {p, hi.y, lo.z}, {p, lo.y, hi.z}, {p, hi.y, hi.z}}};
    case mesh::ModelAxis::y:
      return std::array<Vec3, 4>{
          {{lo.x, p, lo.z}, {hi.x, p, lo.z}, {lo.x, p, hi.z}, {hi.x, p, hi.z}}};
    case mesh::ModelAxis::z:
      break;
  }
  return std::array<Vec3, 4>{{{lo.x, lo.y, p}, {hi.x, lo.y, p}, {lo.x, hi.y, p}, {hi.x, hi.y, p}}};
}

std::vector<OverlayShape> axesOverlayShapes(const DrawRequest& request) {
  const CameraFrame& f = request.frame;
  const ViewportGeometry& g = f.geometry;
  // Viewport units per point of the display: density 2 with 2 pixels per unit gives 1, and an
  // image measured in pixels at density 2 gives 2. Sizes multiplied by it look the same in both.
  const float u = request.density / request.pixelsPerUnit;
  const float ox = request.rtl ? g.effectiveLeftPad() + g.contentWidth() - 45.5f * u
                               : g.effectiveLeftPad() + 45.5f * u;
  const float oy = g.effectiveTopPad() + g.contentHeight() - 45.5f * u;
  const Float2 o{ox, oy};

  // Farthest first: ascending depth along back; ties keep X, Y, Z.
  int order[3] = {0, 1, 2};
  // The back axis points towards the viewer, so the nearest arm has the largest component and is
  // painted last. With back at (0.2, 0.9, 0.4) the order is X, Z, Y.
  std::stable_sort(order, order + 3,
                   [&](int a, int b) { return component(f.back, a) < component(f.back, b); });

  std::vector<OverlayShape> shapes;
  shapes.reserve(15);
  for (int a : order) {
    const float right = component(f.right, a);
    const float up = component(f.up, a);
    const float back = component(f.back, a);
    // Up is subtracted because viewport y grows downwards. An axis pointing straight at the viewer
    // has its tip on the origin.
    const Float2 tip{o.x + 22 * u * right, o.y - 22 * u * up};
    // Arms pointing away are dimmed: back 1 gives 1.0, 0 gives 0.775 and -1 gives 0.55. The same
    // factor is the alpha and scales the colour, so the colour is premultiplied.
    const float shade = 0.55f + 0.45f * (0.5f + 0.5f * back);
    const float* c = kAxisColors[a];
    shapes.push_back(capsule(o, tip, {c[0] * shade, c[1] * shade, c[2] * shade, shade}, 1.1f * u));
    shapes.push_back(disc(tip, {c[0], c[1], c[2], 1}, 7.5f * u));
    for (const Stroke& s : letterStrokes(a)) {
      shapes.push_back(capsule({tip.x + 2.9f * u * s.x0, tip.y - 2.9f * u * s.y0},
                               {tip.x + 2.9f * u * s.x1, tip.y - 2.9f * u * s.y1}, {1, 1, 1, 1},
                               0.75f * u));
    }
  }
  const float grey = 158.0f / 255.0f;
  // Painted last, to cover the joint where the three arms meet.
  shapes.push_back(disc(o, {grey, grey, grey, 1}, 2.2f * u));
  return shapes;
}

std::vector<OverlayShape> measureOverlayShapes(const DrawRequest& request) {
  std::vector<OverlayShape> shapes;
  if (!request.measure) return shapes;
  const MeasureOverlay& m = *request.measure;
  const float u = request.density / request.pixelsPerUnit;
  const std::size_t count = std::min<std::size_t>(m.points.size(), 2);
  std::optional<Float2> screen[2];
  // A point that does not project stays empty and loses its marker, and the line needs both ends.
  for (std::size_t i = 0; i < count; ++i) screen[i] = request.frame.project(m.points[i]);

  // Premultiplied by alpha, as the shadow and halo beside it are.
  const Vec4 color{m.color.r * m.color.a, m.color.g * m.color.a, m.color.b * m.color.a, m.color.a};
  const Vec4 shadow{0, 0, 0, 0.35f};
  const Vec4 halo{0.92f, 0.92f, 0.92f, 0.92f};
  if (m.points.size() >= 2 && screen[0] && screen[1]) {
    // Painted from widest to narrowest, so each leaves a rim around the next: 0.6 of shadow and
    // 0.9 of halo on either side of the coloured core.
    shapes.push_back(capsule(*screen[0], *screen[1], shadow, 2.6f * u));
    shapes.push_back(capsule(*screen[0], *screen[1], halo, 2.0f * u));
    shapes.push_back(capsule(*screen[0], *screen[1], color, 1.1f * u));
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!screen[i]) continue;
    // Markers come after the line, so the discs cover its ends.
    shapes.push_back(disc(*screen[i], shadow, 7.6f * u));
    shapes.push_back(disc(*screen[i], halo, 6.6f * u));
    shapes.push_back(disc(*screen[i], color, 4.6f * u));
  }
  return shapes;
}

// The temporary encoder lives until the end of this expression, so its reference to the request
// cannot outlast the caller's object.
FramePlan encodeFrame(const DrawRequest& request) { return Encoder(request).run(); }

}  // namespace quenlo::render
