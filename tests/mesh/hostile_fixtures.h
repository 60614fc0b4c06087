// Crafted files for the hostile-input checks, each beside a control of about
// the same size that is not hostile, built at any scale: the tests build them
// small (with small limits), bench/hostile_tool at full size.
//
// Every builder returns the bytes of one file and the name it is opened as.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh::hostilefixtures {

using ziptest::Bytes;
using ziptest::Entry;

struct Fixture {
  std::string displayName;
  Bytes bytes;
};

inline constexpr const char* kModelHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">"
    "<resources>";
inline constexpr const char* kTetraObject =
    "<object id=\"9\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
    "<vertex x=\"0\" y=\"1\" z=\"0\"/><vertex x=\"0\" y=\"0\" z=\"1\"/></vertices><triangles>"
    "<triangle v1=\"0\" v2=\"2\" v3=\"1\"/><triangle v1=\"0\" v2=\"1\" v3=\"3\"/>"
    "<triangle v1=\"0\" v2=\"3\" v3=\"2\"/><triangle v1=\"1\" v2=\"2\" v3=\"3\"/></triangles></mesh></object>";

// A package of the given entries, the model part first.
inline Fixture package(const std::string& model, std::vector<Entry> more = {}, bool deflated = true) {
  Entry part("3D/3dmodel.model", Bytes(model.begin(), model.end()));
  std::vector<Entry> entries{deflated ? part.deflate() : part};
  for (Entry& e : more) entries.push_back(std::move(e));
  return {"model.3mf", ziptest::makeArchive(entries)};
}

// The file inside a ZIP, deflated.
inline Fixture inZip(const Fixture& file) {
  return {"archive.zip", ziptest::makeArchive({Entry(file.displayName, file.bytes).deflate()})};
}

inline std::string repeated(const std::string& piece, int64_t times) {
  std::string out;
  out.reserve(piece.size() * size_t(times));
  for (int64_t i = 0; i < times; ++i) out += piece;
  return out;
}

// 1. `vertices` vertices stored into an object that starts inside another
// object's mesh (hostile), or into a plain object (control); the tetrahedron
// of object 9 is what is built.
inline std::string nestedObjectModel(int64_t vertices, bool nested) {
  const std::string many = repeated("<vertex x=\"1\" y=\"2\" z=\"3\"/>", vertices);
  std::string model = kModelHead;
  if (nested) {
    model += "<object id=\"1\"><mesh><vertices><object id=\"2\"><mesh><vertices>" + many +
             "</vertices></mesh></object></vertices></mesh></object>";
  } else {
    model += "<object id=\"2\"><mesh><vertices>" + many + "</vertices></mesh></object>";
  }
  return model + kTetraObject + "</resources><build><item objectid=\"9\"/></build></model>";
}

// 2a. An OBJ of `vertices` "v" lines, and one face when `withFace`.
inline Fixture objVertices(int64_t vertices, bool withFace) {
  std::string text = repeated("v 1 2 3\n", vertices);
  if (withFace) text += "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -3\n";
  return {"points.obj", Bytes(text.begin(), text.end())};
}

// 2b. An ASCII PLY of `faces` triangles over three vertices, with the face
// element before the vertex element (hostile) or after it (control).
inline Fixture plyFaces(int64_t faces, bool facesFirst) {
  const std::string faceElement = "element face " + std::to_string(faces) + "\nproperty list uchar int vertex_indices\n";
  const std::string vertexElement = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
  const std::string faceBody = repeated("3 0 1 2\n", faces);
  const std::string vertexBody = "0 0 0\n1 0 0\n0 1 0\n";
  std::string text = "ply\nformat ascii 1.0\n";
  text += facesFirst ? faceElement + vertexElement : vertexElement + faceElement;
  text += "end_header\n";
  text += facesFirst ? faceBody + vertexBody : vertexBody + faceBody;
  return {"faces.ply", Bytes(text.begin(), text.end())};
}

// 2c. A model part with `count` elements named by `nameBytes` letters,
// left open (hostile) or closed at once (control).
inline std::string openElementsModel(int64_t count, size_t nameBytes, bool closed) {
  const std::string name(nameBytes, 'n');
  return std::string(kModelHead) + repeated(closed ? "<" + name + "/>" : "<" + name + ">", count);
}

