// Random-mutation fuzzing of the loaders, for development; build it with the
// sanitizers so that memory faults stop the run with a report.
//
//   fuzz_tool SECONDS [--seeds DIR] [--only TEXT] [--out DIR] [--seed N] [--slow MS] [--default-limits]
//   fuzz_tool --replay FILE [--name NAME] [--mtl FILE] [--part] [--default-limits]
//   fuzz_tool --write-seeds DIR [--only TEXT]
//
// Mutates small seeds built here (and every file of DIR, named by its file
// name; with --only, just the seeds whose label contains TEXT, such as
// "3MF") for SECONDS seconds, loading each mutant with MeshLoader::load and
// MeshLoader::read (small limits unless --default-limits) or, for 3MF model parts, with the fast XML
// reader and ModelPartReader. An input is saved to the output folder (default
// "fuzz-findings") and printed in hex when it throws anything but a
// MeshLoadError, ends in a MeshLoadError converted from a foreign exception
// (io from a memory source, or corrupt "unexpected content: ..."), or takes
// longer than --slow milliseconds (default 1000). The input under test is always written to
// OUT/current.bin first (a damaged material library beside it as
// current.mtl), so after a crash or a hang (the watchdog aborts after 20 s)
// it is still there to replay; --mtl FILE replays with that library.
// --write-seeds writes the seeds into DIR, one file each.
//
// Configured with -DQUENLO_LIBFUZZER=ON and clang, the file is a libFuzzer
// target instead (coverage-guided; libFuzzer's own main): an input that
// starts like a ZIP is loaded as model.3mf, any other as a 3MF model part,
// with the same checks and small limits. For example, with the seeds of
// "fuzz_tool --write-seeds CORPUS --only 3MF" (from an ordinary build):
//   cmake -S . -B build/libfuzzer -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//         -DQUENLO_BUILD_TESTS=OFF -DQUENLO_BUILD_BENCH=ON -DQUENLO_LIBFUZZER=ON
//   ninja -C build/libfuzzer fuzz_tool
//   build/libfuzzer/bench/fuzz_tool -max_total_time=900 -timeout=20 CORPUS

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/three_mf_model_part.h"
#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/mesh_source.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/source_stream.h"
#include "mesh/triangle_sink.h"
#include "tests/mesh/hostile_fixtures.h"
#include "tests/mesh/hostile_seeds.h"
#include "tests/mesh/zip_test_builder.h"

