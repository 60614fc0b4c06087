// Small 3MF documents and packages built in code for the 3MF tests: model
// part text, UTF-16 re-encoding, packages written with the ZIP writer, a
// package read into a scene, and a sink that records triangles.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/three_mf_package.h"
#include "mesh/formats/zip_writer.h"
#include "mesh/read/mesh_source.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/source_stream.h"
#include "mesh/triangle_sink.h"

namespace quenlo::mesh::threemftest {

// It ends in its own line break, so the root element starts on the next line. modelXml takes it
// only as a default, so a test can pass another declaration, while relsXml uses it for every
// relationships part.
inline constexpr const char* kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A model part with the core and production namespaces.
inline std::string modelXml(const std::string& resources, const std::string& build = "",
                            const std::string& modelAttributes = "",
                            const std::string& declaration = kUtf8Declaration) {
  // The arguments go in as ready markup, unescaped. `modelAttributes` directly follows the closing
  // quote of the last namespace, so it must begin with a space.
  return declaration +
         "<model xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
         "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\"" +
         modelAttributes + ">\n<resources>\n" + resources + "\n</resources>\n<build>" + build +
         "</build>\n</model>\n";
}

using Corner = std::array<float, 3>;
using Face = std::array<int, 3>;

inline std::string number(float v) {
  std::string s = std::to_string(v);
  return s;
}

// An object with a mesh; `attributes` are added to the object element,
// `triangleAttributes[i]` (when present) to triangle i.
inline std::string meshObject(int id, const std::vector<Corner>& vertices, const std::vector<Face>& faces,
                              const std::string& attributes = "",
                              const std::vector<std::string>& triangleAttributes = {}) {
  // `attributes` directly follows the quote of the id, so it must bring its own leading space.
  std::string s = "<object id=\"" + std::to_string(id) + "\"" + attributes + "><mesh><vertices>";
  for (const Corner& v : vertices)
    s += "<vertex x=\"" + number(v[0]) + "\" y=\"" + number(v[1]) + "\" z=\"" + number(v[2]) + "\"/>";
  s += "</vertices><triangles>";
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    s += "<triangle v1=\"" + std::to_string(f[0]) + "\" v2=\"" + std::to_string(f[1]) + "\" v3=\"" +
         std::to_string(f[2]) + "\"";
    // Here the space is added, so these strings need none in front. A list shorter than `faces`
    // leaves the remaining triangles without extra attributes.
    if (i < triangleAttributes.size()) s += " " + triangleAttributes[i];
    s += "/>";
  }
  return s + "</triangles></mesh></object>";
}

