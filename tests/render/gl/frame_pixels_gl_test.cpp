// Pixels of rendered frames against the CPU copies of the shader's
// functions: model shading, file colours, x-ray, sections, wireframe and
// the bed grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "tests/render/gl_render_helpers.h"
#include "tests/render/gl_test_environment.h"
#include "render/scene/grid_layout.h"
#include "render/gl/gpu_service.h"
#include "render/gl/offscreen_renderer.h"
#include "render/gl/render_context.h"
#include "render/frame/outward_shells.h"
#include "tests/render/render_fixtures.h"

namespace quenlo::render {
namespace {

using namespace quenlo::render::testing;
using mesh::Vec3;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtGlEnvironment);

constexpr int kSize = 96;
const RGBA kDark{0.11f, 0.105f, 0.10f, 1.0f};

class FramePixelsTest : public GlTest {};

// The square -20...20 on z = 0 as two triangles: the first covers x > y,
// the second y > x.
std::shared_ptr<const mesh::Mesh> bedSquare(std::optional<std::vector<uint32_t>> colors = {}) {
  const Vec3 a{-20, -20, 0}, b{20, -20, 0}, c{20, 20, 0}, d{-20, 20, 0};
  return makeMesh({{a, b, c}, {a, c, d}}, std::move(colors));
}

std::array<int, 2> pixelOf(const CameraFrame& f, Vec3 p) {
  const std::optional<Float2> v = f.project(p);
  EXPECT_TRUE(v);
  return {static_cast<int>(v->x), static_cast<int>(v->y)};
}

QImage render(const DrawRequest& request) {
  const std::optional<QImage> image = OffscreenRenderer::renderAndWait(request, kSize, kSize);
  EXPECT_TRUE(image);
  return image ? *image : QImage();
}

std::array<float, 3> blend(std::array<float, 3> src, float alpha, std::array<float, 3> dst) {
  return {src[0] * alpha + dst[0] * (1 - alpha), src[1] * alpha + dst[1] * (1 - alpha),
          src[2] * alpha + dst[2] * (1 - alpha)};
}

std::array<float, 3> bytesOf(const RGBA& c) { return {c.r * 255, c.g * 255, c.b * 255}; }

TEST_F(FramePixelsTest, SolidSurfaceMatchesTheCpuShading) {
  const auto mesh = bedSquare();
  const auto gpu = uploadAndWait(mesh);
  const CameraFrame frame = frameAt(kSize, 35, 50, 60, {}, mesh->bounds);
  for (const RGBA color : {RGBA{0.8f, 0.3f, 0.2f, 1}, RGBA{0.2f, 0.6f, 0.9f, 1}, RGBA{1, 1, 1, 1}}) {
    DrawRequest request = plainRequest(frame, kDark, mesh->bounds);
    request.models.push_back(drawModel(gpu, *mesh, color));
    const QImage image = render(request);
    for (const auto& [x, y] : {std::pair{48, 48}, std::pair{30, 60}, std::pair{70, 40}}) {
      const Vec3 p = pointOnPlaneZ(frame, x, y, 0);
      EXPECT_TRUE(rgbNear(image, x, y, displayBytes(litColor(frame, linear(color), {0, 0, 1}, p))));
      EXPECT_EQ(bgra(image, x, y)[3], 255);
    }
  }
}

TEST_F(FramePixelsTest, OnlyTheWholeColourWordZeroMeansNoFileColour) {
  const auto mesh = bedSquare(std::vector<uint32_t>{0, 0x00FF0000});
  const auto gpu = uploadAndWait(mesh);
  ASSERT_TRUE(gpu->hasColors);
  const CameraFrame frame = frameAt(kSize, 35, 50, 60, {}, mesh->bounds);
  const RGBA model{0.2f, 0.7f, 0.3f, 1};
  const auto [ax, ay] = pixelOf(frame, {10, -10, 0});  // first triangle: colour word 0
  const auto [bx, by] = pixelOf(frame, {-10, 10, 0});  // second: 0x00FF0000
  const Vec3 up{0, 0, 1};
  const Vec3 red{1, 0, 0};

  struct Case {
    bool useFileColors;
    Vec3 second;
  };
  for (const Case c : {Case{true, red}, Case{false, linear(model)}}) {
    DrawRequest request = plainRequest(frame, kDark, mesh->bounds);
    request.models.push_back(drawModel(gpu, *mesh, model, c.useFileColors));
    const QImage image = render(request);
    EXPECT_TRUE(rgbNear(image, ax, ay,
                        displayBytes(litColor(frame, linear(model), up,
                                              pointOnPlaneZ(frame, ax, ay, 0)))))
        << c.useFileColors;
    EXPECT_TRUE(rgbNear(image, bx, by,
                        displayBytes(litColor(frame, c.second, up, pointOnPlaneZ(frame, bx, by, 0)))))
        << c.useFileColors;
  }
}

TEST_F(FramePixelsTest, XrayOnATransparentBackgroundIsPremultiplied) {
  const auto mesh = bedSquare();
  const auto gpu = uploadAndWait(mesh);
  const CameraFrame frame = frameAt(kSize, 35, 50, 60, {}, mesh->bounds);
  RGBA clear = kDark;
  clear.a = 0;
  const RGBA color{0.9f, 0.6f, 0.3f, 1};
  DrawRequest request = plainRequest(frame, clear, mesh->bounds);
  request.style.viewMode = ViewMode::xray;
  request.models.push_back(drawModel(gpu, *mesh, color));
  ASSERT_TRUE(request.transparent);
  const QImage image = render(request);

  for (const auto& [x, y] : {std::pair{48, 48}, std::pair{30, 60}}) {
    const Vec3 p = pointOnPlaneZ(frame, x, y, 0);
    const Vec3 viewPos{mesh::dot(frame.right, p - frame.eye), mesh::dot(frame.up, p - frame.eye),
                       mesh::dot(frame.back, p - frame.eye)};
    const Vec3 n{mesh::dot(frame.right, Vec3{0, 0, 1}), mesh::dot(frame.up, Vec3{0, 0, 1}),
                 mesh::dot(frame.back, Vec3{0, 0, 1})};
    const float facing = std::clamp(mesh::dot(n, (-viewPos).normalizedOrZero()), 0.0f, 1.0f);
    const float alpha = 0.10f + (0.70f - 0.10f) * (1 - facing) * (1 - facing);
    const Vec3 lit = litColor(frame, linear(color), {0, 0, 1}, p);
    const Vec3 m = linear(color) * 0.55f + lit * 0.45f;
    const std::array<int, 4> px = bgra(image, x, y);
    EXPECT_NEAR(px[3], alpha * 255, 2);
    EXPECT_TRUE(rgbNear(image, x, y, displayBytes(m, alpha)));
    for (int c = 0; c < 3; ++c) EXPECT_LE(px[c], px[3]);
  }
  EXPECT_EQ(bgra(image, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST_F(FramePixelsTest, ASectionShowsTheCapInsideAndThePlaneTintAround) {
  const auto cube = boxMesh({-10, -10, -10}, {10, 10, 10});
  const auto gpu = uploadAndWait(cube);
  const mesh::Bounds scene{-20, -20, -20, 20, 20, 20};
  const CameraFrame frame = frameAt(kSize, 35, 40, 90, {}, scene);
  const RGBA model{0.3f, 0.5f, 0.8f, 1};
  const RGBA cap{0.9f, 0.8f, 0.1f, 1};
  DrawRequest request = plainRequest(frame, kDark, scene);
  request.models.push_back(drawModel(gpu, *cube, model));
  request.section = SectionPlane{mesh::ModelAxis::z, 0, cap, false, true};
  const QImage image = render(request);
  const Vec3 up{0, 0, 1};

  // The cut opens the cube at z = 0: the cap fills it, opaque and lit.
  for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{5, -5, 0}}) {
    const auto [x, y] = pixelOf(frame, p);
    EXPECT_TRUE(rgbNear(image, x, y,
                        displayBytes(litColor(frame, linear(cap), up, pointOnPlaneZ(frame, x, y, 0)))));
  }
  // Behind the cube, where nothing lies below it, the plane tints the
  // background at opacity 0.1.
  {
    const auto [x, y] = pixelOf(frame, {0, 16, 0});
    const Vec3 p = pointOnPlaneZ(frame, x, y, 0);
    EXPECT_TRUE(rgbNear(image, x, y,
                        blend(displayBytes(litColor(frame, linear(cap), up, p)), 0.1f, bytesOf(kDark))));
  }
  // The kept lower half of a side face, seen through the plane.
  {
    const auto [x, y] = pixelOf(frame, {0, -10, -6});
    const mesh::Ray ray = frame.ray(x + 0.5f, y + 0.5f);
    const Vec3 face = ray.point((-10 - ray.origin.y) / ray.direction.y);
    ASSERT_LT(face.z, 0);
    const auto faceBytes = displayBytes(litColor(frame, linear(model), {0, -1, 0}, face));
    const Vec3 onPlane = pointOnPlaneZ(frame, x, y, 0);
    EXPECT_TRUE(rgbNear(image, x, y,
                        blend(displayBytes(litColor(frame, linear(cap), up, onPlane)), 0.1f, faceBytes)));
  }
  // Above the cut nothing of the cube is left: its top face is gone.
  {
    const auto [x, y] = pixelOf(frame, {-9, 9, 10});
    DrawRequest whole = request;
    whole.section.reset();
    const QImage uncut = render(whole);
    EXPECT_NE(bgra(image, x, y), bgra(uncut, x, y));
  }
}

TEST_F(FramePixelsTest, WireframeEdgesAreBrighterThanTheFill) {
  const auto mesh = bedSquare();
  const auto gpu = uploadAndWait(mesh);
  const CameraFrame frame = frameAt(kSize, 35, 50, 60, {}, mesh->bounds);
  const RGBA color{0.85f, 0.85f, 0.85f, 1};
  DrawRequest request = plainRequest(frame, kDark, mesh->bounds);
  request.style.viewMode = ViewMode::wireframe;
  request.models.push_back(drawModel(gpu, *mesh, color));
  const QImage image = render(request);

  const auto [fx, fy] = pixelOf(frame, {8, -8, 0});
  const Vec3 lit = litColor(frame, linear(color), {0, 0, 1}, pointOnPlaneZ(frame, fx, fy, 0));
  const Vec3 fill = linear(kDark) * 0.84f + lit * 0.16f;
  EXPECT_TRUE(rgbNear(image, fx, fy, displayBytes(fill)));

  // The shared diagonal through the centre.
  const auto [ex, ey] = pixelOf(frame, {0, 0, 0});
  int brightest = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) brightest = std::max(brightest, bgra(image, ex + dx, ey + dy)[1]);
  EXPECT_GT(brightest, bgra(image, fx, fy)[1] + 60);
}

// The brightest green byte of pixel (x, y) and its neighbours across a line.
int lineBrightness(const QImage& image, int x, int y, bool vertical) {
  int best = 0;
  for (int d = -1; d <= 1; ++d)
    best = std::max(best, bgra(image, vertical ? x + d : x, vertical ? y : y + d)[1]);
  return best;
}

TEST_F(FramePixelsTest, GridLinesLieWhereTheLayoutPutsThem) {
  const mesh::Bounds scene = defaultSceneBounds;
  const GridLayout layout = gridLayout(scene, 0);
  const CameraFrame frame = frameAt(kSize, 0, 88, 150, {}, scene);
  DrawRequest request = plainRequest(frame, kDark, scene);
  request.style.showGrid = true;
  const QImage image = render(request);
  const int background = static_cast<int>(std::lround(kDark.g * 255));

  const float minor = layout.minor;
  // A major line, a minor line, and the middle of a cell, on both axes.
  for (const bool alongY : {true, false}) {
    auto at = [&](float across) {
      return alongY ? Vec3{across, 0.4f * minor, 0} : Vec3{0.4f * minor, across, 0};
    };
    const auto [mx, my] = pixelOf(frame, at(layout.major));
    const auto [nx, ny] = pixelOf(frame, at(2 * minor));
    const auto [cx, cy] = pixelOf(frame, at(2.5f * minor));
    EXPECT_GT(lineBrightness(image, mx, my, alongY), background + 40);
    EXPECT_GT(lineBrightness(image, nx, ny, alongY), background + 15);
    EXPECT_LT(lineBrightness(image, nx, ny, alongY), lineBrightness(image, mx, my, alongY));
    EXPECT_NEAR(bgra(image, cx, cy)[1], background, 1);
  }
}

TEST_F(FramePixelsTest, AModelOnTheBedHidesTheGridUnderIt) {
  const auto box = boxMesh({-15, -15, 0}, {15, 15, 10});
  const auto gpu = uploadAndWait(box);
  const mesh::Bounds scene = box->bounds;
  const CameraFrame frame = frameAt(kSize, 20, 60, 80, {0, 0, 5}, scene);
  DrawRequest request = plainRequest(frame, kDark, scene);
  request.models.push_back(drawModel(gpu, *box, {0.5f, 0.5f, 0.5f, 1}));
  const QImage without = render(request);
  request.style.showGrid = true;
  const QImage with = render(request);

  // Grid lines run under the box at x = 0 and y = 0; the box top hides them.
  for (float t = -12; t <= 12; t += 4) {
    for (const Vec3 p : {Vec3{0, t, 10}, Vec3{t, 0, 10}}) {
      const auto [x, y] = pixelOf(frame, p);
      EXPECT_EQ(bgra(with, x, y), bgra(without, x, y)) << p.x << ", " << p.y;
    }
  }
  // Beside the box the grid is drawn.
  const auto [gx, gy] = pixelOf(frame, {0, -25, 0});
  EXPECT_NE(bgra(with, gx, gy), bgra(without, gx, gy));
}

std::shared_ptr<const GPUMesh> uploadWith(const mesh::Mesh& mesh, CornerIndices corners) {
  return runOnGpu<std::shared_ptr<const GPUMesh>>(
      [&](GlWorker& worker) {
        GlChunkUploader uploader(worker.gl());
        auto gpu = buildGPUMesh(mesh, worker.renderContext()->chunkTriangleLimit(), uploader, {},
                                corners);
        worker.gl().glFinish();
        return gpu;
      },
      nullptr);
}

// A software rasterizer draws uncoloured meshes through corner indices,
// uploaded with the mesh or read from its corner tables; the pixels must be
// those of the plain soup in every mode, cut or not.
TEST_F(FramePixelsTest, IndexedDrawsGiveThePixelsOfThePlainSoup) {
  const auto torus = wavyTorus(40);
  const auto plain = uploadWith(*torus, CornerIndices::none);
  const auto indexed = uploadWith(*torus, CornerIndices::uploaded);
  const auto inTables = uploadWith(*torus, CornerIndices::inTables);
  ASSERT_TRUE(plain && indexed && inTables);
  ASSERT_FALSE(plain->indexed);
  ASSERT_TRUE(indexed->indexed);
  const auto tables = buildCornerTables(torus, inTables->chunks.front().triangles);
  ASSERT_TRUE(tables && tables->fit(*inTables));
  // The viewer's own uploads take the form with tables on this (software) device.
  EXPECT_EQ(uploadAndWait(torus)->corners,
            RenderContext::shared()->softwareRasterizer() ? CornerIndices::inTables : CornerIndices::none);

  const mesh::Bounds scene{-25, -25, -25, 25, 25, 25};
  struct Case {
    const char* name;
    ViewMode mode;
    std::optional<SectionPlane> section;
    float yaw, pitch;
  };
  const Case cases[] = {
      {"solid", ViewMode::solid, std::nullopt, 35, 40},
      {"solid from below", ViewMode::solid, std::nullopt, -60, -25},
      {"x-ray", ViewMode::xray, std::nullopt, 35, 40},
      {"wireframe", ViewMode::wireframe, std::nullopt, 35, 40},
      {"section", ViewMode::solid, SectionPlane{mesh::ModelAxis::x, 3, {0.9f, 0.8f, 0.1f, 1}, false, true},
       120, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CameraFrame frame = frameAt(kSize, c.yaw, c.pitch, 70, {}, scene);
    auto requestWith = [&](std::shared_ptr<const GPUMesh> gpu, std::shared_ptr<const CornerTables> corners = {}) {
      DrawRequest request = plainRequest(frame, kDark, scene);
      request.style.viewMode = c.mode;
      request.section = c.section;
      request.models.push_back(drawModel(std::move(gpu), *torus, {0.8f, 0.45f, 0.2f, 1}));
      request.models.back().corners = std::move(corners);
      return request;
    };
    const QImage a = render(requestWith(plain));
    const QImage b = render(requestWith(indexed));
    EXPECT_TRUE(a == render(requestWith(inTables, tables))) << "through the corner tables";
    EXPECT_TRUE(a == render(requestWith(inTables))) << "tables not made yet";
    ASSERT_FALSE(a.isNull());
    int covered = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) covered += bgra(a, x, y) != bgra(a, 0, 0);
    EXPECT_GT(covered, kSize * kSize / 8) << "the torus fills much of the view";
    EXPECT_TRUE(a == b);
  }
}

// Pixels whose centre lies within `reach` pixels of a silhouette edge of the
// mesh seen in `frame`: an edge between a triangle that faces the eye and
// one that faces away (corners joined by their bits).
std::vector<bool> nearSilhouettes(const mesh::Mesh& mesh, const CameraFrame& frame, int size, float reach) {
  struct Key {
    std::array<float, 3> a, b;
    bool operator<(const Key& o) const {
      return std::memcmp(this, &o, sizeof(Key)) < 0;
    }
  };
  std::map<Key, std::vector<bool>> faces;  // per edge: whether each of its triangles faces the eye
  for (int64_t t = 0; t < mesh.triangleCount; ++t) {
    const Vec3 p[3] = {mesh.vertex(t, 0), mesh.vertex(t, 1), mesh.vertex(t, 2)};
    const Vec3 n = (p[1] - p[0]).cross(p[2] - p[0]);
    const bool front = n.dot(frame.eye - p[0]) > 0;
    for (int k = 0; k < 3; ++k) {
      std::array<float, 3> u{p[k].x, p[k].y, p[k].z}, v{p[(k + 1) % 3].x, p[(k + 1) % 3].y, p[(k + 1) % 3].z};
      if (std::memcmp(&v, &u, sizeof u) < 0) std::swap(u, v);
      faces[Key{u, v}].push_back(front);
    }
  }
  std::vector<bool> near(static_cast<std::size_t>(size * size), false);
  for (const auto& [edge, facing] : faces) {
    if (std::count(facing.begin(), facing.end(), true) == 0 || std::count(facing.begin(), facing.end(), false) == 0)
      continue;
    const auto a = frame.project({edge.a[0], edge.a[1], edge.a[2]});
    const auto b = frame.project({edge.b[0], edge.b[1], edge.b[2]});
    if (!a || !b) continue;
    const float x0 = std::min(a->x, b->x) - reach, x1 = std::max(a->x, b->x) + reach;
    const float y0 = std::min(a->y, b->y) - reach, y1 = std::max(a->y, b->y) + reach;
    for (int y = std::max(0, static_cast<int>(y0)); y <= std::min(size - 1, static_cast<int>(y1)); ++y) {
      for (int x = std::max(0, static_cast<int>(x0)); x <= std::min(size - 1, static_cast<int>(x1)); ++x) {
        // Distance from the pixel centre to the segment.
        const float px = x + 0.5f - a->x, py = y + 0.5f - a->y, dx = b->x - a->x, dy = b->y - a->y;
        const float length2 = dx * dx + dy * dy;
        const float t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0f, 1.0f) : 0.0f;
        const float ex = px - t * dx, ey = py - t * dy;
        if (ex * ex + ey * ey <= reach * reach) near[static_cast<std::size_t>(y * size + x)] = true;
      }
    }
  }
  return near;
}

