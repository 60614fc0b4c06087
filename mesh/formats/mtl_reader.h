// Material libraries of one OBJ read pass ("mtllib" statements).
//
// A library is looked up through the session source's sibling opener, read
// at most once per pass (names compared after lower-casing), and contributes
// the diffuse colour ("Kd") of every material it defines ("newmtl") to
// `materials`; everything else in it is ignored. A library that cannot be
// found or read becomes the warning materialLibraryMissing, never an error.
// At most 64 libraries are opened per pass; further distinct names are
// reported missing, and at most 64 names are reported missing in all. A
// library whose stream names a file or archive entry read before in the
// pass (ByteStream::identity) is not read again. Raises only MeshLoadError::cancelled (polled once per
// library line, or from the opener) and corrupt for a library line longer
// than 1 MiB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mesh/read/number_parser.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/raw_input.h"

namespace quenlo::mesh {

// The pieces of `text` between spaces and tabs, empty pieces dropped.
std::vector<std::string> splitOnWhitespace(std::string_view text);

class MaterialLibraries final {
 public:
  static constexpr int maxOpenedLibraries = 64;
  static constexpr int64_t maxLibraryLines = 2'000'000;
  static constexpr size_t libraryBufferCapacity = 16'384;
  static constexpr size_t maxLibraryLineBytes = 1'048'576;

  // `num` is the OBJ reader's number parser, reused here.
  MaterialLibraries(ParseSession& session, NumberParser& num) : session_(session), num_(num) {}

  // The argument of an "mtllib" statement, trimmed: the whole text as one
  // file name first, then each whitespace-separated piece.
  void mtllibStatement(const std::string& argument);

  // True once 64 libraries were opened and 64 reported missing: no later
  // statement can change anything, so it need not be looked at.
  bool saturated() const {
    return openedLibraries >= maxOpenedLibraries && missingWarnings >= maxOpenedLibraries;
  }

  // True when the library was read now or had been asked for before in this
  // pass; false when it was not found or not readable.
  bool loadMaterialLibrary(const std::string& name);

  // Reads "newmtl" names and "Kd" colours into `materials`.
  void readMaterialLibrary(RawInput& input);

  // Material name (case-sensitive) -> packed ARGB.
  std::unordered_map<std::string, uint32_t> materials;
  // Lower-cased names of the libraries already asked for.
  std::unordered_set<std::string> requestedLibraries;
  // Calls of the sibling opener so far.
  int openedLibraries = 0;
  // Identities of the streams read so far.
  std::unordered_set<std::string> readIdentities;
  // materialLibraryMissing warnings given so far.
  int missingWarnings = 0;

 private:
  void warnMissing(const std::string& name);

  ParseSession& session_;
  NumberParser& num_;
};

}  // namespace quenlo::mesh
