/*
 * Loads the material libraries that a model names and collects one colour per material name. A
 * statement's argument is tried whole, then piece by piece; each name goes to a loader that opens
 * a sibling stream and passes it to the line parser. The sets of requested names and stream
 * identities and the counters persist between statements, so repeats are skipped and openings and
 * warnings stay bounded.
 */
#include "mesh/formats/mtl_reader.h"

#include <memory>
#include <span>

#include "mesh/formats/zip_names.h"
#include "mesh/read/load_warning.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/source_stream.h"
#include "mesh/read/stream_buffer.h"
#include "mesh/argb.h"
#include "mesh/read/text_case.h"

namespace quenlo::mesh {
namespace {

inline uint8_t asciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

inline bool isNewmtl(const uint8_t* t, size_t n) {
  static constexpr char kWord[] = "newmtl";
  if (n != 6) return false;
  for (size_t i = 0; i < 6; ++i) {
    if (asciiLower(t[i]) != uint8_t(kWord[i])) return false;
  }
  return true;
}

// Any two bytes that read "KD" with bit 5 cleared.
inline bool isKd(const uint8_t* t, size_t n) {
  return n == 2 && (t[0] & 0xDF) == 'K' && (t[1] & 0xDF) == 'D';
}

}  // namespace

// Runs of blanks yield no empty pieces: " a  b " gives "a" and "b".
std::vector<std::string> splitOnWhitespace(std::string_view text) {
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) pieces.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return pieces;
}

void MaterialLibraries::warnMissing(const std::string& name) {
  if (missingWarnings >= maxOpenedLibraries) return;
  ++missingWarnings;
  session_.warn(LoadWarning::materialLibraryMissing(name));
}

void MaterialLibraries::mtllibStatement(const std::string& argument) {
  if (argument.empty() || saturated()) return;
  if (loadMaterialLibrary(argument)) return;  // a name with spaces is found this way
  // The pieces are taken one at a time: a line of many names stops costing
  // anything once nothing can change.
  const std::string_view text = argument;
  auto nextPiece = [&text](size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    return text.substr(start, i - start);
  };
  // Looks for a second piece. A single name was already tried whole, and trying it again would
  // return true as a repeat and lose the warning.
  size_t probe = 0;
  nextPiece(probe);
  if (nextPiece(probe).empty()) {  // a single name: the whole argument
    warnMissing(argument);
    return;
  }
  size_t at = 0;
  for (std::string_view piece = nextPiece(at); !piece.empty() && !saturated(); piece = nextPiece(at)) {
    const std::string name(piece);
    if (!loadMaterialLibrary(name)) warnMissing(name);
  }
}

// False means the caller should warn. A repeated name returns true even if its first attempt
// failed, so it is reported once.
bool MaterialLibraries::loadMaterialLibrary(const std::string& name) {
  if (!requestedLibraries.insert(lowercased(name)).second) return true;
  const MeshSource::SiblingOpener& openSibling = session_.source.openSibling;
  if (!openSibling) return false;
  // Every opening may cost a folder scan or an archive walk: bound them.
  if (openedLibraries >= maxOpenedLibraries) return false;
  // Counted before the attempt, so failed openings use up the limit too.
  ++openedLibraries;

  std::unique_ptr<ByteStream> stream;
  try {
    stream = openSibling(name);
  } catch (const MeshLoadError& error) {
    // Cancellation must end the whole load; other failures here only make the library missing.
    if (error.kind == MeshLoadError::Kind::cancelled) throw;
    return false;
  } catch (...) {
    return false;
  }
  if (!stream) return false;
  // Another name of a library read before: its materials are known.
  if (const std::optional<std::string> identity = stream->identity();
      identity && !readIdentities.insert(*identity).second) {
    stream->close();
    return true;
  }

  SourceStream input(std::move(stream));  // closes the stream in every outcome
  try {
    readMaterialLibrary(input);
  } catch (const MeshLoadError& error) {
    // Only I/O errors count as a missing library; corrupt data and cancellation reach the caller.
    if (error.kind != MeshLoadError::Kind::io) throw;
    return false;
  } catch (...) {
    return false;
  }
  input.close();
  return true;
}

void MaterialLibraries::readMaterialLibrary(RawInput& input) {
  StreamBuffer sb(input, nullptr, libraryBufferCapacity, maxLibraryLineBytes);
  sb.skipByteOrderMark();
  bool hasMaterial = false;
  std::string current;
  int64_t lineNumber = 0;
  while (sb.nextLine()) {
    // Past the limit the rest is ignored without an error, and colours read so far stay.
    if (++lineNumber > maxLibraryLines) return;
    if (session_.cancelled()) throw MeshLoadError::cancelled();
    const uint8_t* line = sb.buf + sb.start;
    const size_t n = sb.end - sb.start;
    size_t i = 0;
    while (i < n && line[i] <= 32) ++i;
    if (i == n) continue;
    size_t j = i;
    while (j < n && line[j] >= 33) ++j;

    if (isNewmtl(line + i, j - i)) {
      size_t a = j, b = n;
      while (a < b && line[a] <= 32) ++a;
      while (b > a && line[b - 1] <= 32) --b;
      // The name is the rest of the line, trimmed, so "newmtl Dark Red" gives "Dark Red" with its
      // inner space.
      current = decodeUtf8Replacing(std::span<const uint8_t>(line + a, b - a));
      hasMaterial = true;
      continue;
    }
    // A colour ahead of the first newmtl has no material to belong to and is ignored.
    if (!isKd(line + i, j - i) || !hasMaterial) continue;

    float rgb[3];
    int parsed = 0;
    size_t k = j;
    while (parsed < 3) {
      while (k < n && line[k] <= 32) ++k;
      if (k == n) break;
      size_t e = k;
      while (e < n && line[e] >= 33) ++e;
      rgb[parsed] = num_.parseFloat(line, k, e);
      // A bad token ends the scan but keeps the count, so "Kd 0.5 x" is left with one number.
      if (!num_.ok) break;
      ++parsed;
      k = e;
    }
    // No numbers or just two make no colour, and any earlier entry stays.
    if (parsed == 0 || parsed == 2) continue;
    // One number is a grey: 0.5 becomes 0.5, 0.5, 0.5.
    if (parsed == 1) rgb[1] = rgb[2] = rgb[0];
    // A later colour for the same name replaces the earlier one, also across libraries.
    materials[current] = packArgb(rgb[0], rgb[1], rgb[2]);
  }
}

}  // namespace quenlo::mesh
