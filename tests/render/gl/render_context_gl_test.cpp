/*
 * Checks that threads share one render context, what that context offers, and how depth and
 * stencil keys turn into state. A source provider installed with the test environment counts the
 * shader stages requested, so a second compilation would show in the total. The tests then read
 * programs, blend flags, limits and cached states from the shared context, and the last one
 * provokes an OpenGL error on a worker to prove that errors are collected.
 */
#include "render/gl/render_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "tests/render/gl_test_environment.h"

namespace quenlo::render {
namespace {

using namespace quenlo::render::testing;

std::atomic<int> sourcesAsked{0};

// Counts every stage the context compiles; set before the service starts.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment([] {
  RenderContext::setSourceProviderForTesting([](ShaderProgram p, ShaderStage s) {
    ++sourcesAsked;
    return shaderSource(p, s);
  });
}));

class RenderContextTest : public GlTest {};

TEST_F(RenderContextTest, IsCreatedOnceForEveryThread) {
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed. The elements are read after the joins.
  std::vector<std::shared_ptr<const RenderContext>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = RenderContext::shared(); });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(seen[0]);
  for (const auto& c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_EQ(RenderContext::shared(), seen[0]);
  // Seven programs of two stages, compiled once.
  EXPECT_EQ(sourcesAsked.load(), 2 * static_cast<int>(allShaderPrograms.size()));
}

TEST_F(RenderContextTest, HasDistinctProgramsAndTheDeviceLimits) {
  const auto context = RenderContext::shared();
  ASSERT_TRUE(context);
  std::vector<GLuint> names;
  for (const ShaderProgram p : allShaderPrograms) {
    EXPECT_NE(context->program(p), 0u);
    names.push_back(context->program(p));
  }
  std::sort(names.begin(), names.end());
  // Sorting puts equal names next to each other, and unique returns the end only if it found no
  // such pair.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_FALSE(context->modelPipeline(ViewMode::solid).blend);
  EXPECT_FALSE(context->modelPipeline(ViewMode::wireframe).blend);
  EXPECT_TRUE(context->modelPipeline(ViewMode::xray).blend);
  EXPECT_TRUE(context->capPipeline().blend);
  EXPECT_TRUE(context->gridPipeline().blend);
  EXPECT_TRUE(context->overlayPipeline().blend);
  EXPECT_EQ(context->chunkTriangleLimit(), 1048576);
  // These two limits depend on the driver, so they are checked as lower bounds instead of exact
  // values.
  EXPECT_GE(context->maxRenderbufferSize(), 4096);
  EXPECT_GT(context->uniformOffsetAlignment(), 0);
}

TEST_F(RenderContextTest, DepthStatesAreCachedPerKey) {
  const auto context = RenderContext::shared();
  ASSERT_TRUE(context);
  const DepthStencilKey key{true, false, StencilMode::equal(0xFF)};
  const DepthStencilState* first = context->depthState(key);
  // Pointers are compared, not contents: asking again with an equal key must return the very same
  // object.
  EXPECT_EQ(context->depthState(key), first);
  EXPECT_NE(context->depthState({true, false, StencilMode::equal(1)}), first);
}

TEST_F(RenderContextTest, DepthStencilStatesFollowTheirKeys) {
  struct Case {
    DepthStencilKey key;
    DepthStencilState state;
  };
  // The first flag of a key selects the depth test and the second depth writes. Without a test the
  // function is GL_ALWAYS, because OpenGL also stops depth writes when the test is disabled. For
  // invert(4) the write mask is 4 and both a depth failure and a pass invert, so a fragment flips
  // that bit whether or not it is hidden.
  const Case cases[] = {
      {{false, false, StencilMode::none()}, {GL_ALWAYS, GL_FALSE, false, GL_ALWAYS, 0xFF, 0, GL_KEEP, GL_KEEP, GL_KEEP}},
      {{false, true, StencilMode::none()}, {GL_ALWAYS, GL_TRUE, false, GL_ALWAYS, 0xFF, 0, GL_KEEP, GL_KEEP, GL_KEEP}},
      {{true, true, StencilMode::invert(4)}, {GL_LEQUAL, GL_TRUE, true, GL_ALWAYS, 0xFF, 4, GL_KEEP, GL_INVERT, GL_INVERT}},
      {{true, false, StencilMode::equal(2)}, {GL_LEQUAL, GL_FALSE, true, GL_EQUAL, 2, 0, GL_KEEP, GL_KEEP, GL_KEEP}},
  };
  for (const Case& c : cases) {
    const DepthStencilState s = makeDepthStencilState(c.key);
    EXPECT_EQ(s.depthFunc, c.state.depthFunc);
    EXPECT_EQ(s.depthWrite, c.state.depthWrite);
    EXPECT_EQ(s.stencilTest, c.state.stencilTest);
    // With the stencil test off the remaining fields have no effect, so their values in the table
    // are not compared.
    if (!s.stencilTest) continue;
    EXPECT_EQ(s.stencilFunc, c.state.stencilFunc);
    EXPECT_EQ(s.stencilReadMask, c.state.stencilReadMask);
    EXPECT_EQ(s.stencilWriteMask, c.state.stencilWriteMask);
    EXPECT_EQ(s.stencilFail, c.state.stencilFail);
    EXPECT_EQ(s.depthFail, c.state.depthFail);
    EXPECT_EQ(s.pass, c.state.pass);
  }
}

TEST_F(RenderContextTest, DebugOutputReportsGlErrors) {
  // The harness itself: a deliberate error on a worker reaches the handler.
  std::promise<void> done;
  GpuService::shared()->post([&](GlWorker& w) {
    // A core profile rejects binding a buffer name that was never generated, which raises the
    // error wanted here.
    w.gl().glBindBuffer(GL_ARRAY_BUFFER, 0x7fffffff);
    done.set_value();
  });
  done.get_future().get();
  EXPECT_FALSE(GlErrors::take().empty());
}

}  // namespace
}  // namespace quenlo::render
