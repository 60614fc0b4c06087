/*
 * Builds the GLSL source of each program from one shared text by putting preprocessor defines in
 * front of it. shaderSource sets one stage define and one family define, and the #ifdef blocks
 * then leave the prelude and a single main. The uniform blocks use binding points 0 to 5 and the
 * samplers units 0 to 2, none of them twice, so families do not displace each other's bindings.
 * Every vertex stage writes gl_ClipDistance[0], as an unwritten distance is undefined while that
 * clip plane is enabled; outside the model family it is a constant 1.0, which clips nothing.
 */
#include "render/frame/shader_source.h"

namespace quenlo::render {
namespace {

// Stage defines: QUENLO_VERTEX or QUENLO_FRAGMENT; family defines:
// QUENLO_MODEL, QUENLO_CAP, QUENLO_GRID, QUENLO_OVERLAY or QUENLO_LAYER; kMode for the
// model fragment stage.
constexpr std::string_view kText = R"glsl(
// ---- shared prelude -------------------------------------------------------

struct Lights {
  mat3 viewToWorld;  // columns: camera right, up, back in scene space
  vec4 keyDir;       // towards the key light, view space
  vec4 fillDir;      // towards the fill light, view space
};

// The camera's clip depth runs from 0 to w; OpenGL expects -w to w.
vec4 remapDepth(vec4 c) {
  c.z = 2.0 * c.z - c.w;
  return c;
}

vec3 toSrgb(vec3 c) {
  return pow(clamp(c, 0.0, 1.0), vec3(1.0 / 2.2));
}

vec3 shadeSurface(vec3 base, vec3 n, vec3 v, Lights lights) {
  vec3 nw = lights.viewToWorld * n;
  float hemi = nw.z * 0.5 + 0.5;
  vec3 ambient = mix(vec3(0.115, 0.110, 0.105), vec3(0.330, 0.345, 0.370), hemi);
  float k = max(dot(n, lights.keyDir.xyz), 0.0);
  float f = max(dot(n, lights.fillDir.xyz), 0.0);
  vec3 h = normalize(lights.keyDir.xyz + v);
  float spec = pow(max(dot(n, h), 0.0), 56.0) * 0.20;
  float rim = pow(1.0 - clamp(dot(n, v), 0.0, 1.0), 3.0) * 0.07;
  return base * (ambient + 0.66 * k + 0.17 * f) + vec3(spec + rim);
}

#ifdef QUENLO_FRAGMENT
// Normal of the flat facet under the fragment, turned towards the viewer
// whatever the winding; (0, 0, 1) for a degenerate facet.
vec3 facetNormal(vec3 p) {
  vec3 cr = cross(dFdx(p), dFdy(p));
  float len = length(cr);
  vec3 n = len > 0.0 ? cr / len : vec3(0.0, 0.0, 1.0);
  if (dot(n, -p) < 0.0) n = -n;
  return n;
}

// Coverage of grid lines at integer values of coord (in cells), widthPx wide;
// a level whose cells shrink below a few pixels fades out.
float lineMask(vec2 coord, float widthPx) {
  vec2 d = max(fwidth(coord), vec2(1e-6));
  vec2 g = abs(fract(coord - 0.5) - 0.5) / d;
  float dist = min(g.x, g.y);
  float a = clamp(widthPx * 0.5 + 0.5 - dist, 0.0, 1.0);
  float cell = max(d.x, d.y);
  return a * (1.0 - smoothstep(0.10, 0.40, cell));
}

// Signed distance from p to the rectangle of half size b around the origin.
float sdBox(vec2 p, vec2 b) {
  vec2 d = abs(p) - b;
  return length(max(d, vec2(0.0))) + min(max(d.x, d.y), 0.0);
}

layout(location = 0) out vec4 fragColor;
#endif

// ---- models ----------------------------------------------------------------
#ifdef QUENLO_MODEL

layout(std140, binding = 0) uniform ModelFrameBlock {
  mat4 viewProj;
  mat4 view;
  Lights lights;
  vec4 background;  // linear rgb
  vec4 params;      // wire half width px, x-ray facing alpha, silhouette alpha
} frame;

layout(std140, binding = 1) uniform ModelParamsBlock {
  vec4 offset;  // model to scene
  vec4 color;   // linear rgb
  vec4 clip;    // dot(clip.xyz, p) + clip.w <= 0 is kept
  uint fileColors;
  uint pad0;
  uint pad1;
  uint pad2;
} model;

#ifdef QUENLO_VERTEX
layout(location = 0) in vec3 position;
layout(binding = 0) uniform usamplerBuffer colors;  // 0xAARRGGBB per triangle

out vec3 vViewPos;
flat out vec3 vColor;
out vec3 vBary;

void main() {
  int v = gl_VertexID;
  vec4 p = vec4(position + model.offset.xyz, 1.0);
  gl_Position = remapDepth(frame.viewProj * p);
  vViewPos = (frame.view * p).xyz;

  vec3 color = model.color.rgb;
  if (model.fileColors != 0u) {
    uint argb = texelFetch(colors, v / 3).r;
    if (argb != 0u) {
      vec3 display = vec3(float((argb >> 16) & 255u), float((argb >> 8) & 255u),
                          float(argb & 255u)) / 255.0;
      color = pow(display, vec3(2.2));
    }
  }
  vColor = color;

  int corner = v % 3;
  vBary = vec3(corner == 0 ? 1.0 : 0.0, corner == 1 ? 1.0 : 0.0, corner == 2 ? 1.0 : 0.0);
  gl_ClipDistance[0] = -(dot(model.clip.xyz, p.xyz) + model.clip.w);
}
#endif

#ifdef QUENLO_FRAGMENT
in vec3 vViewPos;
flat in vec3 vColor;
in vec3 vBary;

void main() {
  vec3 n = facetNormal(vViewPos);
  vec3 v = normalize(-vViewPos);
  vec3 lit = shadeSurface(vColor, n, v, frame.lights);
#if kMode == 0
  fragColor = vec4(toSrgb(lit), 1.0);
#elif kMode == 1
  vec3 d = max(fwidth(vBary), vec3(1e-6));
  vec3 e = clamp((vBary - d * frame.params.x) / d + 0.5, 0.0, 1.0);
  float edge = 1.0 - min(e.x, min(e.y, e.z));
  float density = max(d.x, max(d.y, d.z));
  // Triangles only a few pixels tall fade their edges.
  edge *= mix(1.0, 0.3, smoothstep(0.18, 0.55, density));
  vec3 fill = mix(frame.background.rgb, lit, 0.16);
  fragColor = vec4(toSrgb(mix(fill, lit, edge)), 1.0);
#else
  float facing = clamp(dot(n, v), 0.0, 1.0);
  float a = mix(frame.params.y, frame.params.z, (1.0 - facing) * (1.0 - facing));
  vec3 m = mix(vColor, lit, 0.45);
  fragColor = vec4(toSrgb(m) * a, a);
#endif
}
#endif

#endif

// ---- section caps and plane ------------------------------------------------
#ifdef QUENLO_CAP

layout(std140, binding = 2) uniform CapParamsBlock {
  mat4 viewProj;
  mat4 view;
  Lights lights;
  vec4 color;       // linear rgb, opacity
  vec4 corners[4];  // triangle-strip order
} cap;

#ifdef QUENLO_VERTEX
out vec3 vViewPos;

void main() {
  vec4 p = vec4(cap.corners[gl_VertexID].xyz, 1.0);
  gl_Position = remapDepth(cap.viewProj * p);
  vViewPos = (cap.view * p).xyz;
  gl_ClipDistance[0] = 1.0;
}
#endif

#ifdef QUENLO_FRAGMENT
in vec3 vViewPos;

void main() {
  vec3 n = facetNormal(vViewPos);
  vec3 v = normalize(-vViewPos);
  vec3 col = toSrgb(shadeSurface(cap.color.rgb, n, v, cap.lights));
  fragColor = vec4(col * cap.color.a, cap.color.a);
}
#endif

#endif

// ---- bed grid ----------------------------------------------------------------
#ifdef QUENLO_GRID

layout(std140, binding = 3) uniform GridParamsBlock {
  mat4 viewProj;
  vec4 rect;           // centre x, y, half size, fade radius
  vec4 spacing;        // minor, major, minor width px, major width px
  vec4 minorColor;
  vec4 majorColor;
  vec4 shadowRect[2];  // centre x, y, half size x, y
  vec4 shadowSoft[2];  // softness, strength
  int shadowCount;
  int pad0;
  int pad1;
  int pad2;
} grid;

#ifdef QUENLO_VERTEX
out vec2 vScene;

void main() {
  int id = gl_VertexID;
  vec2 s = vec2((id & 1) != 0 ? 1.0 : -1.0, (id & 2) != 0 ? 1.0 : -1.0);
  vec2 xy = grid.rect.xy + s * grid.rect.z;
  gl_Position = remapDepth(grid.viewProj * vec4(xy, 0.0, 1.0));
  vScene = xy;
  gl_ClipDistance[0] = 1.0;
}
#endif

#ifdef QUENLO_FRAGMENT
in vec2 vScene;

void main() {
  vec2 xy = vScene;
  float fade = 1.0 - smoothstep(0.45 * grid.rect.w, grid.rect.w, distance(xy, grid.rect.xy));

  float shadow = 0.0;
  for (int i = 0; i < 2; ++i) {
    if (i >= grid.shadowCount) break;
    float s = sdBox(xy - grid.shadowRect[i].xy, grid.shadowRect[i].zw);
    float soft = grid.shadowSoft[i].x;
    shadow = max(shadow, (1.0 - smoothstep(-0.5 * soft, soft, s)) * grid.shadowSoft[i].y);
  }
  vec4 col = vec4(0.0, 0.0, 0.0, shadow);

  float ma = grid.minorColor.a * lineMask(xy / grid.spacing.x, grid.spacing.z) * fade;
  col = vec4(grid.minorColor.rgb * ma, ma) + col * (1.0 - ma);
  float ja = grid.majorColor.a * lineMask(xy / grid.spacing.y, grid.spacing.w) * fade;
  col = vec4(grid.majorColor.rgb * ja, ja) + col * (1.0 - ja);
  fragColor = col;
}
#endif

#endif

// ---- overlays ----------------------------------------------------------------
#ifdef QUENLO_OVERLAY

struct OverlayShape {
  vec4 ends;    // end a xy, end b zw, viewport units (origin top left, y down)
  vec4 color;   // premultiplied
  vec4 params;  // x: half width or radius, viewport units
};

layout(std140, binding = 4) uniform OverlayShapesBlock {
  OverlayShape shapes[85];
} overlay;

layout(std140, binding = 5) uniform OverlayFrameBlock {
  vec2 size;    // viewport units
  float scale;  // pixels per viewport unit
  float pad;
} overlayFrame;

#ifdef QUENLO_VERTEX
out vec4 vLocal;  // along, across, half length, half width (pixels)
flat out vec4 vColor;

const vec2 kCorners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                 vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main() {
  OverlayShape s = overlay.shapes[gl_InstanceID];
  float scale = overlayFrame.scale;
  vec2 a = s.ends.xy * scale;
  vec2 b = s.ends.zw * scale;
  float hw = s.params.x * scale;

  vec2 d = b - a;
  float len = length(d);
  vec2 dir = len > 1e-4 ? d / len : vec2(1.0, 0.0);
  vec2 nrm = vec2(-dir.y, dir.x);
  float halfLength = len * 0.5;
  vec2 mid = (a + b) * 0.5;
  float ext = hw + 1.5;  // room for the one-pixel anti-aliased edge

  vec2 q = kCorners[gl_VertexID];
  float along = q.x * (halfLength + ext);
  float across = q.y * ext;
  vec2 px = mid + dir * along + nrm * across;

  vec2 sizePx = overlayFrame.size * scale;
  gl_Position = remapDepth(vec4(px.x / sizePx.x * 2.0 - 1.0, 1.0 - px.y / sizePx.y * 2.0, 0.0, 1.0));
  vLocal = vec4(along, across, halfLength, hw);
  vColor = s.color;
  gl_ClipDistance[0] = 1.0;
}
#endif

#ifdef QUENLO_FRAGMENT
in vec4 vLocal;
flat in vec4 vColor;

void main() {
  float along = max(abs(vLocal.x) - vLocal.z, 0.0);
  float dist = length(vec2(along, vLocal.y));
  float a = clamp(vLocal.w - dist + 0.5, 0.0, 1.0);
  fragColor = vColor * a;
}
#endif

#endif

// ---- layer copy ------------------------------------------------------------
#ifdef QUENLO_LAYER

#ifdef QUENLO_VERTEX
void main() {
  // One triangle over the whole target.
  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(p, 0.0, 1.0);
  gl_ClipDistance[0] = 1.0;
}
#endif

#ifdef QUENLO_FRAGMENT
layout(binding = 1) uniform sampler2D layerColor;
layout(binding = 2) uniform sampler2D layerDepth;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = texelFetch(layerColor, p, 0);
  if (c.a == 0.0) discard;  // nothing drawn there
  fragColor = c;
  gl_FragDepth = texelFetch(layerDepth, p, 0).r;
}
#endif

#endif
)glsl";

}  // namespace