// 2d. A ZIP of `count` empty entries whose names are `nameBytes` bytes of
// 0xB0 (three bytes each once decoded from code page 437).
inline Fixture longNamesZip(int64_t count, size_t nameBytes) {
  std::vector<Entry> entries;
  for (int64_t i = 0; i < count; ++i) {
    Bytes name(nameBytes, 0xB0);
    const std::string index = std::to_string(i);
    std::copy(index.begin(), index.end(), name.begin());
    entries.push_back(Entry("x", {}).nameField(name));
  }
  return {"names.zip", ziptest::makeArchive(entries)};
}

// 3. Attribute names whose 64-bit FNV-1a hash (the former unkeyed hash of
// the duplicate check) agrees in its low `bits` bits: a 4-letter prefix
// meets a 3-letter suffix chosen by inverting the hash steps.
inline std::vector<std::string> collidingNames(size_t count, int bits) {
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  const uint64_t prime = 1099511628211ull;
  uint64_t inverse = prime;  // Newton's iteration for the inverse mod 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - prime * inverse;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  const uint64_t target = 0x2A & mask;
  std::unordered_map<uint64_t, std::string> bySuffixStart;
  for (char a : alphabet)
    for (char b : alphabet)
      for (char c : alphabet) {
        const std::string suffix{a, b, c};
        uint64_t h = target;
        for (auto it = suffix.rbegin(); it != suffix.rend(); ++it) h = ((h * inverse) ^ uint8_t(*it)) & mask;
        bySuffixStart.emplace(h, suffix);
      }
  std::vector<std::string> names;
  const std::string letters = alphabet.substr(0, 52);
  for (char a : letters)
    for (char b : alphabet)
      for (char c : alphabet)
        for (char d : alphabet) {
          uint64_t h = 1469598103934665603ull;
          for (char x : {a, b, c, d}) h = (h ^ uint8_t(x)) * prime;
          const auto hit = bySuffixStart.find(h & mask);
          if (hit == bySuffixStart.end()) continue;
          names.push_back(std::string{a, b, c, d} + hit->second);
          if (names.size() == count) return names;
        }
  return names;
}

// A model part whose first vertex carries `count` extra attributes named
// to collide in the former hash (hostile) or in sequence (control).
inline std::string manyAttributesModel(size_t count, bool colliding) {
  int bits = 6;
  while ((size_t{1} << bits) < 2 * count) ++bits;
  std::vector<std::string> names;
  if (colliding) {
    names = collidingNames(count, bits);
  } else {
    for (size_t i = 0; i < count; ++i) names.push_back("q" + std::to_string(1'000'000 + i));
  }
  std::string tag = "<vertex x=\"0\" y=\"0\" z=\"0\"";
  for (const std::string& n : names) tag += " " + n + "=\"0\"";
  tag += "/>";
  std::string model = kModelHead;
  model += "<object id=\"9\"><mesh><vertices>" + tag +
           "<vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles>"
           "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>";
  return model + "</resources><build><item objectid=\"9\"/></build></model>";
}

inline std::string tetraModel() {
  return std::string(kModelHead) + kTetraObject + "</resources><build><item objectid=\"9\"/></build></model>";
}

// 4. Long tokens on the expat road, each with a control holding the same
// bytes in an entry nobody parses.
enum class LongToken { relsComment, configAttribute };
inline Fixture longTokenPackage(LongToken token, size_t bytes, bool hostile) {
  const std::string filler(bytes, 'x');
  std::string text;
  std::string name;
  if (token == LongToken::relsComment) {
    name = "_rels/.rels";
    text = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships\"><!--" + (hostile ? filler : std::string()) + "--></Relationships>";
  } else {
    name = "Metadata/model_settings.config";
    text = "<?xml version=\"1.0\"?><config><object id=\"9\" name=\"" + (hostile ? filler : std::string()) +
           "\"/></config>";
  }
  std::vector<Entry> more{Entry(name, Bytes(text.begin(), text.end())).deflate()};
  if (!hostile) more.push_back(Entry("Metadata/blob.bin", Bytes(filler.begin(), filler.end())).deflate());
  return package(tetraModel(), std::move(more));
}

