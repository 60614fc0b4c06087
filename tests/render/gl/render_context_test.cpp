// The renderer names that make the context choose one sample.
#include "render/gl/render_context.h"

#include <gtest/gtest.h>

namespace quenlo::render {
namespace {

// The match has to work anywhere in the text and in any letter case: one row has llvmpipe inside
// parentheses and another has it in capitals. Finding LLVM alone must not be enough, because two
// of the hardware rows contain it too. A match that is too broad would cost those drivers their
// multisampling.
TEST(RenderContextRenderer, SoftwareRasterizersAreKnownByTheirRendererText) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", true},
      {"softpipe", true},
      {"Gallium 0.4 on softpipe", true},
      {"Software Rasterizer", true},  // swrast's own name
      {"swrast", true},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
      {"LLVMPIPE (LLVM 15.0.6, 256 bits)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.7, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (NVIDIA GeForce GTX 1080)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RenderContext::isSoftwareRasterizer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace quenlo::render