// Back faces of a mesh proved outward are skipped in solid frames seen from
// outside. Away from its silhouettes that changes no pixel: a front face
// covers every back face there. At a silhouette a back face meets the
// front face along their shared edge, at nearly its depth, and where it
// ties and comes later it wins the less-or-equal depth test: drawn with
// both faces, such single rim pixels show the back face; skipped, the
// front face. Frames of one sample, as on screen, from every side.
TEST_F(FramePixelsTest, SkippingTheBackFacesOfAnOutwardMeshChangesOnlyRimPixels) {
  constexpr int size = 200;
  const auto torus = wavyTorus(150);
  ASSERT_TRUE(everyShellClosedAndOutward(*torus));
  const auto both = uploadWith(*torus, CornerIndices::uploaded);
  const auto culled = uploadWith(*torus, CornerIndices::uploaded);
  ASSERT_TRUE(both && culled);
  culled->markFacesOutward();
  RenderContext::setMultisamplingForTesting(false);

  const mesh::Bounds scene{-25, -25, -25, 25, 25, 25};
  const float angles[][3] = {{35, 40, 70}, {-60, -25, 70}, {170, 5, 60}, {0, 88, 80}, {90, -88, 80},
                             {20, 10, 38}, {250, 30, 55}, {300, -10, 65}};
  for (const auto& a : angles) {
    SCOPED_TRACE(::testing::Message() << "yaw " << a[0] << " pitch " << a[1] << " distance " << a[2]);
    const CameraFrame frame = frameAt(size, a[0], a[1], a[2], {}, scene);
    auto requestWith = [&](std::shared_ptr<const GPUMesh> gpu) {
      DrawRequest request = plainRequest(frame, kDark, scene);
      request.style.showGrid = true;
      request.models.push_back(drawModel(std::move(gpu), *torus, {0.3f, 0.6f, 0.85f, 1}));
      return request;
    };
    const DrawRequest culling = requestWith(culled);
    const FramePlan plan = encodeFrame(culling);
    ASSERT_TRUE(std::any_of(plan.commands.begin(), plan.commands.end(), [](const FrameCommand& c) {
      return std::holds_alternative<CullBackFaces>(c);
    })) << "this frame culls";
    const std::optional<QImage> a1 = OffscreenRenderer::renderAndWait(requestWith(both), size, size);
    const std::optional<QImage> b1 = OffscreenRenderer::renderAndWait(culling, size, size);
    ASSERT_TRUE(a1 && b1);
    const std::vector<bool> near = nearSilhouettes(*torus, frame, size, 1.5f);
    int differ = 0, covered = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        covered += bgra(*a1, x, y) != bgra(*a1, 0, 0);
        if (bgra(*a1, x, y) == bgra(*b1, x, y)) continue;
        ++differ;
        EXPECT_TRUE(near[static_cast<std::size_t>(y * size + x)]) << "pixel " << x << ", " << y << " is no rim pixel";
      }
    }
    EXPECT_GT(covered, size * size / 10) << "the torus fills much of the view";
  }
  RenderContext::setMultisamplingForTesting(std::nullopt);
}