namespace {

using namespace quenlo::mesh;
using ziptest::Bytes;
using ziptest::Entry;
using hostileseeds::asciiStlText;
using hostileseeds::binaryStl;
using hostileseeds::bytesOf;
using hostileseeds::plyBinary;
using hostileseeds::threeMfPackage;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Seeds

const char* const obj =
    "mtllib part.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0 0.5 0.5 0.5\nv 0 0 1\nvt 0 0\nvn 0 0 1\nusemtl red\n"
    "f 1/1/1 2/1/1 3/1/1\nf -1 -2 -3 1\ng side\nf 1 3 4\n";

const char* const plyAscii =
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 2\n"
    "property list uchar int vertex_indices\nend_header\n0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n"
    "0 0 1 9 9 9\n3 0 1 2\n4 0 2 3 1\n";

const char* const modelPart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"centimeter\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
    "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\" "
    "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\">\n"
    "<metadata name=\"Title\">a &amp; b &#x41;&#66;</metadata>\n<resources>\n"
    "<m:colorgroup id=\"5\"><m:color color=\"#FF0000\"/><m:color color=\"#00FF00CC\"/></m:colorgroup>\n"
    "<basematerials id=\"6\"><base name=\"x\" displaycolor=\"#0000FF\"/></basematerials>\n"
    "<object id=\"1\" type=\"model\" pid=\"5\" pindex=\"0\"><mesh><vertices>\n"
    "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
    "<vertex x=\"0\" y=\"0\" z=\"1e1\"/>\n</vertices><triangles>\n"
    "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/><triangle v1=\"0\" v2=\"2\" v3=\"3\" pid=\"5\" p1=\"1\"/>"
    "<triangle v1=\"1\" v2=\"2\" v3=\"3\" pid=\"6\" p1=\"0\" p2=\"0\" p3=\"0\"/>\n</triangles></mesh></object>\n"
    "<object id=\"2\" type=\"support\"><components><component objectid=\"1\" "
    "transform=\"1 0 0 0 1 0 0 0 1 5 5 5\"/></components></object>\n</resources>\n"
    "<build><item objectid=\"2\" transform=\"2 0 0 0 2 0 0 0 2 0 0 0\"/><item objectid=\"1\"/></build>\n"
    "<![CDATA[ x ]]><!-- note -->\n</model>\n";

// UTF-16LE with a byte-order mark; the text is ASCII.
Bytes utf16(std::string_view ascii) {
  Bytes out{0xFF, 0xFE};
  for (char c : ascii) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}

std::string utf16Declared(std::string text) {
  const size_t at = text.find("UTF-8");
  if (at != std::string::npos) text.replace(at, 5, "UTF-16");
  return text;
}

// An assembly of two tetrahedra and a mesh of four triangles, with a
// configuration under each name: one marks the assembly's second part as a
// modifier, the other hides triangles 1 to 2 of the mesh.
Bytes slicerRolesPackage() {
  const std::string tetra = hostilefixtures::kTetraObject;
  std::string model = hostilefixtures::kModelHead + tetra;
  model += "<object id=\"3\" type=\"model\"><components><component objectid=\"9\"/>"
           "<component objectid=\"9\" transform=\"1 0 0 0 1 0 0 0 1 2 0 0\"/></components></object>"
           "<object id=\"4\">" + tetra.substr(tetra.find("<mesh>")) +
           "</resources><build><item objectid=\"3\"/><item objectid=\"4\"/></build></model>";
  const std::string settings =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><object id=\"3\"><part id=\"9\" subtype=\"normal_part\"/>"
      "<part id=\"9\" subtype=\"modifier_part\"><metadata key=\"part_type\" value=\" ParameterModifier \"/></part>"
      "</object></config>";
  const std::string slic3r =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><object id=\"4\"><volume firstid=\"1\" lastid=\"2\">"
      "<metadata type=\"volume\" key=\"modifier\" value=\"1\"/></volume></object></config>";
  return hostilefixtures::package(model, {Entry("Metadata/model_settings.config", bytesOf(settings)).deflate(),
                                          Entry("Metadata/Slic3r_PE_model.config", bytesOf(slic3r)).deflate()})
      .bytes;
}

struct Seed {
  std::string label;
  std::optional<std::string> displayName;
  bool isModelPart = false;
  Bytes bytes;
};

std::vector<Seed> builtInSeeds() {
  const Bytes part = bytesOf(modelPart);
  return {
      {"binary STL", "part.stl", false, binaryStl("binary COLOR=\x10\x20\x30\x40")},
      {"binary STL, solid header", std::nullopt, false, binaryStl("solid but binary")},
      {"ASCII STL", "part.stl", false, bytesOf(asciiStlText)},
      {"ZIP stored", "models.zip", false,
       ziptest::makeArchive({Entry("readme.txt", bytesOf("hi")), Entry("dir/part.stl", binaryStl(""))})},
      {"ZIP deflated", "models.zip", false, ziptest::makeArchive({Entry("part.stl", bytesOf(asciiStlText)).deflate()})},
      {"ZIP descriptors", std::nullopt, false,
       ziptest::makeArchive({Entry("a.stl", binaryStl("")).deflate().with(ziptest::Descriptor::signed32),
                             Entry("b.obj", bytesOf(obj)).deflate().with(ziptest::Descriptor::unsigned64)})},
      {"ZIP Zip64", std::nullopt, false, ziptest::makeArchive({Entry("p.ply", bytesOf(plyAscii)).deflate().zip64Sizes()})},
      {"OBJ", "part.obj", false, bytesOf(obj)},
      {"ASCII PLY", "part.ply", false, bytesOf(plyAscii)},
      {"binary PLY LE", std::nullopt, false, plyBinary(false)},
      {"binary PLY BE", std::nullopt, false, plyBinary(true)},
      {"3MF stored", "part.3mf", false, threeMfPackage(part, false)},
      {"3MF deflated", std::nullopt, false, threeMfPackage(part, true)},
      {"3MF UTF-16 part", "part.3mf", false, threeMfPackage(utf16(utf16Declared(modelPart)), true)},
      {"3MF model part", std::nullopt, true, part},
      // Small versions of the crafted files: nested objects, waiting faces
      // and strips, side entries, components, a package in a ZIP.
      {"3MF nested object", "nested.3mf", false, hostilefixtures::package(hostilefixtures::nestedObjectModel(5, true)).bytes},
      {"PLY faces first", "faces.ply", false, hostilefixtures::plyFaces(4, true).bytes},
      {"PLY strips first", "strips.ply", false,
       bytesOf("ply\nformat ascii 1.0\nelement tristrips 1\nproperty list int int vertex_indices\n"
               "element vertex 4\nproperty float x\nproperty float y\nproperty float z\nend_header\n"
               "6 0 1 2 3 -1 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n")},
      {"3MF side entries", "side.3mf", false,
       hostilefixtures::longTokenPackage(hostilefixtures::LongToken::configAttribute, 16, true).bytes},
      {"3MF components", "copies.3mf", false, hostilefixtures::componentCopies(2, 3, true).bytes},
      {"3MF in a ZIP", "archive.zip", false, hostilefixtures::inZip(hostilefixtures::package(hostilefixtures::tetraModel())).bytes},
      {"3MF model part, nested object", std::nullopt, true, bytesOf(hostilefixtures::nestedObjectModel(3, true))},
      // Copies of slicer configurations under both names, and a package whose
      // two configurations hide a component and a triangle range.
      {"3MF configuration copies", "copies.3mf", false, hostilefixtures::slicerConfigCopies(6, 3, true).bytes},
      {"3MF slicer roles", "roles.3mf", false, slicerRolesPackage()},
      {"OBJ with libraries in a ZIP", "archive.zip", false, hostilefixtures::objAndLibraryZip(3, 3).bytes},
  };
}

// ---------------------------------------------------------------------------
// Mutation

const uint8_t specialBytes[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
const uint64_t specialWords[] = {0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                                 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0, 0xFFFF, 0x10000, 1};
const char* const tokens[] = {
    "1e39", "-1e39", "nan", "inf", "99999999999999999999", "-9223372036854775808", "0x1p9999", "\n", "\r",
    " ", "facet normal", "outer loop", "vertex", "endloop", "endfacet", "endsolid", "solid", "<a>", "</a>",
    "&#0;", "&#x110000;", "&amp;", "&lt", "\"", "'", "=", "/", "-2147483648", "2147483648", "4294967295",
    "element vertex 9223372036854775807\n", "element face 4294967296\n", "property list uint uint x\n",
    "end_header\n", "f 1 2 ", "f -1 -2 -3\n", "v ", "vt ", "usemtl ", "mtllib ../../x.mtl\n",
    "<triangle v1=\"2147483647\" v2=\"-1\" v3=\"0\"/>", "<vertex x=\"1e39\" y=\"nan\" z=\"0\"/>",
    "<object id=\"1\">", "<component objectid=\"1\"/>", "<item objectid=\"1\"/>", "<![CDATA[", "]]>", "<!--",
    "-->", "<?", "?>", "PK\x03\x04", "PK\x01\x02", "PK\x07\x08",
};

uint64_t below(std::mt19937_64& random, uint64_t n) { return n == 0 ? 0 : random() % n; }

Bytes mutate(const Bytes& seed, const std::vector<Seed>& all, std::mt19937_64& random) {
  Bytes b = seed;
  const int edits = 1 + int(below(random, 8));
  for (int e = 0; e < edits; ++e) {
    const size_t at = below(random, b.size() + 1);
    switch (below(random, 10)) {
      case 0:
        if (at < b.size()) b[at] ^= uint8_t(1u << below(random, 8));
        break;
      case 1:
        if (at < b.size()) b[at] = specialBytes[below(random, std::size(specialBytes))];
        break;
      case 2: {
        const uint64_t w = specialWords[below(random, std::size(specialWords))];
        const size_t width = below(random, 2) ? 8 : below(random, 2) ? 4 : 2;
        const bool big = below(random, 4) == 0;
        for (size_t k = 0; k < width && at + k < b.size(); ++k)
          b[at + k] = uint8_t(w >> (8 * (big ? width - 1 - k : k)));
        break;
      }
      case 3: {
        if (b.empty()) break;
        const size_t from = below(random, b.size());
        const size_t len = std::min<size_t>(b.size() - from, 1 + below(random, 256));
        const Bytes chunk(b.begin() + from, b.begin() + from + len);
        const int copies = 1 + int(below(random, 3) == 0 ? below(random, 64) : 0);
        for (int c = 0; c < copies; ++c) b.insert(b.begin() + at, chunk.begin(), chunk.end());
        break;
      }
      case 4:
        if (at < b.size()) b.erase(b.begin() + at, b.begin() + at + std::min<size_t>(b.size() - at, 1 + below(random, 64)));
        break;
      case 5:
        b.resize(at);
        break;
      case 6: {
        const std::string_view t = tokens[below(random, std::size(tokens))];
        b.insert(b.begin() + at, t.begin(), t.end());
        break;
      }
      case 7:
        if (at < b.size()) b[at] = uint8_t(random());
        break;
      case 8: {  // splice in a piece of another seed
        const Bytes& other = all[below(random, all.size())].bytes;
        if (other.empty()) break;
        const size_t from = below(random, other.size());
        const size_t len = std::min<size_t>(other.size() - from, 1 + below(random, 512));
        b.insert(b.begin() + at, other.begin() + from, other.begin() + from + len);
        break;
      }
      case 9: {  // swap two bytes
        if (b.size() < 2) break;
        std::swap(b[below(random, b.size())], b[below(random, b.size())]);
        break;
      }
    }
  }
  return b;
}

// ---------------------------------------------------------------------------
// Running

bool useDefaultLimits = false;  // --default-limits

LoadOptions fuzzLimits() {
  LoadOptions o;
  if (useDefaultLimits) return o;
  o.maxDisplayTriangles = 1000;
  o.closedCheckMaxTriangles = 1000;
  o.maxSourceTriangles = 3000;
  o.maxArchiveEntries = 16;
  o.maxUncompressedBytes = 1 << 20;
  o.maxCompressionRatio = 2;
  return o;
}

const Bytes mtlBytes = bytesOf("newmtl red\nKd 1 0 0\n");

// The loader turns a foreign exception into corrupt "unexpected content: "
// + its text, and a memory source never fails to read: either comes from a
// reader that threw something other than a MeshLoadError.
bool isConvertedForeignError(const MeshLoadError& e) {
  return e.kind == MeshLoadError::Kind::io ||
         (e.kind == MeshLoadError::Kind::corrupt && e.reason.starts_with("unexpected content: "));
}

// Empty when the input ended in a model or an acceptable MeshLoadError;
// otherwise what went wrong.
std::string runLoader(const Bytes& input, const std::optional<std::string>& name, const Bytes& mtl = mtlBytes) {
  const MeshSource source = MeshSource::bytes(makeByteBlock(input), name, {{"part.mtl", makeByteBlock(mtl)}});
  const LoadOptions options = fuzzLimits();
  std::string problem;
  auto guarded = [&](const char* what, const std::function<void()>& body) {
    try {
      body();
    } catch (const MeshLoadError& e) {
      if (isConvertedForeignError(e)) problem += std::string(what) + ": converted foreign error " + e.what() + "; ";
    } catch (const std::exception& e) {
      problem += std::string(what) + ": foreign exception " + e.what() + "; ";
    } catch (...) {
      problem += std::string(what) + ": unknown exception; ";
    }
  };
  guarded("load", [&] {
    const auto model = MeshLoader::load(source, options);
    if (model->mesh->triangleCount > options.maxDisplayTriangles) problem += "load: mesh over the display budget; ";
    if (model->stats.triangleCount > options.maxSourceTriangles) problem += "load: more triangles than the limit; ";
  });
  guarded("read", [&] {
    NullSink sink;
    const ReadResult r = MeshLoader::read(source, sink, options);
    if (r.triangleCount > options.maxSourceTriangles) problem += "read: more triangles than the limit; ";
  });
  return problem;
}

std::string runModelPart(const Bytes& input) {
  try {
    SourceStream raw(std::make_unique<DataByteStream>(makeByteBlock(input)));
    ParseSession session(MeshSource(), fuzzLimits(), {}, nullptr, 0, int64_t(input.size()));
    ModelPart part;
    part.path = "3d/3dmodel.model";
    ModelPartReader reader(part, session, raw);
    FastXmlReader xml(raw);
    FastModelHandler handler(reader);
    xml.parseDocument(handler);
    for (auto& entry : part.objects) {
      ObjectDef& object = entry.second;
      const InclusiveRange ranges[] = {{0, 0}, {-5, 1}};
      object.dropHiddenAndInvalidTriangles(ranges);
      for (int32_t index : object.triangles) {
        if (index < 0 || size_t(index) * 3 >= object.vertices.size()) return "invalid index kept";
      }
    }
  } catch (const NotUtf8Xml&) {
  } catch (const MeshLoadError& e) {
    if (isConvertedForeignError(e)) return std::string("converted foreign error ") + e.what();
  } catch (const std::exception& e) {
    return std::string("foreign exception ") + e.what();
  } catch (...) {
    return "unknown exception";
  }
  return {};
}

std::string hexOf(const Bytes& b, size_t limit = 4096) {
  std::string s;
  char two[4];
  for (size_t i = 0; i < std::min(b.size(), limit); ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    s += two;
  }
  if (b.size() > limit) s += "... (" + std::to_string(b.size()) + " bytes)";
  return s;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t fnv1a(const Bytes& b) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t c : b) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// Aborts the process when one input runs for longer than the limit, so a
// hang leaves OUT/current.bin behind like a crash does.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit](std::stop_token stop) {
          while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int64_t started = started_.load();
            if (started != 0 && Clock::now().time_since_epoch().count() - started >
                                    std::chrono::duration_cast<Clock::duration>(limit).count()) {
              std::fprintf(stderr, "HANG: one input ran for more than %lld s; it is in current.bin\n",
                           static_cast<long long>(limit.count()));
              std::abort();
            }
          }
        }) {}
  void begin() { started_.store(Clock::now().time_since_epoch().count()); }
  void end() { started_.store(0); }

 private:
  std::atomic<int64_t> started_{0};
  std::jthread thread_;
};

