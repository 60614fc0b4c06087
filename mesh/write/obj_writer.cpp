/*
 * Turns a triangle mesh into the bytes of an OBJ text and of the MTL library that defines its
 * colours. encodeObj welds the vertices and streams its lines into one TextOut, while encodeMtl
 * walks the same triangle colours and collects its entries in a plain vector. The two texts meet
 * through colorMaterialName: both must keep calling it, or the usemtl names stop matching the
 * newmtl names.
 */
#include "mesh/write/obj_writer.h"

#include <charconv>
#include <string>
#include <unordered_set>

#include "mesh/write/float_text.h"
#include "mesh/write/vertex_weld.h"

namespace quenlo::mesh::MeshWriters {

namespace {

void appendLineSafe(TextOut& text, std::string_view name) {
  for (char c : name)
    if (c != '\n' && c != '\r') text.append(c);
}

// A channel byte as value / 255 with six decimals, rounded to nearest: the
// same digits as "%.6f" in a locale with a decimal point, never a comma.
void appendChannel(std::vector<uint8_t>& out, uint32_t byte) {
  char buffer[16];
  const double value = double(byte) / 255.0;
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::fixed, 6).ptr;
  out.insert(out.end(), buffer, end);
}

void appendText(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

static std::vector<uint8_t> encodeObj(const Mesh& mesh,
                                      std::optional<std::string_view> materialLibrary,
                                      std::string_view objectName) {
  // Has to come before any output, since writeFloatText would write such a coordinate as "nan" or
  // "inf".
  requireFiniteCoordinates(mesh);
  const WeldedVertices welded = weldVertices(mesh);
  const uint32_t* colors = mesh.triangleColors ? mesh.triangleColors->data() : nullptr;
  // Colours without a library give no usemtl lines. When this is true, colors is not null, so the
  // face loop may index it.
  const bool materials = materialLibrary.has_value() && mesh.triangleColors.has_value();

  // Upper bound: 53 bytes per vertex line, 38 per face line, 20 per usemtl.
  TextOut text(64 + objectName.size() + (materialLibrary ? materialLibrary->size() : 0) +
               53 * size_t(welded.vertexCount()) +
               (materials ? 58 : 38) * size_t(mesh.triangleCount));
  text.append("# Written by Quenlo\n");
  if (materials) {
    text.append("mtllib ");
    appendLineSafe(text, *materialLibrary);
    text.append('\n');
  }
  text.append("o ");
  appendLineSafe(text, objectName);
  text.append('\n');

  const float* v = welded.positions.data();
  // A line takes at most 2 + 3 * 16 + 2 + 1 = 53 bytes, the figure reserved above.
  for (int64_t i = 0; i < welded.vertexCount(); ++i, v += 3) {
    text.append("v ");
    text.appendNumber(v[0]);
    text.append(' ');
    text.appendNumber(v[1]);
    text.append(' ');
    text.appendNumber(v[2]);
    text.append('\n');
  }
  const int32_t* index = welded.indices.data();
  for (int64_t t = 0; t < mesh.triangleCount; ++t, index += 3) {
    // The test for t == 0 comes first, so colors[-1] is never read. Colours A, A, B, A put a
    // usemtl line before triangles 0, 2 and 3.
    if (materials && (t == 0 || colors[t] != colors[t - 1])) {
      text.append("usemtl ");
      text.append(colorMaterialName(colors[t]));
      text.append('\n');
    }
    text.append("f ");
    // Widened before the 1 is added, so the sum cannot overflow int32_t.
    text.appendInteger(int64_t(index[0]) + 1);
    text.append(' ');
    text.appendInteger(int64_t(index[1]) + 1);
    text.append(' ');
    text.appendInteger(int64_t(index[2]) + 1);
    text.append('\n');
  }
  return text.take();
}

std::vector<uint8_t> obj(const Mesh& mesh, std::optional<std::string_view> materialLibrary,
                         std::string_view objectName) {
  return asMeshLoadError([&] { return encodeObj(mesh, materialLibrary, objectName); });
}

static std::vector<uint8_t> encodeMtl(const Mesh& mesh) {
  std::vector<uint8_t> out;
  out.reserve(65'536);
  appendText(out, "# Written by Quenlo\n");
  if (!mesh.triangleColors) return out;
  const uint32_t* colors = mesh.triangleColors->data();
  std::unordered_set<uint32_t> seen;
  for (int64_t t = 0; t < mesh.triangleCount; ++t) {
    const uint32_t c = colors[t];
    // insert reports false for a colour already seen, so 0, A, B, A yields entries for A and B, in
    // that order.
    if (c == 0 || !seen.insert(c).second) continue;
    appendText(out, "newmtl ");
    appendText(out, colorMaterialName(c));
    appendText(out, "\nKd ");
    // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7; the top byte is left out.
    // 0xFF336699 gives "Kd 0.200000 0.400000 0.600000".
    appendChannel(out, (c >> 16) & 255);
    out.push_back(' ');
    appendChannel(out, (c >> 8) & 255);
    out.push_back(' ');
    appendChannel(out, c & 255);
    out.push_back('\n');
  }
  return out;
}

std::vector<uint8_t> mtl(const Mesh& mesh) {
  return asMeshLoadError([&] { return encodeMtl(mesh); });
}

}  // namespace quenlo::mesh::MeshWriters
