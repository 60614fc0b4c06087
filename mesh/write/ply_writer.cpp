/*
 * Builds a complete PLY file in memory from a triangle mesh. encodePly checks and welds the mesh,
 * headerText declares the counts and properties, and one of two body functions copies that header
 * into its own buffer and adds the vertices, then the faces. The header is a contract for the
 * body: a change to the order, type or number of properties in one must be made in the other too.
 */
#include "mesh/write/ply_writer.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#include "mesh/write/float_text.h"
#include "mesh/write/vertex_weld.h"
#include "mesh/memory.h"

namespace quenlo::mesh::MeshWriters {

namespace {

// Little-endian output copies floats and indices as they lie in memory, and big-endian output
// swaps them without asking; both are right only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "the binary PLY writer copies little-endian words unchanged");

// An int64_t needs at most 20 characters, a sign and 19 digits, so the conversion cannot run out
// of room.
std::string decimal(int64_t value) {
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string headerText(PlyEncoding encoding, int64_t vertexCount, int64_t faceCount,
                       bool colors) {
  std::string h = "ply\nformat ";
  h += formatText(encoding);
  h += " 1.0\ncomment Written by Quenlo\nelement vertex ";
  h += decimal(vertexCount);
  h += "\nproperty float x\nproperty float y\nproperty float z\nelement face ";
  h += decimal(faceCount);
  h += "\nproperty list uchar int vertex_indices\n";
  if (colors) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  h += "end_header\n";
  return h;
}

std::vector<uint8_t> asciiBody(const std::string& header, const WeldedVertices& welded,
                               const uint32_t* colors, int64_t faceCount) {
  // Upper bound: 51 bytes per vertex line, 38 (50 with colours) per face.
  TextOut text(header.size() + 51 * size_t(welded.vertexCount()) +
               (colors ? 50 : 38) * size_t(faceCount));
  text.append(header);
  const float* v = welded.positions.data();
  for (int64_t i = 0; i < welded.vertexCount(); ++i, v += 3) {
    text.appendNumber(v[0]);
    text.append(' ');
    text.appendNumber(v[1]);
    text.append(' ');
    text.appendNumber(v[2]);
    text.append('\n');
  }
  const int32_t* index = welded.indices.data();
  for (int64_t t = 0; t < faceCount; ++t, index += 3) {
    text.append("3 ");
    text.appendInteger(index[0]);
    text.append(' ');
    text.appendInteger(index[1]);
    text.append(' ');
    text.appendInteger(index[2]);
    if (colors) {
      const uint32_t c = colors[t];
      text.append(' ');
      text.appendInteger((c >> 16) & 255);
      text.append(' ');
      text.appendInteger((c >> 8) & 255);
      text.append(' ');
      text.appendInteger(c & 255);
    }
    text.append('\n');
  }
  return text.take();
}

std::vector<uint8_t> binaryBody(const std::string& header, const WeldedVertices& welded,
                                const uint32_t* colors, int64_t faceCount, bool bigEndian) {
  // A count byte and three 4-byte indices make 13 bytes; three colour bytes make it 16.
  const int64_t faceBytes = colors ? 16 : 13;
  // An exact size, not an estimate: 8 vertices and 12 uncoloured faces take 12 * 8 + 13 * 12 = 252
  // bytes after the header.
  const int64_t size = int64_t(header.size()) + 12 * welded.vertexCount() + faceBytes * faceCount;
  OutputBuffer out{size_t(size)};
  out.append(header.data(), header.size());

  const size_t floatCount = welded.positions.size();
  if (!bigEndian) {
    out.append(welded.positions.data(), 4 * floatCount);
  } else {
    const float* v = welded.positions.data();
    for (size_t i = 0; i < floatCount; ++i) {
      // The swap works on the bits as an integer, so no swapped pattern is handled as a float.
      // 1.0f is 0x3F800000 and goes out as 3F 80 00 00.
      const uint32_t word = __builtin_bswap32(std::bit_cast<uint32_t>(v[i]));
      std::memcpy(out.room(4), &word, 4);
      out.advance(4);
    }
  }

  const int32_t* index = welded.indices.data();
  for (int64_t t = 0; t < faceCount; ++t, index += 3) {
    uint32_t words[3] = {uint32_t(index[0]), uint32_t(index[1]), uint32_t(index[2])};
    if (bigEndian)
      for (uint32_t& w : words) w = __builtin_bswap32(w);
    // Room for the whole record is asked for at once, so a flush cannot fall inside it and the
    // fixed offsets below hold.
    uint8_t* at = out.room(size_t(faceBytes));
    at[0] = 3;
    // The indices start at offset 1, which is not aligned for 32-bit words, hence memcpy and not a
    // store through a word pointer.
    std::memcpy(at + 1, words, 12);
    if (colors) {
      const uint32_t c = colors[t];
      // The cast keeps the low 8 bits, so no mask is needed. Single bytes are the same in both
      // byte orders.
      at[13] = uint8_t(c >> 16);
      at[14] = uint8_t(c >> 8);
      at[15] = uint8_t(c);
    }
    out.advance(size_t(faceBytes));
  }
  return out.take();
}

}  // namespace

static std::vector<uint8_t> encodePly(const Mesh& mesh, PlyEncoding encoding) {
  requireFiniteCoordinates(mesh);
  const WeldedVertices welded = weldVertices(mesh);
  const uint32_t* colors = mesh.triangleColors ? mesh.triangleColors->data() : nullptr;
  const std::string header = headerText(encoding, welded.vertexCount(), mesh.triangleCount,
                                        mesh.triangleColors.has_value());
  if (encoding == PlyEncoding::ascii)
    return asciiBody(header, welded, colors, mesh.triangleCount);
  return binaryBody(header, welded, colors, mesh.triangleCount,
                    encoding == PlyEncoding::binaryBigEndian);
}

std::vector<uint8_t> ply(const Mesh& mesh, PlyEncoding encoding) {
  return asMeshLoadError([&] { return encodePly(mesh, encoding); });
}

}  // namespace quenlo::mesh::MeshWriters