int usage() {
  std::fprintf(stderr,
               "usage: fuzz_tool SECONDS [--seeds DIR] [--only TEXT] [--out DIR] [--seed N] [--slow MS] "
               "[--default-limits]\n"
               "       fuzz_tool --replay FILE [--name NAME] [--mtl FILE] [--part] [--default-limits]\n");
  return 2;
}

}  // namespace

#ifdef QUENLO_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  const bool isArchive = size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0;
  const std::string problem = isArchive ? runLoader(input, "model.3mf") : runModelPart(input);
  if (!problem.empty()) {
    std::fprintf(stderr, "FINDING %s: %s\n", isArchive ? "package" : "model part", problem.c_str());
    std::abort();
  }
  return 0;
}

#else

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  double seconds = 0;
  std::optional<std::filesystem::path> seedDir;
  std::string only;
  std::filesystem::path outDir = "fuzz-findings";
  uint64_t randomSeed = 1;
  int64_t slowMs = 1000;
  std::optional<std::filesystem::path> replay;
  std::optional<std::filesystem::path> writeSeeds;
  std::optional<std::string> replayName;
  Bytes replayMtl = mtlBytes;
  bool replayPart = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--seeds" && hasValue) {
      seedDir = argv[++i];
    } else if (a == "--only" && hasValue) {
      only = argv[++i];
    } else if (a == "--out" && hasValue) {
      outDir = argv[++i];
    } else if (a == "--seed" && hasValue) {
      randomSeed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--slow" && hasValue) {
      slowMs = std::strtoll(argv[++i], nullptr, 10);
    } else if (a == "--replay" && hasValue) {
      replay = argv[++i];
    } else if (a == "--write-seeds" && hasValue) {
      writeSeeds = argv[++i];
    } else if (a == "--mtl" && hasValue) {
      replayMtl = readFile(argv[++i]);
    } else if (a == "--name" && hasValue) {
      replayName = argv[++i];
    } else if (a == "--default-limits") {
      useDefaultLimits = true;
    } else if (a == "--part") {
      replayPart = true;
    } else if (i == 1) {
      seconds = std::strtod(argv[i], nullptr);
    } else {
      return usage();
    }
  }

  if (replay) {
    const Bytes input = readFile(*replay);
    const auto t0 = Clock::now();
    const std::string problem = replayPart ? runModelPart(input) : runLoader(input, replayName, replayMtl);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("%zu bytes, %.1f ms: %s\n", input.size(), ms, problem.empty() ? "fine" : problem.c_str());
    return problem.empty() ? 0 : 1;
  }
  if (seconds <= 0 && !writeSeeds) return usage();

  std::vector<Seed> seeds = builtInSeeds();
  if (seedDir) {
    for (const auto& file : std::filesystem::directory_iterator(*seedDir)) {
      if (!file.is_regular_file()) continue;
      const std::string name = file.path().filename().string();
      const bool isPart = file.path().extension() == ".model";
      seeds.push_back({name, isPart ? std::nullopt : std::optional(name), isPart, readFile(file.path())});
    }
  }
  std::erase_if(seeds, [&](const Seed& seed) { return seed.label.find(only) == std::string::npos; });
  if (seeds.empty()) {
    std::fprintf(stderr, "no seed's label contains \"%s\"\n", only.c_str());
    return 2;
  }
  if (writeSeeds) {
    std::filesystem::create_directories(*writeSeeds);
    for (const Seed& seed : seeds) {
      std::string name = seed.label;
      std::replace_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == ',' || c == '/'; }, '_');
      writeFile(*writeSeeds / (name + (seed.isModelPart ? ".model" : ".bin")), seed.bytes);
    }
    std::printf("%zu seeds written\n", seeds.size());
    return 0;
  }
  // A seed that does not load itself explores little beyond its first error.
  for (const Seed& seed : seeds) {
    try {
      if (seed.isModelPart) continue;
      MeshLoader::load(MeshSource::bytes(makeByteBlock(seed.bytes), seed.displayName,
                                         {{"part.mtl", makeByteBlock(mtlBytes)}}),
                       fuzzLimits());
    } catch (const MeshLoadError& e) {
      std::printf("note: seed %s does not load: %s\n", seed.label.c_str(), e.what());
    }
  }
  std::filesystem::create_directories(outDir);
  const std::filesystem::path current = outDir / "current.bin";

  std::mt19937_64 random(randomSeed);
  Watchdog watchdog(std::chrono::seconds(20));
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  int64_t cases = 0, findings = 0;
  std::optional<size_t> lastSeed;
  Bytes lastInput;
  while (Clock::now() < deadline) {
    // Mostly fresh mutants of a seed; now and then a mutant of the previous
    // input of the same seed, so damage accumulates.
    const size_t seedIndex = below(random, 4) == 0 && lastSeed ? *lastSeed : below(random, seeds.size());
    const Seed& seed = seeds[seedIndex];
    const Bytes input = mutate(lastSeed == seedIndex ? lastInput : seed.bytes, seeds, random);
    lastSeed = seedIndex;
    lastInput = input;
    writeFile(current, input);
    // The material library beside OBJ seeds is damaged now and then too.
    const Bytes mtl = below(random, 4) == 0 ? mutate(mtlBytes, seeds, random) : mtlBytes;
    if (mtl != mtlBytes) {
      writeFile(outDir / "current.mtl", mtl);
    } else {
      std::error_code ignored;
      std::filesystem::remove(outDir / "current.mtl", ignored);
    }
    std::optional<std::string> name = seed.displayName;
    if (!seed.isModelPart && below(random, 8) == 0) name = std::nullopt;  // content alone decides

    auto runOnce = [&](std::string& problem) {
      watchdog.begin();
      const auto t0 = Clock::now();
      problem = seed.isModelPart ? runModelPart(input) : runLoader(input, name, mtl);
      const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      watchdog.end();
      return ms;
    };
    std::string problem;
    int64_t ms = runOnce(problem);
    // A busy machine stalls now and then: only an input that is slow twice
    // counts.
    if (ms > slowMs) ms = std::min(ms, runOnce(problem));
    ++cases;
    if (ms > slowMs) problem += "slow: " + std::to_string(ms) + " ms; ";
    if (problem.empty()) continue;

    ++findings;
    char file[64];
    std::snprintf(file, sizeof file, "%016llx.bin", static_cast<unsigned long long>(fnv1a(input)));
    writeFile(outDir / file, input);
    if (mtl != mtlBytes) writeFile((outDir / file).replace_extension(".mtl"), mtl);
    std::printf("FINDING %s (seed %s, name %s): %s\n  saved as %s\n  %s\n", seed.isModelPart ? "model part" : "load",
                seed.label.c_str(), name ? name->c_str() : "(none)", problem.c_str(), (outDir / file).c_str(),
                hexOf(input).c_str());
    std::fflush(stdout);
  }
  std::filesystem::remove(current);
  std::error_code ignored;
  std::filesystem::remove(outDir / "current.mtl", ignored);
  std::printf("%lld inputs, %lld findings, %zu seeds\n", static_cast<long long>(cases),
              static_cast<long long>(findings), seeds.size());
  return findings == 0 ? 0 : 1;
}

#endif  // QUENLO_LIBFUZZER
