/*
 * Encodes draw requests into frame plans and checks the commands and uniform bytes that come out,
 * with no GPU involved. Small builders make meshes that are nothing but triangle counts, wrap them
 * in models and frame them in a camera view; a test then changes the request and passes it to
 * encodeFrame. Readers cut the flat command list into its debug groups, pick out one command type
 * and decode uniform uploads at fixed byte offsets, so the offsets here must follow the encoder's
 * block layouts. The last tests turn on one-sample targets and layers, and follow how the
 * triangles are divided among the draws.
 */
#include "render/frame/frame_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "render/scene/grid_layout.h"

namespace quenlo::render {
namespace {

using mesh::Bounds;
using mesh::ModelAxis;
using mesh::Vec3;

// A resident mesh whose chunks hold these triangle counts (no real buffers).
std::shared_ptr<const GPUMesh> fakeGpu(std::vector<int64_t> chunkTriangles, bool hasColors,
                                       bool indexed = false) {
  std::vector<GPUMesh::Chunk> chunks;
  int64_t total = 0;
  for (int64_t n : chunkTriangles) {
    // The storage is null because encoding needs just the triangle counts; a plan made from these
    // meshes can be inspected but has no buffers to draw from.
    chunks.push_back({n, nullptr});
    total += n;
  }
  // The total is summed before the chunks are moved away, and it must equal the sum of the chunks,
  // since layers are shared out by triangle count.
  return std::make_shared<const GPUMesh>(std::move(chunks), total, hasColors,
                                         indexed ? CornerIndices::inTables : CornerIndices::none);
}

// The box and the triangle counts are independent: nothing here derives one from the other, so a
// test may pair any box with any chunks.
DrawModel model(Bounds box, std::vector<int64_t> chunks = {12}, bool hasColors = false,
                bool useFileColors = false) {
  // The colour is picked with three different channels, so a swapped channel shows up when the
  // uniform bytes are compared with lin(0.8), lin(0.4) and lin(0.2).
  return {fakeGpu(std::move(chunks), hasColors), {0.8f, 0.4f, 0.2f, 1}, {}, useFileColors, box, nullptr};
}

// A 400 x 300 view of the scene at the home angles (eye above the bed).
DrawRequest request(std::vector<DrawModel> models, float pitch = 26) {
  // The pitch is the one camera angle a test may choose: 26 looks down on the bed, and a negative
  // pitch puts the eye below it.
  DrawRequest r;
  // The empty box is the start value for the union. With no models it stays empty, so a test that
  // wants a section plane without models has to set sceneBounds itself afterwards.
  r.sceneBounds = Bounds::empty;
  for (const DrawModel& m : models) r.sceneBounds = r.sceneBounds.united(m.bounds);
  const ViewportGeometry g{400, 300, 0, 0, 0, 0};
  const CameraPose pose = CameraPose::framing(g, {}, 35, pitch, r.sceneBounds, r.sceneBounds);
  r.frame = CameraFrame::make(g, pose, gridBounds(r.sceneBounds));
  // The models are moved last, because the loop above still reads their boxes.
  r.models = std::move(models);
  r.density = 2;
  // Density over pixelsPerUnit gives the overlay unit u, here 2 / 2 = 1, so overlay sizes in the
  // tests can be read directly as pixels.
  r.pixelsPerUnit = 2;
  return r;
}

// The default plane z = 5 halves kCube, which spans z from 0 to 10.
SectionPlane section(ModelAxis axis = ModelAxis::z, float position = 5, bool showPlane = true,
                     bool flipped = false) {
  return {axis, position, {0.9f, 0.3f, 0.1f, 1}, flipped, showPlane};
}

// Gives the labels in the order the groups are pushed, which is the order of the passes. Nesting
// would not show: an inner group would be listed like an outer one.
std::vector<std::string> groups(const FramePlan& plan) {
  std::vector<std::string> out;
  for (const FrameCommand& c : plan.commands) {
    if (const auto* g = std::get_if<PushDebugGroup>(&c)) out.emplace_back(g->label);
  }
  return out;
}

// The commands inside the named debug group.
std::vector<FrameCommand> group(const FramePlan& plan, std::string_view label) {
  // Takes the first group with this label, without its push and pop. It stops at the first pop
  // after the push, so it relies on groups not being nested; a label that is absent gives an empty
  // list.
  std::vector<FrameCommand> out;
  bool inside = false;
  for (const FrameCommand& c : plan.commands) {
    if (const auto* g = std::get_if<PushDebugGroup>(&c); g && g->label == label) {
      inside = true;
      // Skips the push itself, so that positions in the result count from the group's first real
      // command.
      continue;
    }
    if (inside && std::holds_alternative<PopDebugGroup>(c)) break;
    if (inside) out.push_back(c);
  }
  return out;
}

// Keeps the commands of one type as copies in plan order, so comparing the result with a list
// checks their number and their order at once.
template <class T>
std::vector<T> all(const std::vector<FrameCommand>& commands) {
  std::vector<T> out;
  for (const FrameCommand& c : commands) {
    if (const auto* t = std::get_if<T>(&c)) out.push_back(*t);
  }
  return out;
}

// The uniform bytes of the n-th upload of a block in the commands.
std::span<const std::byte> uniformBytes(const FramePlan& plan, const std::vector<FrameCommand>& commands,
                                        UniformBlock block, std::size_t n = 0) {
  // The span returned points into the plan, not into the commands, so the plan must outlive it
  // while the command list may be a temporary.
  for (const SetUniforms& u : all<SetUniforms>(commands)) {
    // n counts down on uploads of the wanted block alone, since && skips the decrement for others.
    // With n = 1 the first match leaves n at 0 and the second match is returned.
    if (u.block == block && n-- == 0) return plan.bytes(u);
  }
  // This failure does not stop the test, so an empty span follows and the readers below must cope
  // with it.
  ADD_FAILURE() << "no such uniform upload";
  return {};
}

// Copies the bytes instead of casting the pointer, as an offset in a byte span need not be aligned
// for a float. A read past the end records a failure and gives 0 rather than touching memory
// outside the span.
float f32(std::span<const std::byte> bytes, std::size_t offset) {
  EXPECT_LE(offset + 4, bytes.size());
  float v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Unlike f32, a read past the end gives 0 here without recording a failure.
uint32_t u32(std::span<const std::byte> bytes, std::size_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Reads 16 bytes, x first, matching how a four-float vector lies in the uniform blocks.
Vec4 vec4(std::span<const std::byte> bytes, std::size_t offset) {
  return {f32(bytes, offset), f32(bytes, offset + 4), f32(bytes, offset + 8), f32(bytes, offset + 12)};
}

// Turns a display colour into linear light with a plain 2.2 power. Results are compared with a
// tolerance, as the encoder's own arithmetic may round differently.
float lin(float x) { return std::pow(x, 2.2f); }

void expectVec4Near(Vec4 got, Vec4 want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
  EXPECT_NEAR(got.w, want.w, tolerance);
}

// Ten units a side, resting on the bed at z = 0 and centred on the z axis, so its centre is (0, 0,
// 5).
const Bounds kCube{-5, -5, 0, 5, 5, 10};

// The order follows from what hides what. Opaque models come before the grid, while x-ray models,
// which neither test nor write depth, are blended over a grid drawn earlier. A transparent frame
// leaves out the grid and the section plane even when both are asked for, but keeps the caps.
TEST(FrameEncoder, PassOrder) {
  struct Case {
    const char* name;
    ViewMode mode;
    bool withSection, showPlane, showGrid, transparent, withModels, overlays;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"solid", ViewMode::solid, false, false, true, false, true, false, {"models", "grid"}},
      {"solid section", ViewMode::solid, true, true, true, false, true, false,
       {"models", "caps", "grid", "section plane"}},
      {"wireframe section no grid", ViewMode::wireframe, true, true, false, false, true, false,
       {"models", "caps", "section plane"}},
      {"section without plane", ViewMode::solid, true, false, true, false, true, false,
       {"models", "caps", "grid"}},
      {"xray", ViewMode::xray, false, false, true, false, true, false, {"grid", "models"}},
      {"xray section", ViewMode::xray, true, true, true, false, true, false,
       {"grid", "models", "caps", "section plane"}},
      {"transparent", ViewMode::xray, true, true, true, true, true, true,
       {"models", "caps", "overlays"}},
      {"no models", ViewMode::solid, true, true, true, false, false, true,
       {"grid", "section plane", "overlays"}},
      {"overlays", ViewMode::wireframe, false, false, false, false, true, true,
       {"models", "overlays"}},
  };
  for (const Case& c : cases) {
    DrawRequest r = request(c.withModels ? std::vector{model(kCube)} : std::vector<DrawModel>{});
    // request() leaves the scene box empty without models, and an empty box yields no section
    // plane, so the box is set by hand to make that pass appear.
    if (!c.withModels) r.sceneBounds = kCube;
    r.style.viewMode = c.mode;
    r.style.showGrid = c.showGrid;
    r.transparent = c.transparent;
    r.overlays = c.overlays;
    if (c.withSection) r.section = section(ModelAxis::z, 5, c.showPlane);
    const FramePlan plan = encodeFrame(r);
    EXPECT_EQ(groups(plan), c.want) << c.name;
    ASSERT_FALSE(plan.commands.empty());
    // Culling is switched off before anything else, so a frame starts from a known state whatever
    // the previous one left behind.
    EXPECT_TRUE(std::holds_alternative<DisableCulling>(plan.commands.front())) << c.name;
    // Every group is closed.
    EXPECT_EQ(all<PopDebugGroup>(plan.commands).size(), c.want.size()) << c.name;
  }
}

// Back faces are skipped only where that changes no pixel but rim ties at
// silhouettes: a mesh proved outward, drawn solid and whole, with the eye
// and near plane outside its box.
TEST(FrameEncoder, CullsBackFacesOnlyForOutwardMeshesSeenWholeFromOutside) {
  struct Case {
    const char* name;
    bool outward;
    ViewMode mode;
    bool withSection;
    float distance;  // eye to the cube's centre; 0 keeps the framing distance
    bool want;
  };
  const Case cases[] = {
      {"outward, solid", true, ViewMode::solid, false, 0, true},
      {"not proved outward", false, ViewMode::solid, false, 0, false},
      {"x-ray shows back faces", true, ViewMode::xray, false, 0, false},
      {"wireframe", true, ViewMode::wireframe, false, 0, false},
      {"a section opens the inside", true, ViewMode::solid, true, 0, false},
      {"eye inside the box", true, ViewMode::solid, false, 2, false},
      // -1: the first distance (in steps of 0.05) that puts the eye outside
      // the box; corners beside the eye then lie before the near plane.
      {"eye just outside the box", true, ViewMode::solid, false, -1, false},
      {"well outside", true, ViewMode::solid, false, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two chunks make two draws, which shows that culling is switched once around the pass and not
    // once per draw.
    DrawModel m = model(kCube, {4, 4});
    // The mesh is shared by pointer, so the mark set here is seen by the copy of the model that
    // goes into the request.
    if (c.outward) m.gpu->markFacesOutward();
    DrawRequest r = request({m});
    // Moves the eye along the unchanged view direction, aimed at the cube's centre. The frame is
    // rebuilt from the pose because its eye and matrices are derived from it.
    auto placeEye = [&](float distance) {
      CameraPose pose = r.frame.pose;
      pose.target = kCube.center();
      pose.distance = distance;
      r.frame = CameraFrame::make(r.frame.geometry, pose, gridBounds(r.sceneBounds));
    };
    // Points on a face count as inside, so the search below ends with the eye strictly outside the
    // box.
    auto eyeInside = [&] {
      const Vec3 e = r.frame.eye;
      return e.x >= kCube.min.x && e.x <= kCube.max.x && e.y >= kCube.min.y && e.y <= kCube.max.y &&
             e.z >= kCube.min.z && e.z <= kCube.max.z;
    };
    if (c.distance > 0) placeEye(c.distance);
    if (c.distance < 0) {
      float d = 1;
      // The view direction is about (0.52, -0.74, 0.44), so the eye leaves through a y face near 5
      // / 0.74, roughly 6.8 units from the centre.
      for (placeEye(d); eyeInside(); placeEye(d)) d += 0.05f;
      // The cube's half diagonal is 5 * sqrt(3), about 8.66, so from any direction the eye must be
      // out before 9; a larger value would mean the search went wrong.
      ASSERT_LT(d, 9.0f);
    }
    // A distance of 2 is less than half a side, 5, so this eye is inside from any direction.
    // Asserting it keeps the case from passing for another reason.
    if (c.distance == 2) ASSERT_TRUE(eyeInside());
    r.style.viewMode = c.mode;
    if (c.withSection) r.section = section();
    const std::vector<FrameCommand> models = group(encodeFrame(r), "models");
    const auto draws = all<Draw>(models);
    ASSERT_EQ(draws.size(), 2u);
    const auto culls = all<CullBackFaces>(models);
    EXPECT_EQ(culls.size(), c.want ? 1u : 0u);
    if (c.want) {
      // On before the first draw, off again after the last.
      const auto first = std::find_if(models.begin(), models.end(),
                                      [](const FrameCommand& x) { return std::holds_alternative<Draw>(x); });
      const auto cull = std::find_if(models.begin(), models.end(), [](const FrameCommand& x) {
        return std::holds_alternative<CullBackFaces>(x);
      });
      // Culling must be on before the first draw, or that chunk would still draw its back faces.
      EXPECT_LT(cull - models.begin(), first - models.begin());
      // The switch back has to be the group's last command: the passes that follow expect culling
      // to be off.
      EXPECT_TRUE(std::holds_alternative<DisableCulling>(models.back()));
    } else {
      // The plan's opening DisableCulling lies outside the group, so a pass that never culls holds
      // no culling command at all.
      EXPECT_TRUE(all<DisableCulling>(models).empty());
    }
  }
}

// Overlays are enabled, but with the axes hidden and no measurement there is nothing to draw, and
// then the group is not even pushed.
TEST(FrameEncoder, NoOverlayPassWithoutShapes) {
  DrawRequest r = request({model(kCube)});
  r.overlays = true;
  r.style.showAxes = false;
  EXPECT_EQ(groups(encodeFrame(r)), (std::vector<std::string>{"models", "grid"}));
}

TEST(FrameEncoder, ClearColour) {
  DrawRequest r = request({model(kCube)});
  r.style.background = {0.2f, 0.4f, 0.6f, 0.5f};
  // The background's alpha of 0.5 is replaced by 1 in an opaque frame, and the colour itself is
  // passed on as given, without conversion to linear light.
  EXPECT_EQ(encodeFrame(r).clearColor, (Vec4{0.2f, 0.4f, 0.6f, 1}));
  r.transparent = true;
  // A transparent frame clears to zero in all four channels, so no background colour bleeds into
  // partly covered pixels.
  EXPECT_EQ(encodeFrame(r).clearColor, (Vec4{0, 0, 0, 0}));
}

// Solid and wireframe write depth and do not blend. X-ray is the reverse: it blends, and must not
// use depth, or near faces would hide the ones behind.
TEST(FrameEncoder, PipelinesPerPass) {
  struct Case {
    ViewMode mode;
    ShaderProgram program;
    bool blend, depth;
  };
  const Case cases[] = {{ViewMode::solid, ShaderProgram::modelSolid, false, true},
                        {ViewMode::wireframe, ShaderProgram::modelWireframe, false, true},
                        {ViewMode::xray, ShaderProgram::modelXray, true, false}};
  for (const Case& c : cases) {
    DrawRequest r = request({model(kCube)});
    r.style.viewMode = c.mode;
    r.section = section();
    r.overlays = true;
    const FramePlan plan = encodeFrame(r);
    // Comparing the whole list also proves that the pipeline is set once for the pass.
    EXPECT_EQ(all<SetPipeline>(group(plan, "models")), (std::vector{SetPipeline{c.program, c.blend}}));
    EXPECT_EQ(all<SetDepthStencil>(group(plan, "models")).at(0).key.depthTest, c.depth);
    EXPECT_EQ(all<SetDepthStencil>(group(plan, "models")).at(0).key.depthWrite, c.depth);
    for (const char* label : {"caps", "grid", "section plane"}) {
      EXPECT_EQ(all<SetPipeline>(group(plan, label)).at(0).blend, true) << label;
    }
    EXPECT_EQ(all<SetPipeline>(group(plan, "caps")).at(0).program, ShaderProgram::cap);
    // The section plane shares the cap program; the two differ in their uniforms, as in a lower
    // alpha and a larger quad.
    EXPECT_EQ(all<SetPipeline>(group(plan, "section plane")).at(0).program, ShaderProgram::cap);
    EXPECT_EQ(all<SetPipeline>(group(plan, "grid")).at(0).program, ShaderProgram::grid);
    EXPECT_EQ(all<SetPipeline>(group(plan, "overlays")),
              (std::vector{SetPipeline{ShaderProgram::overlay, true}}));
  }
}

// Each of the first eight models flips its own bit of the 8-bit stencil, and its cap is drawn
// where that bit ended up set. A ninth model has no bit left, so it gets no cap.
TEST(FrameEncoder, StencilKeysPerModelAndNoCapForTheNinth) {
  for (ViewMode mode : {ViewMode::solid, ViewMode::xray}) {
    std::vector<DrawModel> models;
    for (int i = 0; i < 9; ++i) {
      // The boxes are 10 wide and start 20 apart, so no two of them overlap.
      const float x = 20.0f * static_cast<float>(i);
      models.push_back(model(Bounds{x, 0, 0, x + 10, 10, 10}));
    }
    DrawRequest r = request(models);
    r.style.viewMode = mode;
    r.section = section(ModelAxis::z, 5);
    const FramePlan plan = encodeFrame(r);
    const bool depth = mode != ViewMode::xray;

    const auto modelKeys = all<SetDepthStencil>(group(plan, "models"));
    ASSERT_EQ(modelKeys.size(), 9u);
    for (int i = 0; i < 8; ++i) {
      // Model 3, for example, inverts bit 1 << 3 = 8 and leaves the other models' bits alone.
      EXPECT_EQ(modelKeys[i], (SetDepthStencil{{depth, depth, StencilMode::invert(1 << i)}, 0}));
    }
    EXPECT_EQ(modelKeys[8], (SetDepthStencil{{depth, depth, StencilMode::none()}, 0}));

    const auto caps = group(plan, "caps");
    const auto capKeys = all<SetDepthStencil>(caps);
    // Nine models but eight caps: the list ends where the bits do.
    ASSERT_EQ(capKeys.size(), 8u);
    for (int i = 0; i < 8; ++i) {
      const auto bit = static_cast<uint8_t>(1 << i);
      // The bit serves as both mask and reference. The cap of model 3 compares bit 8 with 8,
      // whatever the other bits hold.
      EXPECT_EQ(capKeys[i], (SetDepthStencil{{depth, depth, StencilMode::equal(bit)}, bit}));
    }
    // Each cap is a single quad, drawn as a strip of four vertices.
    EXPECT_EQ(all<Draw>(caps), std::vector<Draw>(8, Draw{Primitive::triangleStrip, 4}));

    // The plane is drawn where no cap bit is set: reference back to 0.
    EXPECT_EQ(all<SetDepthStencil>(group(plan, "section plane")),
              (std::vector{SetDepthStencil{{depth, false, StencilMode::equal(0xFF)}, 0}}));

    // The ninth model is still clipped by the section.
    const auto clip = vec4(uniformBytes(plan, group(plan, "models"), UniformBlock::modelParams, 8), 32);
    // The plane is a normal and an offset, so a point gives z - 5. At z = 7 that is 2, on the cut
    // side; at z = 3 it is -2, and the point is kept.
    EXPECT_EQ(clip, (Vec4{0, 0, 1, -5}));
  }
}

TEST(FrameEncoder, WithoutSectionNoStencilAndNothingClipped) {
  const FramePlan plan = encodeFrame(request({model(kCube), model(kCube)}));
  for (const SetDepthStencil& s : all<SetDepthStencil>(group(plan, "models"))) {
    EXPECT_EQ(s.key.stencil, StencilMode::none());
  }
  // A zero normal with offset -1 gives -1 for any point, which is on the kept side. The shader can
  // therefore use the same clip test with and without a section.
  EXPECT_EQ(vec4(uniformBytes(plan, group(plan, "models"), UniformBlock::modelParams, 1), 32),
            (Vec4{0, 0, 0, -1}));
}

TEST(FrameEncoder, SectionWithoutModelsOrWithAnEmptySceneBox) {
  DrawRequest r = request({});
  // Without models the scene box would stay empty and no plane would be drawn, so it is given
  // here.
  r.sceneBounds = kCube;
  r.section = section();
  FramePlan plan = encodeFrame(r);
  // With no models there are no caps to spare, so the plane needs no stencil test. It is still
  // tested against depth but does not write it.
  EXPECT_EQ(all<SetDepthStencil>(group(plan, "section plane")),
            (std::vector{SetDepthStencil{{true, false, StencilMode::none()}, 0}}));

  r.sceneBounds = Bounds::empty;
  plan = encodeFrame(r);
  // An empty box leaves nothing to size the plane by, so the pass is dropped, while the grid is
  // drawn all the same.
  EXPECT_EQ(groups(plan), (std::vector<std::string>{"grid"}));
}

// Flipping negates all four numbers and so swaps the kept side. For x = 4 and a plane at 3, the
// first row gives 1, which is cut, and the flipped one gives -1, which is kept.
TEST(FrameEncoder, ClipPlanes) {
  struct Case {
    ModelAxis axis;
    bool flipped;
    Vec4 want;
  };
  const Case cases[] = {{ModelAxis::x, false, {1, 0, 0, -3}},
                        {ModelAxis::x, true, {-1, 0, 0, 3}},
                        {ModelAxis::y, false, {0, 1, 0, -3}},
                        {ModelAxis::y, true, {0, -1, 0, 3}},
                        {ModelAxis::z, true, {0, 0, -1, 3}}};
  for (const Case& c : cases) {
    DrawRequest r = request({model(kCube)});
    // The plane itself is hidden here, which shows that clipping does not depend on drawing it.
    r.section = section(c.axis, 3, false, c.flipped);
    const FramePlan plan = encodeFrame(r);
    EXPECT_EQ(vec4(uniformBytes(plan, group(plan, "models"), UniformBlock::modelParams), 32), c.want);
  }
}

// File colours need both a mesh that has them and a model that asks for them. The three models
// cover both, asking without having, and having without asking.
TEST(FrameEncoder, ModelDrawsPerChunkWithFileColours) {
  DrawModel coloured = model(kCube, {1048576, 1}, true, true);
  coloured.offset = {1, 2, 3};
  DrawModel plain = model(kCube, {5}, false, true);  // asks for colours it lacks
  DrawModel ignoring = model(kCube, {2}, true, false);
  const FramePlan plan = encodeFrame(request({coloured, plain, ignoring}));
  const auto models = group(plan, "models");
  // There is one draw per chunk, with three vertices for each triangle: 5 triangles make 15
  // vertices. The chunk number starts again at 0 for each model.
  EXPECT_EQ(all<Draw>(models), (std::vector<Draw>{{Primitive::triangles, 3 * 1048576, 1, 0, 0, true},
                                                  {Primitive::triangles, 3, 1, 0, 1, true},
                                                  {Primitive::triangles, 15, 1, 1, 0, false},
                                                  {Primitive::triangles, 6, 1, 2, 0, false}}));
  ASSERT_EQ(plan.meshes.size(), 3u);
  // The plan refers to the very mesh of the model, not to a copy, and a draw's model number
  // indexes this list.
  EXPECT_EQ(plan.meshes[0], coloured.gpu);

  // Model parameters are uploaded once per model and not per chunk, so upload 1 belongs to the
  // second model although the first has two chunks.
  const auto first = uniformBytes(plan, models, UniformBlock::modelParams, 0);
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(vec4(first, 0), (Vec4{1, 2, 3, 0}));
  expectVec4Near(vec4(first, 16), {lin(0.8f), lin(0.4f), lin(0.2f), 1});
  EXPECT_EQ(u32(first, 48), 1u);
  // The OR is 0 only if all three words are 0, so this one check covers the padding after the
  // colour flag.
  EXPECT_EQ(u32(first, 52) | u32(first, 56) | u32(first, 60), 0u);
  EXPECT_EQ(u32(uniformBytes(plan, models, UniformBlock::modelParams, 1), 48), 0u);
  EXPECT_EQ(u32(uniformBytes(plan, models, UniformBlock::modelParams, 2), 48), 0u);
}

TEST(FrameEncoder, ModelFrameBytes) {
  struct Case {
    RGBA background;
    float density;
    Vec4 params;
  };
  // The first parameter is 1.0 at density 2 but 0.6 at both 1 and 0.5, so it has a floor. The
  // second and third depend on whether the background counts as dark or light.
  const Case cases[] = {
      {{28.0f / 255, 27.0f / 255, 26.0f / 255, 1}, 2, {1.0f, 0.10f, 0.70f, 0}},
      {{1, 1, 1, 1}, 1, {0.6f, 0.12f, 0.72f, 0}},
      // Luminance 0.7152 * lin(0.74) = 0.37: still dark.
      {{0, 0.74f, 0, 1}, 0.5f, {0.6f, 0.10f, 0.70f, 0}},
  };
  for (const Case& c : cases) {
    DrawRequest r = request({model(kCube)});
    r.style.background = c.background;
    r.density = c.density;
    const FramePlan plan = encodeFrame(r);
    const auto bytes = uniformBytes(plan, group(plan, "models"), UniformBlock::modelFrame);
    // Two 64-byte matrices and seven 16-byte vectors: 128 + 112 = 240.
    ASSERT_EQ(bytes.size(), 240u);
    // The matrices must be copied bit for bit, so they are compared as raw bytes and without a
    // tolerance.
    EXPECT_EQ(std::memcmp(bytes.data(), &r.frame.viewProjection, 64), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 64, &r.frame.view, 64), 0);
    EXPECT_EQ(vec4(bytes, 128), (Vec4{r.frame.right.x, r.frame.right.y, r.frame.right.z, 0}));
    EXPECT_EQ(vec4(bytes, 144), (Vec4{r.frame.up.x, r.frame.up.y, r.frame.up.z, 0}));
    EXPECT_EQ(vec4(bytes, 160), (Vec4{r.frame.back.x, r.frame.back.y, r.frame.back.z, 0}));
    // The light direction is stored at unit length. This length is about 1.003, so an unnormalised
    // vector would miss by more than the tolerance of 1e-5 and fail.
    const float keyLength = std::sqrt(0.36f * 0.36f + 0.56f * 0.56f + 0.75f * 0.75f);
    expectVec4Near(vec4(bytes, 176), {-0.36f / keyLength, 0.56f / keyLength, 0.75f / keyLength, 0});
    const float fillLength = std::sqrt(0.62f * 0.62f + 0.30f * 0.30f + 0.72f * 0.72f);
    expectVec4Near(vec4(bytes, 192), {0.62f / fillLength, -0.30f / fillLength, 0.72f / fillLength, 0});
    expectVec4Near(vec4(bytes, 208),
                   {lin(c.background.r), lin(c.background.g), lin(c.background.b), 1});
    expectVec4Near(vec4(bytes, 224), c.params);
  }
}

TEST(FrameEncoder, CapAndPlaneBytes) {
  for (ViewMode mode : {ViewMode::solid, ViewMode::xray}) {
    DrawRequest r = request({model(Bounds{0, 0, 0, 10, 20, 40})});
    // The scene reaches further along x than the model. The section is on x, so both boxes give
    // the same y and z extents and the cap and plane quads differ by their margins alone.
    r.sceneBounds = Bounds{-10, 0, 0, 10, 20, 40};
    r.style.viewMode = mode;
    r.section = section(ModelAxis::x, 4);
    const FramePlan plan = encodeFrame(r);
    // The alpha is left at 0 as it differs by use: 1 for a solid cap, 0.9 for an x-ray cap and 0.1
    // for the plane.
    const Vec4 cap{lin(0.9f), lin(0.3f), lin(0.1f), 0};

    const auto caps = uniformBytes(plan, group(plan, "caps"), UniformBlock::capParams);
    // The four quad corners start at 224 and take 16 bytes each, which ends the block at 224 + 64
    // = 288.
    ASSERT_EQ(caps.size(), 288u);
    EXPECT_EQ(std::memcmp(caps.data(), &r.frame.viewProjection, 64), 0);
    expectVec4Near(vec4(caps, 208), {cap.x, cap.y, cap.z, mode == ViewMode::xray ? 0.9f : 1.0f});
    // Margin 0.02 of the largest extent (40): 0.8.
    expectVec4Near(vec4(caps, 224), {4, -0.8f, -0.8f, 1});
    // The corners are in strip order: y changes first, then z. With the 0.8 margin y runs from
    // -0.8 to 20 + 0.8 and z from -0.8 to 40 + 0.8.
    expectVec4Near(vec4(caps, 240), {4, 20.8f, -0.8f, 1});
    expectVec4Near(vec4(caps, 256), {4, -0.8f, 40.8f, 1});
    expectVec4Near(vec4(caps, 272), {4, 20.8f, 40.8f, 1});

    const auto plane = uniformBytes(plan, group(plan, "section plane"), UniformBlock::capParams);
    expectVec4Near(vec4(plane, 208), {cap.x, cap.y, cap.z, 0.1f});
    // Margin 0.08 of the scene's largest extent (40): 3.2.
    expectVec4Near(vec4(plane, 224), {4, -3.2f, -3.2f, 1});
    // The first and last corners hold both ends of y and z, so these two are enough to check the
    // plane's size: 20 + 3.2 and 40 + 3.2.
    expectVec4Near(vec4(plane, 272), {4, 23.2f, 43.2f, 1});
  }
}

TEST(FrameEncoder, GridStateBiasAndBytes) {
  DrawRequest r = request({model(Bounds{0, 0, 0, 200, 100, 50})});
  r.style.gridSpacing = 0;
  r.style.gridMinor = {0.5f, 0.6f, 0.7f, 0.2f};
  r.density = 2;
  const FramePlan plan = encodeFrame(r);
  const auto grid = group(plan, "grid");
  // The six commands are the whole pass, in the order checked below, so an added command makes
  // this fail before the indexed reads can mislead.
  ASSERT_EQ(grid.size(), 6u);
  EXPECT_EQ(std::get<SetPipeline>(grid[0]), (SetPipeline{ShaderProgram::grid, true}));
  EXPECT_EQ(std::get<SetDepthStencil>(grid[1]), (SetDepthStencil{{true, false, StencilMode::none()}, 0}));
  // The bias moves the grid in depth against surfaces lying in the bed's plane, which would
  // otherwise flicker with it.
  EXPECT_EQ(std::get<SetDepthBias>(grid[2]), (SetDepthBias{2, 2, 0}));
  EXPECT_EQ(std::get<SetUniforms>(grid[3]).block, UniformBlock::gridParams);
  EXPECT_EQ(std::get<Draw>(grid[4]), (Draw{Primitive::triangleStrip, 4}));
  // The bias is put back to zero at the end, or the section plane and the overlays after the grid
  // would be shifted too.
  EXPECT_EQ(std::get<SetDepthBias>(grid[5]), (SetDepthBias{0, 0, 0}));

  const auto bytes = plan.bytes(std::get<SetUniforms>(grid[3]));
  ASSERT_EQ(bytes.size(), 208u);
  EXPECT_EQ(std::memcmp(bytes.data(), &r.frame.viewProjection, 64), 0);
  // The first two numbers are the centre of the box in x and y: 200 / 2 and 100 / 2.
  EXPECT_EQ(vec4(bytes, 64), (Vec4{100, 50, 320, 320}));
  // The last two numbers are line widths at density 2. Halved for density 1 they would be 0.6 and
  // 1, below the floors checked at the end.
  EXPECT_EQ(vec4(bytes, 80), (Vec4{10, 50, 1.2f, 2}));
  // Grid colours are uploaded as given, unlike model colours, which are converted to linear light.
  EXPECT_EQ(vec4(bytes, 96), (Vec4{0.5f, 0.6f, 0.7f, 0.2f}));
  EXPECT_EQ(vec4(bytes, 112), (Vec4{1, 1, 1, 0.30f}));
  EXPECT_EQ(u32(bytes, 192), 1u);
  EXPECT_EQ(u32(bytes, 196) | u32(bytes, 200) | u32(bytes, 204), 0u);

  // Line widths have floors: density 1 gives 1 and 1.2 pixels.
  r.density = 1;
  const FramePlan thin = encodeFrame(r);
  EXPECT_EQ(vec4(uniformBytes(thin, group(thin, "grid"), UniformBlock::gridParams), 80),
            (Vec4{10, 50, 1, 1.2f}));
}

// A shadow fades in proportion to the model's height above the bed, measured against its largest
// extent, and the uniform block has room for two shadows.
TEST(FrameEncoder, ContactShadows) {
  const Bounds resting{0, 0, 0, 10, 20, 4};  // largest extent 20
  const Bounds lifted{0, 0, 20, 10, 20, 24};
  // Raised by 10 with a largest extent of 20, this box is half faded: 0.30 * (1 - 10 / 20) = 0.15.
  const Bounds half{0, 0, 10, 10, 20, 14};
  struct Case {
    const char* name;
    std::vector<Bounds> models;
    RGBA background;
    float pitch;
    std::vector<float> strengths;
  };
  const RGBA dark{0.1f, 0.1f, 0.1f, 1};
  const RGBA light{1, 1, 1, 1};
  // A fully faded shadow still takes a slot with strength 0, while an empty box takes none and the
  // next model moves up. Seen from below the bed there are no shadows at all.
  const Case cases[] = {
      {"resting", {resting}, dark, 26, {0.30f}},
      {"light background", {resting}, light, 26, {0.16f}},
      {"lifted by its extent", {lifted}, dark, 26, {0}},
      {"half lifted", {half}, dark, 26, {0.15f}},
      {"third never", {resting, half, resting}, dark, 26, {0.30f, 0.15f}},
      {"empty skipped", {Bounds::empty, half, resting}, dark, 26, {0.15f, 0.30f}},
      {"camera below the bed", {resting}, dark, -30, {}},
  };
  for (const Case& c : cases) {
    std::vector<DrawModel> models;
    for (const Bounds& b : c.models) models.push_back(model(b));
    DrawRequest r = request(models, c.pitch);
    r.style.background = c.background;
    const FramePlan plan = encodeFrame(r);
    const auto bytes = uniformBytes(plan, group(plan, "grid"), UniformBlock::gridParams);
    ASSERT_EQ(u32(bytes, 192), c.strengths.size()) << c.name;
    // Both slots are read whatever the count says, as an unused one must hold strength 0.
    for (std::size_t i = 0; i < 2; ++i) {
      const float want = i < c.strengths.size() ? c.strengths[i] : 0.0f;
      // The strength is the second float of its slot, so shadow 0 has it at byte 164 and shadow 1
      // at 180.
      EXPECT_NEAR(f32(bytes, 160 + 16 * i + 4), want, 1e-6) << c.name << " " << i;
    }
  }

  // Rectangle: centre and 0.92 of the half size; softness from the height
  // and the larger half size.
  const FramePlan plan = encodeFrame(request({model(resting)}));
  const auto bytes = uniformBytes(plan, group(plan, "grid"), UniformBlock::gridParams);
  // The centre is (5, 10), and the half size (5, 10) times 0.92 gives (4.6, 9.2).
  expectVec4Near(vec4(bytes, 128), {5, 10, 4.6f, 9.2f});
  // For height 4 and a larger half size of 10 the softness is 0.32 + 3.5 = 3.82.
  expectVec4Near(vec4(bytes, 160), {0.08f * 4 + 0.35f * 10, 0.30f, 0, 0});
  EXPECT_EQ(vec4(bytes, 144), (Vec4{0, 0, 0, 0}));
  EXPECT_EQ(vec4(bytes, 176), (Vec4{0, 0, 0, 0}));
}

TEST(SectionQuad, CornersPerAxis) {
  const Vec3 lo{0, 0, 0}, hi{10, 20, 30};  // margin 0.1 * 30 = 3
  struct Case {
    ModelAxis axis;
    std::array<Vec3, 4> want;
  };
  // The corners come in strip order, with the first of the two in-plane axes changing fastest. On
  // z, for example, x goes from -3 to 13 before y moves from -3 to 23.
  const Case cases[] = {
      {ModelAxis::x, {{{5, -3, -3}, {5, 23, -3}, {5, -3, 33}, {5, 23, 33}}}},
      {ModelAxis::y, {{{-3, 5, -3}, {13, 5, -3}, {-3, 5, 33}, {13, 5, 33}}}},
      {ModelAxis::z, {{{-3, -3, 5}, {13, -3, 5}, {-3, 23, 5}, {13, 23, 5}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sectionQuad(section(c.axis, 5), lo, hi, 0.1f), c.want);
  }
  EXPECT_FALSE(sectionQuad(section(), Bounds::empty.min, Bounds::empty.max, 0.1f));
  // One inverted axis, z from 1 down to 0, is enough for the box to count as empty.
  EXPECT_FALSE(sectionQuad(section(), {0, 0, 1}, {1, 1, 0}, 0.1f));
  // A flat point still gets the least margin.
  const auto point = sectionQuad(section(ModelAxis::z, 0), {1, 1, 1}, {1, 1, 1}, 0.5f);
  ASSERT_TRUE(point);
  // Half of a zero extent is no margin, so the floor of 1e-4 applies. The z value is the section's
  // position 0, not the point's own 1.
  EXPECT_EQ((*point)[0], (Vec3{1 - 1e-4f, 1 - 1e-4f, 0}));
}

// The capsules of the axes indicator's three lines, in drawing order.
std::vector<OverlayShape> axisLines(const std::vector<OverlayShape>& shapes, Float2 origin) {
  std::vector<OverlayShape> out;
  for (const OverlayShape& s : shapes) {
    // Lines are told apart by starting at the origin and ending elsewhere, which leaves out the
    // centre dot, whose ends coincide. Exact comparison works because the origin is copied into
    // each line; an axis pointing straight at the eye would have no length and be missed.
    if (s.ends.x == origin.x && s.ends.y == origin.y && (s.ends.z != origin.x || s.ends.w != origin.y)) {
      out.push_back(s);
    }
  }
  return out;
}

TEST(AxesOverlay, PlacementAndShapes) {
  struct Case {
    bool rtl;
    ViewportGeometry geometry;
    float density, pixelsPerUnit;
    Float2 origin;
  };
  // With u = 2 the offset is 2 * 45.5 = 91. Left to right that gives x = 50 + 91 = 141, right to
  // left 400 - 30 - 91 = 279, and y = 300 - 40 - 91 = 169.
  const Case cases[] = {
      // u = 1: 16 + 29.5 from the content's bottom-left corner.
      {false, {400, 300, 0, 0, 0, 0}, 2, 2, {45.5f, 254.5f}},
      {true, {400, 300, 0, 0, 0, 0}, 2, 2, {354.5f, 254.5f}},
      // Insets move the corner; u = 2.
      {false, {400, 300, 50, 20, 30, 40}, 2, 1, {141, 169}},
      {true, {400, 300, 50, 20, 30, 40}, 2, 1, {279, 169}},
  };
  for (const Case& c : cases) {
    DrawRequest r = request({model(kCube)});
    // The pose is kept and just the viewport changes, so the axes' directions stay the same in
    // each case while the corner moves.
    r.frame = CameraFrame::make(c.geometry, r.frame.pose, gridBounds(kCube));
    r.rtl = c.rtl;
    r.density = c.density;
    r.pixelsPerUnit = c.pixelsPerUnit;
    const float u = c.density / c.pixelsPerUnit;
    const std::vector<OverlayShape> shapes = axesOverlayShapes(r);
    // Three lines, three discs, 2 + 3 + 3 letter strokes and the dot.
    ASSERT_EQ(shapes.size(), 15u);
    const float grey = 158.0f / 255.0f;
    EXPECT_EQ(shapes.back().ends, (Vec4{c.origin.x, c.origin.y, c.origin.x, c.origin.y}));
    EXPECT_EQ(shapes.back().color, (Vec4{grey, grey, grey, 1}));
    EXPECT_FLOAT_EQ(shapes.back().params.x, 2.2f * u);
    const auto lines = axisLines(shapes, c.origin);
    ASSERT_EQ(lines.size(), 3u);
    for (const OverlayShape& line : lines) {
      const float length = std::hypot(line.ends.z - line.ends.x, line.ends.w - line.ends.y);
      // An axis is 22 units long when it lies flat in the view and looks shorter as it tilts
      // towards or away from the eye, so 22 * u is an upper limit.
      EXPECT_LE(length, 22 * u + 1e-3f);
      EXPECT_FLOAT_EQ(line.params.x, 1.1f * u);
    }
  }
}

TEST(AxesOverlay, FarthestAxisFirst) {
  // At yaw 35, pitch 26 back = (0.52, -0.74, 0.44): Y is farthest, X nearest.
  DrawRequest r = request({model(kCube)});
  const std::vector<OverlayShape> shapes = axesOverlayShapes(r);
  // The centre dot is drawn last with both ends at the origin, so the origin can be read back from
  // it.
  const Float2 o{shapes.back().ends.x, shapes.back().ends.y};
  const auto lines = axisLines(shapes, o);
  ASSERT_EQ(lines.size(), 3u);
  const float axisRgb[3][3] = {{229, 72, 77}, {47, 162, 74}, {62, 123, 250}};
  // Axes are sorted by their component along back, smallest first: Y at -0.74, Z at 0.44, X at
  // 0.52. Later shapes cover earlier ones, so the nearest axis ends up on top.
  const int order[3] = {1, 2, 0};
  const float u = 1;
  for (int k = 0; k < 3; ++k) {
    const int a = order[k];
    const float back = a == 0 ? r.frame.back.x : a == 1 ? r.frame.back.y : r.frame.back.z;
    const float right = a == 0 ? r.frame.right.x : a == 1 ? r.frame.right.y : r.frame.right.z;
    const float up = a == 0 ? r.frame.up.x : a == 1 ? r.frame.up.y : r.frame.up.z;
    // The shade runs from 0.55 for an axis pointing straight away to 1 for one pointing at the
    // eye. For Y it is 0.55 + 0.45 * (0.5 - 0.37), about 0.61.
    const float shade = 0.55f + 0.45f * (0.5f + 0.5f * back);
    // The colour is premultiplied: the shade scales red, green and blue and is also the alpha.
    expectVec4Near(lines[k].color, {axisRgb[a][0] / 255 * shade, axisRgb[a][1] / 255 * shade,
                                    axisRgb[a][2] / 255 * shade, shade});
    EXPECT_NEAR(lines[k].ends.z, o.x + 22 * u * right, 1e-4);
    // Screen y grows downwards, so the up component is subtracted.
    EXPECT_NEAR(lines[k].ends.w, o.y - 22 * u * up, 1e-4);
  }
  // Each line is followed by its opaque tip disc and its letter in white.
  const OverlayShape& disc = shapes[1];
  // A disc is a capsule whose two ends coincide, here at the tip of the line before it.
  EXPECT_EQ(disc.ends, (Vec4{lines[0].ends.z, lines[0].ends.w, lines[0].ends.z, lines[0].ends.w}));
  EXPECT_EQ(disc.color, (Vec4{47.0f / 255, 162.0f / 255, 74.0f / 255, 1}));
  EXPECT_FLOAT_EQ(disc.params.x, 7.5f * u);
  // Y's first stroke runs from the letter's top left to its centre.
  const OverlayShape& stroke = shapes[2];
  expectVec4Near(stroke.ends, {disc.ends.x - 2.9f, disc.ends.y - 2.9f, disc.ends.x, disc.ends.y});
  EXPECT_EQ(stroke.color, (Vec4{1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(stroke.params.x, 0.75f);
}

TEST(MeasureOverlay, MarkersPerVisiblePoint) {
  DrawRequest base = request({model(kCube)});
  // back points from the scene towards the eye, so going further along it from the eye lands
  // behind the camera, where a point has no place on screen.
  const Vec3 behind = base.frame.eye + base.frame.back * 10;
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    int capsules, discs;
  };
  // A visible point gets three discs, and the three connecting capsules need both points visible.
  // A hidden point takes its own discs and the line with it but leaves the other point's discs.
  const Case cases[] = {
      {"one point", {{0, 0, 5}}, 0, 3},
      {"two points", {{0, 0, 5}, {3, 3, 3}}, 3, 6},
      {"second behind the camera", {{0, 0, 5}, behind}, 0, 3},
      {"first behind the camera", {behind, {0, 0, 5}}, 0, 3},
      {"only the first two", {{0, 0, 5}, {3, 3, 3}, {-4, 2, 1}}, 3, 6},
      {"none", {}, 0, 0},
  };
  for (const Case& c : cases) {
    DrawRequest r = base;
    r.measure = MeasureOverlay{c.points, {1, 0.5f, 0, 0.5f}};
    const std::vector<OverlayShape> shapes = measureOverlayShapes(r);
    ASSERT_EQ(shapes.size(), static_cast<std::size_t>(c.capsules + c.discs)) << c.name;
    for (int i = 0; i < c.capsules + c.discs; ++i) {
      const OverlayShape& s = shapes[i];
      const bool isDisc = s.ends.x == s.ends.z && s.ends.y == s.ends.w;
      // The capsules come before the discs, so the end markers are drawn over the line.
      EXPECT_EQ(isDisc, i >= c.capsules) << c.name << " " << i;
    }
  }

  DrawRequest r = base;
  r.measure = MeasureOverlay{{{0, 0, 5}, {3, 3, 3}}, {1, 0.5f, 0, 0.5f}};
  const auto a = r.frame.project({0, 0, 5});
  const auto b = r.frame.project({3, 3, 3});
  const std::vector<OverlayShape> shapes = measureOverlayShapes(r);
  // This is the overlay colour premultiplied by its alpha: (1, 0.5, 0) times 0.5.
  const Vec4 colour{0.5f, 0.25f, 0, 0.5f};
  // Each mark is built from the widest shape to the narrowest, a dark halo, a light rim and the
  // colour, so each one leaves an edge of the one below showing.
  const OverlayShape want[] = {
      {{a->x, a->y, b->x, b->y}, {0, 0, 0, 0.35f}, {2.6f, 0, 0, 0}},
      {{a->x, a->y, b->x, b->y}, {0.92f, 0.92f, 0.92f, 0.92f}, {2, 0, 0, 0}},
      {{a->x, a->y, b->x, b->y}, colour, {1.1f, 0, 0, 0}},
      {{a->x, a->y, a->x, a->y}, {0, 0, 0, 0.35f}, {7.6f, 0, 0, 0}},
      {{a->x, a->y, a->x, a->y}, {0.92f, 0.92f, 0.92f, 0.92f}, {6.6f, 0, 0, 0}},
      {{a->x, a->y, a->x, a->y}, colour, {4.6f, 0, 0, 0}},
      {{b->x, b->y, b->x, b->y}, {0, 0, 0, 0.35f}, {7.6f, 0, 0, 0}},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(shapes[i].ends, want[i].ends) << i;
    EXPECT_EQ(shapes[i].color, want[i].color) << i;
    EXPECT_EQ(shapes[i].params, want[i].params) << i;
  }
}

TEST(FrameEncoder, OverlayPassBytes) {
  struct Case {
    float width, height;
    bool axes, measure;
    int64_t shapes;
    Vec4 frame;
  };
  // The counts are 15 shapes for the axes and 9 for two measured points, 24 together. A width of 0
  // or a height of -2 is raised to 1 in the uniforms, so a division by the size stays finite.
  const Case cases[] = {
      {400, 300, true, false, 15, {400, 300, 2, 0}},
      {400, 300, true, true, 24, {400, 300, 2, 0}},
      {400, 300, false, true, 9, {400, 300, 2, 0}},
      {0, 300, true, false, 15, {1, 300, 2, 0}},
      {400, -2, true, false, 15, {400, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    DrawRequest r = request({model(kCube)});
    r.frame = CameraFrame::make({c.width, c.height, 0, 0, 0, 0}, r.frame.pose, gridBounds(kCube));
    r.overlays = true;
    r.style.showAxes = c.axes;
    if (c.measure) r.measure = MeasureOverlay{{{0, 0, 5}, {3, 3, 3}}, {1, 1, 0, 1}};
    const FramePlan plan = encodeFrame(r);
    const auto overlays = group(plan, "overlays");
    EXPECT_EQ(all<SetDepthStencil>(overlays),
              (std::vector{SetDepthStencil{{false, false, StencilMode::none()}, 0}}));
    // The overlays take one instanced draw: six vertices make a quad, and there is one instance
    // per shape.
    EXPECT_EQ(all<Draw>(overlays), (std::vector{Draw{Primitive::triangles, 6, c.shapes}}));
    const auto shapes = uniformBytes(plan, overlays, UniformBlock::overlayShapes);
    // A shape is three four-float vectors, ends, colour and parameters: 48 bytes.
    ASSERT_EQ(shapes.size(), static_cast<std::size_t>(48 * c.shapes));
    // The axes come first, the measure markers after them.
    std::vector<OverlayShape> want = c.axes ? axesOverlayShapes(r) : std::vector<OverlayShape>{};
    if (c.measure) {
      const auto markers = measureOverlayShapes(r);
      want.insert(want.end(), markers.begin(), markers.end());
    }
    EXPECT_EQ(std::memcmp(shapes.data(), want.data(), shapes.size()), 0);
    EXPECT_EQ(vec4(uniformBytes(plan, overlays, UniformBlock::overlayFrame), 0), c.frame);
  }
}


// Models of these chunks (triangle counts), indexed or not, on a cube each.
std::vector<DrawModel> chunkedModels(const std::vector<std::vector<int64_t>>& chunks, bool indexed) {
  std::vector<DrawModel> models;
  for (const std::vector<int64_t>& c : chunks) {
    DrawModel m = model(kCube, c);
    // model() builds plain meshes, so its mesh is replaced by one that can be indexed.
    m.gpu = fakeGpu(c, false, indexed);
    models.push_back(m);
  }
  return models;
}

// Layer k draws triangles [total k / count, total (k + 1) / count) of all
// models' chunks in drawing order: every triangle once, chunk by chunk.
TEST(FrameEncoder, LayersShareTheTrianglesInDrawingOrder) {
  struct Case {
    const char* name;
    std::vector<std::vector<int64_t>> chunks;
    int layers;
  };
  // Five chunks hold 5 + 7 + 1 + 4 + 9 = 26 triangles. Three layers begin at 26 * k / 3, rounded
  // down: 0, 8 and 17. Layer 1 thus starts 3 triangles into the chunk of 7, which takes two draws,
  // and the shares are 8, 9 and 9.
  const Case cases[] = {
      {"two models, two layers", {{5, 7, 1}, {4, 9}}, 2},
      {"two models, three layers", {{5, 7, 1}, {4, 9}}, 3},
      {"more layers than chunks", {{5, 7, 1}, {4, 9}}, 7},
      {"a large chunk split thrice", {{1048576, 3}, {2}}, 3},
      {"fewer triangles than layers", {{1}, {1}}, 3},
      {"a model without chunks between", {{4}, {}, {6, 1}}, 2},
  };
  for (const Case& c : cases) {
    for (const ViewMode mode : {ViewMode::solid, ViewMode::wireframe}) {
      for (const bool indexed : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (mode == ViewMode::solid ? ", solid" : ", wireframe") +
                     (indexed ? ", indexed" : ""));
        DrawRequest r = request(chunkedModels(c.chunks, indexed));
        r.style.viewMode = mode;
        // Layers need a one-sample target, and setting its size is what declares one.
        r.singleSampleWidth = 400;
        r.singleSampleHeight = 300;
        r.modelLayers = c.layers;
        const FramePlan plan = encodeFrame(r);
        const auto draws = all<Draw>(group(plan, "models"));
        int64_t total = 0;
        for (const auto& model : c.chunks)
          for (int64_t n : model) total += n;

        std::vector<int64_t> share(static_cast<std::size_t>(c.layers), 0);
        std::size_t d = 0;
        int64_t before = 0;  // triangles drawn by the draws before
        int layer = 0;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
          for (std::size_t k = 0; k < c.chunks[i].size(); ++k) {
            int64_t at = 0;  // within the chunk
            // A chunk split between layers takes several draws, so draws are consumed until the
            // chunk is covered.
            while (at < c.chunks[i][k]) {
              ASSERT_LT(d, draws.size());
              const Draw& x = draws[d++];
              EXPECT_EQ(x.model, static_cast<int>(i));
              EXPECT_EQ(x.chunk, static_cast<int>(k));
              // Each draw must start where the previous one in the chunk stopped, which rules out
              // both gaps and overlaps.
              EXPECT_EQ(x.firstVertex, 3 * at);
              // Empty draws are not allowed, and a positive count also keeps this loop moving
              // forward.
              EXPECT_GT(x.vertexCount, 0);
              ASSERT_EQ(x.vertexCount % 3, 0);
              // The wireframe draws plain vertices even from an indexed mesh.
              EXPECT_EQ(x.indexed, indexed && mode == ViewMode::solid);
              EXPECT_EQ(x.coverage >= 0, indexed && mode == ViewMode::solid);
              // Layers may be skipped but never go back. With 2 triangles in 3 layers the shares
              // are 0, 1 and 1, so the first draw is already in layer 1.
              ASSERT_GE(x.layer, layer);
              ASSERT_LT(x.layer, c.layers);
              // A layer begins where its share of all triangles begins.
              if (x.layer != layer) {
                EXPECT_EQ(before, total * x.layer / c.layers) << "layer " << x.layer;
              }
              layer = x.layer;
              share[static_cast<std::size_t>(layer)] += x.vertexCount / 3;
              at += x.vertexCount / 3;
              before += x.vertexCount / 3;
            }
            EXPECT_EQ(at, c.chunks[i][k]) << "model " << i << " chunk " << k;
          }
        }
        // No draw may be left over once all the chunks are covered.
        EXPECT_EQ(d, draws.size());
        for (int k = 0; k < c.layers; ++k) {
          const int64_t n = share[static_cast<std::size_t>(k)];
          EXPECT_EQ(n, total * (k + 1) / c.layers - total * k / c.layers) << "layer " << k;
          // A share differs from total / layers by at most one triangle. Both sides are multiplied
          // by the layer count to stay in integers: for 8 of 26 in three layers, |24 - 26| = 2 is
          // within 3.
          EXPECT_LE(std::abs(n * c.layers - total), c.layers) << "layer " << k;
        }
      }
    }
  }
}

// Only opaque models on a cleared one-sample target without a section go
// in layers, the whole models group between BeginLayers and EndLayers.
TEST(FrameEncoder, LayersOnlyForOpaqueModelsOnAOneSampleTargetWithoutSection) {
  struct Case {
    const char* name;
    ViewMode mode;
    bool withSection;
    int width, height, layers;
    bool want;
    // The default lets the other rows leave this field out.
    bool noTriangles = false;
  };
  const Case cases[] = {
      {"solid", ViewMode::solid, false, 400, 300, 2, true},
      {"nothing to draw", ViewMode::solid, false, 400, 300, 2, false, true},
      {"wireframe", ViewMode::wireframe, false, 400, 300, 3, true},
      {"x-ray", ViewMode::xray, false, 400, 300, 2, false},
      {"section", ViewMode::solid, true, 400, 300, 2, false},
      {"multisampled", ViewMode::solid, false, 0, 0, 2, false},
      {"no height", ViewMode::solid, false, 400, 0, 2, false},
      {"no width", ViewMode::wireframe, false, 0, 300, 2, false},
      {"one layer", ViewMode::solid, false, 400, 300, 1, false},
      {"no layers", ViewMode::solid, false, 400, 300, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawRequest r = request(chunkedModels({{5, 7}, {4}}, true));
    if (c.noTriangles) r.models = {model(kCube, {}, false)};
    r.style.viewMode = c.mode;
    if (c.withSection) r.section = section();
    r.singleSampleWidth = c.width;
    r.singleSampleHeight = c.height;
    r.modelLayers = c.layers;
    r.overlays = true;
    // The same request with a single layer is the reference: layering may change how draws are
    // split but nothing else in the plan.
    const FramePlan unlayered = [&] {
      DrawRequest one = r;
      one.modelLayers = 1;
      return encodeFrame(one);
    }();
    const FramePlan plan = encodeFrame(r);
    // The passes stay as they were.
    EXPECT_EQ(groups(plan), groups(unlayered));
    const auto& commands = plan.commands;
    const auto begins = all<BeginLayers>(commands);
    const auto ends = all<EndLayers>(commands);
    if (!c.want) {
      EXPECT_TRUE(begins.empty());
      EXPECT_TRUE(ends.empty());
      // Where layering does not apply, the layer count must leave no trace, so the full command
      // lists are equal.
      EXPECT_EQ(commands, unlayered.commands);
      // Without triangles there are no draws for the checks below to look at.
      if (c.noTriangles) continue;
      // Each chunk whole.
      const int64_t chunkVertices[] = {15, 21, 12};
      const auto draws = all<Draw>(group(plan, "models"));
      ASSERT_EQ(draws.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(draws[i].layer, 0);
        EXPECT_EQ(draws[i].firstVertex, 0);
        EXPECT_EQ(draws[i].vertexCount, chunkVertices[i]);
      }
      continue;
    }
    EXPECT_EQ(begins, (std::vector{BeginLayers{c.layers}}));
    ASSERT_EQ(ends.size(), 1u);
    const auto begin = std::find(commands.begin(), commands.end(), FrameCommand{BeginLayers{c.layers}});
    const auto end = std::find(commands.begin(), commands.end(), FrameCommand{EndLayers{}});
    // At least one command has to lie between the two, or the neighbours read next would be the
    // markers themselves.
    ASSERT_LT(begin + 1, end);
    EXPECT_EQ(*(begin + 1), FrameCommand{PushDebugGroup{"models"}});
    EXPECT_EQ(*(end - 1), FrameCommand{PopDebugGroup{}});
    // Nothing else between: one group, pushed once and popped once.
    EXPECT_EQ(std::count_if(begin, end, [](const FrameCommand& x) {
                return std::holds_alternative<PushDebugGroup>(x) || std::holds_alternative<PopDebugGroup>(x);
              }),
              2);
    // The same commands but for the draws, split by layer.
    std::vector<FrameCommand> rest;
    for (auto it = commands.begin(); it != commands.end(); ++it) {
      // Drops the two layer markers and the draws, which leaves the state changes, uploads and
      // groups of all passes.
      if (it != begin && it != end && !std::holds_alternative<Draw>(*it)) rest.push_back(*it);
    }
    std::vector<FrameCommand> unlayeredRest;
    for (const FrameCommand& x : unlayered.commands)
      if (!std::holds_alternative<Draw>(x)) unlayeredRest.push_back(x);
    // Equality here means that pipelines, stencil state and uniforms are set once and not repeated
    // for each layer.
    EXPECT_EQ(rest, unlayeredRest);
  }
}

// Indexed draws other than the wireframe's on a one-sample target name a
// coverage: the frame's transform, the model's offset and the target size.
TEST(FrameEncoder, CoverageForIndexedDrawsOnAOneSampleTarget) {
  struct Case {
    const char* name;
    ViewMode mode;
    bool withSection;
    int width, height;
    bool want;
  };
  // Coverage has wider conditions than layers: x-ray and sections allow it too, and it needs an
  // indexed mesh and a target with both a width and a height.
  const Case cases[] = {
      {"solid", ViewMode::solid, false, 400, 300, true},
      {"x-ray", ViewMode::xray, false, 640, 480, true},
      {"solid section", ViewMode::solid, true, 400, 300, true},
      {"x-ray section", ViewMode::xray, true, 400, 300, true},
      {"wireframe", ViewMode::wireframe, false, 400, 300, false},
      {"multisampled", ViewMode::solid, false, 0, 0, false},
      {"no width", ViewMode::xray, false, 0, 300, false},
      {"no height", ViewMode::solid, false, 400, 0, false},
  };
  for (const Case& c : cases) {
    // Two layers may split a chunk into more draws, but the coverages must come out the same.
    for (const int layers : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + (layers > 1 ? ", two layers" : ""));
      // Indexed, plain, indexed.
      std::vector<DrawModel> models = chunkedModels({{3, 4}, {5}, {6}}, true);
      // The plain mesh sits between the indexed ones, so a coverage's index cannot simply equal
      // its model's index.
      models[1].gpu = fakeGpu({5}, false, false);
      // The offsets differ so that a coverage assigned to the wrong model is noticed.
      models[0].offset = {1, 2, 3};
      models[2].offset = {-4, 0.5f, 7};
      DrawRequest r = request(models);
      r.style.viewMode = c.mode;
      if (c.withSection) r.section = section();
      r.singleSampleWidth = c.width;
      r.singleSampleHeight = c.height;
      r.modelLayers = layers;
      const FramePlan plan = encodeFrame(r);
      const auto draws = all<Draw>(group(plan, "models"));
      // Four chunks give at least four draws, and a layer boundary inside a chunk adds another:
      // with 18 triangles layer 1 starts at 9, within the chunk of 5.
      ASSERT_GE(draws.size(), 4u);
      // There is one coverage per indexed model, shared by its draws: the first model has two
      // chunks, yet the count is two and not three.
      EXPECT_EQ(plan.coverages.size(), c.want ? 2u : 0u);
      for (const Draw& d : draws) {
        const bool indexed = d.model != 1 && c.mode != ViewMode::wireframe;
        EXPECT_EQ(d.indexed, indexed) << "model " << d.model;
        if (!c.want || !indexed) {
          // -1 marks a draw without a coverage, so an index must be checked before it is used.
          EXPECT_EQ(d.coverage, -1) << "model " << d.model;
          continue;
        }
        ASSERT_GE(d.coverage, 0);
        ASSERT_LT(static_cast<std::size_t>(d.coverage), plan.coverages.size());
        const PixelCoverage& p = plan.coverages[static_cast<std::size_t>(d.coverage)];
        EXPECT_EQ(p.viewProj, r.frame.viewProjection);
        const Vec3 offset = models[static_cast<std::size_t>(d.model)].offset;
        EXPECT_EQ((Vec3{p.offset.x, p.offset.y, p.offset.z}), offset) << "model " << d.model;
        // The size is the one-sample target's and not the view's: the 640 x 480 case differs from
        // the 400 x 300 viewport.
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
      }
    }
  }
}

}  // namespace
}  // namespace quenlo::render
