// The recorded frame: an ordered list of commands that a backend replays
// verbatim, with no policy of its own.
//
// Uniform records travel as std140 bytes in one arena; a SetUniforms names
// the block (and so its binding point) and the byte range. Model draws name
// the model and the chunk of its GPUMesh; the plan keeps those meshes alive.
// The backend begins the pass by clearing colour to clearColor, depth to 1
// and stencil to 0, and starts with the stencil reference 0, no depth bias
// and every depth-stencil setting at the `none` key with the test off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "render/frame/corner_tables.h"
#include "render/frame/depth_stencil_key.h"
#include "render/frame/gpu_mesh.h"
#include "render/frame/pixel_coverage.h"
#include "render/frame/shader_source.h"
#include "render/frame/uniform_records.h"
#include "render/scene/vector_math.h"

namespace quenlo::render {

// Both faces of every triangle are drawn.
struct DisableCulling {
  friend bool operator==(const DisableCulling&, const DisableCulling&) = default;
};

// Triangles wound clockwise on screen (back faces of an outward mesh) are
// skipped.
struct CullBackFaces {
  friend bool operator==(const CullBackFaces&, const CullBackFaces&) = default;
};

struct PushDebugGroup {
  std::string_view label;  // a literal: "models", "caps", "section plane", "grid", "overlays"
  friend bool operator==(const PushDebugGroup&, const PushDebugGroup&) = default;
};

struct PopDebugGroup {
  friend bool operator==(const PopDebugGroup&, const PopDebugGroup&) = default;
};

// A pipeline: a program and premultiplied "over" blending on or off.
struct SetPipeline {
  ShaderProgram program = ShaderProgram::modelSolid;
  bool blend = false;
  friend bool operator==(const SetPipeline&, const SetPipeline&) = default;
};

// The state of `key`, applied with this stencil reference.
struct SetDepthStencil {
  DepthStencilKey key;
  uint8_t reference = 0;
  friend bool operator==(const SetDepthStencil&, const SetDepthStencil&) = default;
};

// Depth bias in units of the depth format's resolution, its slope scale and
// clamp (0: none; the plan never asks for another). In OpenGL terms this is
// glPolygonOffset(slopeScale, constant) with GL_POLYGON_OFFSET_FILL; all
// zero switches the bias off.
struct SetDepthBias {
  float constant = 0;
  float slopeScale = 0;
  float clamp = 0;
  friend bool operator==(const SetDepthBias&, const SetDepthBias&) = default;
};

// Bytes [offset, offset + size) of the plan's arena for a uniform block, to
// be bound at uniformBinding(block) over uniformBlockSize(block) bytes (the
// overlay shapes are shorter than their block). Ranges are copied one by one
// to the buffer offset alignment of the device.
struct SetUniforms {
  UniformBlock block = UniformBlock::modelFrame;
  std::size_t offset = 0;
  std::size_t size = 0;
  friend bool operator==(const SetUniforms&, const SetUniforms&) = default;
};

enum class Primitive : uint8_t { triangles, triangleStrip };

// Non-indexed vertices from 0. A model draw (model >= 0) reads the
// positions of chunk `chunk` of that model's mesh and, with fileColors, its
// colour texture buffer; it draws the chunk's vertices [firstVertex,
// firstVertex + vertexCount), whole triangles.
struct Draw {
  Primitive primitive = Primitive::triangles;
  int64_t vertexCount = 0;
  int64_t instanceCount = 1;
  int model = -1;
  int chunk = -1;
  bool fileColors = false;
  // Through corner indices: the chunk's uploaded ones, or those of the
  // model's corner tables when the plan has them; else the plain soup (the
  // wireframe reads corner numbers and always draws the soup).
  bool indexed = false;
  // With indexed, an entry of the plan's coverages (-1: none): the target
  // takes one sample per pixel, so a draw through corner tables may keep to
  // the triangles that chooseCoveringTriangles chooses.
  int coverage = -1;
  int64_t firstVertex = 0;  // a multiple of 3
  int layer = 0;            // between BeginLayers and EndLayers
  friend bool operator==(const Draw&, const Draw&) = default;
};

// The commands up to EndLayers draw models in `count` layers, each Draw in
// its `layer`. A backend may draw layers 1 and on elsewhere, each from a
// cleared target of its own (transparent black, depth 1, stencil 0), while
// layer 0 goes to the target, and then copy them onto the target in order,
// each pixel that a layer drew (alpha not 0) where its depth is less than
// or equal to the target's. That equals drawing every layer's draws in
// order on the target, as the encoder only asks for it where the target
// was just cleared, takes one sample per pixel, and the draws inside use
// depth test and write, no stencil, no blending and write alpha 1. A
// backend without the means draws all of it in order.
struct BeginLayers {
  int count = 1;
  friend bool operator==(const BeginLayers&, const BeginLayers&) = default;
};

struct EndLayers {
  friend bool operator==(const EndLayers&, const EndLayers&) = default;
};

using FrameCommand = std::variant<DisableCulling, CullBackFaces, PushDebugGroup, PopDebugGroup, SetPipeline,
                                  SetDepthStencil, SetDepthBias, SetUniforms, Draw, BeginLayers,
                                  EndLayers>;

struct FramePlan {
  Vec4 clearColor;  // (0, 0, 0, 0) when transparent, else (background rgb, 1)
  std::vector<FrameCommand> commands;
  std::vector<std::byte> uniformBytes;
  // One entry per model of the request, in order.
  std::vector<std::shared_ptr<const GPUMesh>> meshes;
  std::vector<std::shared_ptr<const CornerTables>> corners;  // per model, null where none
  std::vector<PixelCoverage> coverages;  // named by Draw::coverage

  std::span<const std::byte> bytes(const SetUniforms& u) const {
    return std::span<const std::byte>(uniformBytes).subspan(u.offset, u.size);
  }
};

}  // namespace quenlo::render
