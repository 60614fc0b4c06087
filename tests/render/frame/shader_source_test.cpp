/*
 * Checks the GLSL source text of the programs by string search alone, with no shader compiled. The
 * first test examines the head that shaderSource puts before the shared program text, for both
 * stages of each listed program. The second examines the shared text itself against the binding
 * numbers and array size held in C++. The searches want exact spelling, so a change of spacing in
 * a searched line fails them even if the GLSL means the same.
 */
#include "render/frame/shader_source.h"

#include <gtest/gtest.h>

#include <string>

#include "render/frame/uniform_records.h"

namespace quenlo::render {
namespace {

TEST(ShaderSource, VersionLineAndDefinesPerProgram) {
  struct Case {
    ShaderProgram program;
    std::string family;
    std::string mode;  // empty: no kMode
    std::string label;
  };
  const Case cases[] = {
      {ShaderProgram::modelSolid, "QUENLO_MODEL", "#define kMode 0\n", "model.solid"},
      {ShaderProgram::modelWireframe, "QUENLO_MODEL", "#define kMode 1\n", "model.wireframe"},
      {ShaderProgram::modelXray, "QUENLO_MODEL", "#define kMode 2\n", "model.xray"},
      {ShaderProgram::cap, "QUENLO_CAP", "", "cap"},
      {ShaderProgram::grid, "QUENLO_GRID", "", "grid"},
      {ShaderProgram::overlay, "QUENLO_OVERLAY", "", "overlay"},
      {ShaderProgram::layer, "QUENLO_LAYER", "", "layer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label(c.program), c.label);
    for (ShaderStage stage : {ShaderStage::vertex, ShaderStage::fragment}) {
      const std::string source = shaderSource(c.program, stage);
      // Searching backwards from position 0 can match at the very start and nowhere else, so this
      // is a prefix test; GLSL allows nothing but comments and white space before #version.
      EXPECT_EQ(source.rfind("#version 430 core\n", 0), 0u) << c.label;
      // Drops the shared text by its length, counted from the end, so that a name occurring there
      // can't satisfy or upset the searches below.
      const std::string head = source.substr(0, source.size() - shaderProgramText().size());
      EXPECT_NE(head.find("#define " + c.family + " 1\n"), std::string::npos) << c.label;
      const char* stageDefine =
          stage == ShaderStage::vertex ? "#define QUENLO_VERTEX 1\n" : "#define QUENLO_FRAGMENT 1\n";
      EXPECT_NE(head.find(stageDefine), std::string::npos) << c.label;
      // Compares two booleans, so it fails both when a model program lacks kMode and when one with
      // an empty mode, such as cap, defines it.
      EXPECT_EQ(head.find("kMode") != std::string::npos, !c.mode.empty()) << c.label;
      if (!c.mode.empty()) {
        EXPECT_NE(head.find(c.mode), std::string::npos) << c.label;
      }
    }
  }
}

TEST(ShaderSource, BlocksSitAtTheBindingsTheRecordsUse) {
  const std::string text(shaderProgramText());
  struct Case {
    UniformBlock block;
    std::string declaration;
  };
  const Case cases[] = {
      {UniformBlock::modelFrame, "uniform ModelFrameBlock"},
      {UniformBlock::modelParams, "uniform ModelParamsBlock"},
      {UniformBlock::capParams, "uniform CapParamsBlock"},
      {UniformBlock::gridParams, "uniform GridParamsBlock"},
      {UniformBlock::overlayShapes, "uniform OverlayShapesBlock"},
      {UniformBlock::overlayFrame, "uniform OverlayFrameBlock"},
  };
  for (const Case& c : cases) {
    // The number comes from uniformBinding, so renumbering a block on one side alone fails here
    // instead of leaving a shader reading the wrong buffer.
    const std::string expected = "layout(std140, binding = " +
                                 std::to_string(uniformBinding(c.block)) + ") " + c.declaration;
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  EXPECT_NE(text.find("OverlayShape shapes[" + std::to_string(maxOverlayShapes) + "]"),
            std::string::npos);
}

}  // namespace
}  // namespace quenlo::render