// Maps a program to a fixed short name. The views point at string literals, so they stay valid for
// the whole run and a caller may keep them without copying.
std::string_view label(ShaderProgram program) {
  switch (program) {
    case ShaderProgram::modelSolid:
      return "model.solid";
    case ShaderProgram::modelWireframe:
      return "model.wireframe";
    case ShaderProgram::modelXray:
      return "model.xray";
    case ShaderProgram::cap:
      return "cap";
    case ShaderProgram::grid:
      return "grid";
    case ShaderProgram::overlay:
      return "overlay";
    case ShaderProgram::layer:
      return "layer";
  }
  // Reached only by a value that has no case above, such as an enumerator added later.
  // shaderSource needs a case for it too, or its result has no family define and therefore no
  // main.
  return "";
}

std::string_view shaderProgramText() { return kText; }

// Appends the parts in a fixed order: version, stage define, family define, text. Each call builds
// a new string with its own copy of the whole text, so a caller does best to ask once per program
// and stage.
std::string shaderSource(ShaderProgram program, ShaderStage stage) {
  // GLSL allows only blanks and comments before #version, so this has to stay first. The binding
  // layouts in the text need at least version 4.20.
  std::string out = "#version 430 core\n";
  // Exactly one of the two may be set: each family section holds a main for both stages, and
  // setting both would define main twice.
  out += stage == ShaderStage::vertex ? "#define QUENLO_VERTEX 1\n" : "#define QUENLO_FRAGMENT 1\n";
  switch (program) {
    case ShaderProgram::modelSolid:
      // Only the model's fragment main tests kMode, so the vertex stages of the three model
      // programs differ in nothing but this unused define. Mode 0 writes the lit colour with alpha
      // 1.
      out += "#define QUENLO_MODEL 1\n#define kMode 0\n";
      break;
    case ShaderProgram::modelWireframe:
      // Mode 1 finds edges from vBary, which the vertex stage derives from gl_VertexID % 3, so
      // vertex 7 is corner 1 of triangle 2. The three vertex numbers of a triangle must leave
      // different remainders; if shared vertices break that, its edges come out wrong. An edge is
      // at half strength params.x pixels inside its side.
      out += "#define QUENLO_MODEL 1\n#define kMode 1\n";
      break;
    case ShaderProgram::modelXray:
      // Mode 2 runs alpha from params.y, facing the eye, to params.z at the silhouette, by the
      // square of 1 - facing: at facing 0.5 it is a quarter of the way. The colour is already
      // multiplied by alpha, so blending must not multiply it again.
      out += "#define QUENLO_MODEL 1\n#define kMode 2\n";
      break;
    case ShaderProgram::cap:
      // The corners come from the uniform block by gl_VertexID, so the draw is a strip of four
      // vertices without attributes. The output is premultiplied: a channel of 0.8 at opacity 0.5
      // is written as 0.4.
      out += "#define QUENLO_CAP 1\n";
      break;
    case ShaderProgram::grid:
      // Also four strip vertices, numbered 0 to 3, whose two low bits pick the signs of x and y on
      // the plane z = 0. The fragment stage lays minor lines over the shadows and major lines over
      // both, premultiplied throughout.
      out += "#define QUENLO_GRID 1\n";
      break;
    case ShaderProgram::overlay:
      // Six vertices per instance, with gl_InstanceID as the index into shapes, so one draw can
      // cover at most 85 shapes. A shape is 48 bytes in std140, which makes the block 4080 bytes;
      // its size here and in the code that fills it must agree.
      out += "#define QUENLO_OVERLAY 1\n";
      break;
    case ShaderProgram::layer:
      // Three vertices at (-1, -1), (3, -1) and (-1, 3) cover the target without a diagonal seam.
      // The fragment stage fetches by its own pixel position, so the layer must line up with the
      // target pixel for pixel. It writes the layer's depth as well, and skips pixels of zero
      // alpha so that they leave colour and depth alone.
      out += "#define QUENLO_LAYER 1\n";
      break;
  }
  // The text goes last because an #ifdef sees only the defines above it. Each define ends in a
  // line break, which keeps the directives on lines of their own.
  out += kText;
  return out;
}

}  // namespace quenlo::render
