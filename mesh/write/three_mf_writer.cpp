/*
 * Turns a mesh into a 3MF package: corners are welded into shared vertices, the model XML is
 * printed from them, and that text is zipped with two fixed parts. encodeModelText does the first
 * two steps and encodePackage the last; the public functions run them inside asMeshLoadError.
 * Triangle t keeps its position in the welded index list even when others are dropped, which is
 * what ties it to its colour in the mesh.
 */
#include "mesh/write/three_mf_writer.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <span>
#include <unordered_map>

#include "mesh/formats/zip_writer.h"
#include "mesh/write/float_text.h"
#include "mesh/write/vertex_weld.h"
#include "mesh/memory.h"

namespace quenlo::mesh::MeshWriters {

// Declares a type for each extension used in the package, .rels and .model; an entry with another
// extension would need its own line.
const std::string_view threeMfContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    " <Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    " <Default Extension=\"model\" "
    "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
    "</Types>\n";

// Readers find the model through this link, so Target must name the entry that encodePackage adds,
// with a leading slash for the package root.
const std::string_view threeMfRelationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
    "</Relationships>\n";

namespace {

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Makes text fit for an XML attribute value: A<B becomes A&lt;B, and valid scalars that need no
// change are copied as their original bytes. The continue statements inside the switch move on to
// the next scalar, past the copy at the end of the loop.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = int32_t(std::min<size_t>(text.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    // U8_NEXT reports an ill-formed sequence as a negative value but still moves i forward, so the
    // loop always ends.
    if (scalar < 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      continue;
    }
    switch (scalar) {
      case '"': out += "&quot;"; continue;
      case '&': out += "&amp;"; continue;
      case '\'': out += "&apos;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case 0xFFFE:
      case 0xFFFF: continue;
      default: break;
    }
    // Drops control characters, tab and line feed included.
    if (scalar < 32) continue;
    out.append(text.data() + start, size_t(i - start));
  }
  return out;
}

namespace {

// The count is of the triangles written, which is below the mesh's own when welding drops some;
// the box covers the vertices written.
struct ModelText {
  std::vector<uint8_t> text;
  int64_t triangleCount = 0;
  Bounds bounds;
};

ModelText encodeModelText(const Mesh& mesh, LengthUnit unit, std::string_view objectName,
                          const std::function<bool()>& isCancelled) {
  // Asked once per block of 65,536 lines.
  const auto stopAt = [&](int64_t line) {
    if (isCancelled && (line & 0xFFFF) == 0 && isCancelled()) throw MeshLoadError::cancelled();
  };
  requireFiniteCoordinates(mesh);
  const WeldedVertices welded =
      weldVertices(mesh, maxWeldedVertices, isCancelled, CollapsedTriangles::drop);
  // Also reached by a mesh whose triangles all collapsed in the weld.
  if (welded.triangleCount == 0) throw MeshLoadError::empty(0);

  // Distinct non-zero colours of the written triangles in order of first
  // appearance.
  const uint32_t* colors = mesh.triangleColors ? mesh.triangleColors->data() : nullptr;
  const int32_t* indices = welded.indices.data();
  std::vector<uint32_t> materials;
  // Keyed on the whole 32-bit value, so colours that differ only in the top byte get separate
  // materials.
  std::unordered_map<uint32_t, int64_t> materialIndex;
  for (int64_t t = 0; colors && t < mesh.triangleCount; ++t) {
    const uint32_t c = colors[t];
    // The index test precedes emplace, so a colour found only on dropped triangles makes no
    // material. The colours red, 0, blue, red give the list red, blue with indices 0 and 1; the
    // second red is not inserted.
    if (c != 0 && indices[3 * t] >= 0 && materialIndex.emplace(c, int64_t(materials.size())).second)
      materials.push_back(c);
  }
  const bool hasMaterials = !materials.empty();
  // The material group takes id 1 when there is one, and resource ids must not repeat within the
  // model.
  const std::string_view objectId = hasMaterials ? "2" : "1";

  // Upper bound: 78 bytes per vertex, 99 per triangle, 64 per material.
  const std::string escapedName = xmlEscaped(objectName);
  // A vertex line has 30 fixed bytes and three numbers of at most 16, which makes the 78. A change
  // to the line texts below must keep these bounds true.
  TextOut text(1024 + escapedName.size() + 64 * materials.size() +
               78 * size_t(welded.vertexCount()) + 99 * size_t(welded.triangleCount));
  text.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"");
  text.append(rawValue(unit));
  text.append(
      "\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <metadata name=\"Application\">Quenlo</metadata>\n"
      " <resources>\n");
  if (hasMaterials) {
    text.append("  <basematerials id=\"1\">\n");
    for (uint32_t c : materials) {
      char hex[6];
      writeHexRgb(c, hex);
      const std::string_view rgb(hex, 6);
      text.append("   <base name=\"color_");
      text.append(rgb);
      text.append("\" displaycolor=\"#");
      text.append(rgb);
      text.append("\"/>\n");
    }
    text.append("  </basematerials>\n");
  }
  text.append("  <object id=\"");
  text.append(objectId);
  text.append("\" type=\"model\" name=\"");
  text.append(escapedName);
  // In 3MF these attributes are the default for triangles without a pid of their own, so in a
  // coloured mesh a triangle of colour 0 takes the first material. Index 0 exists because the list
  // is not empty here.
  text.append(hasMaterials ? "\" pid=\"1\" pindex=\"0\">\n" : "\">\n");
  text.append("   <mesh>\n    <vertices>\n");
  Bounds bounds;
  const float* v = welded.positions.data();
  for (int64_t i = 0; i < welded.vertexCount(); ++i, v += 3) {
    stopAt(i);
    bounds = bounds.including({v[0], v[1], v[2]});
    text.append("     <vertex x=\"");
    text.appendNumber(v[0]);
    text.append("\" y=\"");
    text.appendNumber(v[1]);
    text.append("\" z=\"");
    text.appendNumber(v[2]);
    text.append("\"/>\n");
  }
  text.append("    </vertices>\n    <triangles>\n");
  const int32_t* index = indices;
  // Zero can start the cache because the lookup below is reached only with a non-zero colour, so
  // the first coloured triangle always misses.
  uint32_t lastColor = 0;  // neighbouring triangles mostly share a colour
  int64_t lastIndex = 0;
  for (int64_t t = 0; t < mesh.triangleCount; ++t, index += 3) {
    stopAt(t);
    if (index[0] < 0) continue;  // no three distinct corners
    text.append("     <triangle v1=\"");
    text.appendInteger(index[0]);
    text.append("\" v2=\"");
    text.appendInteger(index[1]);
    text.append("\" v3=\"");
    text.appendInteger(index[2]);
    // hasMaterials is tested first because colors may be null without it.
    if (hasMaterials && colors[t] != 0) {
      if (colors[t] != lastColor) {
        lastColor = colors[t];
        // The entry always exists: the material pass above skipped only colour 0 and dropped
        // triangles, as this loop does.
        lastIndex = materialIndex.find(lastColor)->second;
      }
      text.append("\" pid=\"1\" p1=\"");
      text.appendInteger(lastIndex);
    }
    text.append("\"/>\n");
  }
  text.append("    </triangles>\n   </mesh>\n  </object>\n </resources>\n");
  // A 3MF object is part of the build only when an item refers to it.
  text.append(" <build>\n  <item objectid=\"");
  text.append(objectId);
  text.append("\"/>\n </build>\n</model>\n");
  return {text.take(), welded.triangleCount, bounds};
}