// A UTF-16 model part with one attribute of `chars` characters (hostile) or
// the same characters spread over short comments (control).
inline Bytes utf16LongAttributeModel(size_t chars, bool hostile) {
  std::string model = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  model += std::string(kModelHead).substr(std::string(kModelHead).find("<model"));
  model += kTetraObject;
  if (hostile) {
    model += "<object id=\"5\" name=\"" + std::string(chars, 'x') + "\"/>";
  } else {
    model += repeated("<!--" + std::string(1000, 'x') + "-->", int64_t(chars / 1007));
  }
  model += "</resources><build><item objectid=\"9\"/></build></model>";
  Bytes out{0xFF, 0xFE};
  out.reserve(2 * model.size() + 2);
  for (char c : model) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}

// 5. An OBJ of `triangles` triangles naming its library through `names`
// different folders. In a ZIP the library follows the OBJ; on disk the OBJ
// names itself.
inline std::string objWithLibraryNames(int64_t triangles, int names, const std::string& library) {
  std::string text;
  for (int i = 0; i < names; ++i) text += "mtllib d" + std::to_string(i) + "/" + library + "\n";
  text += "usemtl red\n";
  text.reserve(text.size() + size_t(triangles) * 40);
  for (int64_t i = 0; i < triangles; ++i) {
    const std::string x = std::to_string(i % 1000), y = std::to_string(i / 1000);
    text += "v " + x + " " + y + " 0\nv " + x + ".5 " + y + " 0\nv " + x + " " + y + ".5 0\nf -3 -2 -1\n";
  }
  return text;
}
inline Fixture objAndLibraryZip(int64_t triangles, int names) {
  const std::string obj = objWithLibraryNames(triangles, names, "m.mtl");
  const std::string mtl = "newmtl red\nKd 1 0 0\n";
  return {"archive.zip", ziptest::makeArchive({Entry("model.obj", Bytes(obj.begin(), obj.end())).deflate(),
                                               Entry("m.mtl", Bytes(mtl.begin(), mtl.end())).deflate()})};
}

// 6. An OBJ naming `count` missing libraries, `perLine` to a line (hostile),
// or the same bytes as comments (control), then a tetrahedron.
inline Fixture missingLibraries(int64_t count, int64_t perLine, bool hostile) {
  std::string text;
  for (int64_t i = 0; i < count; i += perLine) {
    text += hostile ? "mtllib" : "#mtlli";
    for (int64_t k = i; k < std::min(count, i + perLine); ++k) text += " missing" + std::to_string(k) + ".mtl";
    text += "\n";
  }
  text += "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
  return {"libraries.obj", Bytes(text.begin(), text.end())};
}

// 7. A binary STL of `cubes` unit cubes, all at one place (hostile) or side
// by side (control).
inline Fixture cubesStl(int64_t cubes, bool coincident) {
  static const int kFaces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                    {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {0, 4, 7}, {0, 7, 3}};
  Bytes out(80, 0);
  ziptest::put32(out, uint32_t(12 * cubes));
  out.reserve(out.size() + size_t(cubes) * 12 * 50);
  for (int64_t c = 0; c < cubes; ++c) {
    const float ox = coincident ? 0 : float(2 * (c % 512)), oy = coincident ? 0 : float(2 * (c / 512));
    const float corners[8][3] = {{ox, oy, 0},     {ox + 1, oy, 0},     {ox + 1, oy + 1, 0}, {ox, oy + 1, 0},
                                 {ox, oy, 1},     {ox + 1, oy, 1},     {ox + 1, oy + 1, 1}, {ox, oy + 1, 1}};
    for (const auto& f : kFaces) {
      for (int k = 0; k < 3; ++k) ziptest::put32(out, 0);
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) {
          uint32_t bits;
          std::memcpy(&bits, &corners[f[k]][a], 4);
          ziptest::put32(out, bits);
        }
      ziptest::put16(out, 0);
    }
  }
  return {"cubes.stl", out};
}

