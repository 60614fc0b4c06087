// ZIP archives built in code for the tests of windows that open them: any
// named entries, written by the project's ZIP writer (stored, so the bytes
// are easy to tell apart in a failure), and the few archives the viewer and
// the preview meet.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mesh/formats/zip_writer.h"

namespace quenlo::test {

// A whole archive of the entries, in order; none gives an archive of its
// end record alone (22 bytes).
inline std::vector<uint8_t> zipArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
  mesh::ZipWriter zip;
  for (const auto& [name, content] : entries)
    mesh::zipAddEntry(zip, name, {reinterpret_cast<const uint8_t*>(content.data()), content.size()}, false, false);
  return mesh::zipFinishArchive(zip);
}

// OFF files: a format of meshes that Quenlo does not read.
inline std::vector<uint8_t> zipOfOffFiles() {
  const std::string triangle = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
  return zipArchive({{"parts/bracket.off", triangle}, {"parts/hinge.off", triangle}});
}

// Only entries that are no model: text, a picture's name and a nested archive.
inline std::vector<uint8_t> zipOfOtherFiles() {
  return zipArchive({{"README.txt", "Print at 0.2 mm.\n"},
                     {"photo.jpg", std::string("\xFF\xD8\xFF\xE0", 4)},
                     {"old/inner.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')}});
}

}  // namespace quenlo::test
