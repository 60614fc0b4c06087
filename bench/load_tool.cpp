// Loads each file named on the command line through MeshLoader::load with
// the default options and prints one JSON line per file: the format, the
// triangle counts, bounds, volume, area, the closed and oriented verdicts,
// degenerate triangles, warnings or the error text, the wall time of the load
// and the peak resident memory during it.
//
//   load_tool FILE...
//
// The peak is the process's high-water mark (VmHWM), reset before each file
// where the kernel allows it, so every line reports its own load.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/resident_memory.h"
#include "mesh/read/load_warning.h"
#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"

namespace {

using namespace quenlo::mesh;
using benchmem::peakResidentBytes;
using benchmem::resetPeakResident;

// Handles the paths one after another and turns each outcome into a line of JSON assembled by
// hand. main calls measure for a path; measure loads the model, has the helpers turn its values
// into text, and collects them in a body that follows the file name. A MeshLoadError becomes the
// body instead, so the run goes on to the next path. warningText returns plain text that must
// still pass through jsonString. The memory peak belongs to the whole process, so files have to be
// measured one at a time.
template <typename T>
std::string number(T value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

// Quotes the text and escapes quotes, backslashes and control characters. Other bytes pass through
// unchanged, so UTF-8 names keep their encoding.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte would be negative and count as a control character below
    // without this conversion.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      // For a newline, 0x0a, the high half gives 0 and the low half a, so the escape ends in 000a.
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A missing verdict prints as null, which keeps it apart from false.
std::string flag(std::optional<bool> value) {
  if (!value) return "null";
  return *value ? "true" : "false";
}

std::string vector3(Vec3 v) {
  std::string out = "[";
  out += number(v.x);
  out += ',';
  out += number(v.y);
  out += ',';
  out += number(v.z);
  out += ']';
  return out;
}

std::string warningText(const LoadWarning& w) {
  switch (w.kind) {
    case LoadWarning::Kind::truncated:
      return "truncated(expected: " + (w.expected ? number(*w.expected) : std::string("none")) +
             ", loaded: " + number(w.loaded) + ")";
    case LoadWarning::Kind::triangleCountMismatch:
      return "triangleCountMismatch(declared: " + number(w.declared) + ", actual: " + number(w.actual) + ")";
    case LoadWarning::Kind::nonFiniteTrianglesSkipped:
      return "nonFiniteTrianglesSkipped(" + number(w.count) + ")";
    case LoadWarning::Kind::invalidFacesSkipped:
      return "invalidFacesSkipped(" + number(w.count) + ")";
    case LoadWarning::Kind::materialLibraryMissing:
      return "materialLibraryMissing(" + w.fileName + ")";
    case LoadWarning::Kind::openedFromArchive:
      return "openedFromArchive(" + w.entryName + ", " + number(w.modelCount) + ")";
    case LoadWarning::Kind::undeclaredValuesIgnored:
      return "undeclaredValuesIgnored(lines: " + number(w.lines) + ", values: " + number(w.values) + ")";
  }
  return "unknown";
}

std::string measure(const std::string& path) {
  resetPeakResident();
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  try {
    const auto model = MeshLoader::load(MeshSource::file(path));
    const MeshStats& s = model->stats;
    // Each field brings its own leading comma, which works because the line starts with the file
    // name. The value must already be JSON, since it is added without quoting.
    const auto field = [&body](std::string_view name, const std::string& value) {
      body += ",\"";
      body += name;
      body += "\":";
      body += value;
    };
    std::string warnings = "[";
    for (size_t i = 0; i < model->warnings.size(); ++i) {
      if (i) warnings += ',';
      warnings += jsonString(warningText(model->warnings[i]));
    }
    warnings += ']';
    field("format", jsonString(rawValue(model->format)));
    field("sourceTriangles", number(s.triangleCount));
    field("drawnTriangles", number(model->drawnTriangleCount));
    field("meshTriangles", number(model->mesh->triangleCount));
    field("simplified", model->simplified ? "true" : "false");
    field("boundsMin", vector3(s.bounds.min));
    field("boundsMax", vector3(s.bounds.max));
    field("volume", number(s.volume));
    field("area", number(s.surfaceArea));
    field("closed", flag(s.isClosed));
    field("oriented", flag(s.isOriented));
    field("degenerate", number(s.degenerateTriangleCount));
    field("warnings", warnings);
  } catch (const MeshLoadError& e) {
    // Assignment drops fields collected before the throw, so an error line holds no model values.
    body = ",\"error\":";
    body += jsonString(e.what());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string line = "{\"file\":";
  line += jsonString(path);
  line += body;
  line += ",\"wallSeconds\":";
  line += number(seconds);
  line += ",\"peakRssBytes\":";
  // The high-water mark does not fall when memory is freed, so it still covers the load although
  // model is out of scope by now.
  line += number(peakResidentBytes());
  line += '}';
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: load_tool FILE...\n", stderr);
    return 2;
  }
  // A failed load does not change the exit status; callers recognise it by the error key.
  for (int i = 1; i < argc; ++i) std::printf("%s\n", measure(argv[i]).c_str());
  return 0;
}