// A closed tetrahedron with one corner at `origin`, unit legs along the axes.
inline std::vector<Corner> tetraVertices(Corner origin = {0, 0, 0}) {
  auto [x, y, z] = origin;
  // kTetraFaces relies on this order: 0 is the right-angled corner, then the ends of the x, y and
  // z legs.
  return {{x, y, z}, {x + 1, y, z}, {x, y + 1, z}, {x, y, z + 1}};
}
// Wound counter-clockwise seen from outside. Face {0, 2, 1} runs from the y leg to the x leg, so
// its normal points to -z. Each of the six edges is used once in each direction, which makes the
// surface closed and oriented.
inline const std::vector<Face> kTetraFaces{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

inline std::string tetraObject(int id, const std::string& attributes = "", Corner origin = {0, 0, 0}) {
  return meshObject(id, tetraVertices(origin), kTetraFaces, attributes);
}

// n triangles, each a small right triangle of its own along x.
inline std::string stripObject(int id, int n, const std::string& attributes = "") {
  std::vector<Corner> vertices;
  std::vector<Face> faces;
  // Nothing is shared between triangles: n = 2 gives 6 vertices, though (1, 0, 0) appears twice,
  // as the second corner of triangle 0 and the first of triangle 1.
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    vertices.push_back({x, 0, 0});
    vertices.push_back({x + 1, 0, 0});
    vertices.push_back({x, 1, 0});
    // Three vertices were added per round, so triangle 2 uses the indices 6, 7 and 8.
    faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  return meshObject(id, vertices, faces, attributes);
}

// `components` is ready markup, such as joined results of component(). `attributes` needs a
// leading space, as in meshObject.
inline std::string componentsObject(int id, const std::string& components, const std::string& attributes = "") {
  return "<object id=\"" + std::to_string(id) + "\"" + attributes + "><components>" + components +
         "</components></object>";
}

// For the `build` argument of modelXml. A non-empty `extra` gets its separating space here, unlike
// the `attributes` of the object helpers.
inline std::string item(int objectId, const std::string& extra = "") {
  return "<item objectid=\"" + std::to_string(objectId) + "\"" + (extra.empty() ? "" : " " + extra) + "/>";
}

inline std::string component(int objectId, const std::string& extra = "") {
  return "<component objectid=\"" + std::to_string(objectId) + "\"" + (extra.empty() ? "" : " " + extra) + "/>";
}

inline std::string relsXml(const std::string& target) {
  return std::string(kUtf8Declaration) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Target=\"" + target + "\" Id=\"rel0\" "
         "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
}

// ASCII text as UTF-16 with a byte-order mark.
inline std::vector<uint8_t> utf16(const std::string& ascii, bool bigEndian) {
  std::vector<uint8_t> out = bigEndian ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE};
  // Each byte becomes one 16-bit unit, so 'A' gives 00 41 in big-endian order and 41 00 in
  // little-endian. This holds for ASCII only: a two-byte UTF-8 character would turn into two
  // characters. An encoding named in the XML declaration is not rewritten.
  for (char c : ascii) {
    const auto b = static_cast<uint8_t>(c);
    if (bigEndian) out.push_back(0);
    out.push_back(b);
    if (!bigEndian) out.push_back(0);
  }
  return out;
}

inline std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

struct PackageEntry {
  std::string name;
  std::vector<uint8_t> data;
};

inline PackageEntry entry(std::string name, const std::string& text) { return {std::move(name), bytesOf(text)}; }

inline std::vector<uint8_t> package(const std::vector<PackageEntry>& entries, bool compress = true) {
  ZipWriter writer;
  for (const PackageEntry& e : entries) zipAddEntry(writer, e.name, e.data, compress, false);
  return zipFinishArchive(writer);
}

// A package holding one root model part (and its relationships).
inline std::vector<uint8_t> simplePackage(const std::string& model) {
  // The relationship names the part by its absolute path, with a leading slash, while the ZIP
  // entry for the same part has none.
  return package({entry("_rels/.rels", relsXml("/3D/3dmodel.model")), entry("3D/3dmodel.model", model)});
}

inline MeshSource packageSource(std::vector<uint8_t> bytes, std::string name = "model.3mf") {
  return MeshSource::bytes(makeByteBlock(std::move(bytes)), std::move(name));
}

// A package read into a scene, with the session it filled.
struct ReadPackage {
  // The session gets an empty MeshSource because the package bytes come through `raw` instead.
  explicit ReadPackage(std::vector<uint8_t> bytes, LoadOptions options = {}, std::function<bool()> isCancelled = {})
      : session(MeshSource(), options, std::move(isCancelled)),
        raw(std::make_unique<DataByteStream>(makeByteBlock(std::move(bytes)))) {}

  std::unique_ptr<ThreeMfScene> read() { return readThreeMfPackage(session, raw); }

  // Public, so a test can inspect what read() left in the session after the scene is returned.
  ParseSession session;
  SourceStream raw;
};

struct RecordedTriangle {
  Vec3 p, q, r;
  uint32_t color = 0;
  // Corners compare by the equality of Vec3 and colours exactly, with no tolerance for rounding.
  friend bool operator==(const RecordedTriangle&, const RecordedTriangle&) = default;
};

class RecordingSink final : public TriangleSink {
 public:
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override { triangles.push_back({p, q, r, argb}); }
  void expectTriangles(int64_t count) override {
    // A hint counts only before the first triangle, and the last such hint wins. A late one is
    // dropped, so `expected` stays at -1 if no hint came in time.
    if (triangles.empty()) expected = count;
  }

  std::vector<RecordedTriangle> triangles;
  int64_t expected = -1;
};

}  // namespace quenlo::mesh::threemftest