// A closed wedge seen across its sharp edge, which is its silhouette: the
// front face and the back face meet there and both lie to its right. With
// the edge on a column of pixel centres, both cover those centres at the
// very depth of the edge, and the back face, drawn later, wins wherever
// its depth ties or comes out nearer by a rounding: drawn with both faces,
// that rim column shows the back face in places; with back faces skipped,
// the front face throughout. Nothing else changes.
TEST_F(FramePixelsTest, SkippingTheBackFacesChangesTheRimPixelsABackFaceWins) {
  constexpr int size = 64;
  const mesh::Bounds scene{-10, -10, -10, 10, 10, 10};
  const CameraFrame frame = frameAt(size, 30, 0, 40, {}, scene);
  // The edge's point at the target's depth, moved right until it lies on a
  // pixel centre's column (to well within the rasterizer's 1/256 px).
  const float pixelsPerUnit = frame.project(frame.right)->x - frame.project({0, 0, 0})->x;
  Vec3 edge = frame.right * -4.0f;
  for (int i = 0; i < 3; ++i) {
    const float x = frame.project(edge)->x;
    edge = edge + frame.right * ((std::floor(x) + 0.5f - x) / pixelsPerUnit);
  }
  const int column = static_cast<int>(std::floor(frame.project(edge)->x));
  const Vec3 h = frame.up * 6.0f, w = frame.right * 8.0f, d = frame.back * 3.0f;
  const Vec3 e0 = edge - h, e1 = edge + h;
  const Vec3 f0 = e0 + w + d, f1 = e1 + w + d;  // the front face, towards the eye
  const Vec3 b0 = e0 + w - d, b1 = e1 + w - d;  // the back face, away from it
  // The front face first, so that the back face is drawn after it.
  const auto wedge = makeMesh({{e0, f0, f1}, {e0, f1, e1}, {e0, b1, b0}, {e0, e1, b1}, {f0, b0, b1},
                               {f0, b1, f1}, {e1, f1, b1}, {e0, b0, f0}});
  ASSERT_TRUE(everyShellClosedAndOutward(*wedge));
  const auto both = uploadWith(*wedge, CornerIndices::uploaded);
  const auto culled = uploadWith(*wedge, CornerIndices::uploaded);
  ASSERT_TRUE(both && culled);
  culled->markFacesOutward();
  RenderContext::setMultisamplingForTesting(false);
  auto requestWith = [&](std::shared_ptr<const GPUMesh> gpu) {
    DrawRequest request = plainRequest(frame, kDark, scene);
    request.models.push_back(drawModel(std::move(gpu), *wedge, {0.3f, 0.6f, 0.85f, 1}));
    return request;
  };
  const std::optional<QImage> a = OffscreenRenderer::renderAndWait(requestWith(both), size, size);
  const std::optional<QImage> b = OffscreenRenderer::renderAndWait(requestWith(culled), size, size);
  RenderContext::setMultisamplingForTesting(std::nullopt);
  ASSERT_TRUE(a && b);
  int onEdge = 0, differ = 0;
  for (int y = 0; y < size; ++y) {
    onEdge += bgra(*b, column, y) != bgra(*b, 0, 0);
    for (int x = 0; x < size; ++x) {
      if (bgra(*a, x, y) == bgra(*b, x, y)) continue;
      ++differ;
      EXPECT_EQ(x, column) << "row " << y;
    }
  }
  EXPECT_GT(onEdge, size / 4) << "the edge runs along the column";
  EXPECT_GT(differ, 0) << "some rim pixels showed the back face";
}

}  // namespace
}  // namespace quenlo::render
