// The uniform records of the shader program as std140 mirrors.
//
// Each struct is the byte image of one uniform block of the GLSL text in
// shader_source.cpp; the static_asserts pin every size and offset, so the
// frame plan can copy a record into a uniform buffer as it stands. Matrices
// are column-major; a mat3 occupies three 16-byte columns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/scene/vector_math.h"

namespace quenlo::render {

// Columns of a std140 mat3: xyz used, w written as 0.
struct Mat3Std140 {
  Vec4 columns[3];
};

struct Lights {
  Mat3Std140 viewToWorld;  // columns: the camera's right, up and back
  Vec4 keyDir;             // towards the key light, view space; w 0
  Vec4 fillDir;            // towards the fill light, view space; w 0
};

struct ModelFrame {
  Mat4 viewProj;
  Mat4 view;
  Lights lights;
  Vec4 background;  // linear rgb, w 1
  Vec4 params;      // wire half width px, x-ray facing alpha, silhouette alpha, 0
};

struct ModelParams {
  Vec4 offset;  // model to scene, w 0
  Vec4 color;   // linear rgb, w 1
  Vec4 clip;    // points with dot(clip.xyz, p) + clip.w <= 0 are drawn
  uint32_t fileColors = 0;
  uint32_t pad0 = 0;
  uint32_t pad1 = 0;
  uint32_t pad2 = 0;
};

struct CapParams {
  Mat4 viewProj;
  Mat4 view;
  Lights lights;
  Vec4 color;       // linear rgb, opacity
  Vec4 corners[4];  // scene corners, w 1, triangle-strip order
};

struct GridParams {
  Mat4 viewProj;
  Vec4 rect;           // centre x, y, half size, fade radius
  Vec4 spacing;        // minor, major, minor width px, major width px
  Vec4 minorColor;     // display rgb and alpha
  Vec4 majorColor;     // display rgb and alpha
  Vec4 shadowRect[2];  // centre x, y, half size x, y
  Vec4 shadowSoft[2];  // softness, strength, 0, 0
  int32_t shadowCount = 0;
  int32_t pad0 = 0;
  int32_t pad1 = 0;
  int32_t pad2 = 0;
};

struct OverlayShape {
  Vec4 ends;    // end a xy, end b zw, viewport units; a disc has a == b
  Vec4 color;   // premultiplied display colour
  Vec4 params;  // half width (capsule) or radius (disc); y, z, w 0
};

struct OverlayFrame {
  Float2 size;  // viewport size, viewport units
  float scale = 0;  // pixels per viewport unit
  float pad = 0;
};

// The most overlay shapes one draw carries (85 * 48 = 4080 bytes).
inline constexpr int maxOverlayShapes = 85;

// The uniform blocks of the program text. Each has its own binding point
// (the enumerator's value) and a declared size; a record shorter than its
// block (overlay shapes) is bound over the declared size.
enum class UniformBlock : uint8_t {
  modelFrame = 0,
  modelParams = 1,
  capParams = 2,
  gridParams = 3,
  overlayShapes = 4,
  overlayFrame = 5,
};

constexpr int uniformBinding(UniformBlock block) { return static_cast<int>(block); }

constexpr int uniformBlockSize(UniformBlock block) {
  switch (block) {
    case UniformBlock::modelFrame:
      return 240;
    case UniformBlock::modelParams:
      return 64;
    case UniformBlock::capParams:
      return 288;
    case UniformBlock::gridParams:
      return 208;
    case UniformBlock::overlayShapes:
      return 48 * maxOverlayShapes;
    case UniformBlock::overlayFrame:
      return 16;
  }
  return 0;
}

static_assert(sizeof(Vec4) == 16 && sizeof(Mat4) == 64 && sizeof(Float2) == 8);
static_assert(sizeof(Mat3Std140) == 48);

static_assert(sizeof(Lights) == 80);
static_assert(offsetof(Lights, viewToWorld) == 0);
static_assert(offsetof(Lights, keyDir) == 48);
static_assert(offsetof(Lights, fillDir) == 64);

static_assert(sizeof(ModelFrame) == 240);
static_assert(offsetof(ModelFrame, viewProj) == 0);
static_assert(offsetof(ModelFrame, view) == 64);
static_assert(offsetof(ModelFrame, lights) == 128);
static_assert(offsetof(ModelFrame, background) == 208);
static_assert(offsetof(ModelFrame, params) == 224);

static_assert(sizeof(ModelParams) == 64);
static_assert(offsetof(ModelParams, offset) == 0);
static_assert(offsetof(ModelParams, color) == 16);
static_assert(offsetof(ModelParams, clip) == 32);
static_assert(offsetof(ModelParams, fileColors) == 48);
static_assert(offsetof(ModelParams, pad0) == 52);
static_assert(offsetof(ModelParams, pad1) == 56);
static_assert(offsetof(ModelParams, pad2) == 60);

static_assert(sizeof(CapParams) == 288);
static_assert(offsetof(CapParams, viewProj) == 0);
static_assert(offsetof(CapParams, view) == 64);
static_assert(offsetof(CapParams, lights) == 128);
static_assert(offsetof(CapParams, color) == 208);
static_assert(offsetof(CapParams, corners) == 224);

static_assert(sizeof(GridParams) == 208);
static_assert(offsetof(GridParams, viewProj) == 0);
static_assert(offsetof(GridParams, rect) == 64);
static_assert(offsetof(GridParams, spacing) == 80);
static_assert(offsetof(GridParams, minorColor) == 96);
static_assert(offsetof(GridParams, majorColor) == 112);
static_assert(offsetof(GridParams, shadowRect) == 128);
static_assert(offsetof(GridParams, shadowSoft) == 160);
static_assert(offsetof(GridParams, shadowCount) == 192);
static_assert(offsetof(GridParams, pad0) == 196);
static_assert(offsetof(GridParams, pad1) == 200);
static_assert(offsetof(GridParams, pad2) == 204);

static_assert(sizeof(OverlayShape) == 48);
static_assert(offsetof(OverlayShape, ends) == 0);
static_assert(offsetof(OverlayShape, color) == 16);
static_assert(offsetof(OverlayShape, params) == 32);

static_assert(sizeof(OverlayFrame) == 16);
static_assert(offsetof(OverlayFrame, size) == 0);
static_assert(offsetof(OverlayFrame, scale) == 8);
static_assert(offsetof(OverlayFrame, pad) == 12);

}  // namespace quenlo::render
