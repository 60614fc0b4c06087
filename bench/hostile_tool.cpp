// Full-size crafted files, each beside a control of about the same size:
// builds them in a folder, loads each in a fresh process with the default
// options and prints the answer, the wall and CPU time and the peak resident
// memory.
//
//   hostile_tool [--dir DIR] [--only NAME] [--keep]
//   hostile_tool --load FILE [--cancel-after-ms N]   (one load; used by the above)
//
// The small versions and their expected answers are in
// tests/mesh/load/crafted_input_test.cpp.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/resident_memory.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/mesh_source.h"
#include "tests/mesh/hostile_fixtures.h"

namespace fs = std::filesystem;
using namespace quenlo::mesh;
using namespace quenlo::mesh::hostilefixtures;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// ---- one load, in the child ----

int loadOne(const std::string& path, int cancelAfterMs) {
  std::atomic<bool> cancel = false;
  const auto start = Clock::now();
  Clock::time_point cancelledAt;
  std::string answer;
  auto run = [&] {
    try {
      const auto model = MeshLoader::load(MeshSource::file(path), LoadOptions(), {}, [&] { return cancel.load(); });
      answer = "model: " + std::to_string(model->stats.triangleCount) + " triangles, " +
               std::to_string(model->mesh->triangleCount) + " drawn" + (model->simplified ? " (reduced)" : "") +
               ", " + std::to_string(model->warnings.size()) + " warnings";
    } catch (const MeshLoadError& e) {
      answer = std::string("error: ") + e.what();
    }
  };
  double cancelLatency = -1;
  if (cancelAfterMs > 0) {
    std::thread worker(run);
    std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
    cancelledAt = Clock::now();
    cancel = true;
    worker.join();
    cancelLatency = std::chrono::duration<double>(Clock::now() - cancelledAt).count();
  } else {
    run();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // CPU time too: on a shared machine the wall time says more about the
  // neighbours than about the load.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.2f\t%.2f\t%.0f\t%s", seconds, cpu, double(benchmem::peakResidentBytes()) / 1048576.0,
              answer.c_str());
  if (cancelLatency >= 0) std::printf(" [cancel answered in %.3f s]", cancelLatency);
  std::printf("\n");
  return 0;
}