ThreeMfPackage encodePackage(const Mesh& mesh, LengthUnit unit, std::string_view objectName,
                             const std::function<bool()>& isCancelled) {
  ModelText model = encodeModelText(mesh, unit, objectName, isCancelled);
  if (isCancelled && isCancelled()) throw MeshLoadError::cancelled();
  ZipWriter zip;
  // Each entry counts a 30-byte ZIP local header, its name and its content; 19, 11 and 16 are the
  // lengths of the three names below and must follow them if they change. The central directory is
  // not included.
  const size_t archiveBytes = 30 + 19 + threeMfContentTypes.size() + 30 + 11 +
                              threeMfRelationships.size() + 30 + 16 + model.text.size();
  zip.data.reserve(archiveBytes);
  adviseHugePages(zip.data.data(), archiveBytes);
  zipAddEntry(zip, "[Content_Types].xml", bytesOf(threeMfContentTypes), false, false);
  zipAddEntry(zip, "_rels/.rels", bytesOf(threeMfRelationships), false, false);
  // Only this entry takes isCancelled, as its size grows with the mesh while the other two are
  // fixed.
  zipAddEntry(zip, "3D/3dmodel.model", model.text, false, false, std::nullopt, isCancelled);
  model.text = {};  // the archive holds its copy
  return {zipFinishArchive(zip, isCancelled), model.triangleCount, model.bounds};
}

}  // namespace

std::vector<uint8_t> threeMfModelText(const Mesh& mesh, LengthUnit unit,
                                      std::string_view objectName,
                                      const std::function<bool()>& isCancelled) {
  return asMeshLoadError(
      [&] { return encodeModelText(mesh, unit, objectName, isCancelled).text; });
}

ThreeMfPackage threeMfPackage(const Mesh& mesh, LengthUnit unit, std::string_view objectName,
                              const std::function<bool()>& isCancelled) {
  return asMeshLoadError([&] { return encodePackage(mesh, unit, objectName, isCancelled); });
}

std::vector<uint8_t> threeMF(const Mesh& mesh, LengthUnit unit, std::string_view objectName,
                             const std::function<bool()>& isCancelled) {
  // Needs no wrapper of its own, since threeMfPackage already converts the errors.
  return threeMfPackage(mesh, unit, objectName, isCancelled).bytes;
}

}  // namespace quenlo::mesh::MeshWriters
