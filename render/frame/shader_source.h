// The embedded GLSL 4.30 text of every program the renderer draws with.
//
// One text holds a shared prelude and the entry points of five families:
// models (one vertex stage, a fragment stage specialised by the `kMode`
// define: 0 solid, 1 wireframe, 2 x-ray), section caps and plane, the bed
// grid, the screen-space overlays and the layer copy. A stage is selected by defines placed
// after the version line. The uniform blocks mirror uniform_records.h, each
// at the fixed binding point of uniformBinding(); the per-triangle colours
// are an R32UI texture buffer on texture unit 0, positions are vertex
// attribute 0. Every vertex stage writes the depth remap z' = 2z - w (the
// camera's clip depth runs 0...w) and gl_ClipDistance[0] (only the model
// stage ever clips, so GL_CLIP_DISTANCE0 may stay enabled throughout).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quenlo::render {

// The seven linked programs. `layer` copies a layer of models drawn on
// another context (colour and depth textures on units 1 and 2) into the
// target, pixel for pixel, skipping pixels the layer did not draw (alpha 0).
enum class ShaderProgram { modelSolid, modelWireframe, modelXray, cap, grid, overlay, layer };

inline constexpr std::array<ShaderProgram, 7> allShaderPrograms{
    ShaderProgram::modelSolid, ShaderProgram::modelWireframe, ShaderProgram::modelXray,
    ShaderProgram::cap,        ShaderProgram::grid,           ShaderProgram::overlay,
    ShaderProgram::layer};

enum class ShaderStage { vertex, fragment };

// Debug label: "model.solid", "model.wireframe", "model.xray", "cap", "grid",
// "overlay", "layer".
std::string_view label(ShaderProgram program);

// The embedded text, without the version line and defines.
std::string_view shaderProgramText();

// The complete source of one stage of one program: "#version 430 core", the
// stage, family and kMode defines, then the embedded text.
std::string shaderSource(ShaderProgram program, ShaderStage stage);

}  // namespace quenlo::render