// ---- building ----

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Raw deflate at level 1 (the fixtures' builder uses level 6, too slow at
// this size).
Bytes fastDeflate(const Bytes& data) {
  z_stream zs{};
  deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, uLong(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = uInt(data.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct ZipPart {
  std::string name;
  Bytes data;
  bool deflated = true;
};

// One local header and its data; `payload` is `data` as stored (deflated
// when `deflated`).
void appendEntry(Bytes& out, const std::string& name, const Bytes& data, const Bytes& payload, bool deflated) {
  const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
  ziptest::put32(out, 0x04034B50);
  ziptest::put16(out, 20);
  ziptest::put16(out, 0);
  ziptest::put16(out, deflated ? 8 : 0);
  ziptest::put32(out, 0x00210000);
  ziptest::put32(out, crc);
  ziptest::put32(out, uint32_t(payload.size()));
  ziptest::put32(out, uint32_t(data.size()));
  ziptest::put16(out, uint32_t(name.size()));
  ziptest::put16(out, 0);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), payload.begin(), payload.end());
}

// Local headers only (the walk never needs the central directory).
Bytes zipOf(const std::vector<ZipPart>& parts) {
  Bytes out;
  for (const ZipPart& p : parts) appendEntry(out, p.name, p.data, p.deflated ? fastDeflate(p.data) : p.data, p.deflated);
  return out;
}

// A stored entry of zeros first: archive bytes that keep the ratio of what
// follows under the limit (an attacker's padding).
ZipPart padding(size_t bytes) { return {"pad.bin", Bytes(bytes, 0), false}; }

Fixture packageOf(const std::string& model, size_t pad = 0) {
  std::vector<ZipPart> parts;
  if (pad) parts.push_back(padding(pad));
  parts.push_back({"3D/3dmodel.model", textBytes(model)});
  return {"model.3mf", zipOf(parts)};
}

// The tetrahedron and `copies` configurations of 355,000 modifier volumes
// (hostile), or the same entries under names nobody reads (control), after
// 7.4 MB of padding.
Fixture configCopiesPackage(int copies, bool hostile) {
  const std::string config = hiddenVolumesConfig(355'000);
  const Bytes data(config.begin(), config.end());
  const Bytes packed = fastDeflate(data);
  Bytes out = zipOf({padding(7'400'000), {"3D/3dmodel.model", textBytes(tetraModel())}});
  for (const std::string& name : slicerConfigNames(copies, hostile)) appendEntry(out, name, data, packed, true);
  return {"model.3mf", std::move(out)};
}

struct Pair {
  std::string name;
  std::function<Fixture()> hostile;
  std::function<Fixture()> control;
  int cancelAfterMs = 0;
};

std::vector<Pair> pairs() {
  std::vector<Pair> all;
  // 1. Vertices of an object nested in a mesh: 160 M "<vertex/>" tags.
  all.push_back({"1 nested-object vertices (3MF)",
                 [] {
                   std::string m = nestedObjectModel(0, true);
                   m.insert(m.find("</vertices></mesh></object></vertices>"), repeated("<vertex/>", 160'000'000));
                   return packageOf(m, 16 << 20);
                 },
                 [] {
                   std::string m = nestedObjectModel(0, false);
                   m.insert(m.find("</vertices></mesh></object>"), repeated("<vertex/>", 160'000'000));
                   return packageOf(m, 16 << 20);
                 }});
  // 1. A package inside a ZIP: the package's own padding keeps its ratio,
  // the ZIP compresses the padding away.
  all.push_back({"1 package in a ZIP (nested budget)",
                 [] {
                   std::string m = nestedObjectModel(0, false);
                   m.insert(m.find("</vertices></mesh></object>"), repeated("<vertex/>", 70'000'000));
                   Fixture inner = packageOf(m, 7 << 20);
                   return Fixture{"archive.zip", zipOf({{"model.3mf", inner.bytes}})};
                 },
                 [] {
                   Fixture inner = packageOf(tetraModel(), 7 << 20);
                   return Fixture{"archive.zip", zipOf({{"model.3mf", inner.bytes}})};
                 }});
  // 2. OBJ vertices without faces.
  all.push_back({"2 OBJ 'v' lines, 193 MB", [] { return Fixture{"v.obj", textBytes(repeated("v\n", 96'500'000))}; },
                 [] { return Fixture{"c.obj", textBytes(repeated("#\n", 96'500'000))}; }});
  all.push_back({"2 OBJ 'v' lines in a ZIP, 320 MB",
                 [] {
                   return Fixture{"v.zip", zipOf({padding(4 << 20), {"v.obj", textBytes(repeated("v\n", 160'000'000))}})};
                 },
                 [] {
                   return Fixture{"c.zip", zipOf({padding(4 << 20), {"c.obj", textBytes(repeated("#\n", 160'000'000))}})};
                 }});
  // 2. PLY faces before the vertices, in a ZIP.
  all.push_back({"2 PLY faces before vertices in a ZIP",
                 [] {
                   Fixture ply = plyFaces(50'000'001, true);
                   return Fixture{"f.zip", zipOf({padding(5 << 20), {"f.ply", std::move(ply.bytes)}})};
                 },
                 [] {
                   Fixture ply = plyFaces(0, false);
                   std::string text(ply.bytes.begin(), ply.bytes.end());
                   text += repeated("comment\n", 50'000'001);
                   return Fixture{"f.zip", zipOf({padding(5 << 20), {"f.ply", textBytes(text)}})};
                 }});
  // 2. Unclosed element names, 22 MB.
  all.push_back({"2 unclosed element names, 22 MB", [] { return packageOf(openElementsModel(220'000, 100, false)); },
                 [] {
                   return packageOf(openElementsModel(220'000, 100, true) + kTetraObject +
                                    "</resources><build><item objectid=\"9\"/></build></model>");
                 }});
  // 2. Deep nesting on the expat road: 7 M elements in UTF-16.
  all.push_back({"2 deep UTF-16 nesting, 7 M elements",
                 [] {
                   const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><model>" + repeated("<a>", 7'000'000);
                   Bytes b{0xFF, 0xFE};
                   for (char c : doc) b.insert(b.end(), {uint8_t(c), 0});
                   return Fixture{"model.3mf", zipOf({{"3D/3dmodel.model", b}})};
                 },
                 [] {
                   const std::string doc =
                       "<?xml version=\"1.0\" encoding=\"UTF-16\"?><model>" + repeated("<a/>", 5'250'000) + "</model>";
                   Bytes b{0xFF, 0xFE};
                   for (char c : doc) b.insert(b.end(), {uint8_t(c), 0});
                   return Fixture{"model.3mf", zipOf({{"3D/3dmodel.model", b}})};
                 }});
  // 2. A listing of 2,500 names of 65,535 bytes.
  all.push_back({"2 ZIP names of 65,535 bytes, 164 MB", [] { return longNamesZip(2500, 65'535); },
                 [] {
                   std::vector<ZipPart> parts;
                   for (int i = 0; i < 2500; ++i) {
                     // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "e" + string.
                     std::string name = "e";
                     name += std::to_string(i);
                     parts.push_back({name, Bytes(65'535, 'x'), false});
                   }
                   return Fixture{"names.zip", zipOf(parts)};
                 }});
  // 3. 2^18 attribute names colliding in the former hash; cancel at 30 ms.
  all.push_back({"3 colliding attribute names, 2^18", [] { return packageOf(manyAttributesModel(1 << 18, true)); },
                 [] { return packageOf(manyAttributesModel(1 << 18, false)); }});
  all.push_back({"3 the same, cancelled after 30 ms", [] { return packageOf(manyAttributesModel(1 << 18, true)); },
                 [] { return packageOf(manyAttributesModel(1 << 18, false)); }, 30});
  // 4. Long tokens on the expat road.
  all.push_back({"4 50 MB comment in _rels/.rels", [] { return longTokenPackage(LongToken::relsComment, 50 << 20, true); },
                 [] { return longTokenPackage(LongToken::relsComment, 50 << 20, false); }});
  all.push_back({"4 50 MB attribute in a slicer config",
                 [] { return longTokenPackage(LongToken::configAttribute, 50 << 20, true); },
                 [] { return longTokenPackage(LongToken::configAttribute, 50 << 20, false); }});
  all.push_back({"4 UTF-16 attribute of 25 M characters",
                 [] { return Fixture{"model.3mf", zipOf({{"3D/3dmodel.model", utf16LongAttributeModel(25'000'000, true)}})}; },
                 [] {
                   return Fixture{"model.3mf", zipOf({{"3D/3dmodel.model", utf16LongAttributeModel(25'000'000, false)}})};
                 }});
  // 5. 64 library names of one entry, in a ZIP after a large OBJ.
  all.push_back({"5 64 mtllib names in a ZIP", [] { return objAndLibraryZip(3'000'000, 64); },
                 [] { return objAndLibraryZip(3'000'000, 1); }});
  all.push_back({"5 400 MB OBJ naming itself 64 times",
                 [] { return Fixture{"self.obj", textBytes(objWithLibraryNames(10'000'000, 64, "self.obj"))}; },
                 [] { return Fixture{"self.obj", textBytes(objWithLibraryNames(10'000'000, 1, "self.obj"))}; }});
  // 6. Missing libraries.
  all.push_back({"6 100,000 missing mtllib lines", [] { return missingLibraries(100'000, 1, true); },
                 [] { return missingLibraries(100'000, 1, false); }});
  all.push_back({"6 one line of 200,000 names", [] { return missingLibraries(200'000, 200'000, true); },
                 [] { return missingLibraries(200'000, 200'000, false); }});
  // 7. Coincident copies.
  all.push_back({"7 175,000 identical cubes (STL)", [] { return cubesStl(175'000, true); },
                 [] { return cubesStl(175'000, false); }});
  all.push_back({"7 2^25 copies through components (3MF)", [] { return componentCopies(5, 32, true); },
                 [] { return componentCopies(5, 32, false); }});
  // 9. Ten million structure records that yield no triangle, padded so the
  // archive's ratio looks normal.
  for (const auto& [label, kind] : {std::pair{"build items", Records::items},
                                    std::pair{"components", Records::components},
                                    std::pair{"empty objects", Records::objects}}) {
    all.push_back({std::string("9 10 M ") + label + " (3MF)",
                   [kind] { return packageOf(structureRecordsModel(kind, 10'000'000, true), 2 << 20); },
                   [kind] { return packageOf(structureRecordsModel(kind, 10'000'000, false), 2 << 20); }});
  }
  // 8. Entries.
  all.push_back({"8 10,001 ZIP entries", [] { return manyEntriesZip(10'001); }, [] { return manyEntriesZip(10'000); }});
  // 10. Sixty slicer configurations of 15.6 MB of modifier volumes each,
  // under the two configuration names, beside the same bytes as side
  // entries nobody reads; padded so the archive's ratio looks normal.
  all.push_back({"10 60 slicer configurations of 15.6 MB (3MF)", [] { return configCopiesPackage(60, true); },
                 [] { return configCopiesPackage(60, false); }});
  // 11. 62 M vertices of an object opened inside another object's mesh,
  // 7 MB, beside the same vertices in an ordinary mesh.
  all.push_back({"11 object nested in a mesh, 7 MB (3MF)",
                 [] {
                   std::string m = nestedObjectModel(0, true);
                   m.insert(m.find("</vertices></mesh></object></vertices>"), repeated("<vertex/>", 62'000'000));
                   return packageOf(m, 4'300'000);
                 },
                 [] {
                   std::string m = nestedObjectModel(0, false);
                   m.insert(m.find("</vertices></mesh></object>"), repeated("<vertex/>", 62'000'000));
                   return packageOf(m, 4'300'000);
                 }});
  return all;
}

std::string runChild(const std::string& self, const fs::path& file, int cancelAfterMs) {
  std::vector<std::string> args = {self, "--load", file.string()};
  if (cancelAfterMs > 0) {
    args.push_back("--cancel-after-ms");
    args.push_back(std::to_string(cancelAfterMs));
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(pipeFds[0]);
  if (rc != 0) return "spawn failed";
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child ended abnormally)";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string load, only;
  fs::path dir = fs::temp_directory_path() / "quenlo-hostile";
  int cancelAfterMs = 0;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--load" && i + 1 < argc) load = argv[++i];
    else if (a == "--cancel-after-ms" && i + 1 < argc) cancelAfterMs = std::stoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--only NAME] [--keep] | --load FILE [--cancel-after-ms N]\n", argv[0]);
      return 2;
    }
  }
  if (!load.empty()) return loadOne(load, cancelAfterMs);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::create_directories(dir);
  std::printf("case\tfile\tMB\tseconds\tCPU seconds\tpeak MiB\tanswer\n");
  for (const Pair& p : pairs()) {
    if (!only.empty() && p.name.find(only) == std::string::npos) continue;
    for (int control = 0; control < 2; ++control) {
      fs::path file;
      double megabytes = 0;
      {
        Fixture f = control ? p.control() : p.hostile();
        file = dir / f.displayName;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()),
                                                    std::streamsize(f.bytes.size()));
        megabytes = double(f.bytes.size()) / 1e6;
      }
      const std::string result = runChild(self, file, p.cancelAfterMs);
      std::printf("%s\t%s\t%.2f\t%s\n", p.name.c_str(), control ? "control" : "hostile", megabytes, result.c_str());
      std::fflush(stdout);
      if (!keep) fs::remove(file);
    }
  }
  return 0;
}
