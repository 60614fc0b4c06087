// A render context whose setup fails: logged once, absent, never retried.
#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/render/gl_test_environment.h"
#include "render/gl/render_context.h"
#include "tests/render/render_fixtures.h"
#include "render/gl/thumbnail_renderer.h"

namespace quenlo::render {
namespace {

using namespace quenlo::render::testing;

// Counts requests for shader source, which reveals any further attempt at setup.
std::atomic<int> sourcesAsked{0};
std::mutex logLock;
std::vector<std::string> renderLines;

// Keeps only lines of the renderer's own category, so other Qt messages cannot upset the count.
// The category is tested for null before a string is built from it, and the lock allows messages
// from several threads.
void collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (!context.category || std::string(context.category) != "QuenloRender") return;
  std::lock_guard guard(logLock);
  renderLines.push_back(text.toStdString());
}

// The cap program's fragment stage does not compile.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment([] {
  qInstallMessageHandler(&collect);
  RenderContext::setSourceProviderForTesting([](ShaderProgram p, ShaderStage s) {
    ++sourcesAsked;
    std::string text = shaderSource(p, s);
    // One stage is spoiled and the others keep their real source, so the logged error must name
    // exactly this one.
    if (p == ShaderProgram::cap && s == ShaderStage::fragment) text += "\nnot glsl at all\n";
    return text;
  });
}));

TEST(RenderContextFailureTest, AFailedSetupIsLoggedLeftAbsentAndNeverRetried) {
  EXPECT_EQ(RenderContext::shared(), nullptr);
  // A count above zero proves that setup was really tried. The second shared() call and the
  // thumbnail must then leave it unchanged.
  const int asked = sourcesAsked.load();
  EXPECT_GT(asked, 0);
  EXPECT_EQ(RenderContext::shared(), nullptr);
  const auto mesh = boxMesh({0, 0, 0}, {1, 1, 1});
  EXPECT_FALSE(ThumbnailRenderer::render(*mesh, {1, 1, 1, 1}, {0, 0, 0, 1}, 32, false,
                                         ViewMode::solid));
  EXPECT_EQ(sourcesAsked.load(), asked);

  std::lock_guard guard(logLock);
  ASSERT_EQ(renderLines.size(), 1u);
  // rfind with position 0 matches only at the start of the line, so the compiler's own text after
  // the prefix may vary.
  EXPECT_EQ(renderLines[0].rfind("Renderer setup failed: cap fragment: ", 0), 0u) << renderLines[0];
}

}  // namespace
}  // namespace quenlo::render