// 7. A package whose build places fanout^levels copies of one triangle
// through nested components, all at one place (hostile) or shifted apart
// (control).
inline Fixture componentCopies(int levels, int fanout, bool coincident) {
  std::string model = kModelHead;
  model += "<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
           "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"
           "</triangles></mesh></object>";
  double step = 2;
  for (int level = 0; level < levels; ++level) {
    model += "<object id=\"" + std::to_string(level + 2) + "\"><components>";
    for (int k = 0; k < fanout; ++k) {
      const double shift = coincident ? 0 : step * k;
      model += "<component objectid=\"" + std::to_string(level + 1) + "\" transform=\"1 0 0 0 1 0 0 0 1 " +
               std::to_string(level % 2 ? 0 : shift) + " " + std::to_string(level % 2 ? shift : 0) + " 0\"/>";
    }
    model += "</components></object>";
    if (level % 2) step *= fanout;
  }
  model += "</resources><build><item objectid=\"" + std::to_string(levels + 1) + "\"/></build></model>";
  return package(model);
}

// 8. A ZIP of `count` entries: an STL and empty files.
inline Fixture manyEntriesZip(int64_t count) {
  std::vector<Entry> entries;
  const std::string stl = "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                          "endloop\nendfacet\nendsolid s\n";
  entries.push_back(Entry("part.stl", Bytes(stl.begin(), stl.end())));
  for (int64_t i = 1; i < count; ++i) entries.push_back(Entry("e" + std::to_string(i), {}));
  return {"entries.zip", ziptest::makeArchive(entries)};
}

// 9. Structure records that yield no triangle, beside the tetrahedron of
// object 9: `count` build items pointing at the empty object 1, `count`
// components of object 1 pointing at the empty object 2, or `count` empty
// objects. The control spells the same elements with an unknown name of
// the same length (which every reader ignores), so it has the same size.
// Besides the `count` records the model stores 2 objects and 1 item (items),
// 3 objects and 2 items (components), or 1 object and 1 item (objects).
enum class Records { items, components, objects };

inline std::string structureRecordsModel(Records kind, int64_t count, bool hostile) {
  std::string model = kModelHead;
  switch (kind) {
    case Records::items:
      model += "<object id=\"1\"/>" + std::string(kTetraObject) + "</resources><build><item objectid=\"9\"/>" +
               repeated(hostile ? "<item objectid=\"1\"/>" : "<itex objectid=\"1\"/>", count) + "</build>";
      break;
    case Records::components:
      model += "<object id=\"2\"/><object id=\"1\"><components>" +
               repeated(hostile ? "<component objectid=\"2\"/>" : "<componenx objectid=\"2\"/>", count) +
               "</components></object>" + kTetraObject +
               "</resources><build><item objectid=\"9\"/><item objectid=\"1\"/></build>";
      break;
    case Records::objects: {
      const std::string tag = hostile ? "<object id=\"" : "<objecx id=\"";
      for (int64_t i = 0; i < count; ++i) model += tag + std::to_string(10 + i) + "\"/>";
      model += std::string(kTetraObject) + "</resources><build><item objectid=\"9\"/></build>";
      break;
    }
  }
  return model + "</model>";
}

// 10. A slicer configuration that marks triangle 0 of the tetrahedron of
// object 9 as a modifier volume `volumes` times over.
inline std::string hiddenVolumesConfig(int64_t volumes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><object id=\"9\">" +
         repeated("<volume firstid=\"0\" lastid=\"0\" subtype=\"1\"/>", volumes) + "</object></config>";
}

// The names of `copies` side entries holding configurations: alternately
// the two configuration names slicers write (hostile), or names no reader
// takes, of the same length (control).
inline std::vector<std::string> slicerConfigNames(int copies, bool hostile) {
  std::vector<std::string> names;
  for (int i = 0; i < copies; ++i) {
    const std::string name = i % 2 ? "Metadata/Slic3r_PE_model.config" : "Metadata/model_settings.config";
    names.push_back(hostile ? name : "Metadata/" + std::string(name.size() - 9, 'x'));
  }
  return names;
}

// `copies` configuration entries of hiddenVolumesConfig(volumes) beside
// the tetrahedron of object 9, under the configuration names or as plain
// side entries.
inline Fixture slicerConfigCopies(int copies, int64_t volumes, bool hostile) {
  const std::string config = hiddenVolumesConfig(volumes);
  std::vector<Entry> more;
  for (const std::string& name : slicerConfigNames(copies, hostile))
    more.push_back(Entry(name, Bytes(config.begin(), config.end())).deflate());
  return package(tetraModel(), std::move(more));
}

}  // namespace quenlo::mesh::hostilefixtures
