/*
 * Streams a text STL token by token and hands each readable polygon to the guard as a fan of
 * triangles. Keywords drive a small state machine (in a solid, in a facet), and numbers are
 * consumed by the handler of the keyword before them. Structure is taken loosely: a missing end
 * keyword closes the facet implicitly, and a broken facet is counted in the session instead of
 * stopping the read. A token that a handler meets but cannot use is dispatched again through
 * pending_. What the input amounted to is decided at its end, from the counters and the structure
 * seen.
 */
#include "mesh/formats/ascii_stl_reader.h"

#include <algorithm>
#include <vector>

#include "mesh/read/load_warning.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/number_parser.h"
#include "mesh/read/stream_buffer.h"

namespace quenlo::mesh {
namespace {

constexpr size_t kStartingCapacity = 65'536;
constexpr size_t kMaxCapacity = 16'777'216;
constexpr size_t kMaxFacetVertices = 4096;

enum class Keyword { none, solid, endsolid, facet, endfacet, normal, outer, loop, endloop, vertex };

// The token equals the lower-case keyword when every byte, with bit 5 set,
// equals the keyword's byte.
inline bool equalsKeyword(const uint8_t* token, const char* keyword, size_t length) {
  // The keyword's letters already have bit 5 set, so a byte matches in either case: 'L' (0x4C) and
  // 'l' (0x6C) both give 0x6C.
  for (size_t i = 0; i < length; ++i) {
    if ((token[i] | 0x20) != static_cast<uint8_t>(keyword[i])) return false;
  }
  return true;
}

inline Keyword classify(const uint8_t* t, size_t length) {
  // Switching on the length first keeps the comparisons inside the token.
  switch (length) {
    case 4:
      return equalsKeyword(t, "loop", 4) ? Keyword::loop : Keyword::none;
    case 5:
      if (equalsKeyword(t, "solid", 5)) return Keyword::solid;
      if (equalsKeyword(t, "facet", 5)) return Keyword::facet;
      if (equalsKeyword(t, "outer", 5)) return Keyword::outer;
      return Keyword::none;
    case 6:
      if (equalsKeyword(t, "vertex", 6)) return Keyword::vertex;
      if (equalsKeyword(t, "normal", 6)) return Keyword::normal;
      return Keyword::none;
    case 7:
      return equalsKeyword(t, "endloop", 7) ? Keyword::endloop : Keyword::none;
    case 8:
      if (equalsKeyword(t, "endfacet", 8)) return Keyword::endfacet;
      if (equalsKeyword(t, "endsolid", 8)) return Keyword::endsolid;
      return Keyword::none;
    default:
      return Keyword::none;
  }
}

// "+", "-", ".", a digit, or the first letter of inf / nan.
inline bool isNumberStart(uint8_t c) {
  return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'I' || c == 'N' ||
         c == 'i' || c == 'n';
}

class AsciiStlReader {
 public:
  AsciiStlReader(ParseSession& session, RawInput& input, GuardSink& guard)
      : session_(session), guard_(guard), buffer_(input, &session, kStartingCapacity, kMaxCapacity) {
    vertices_.reserve(8);
  }

  void run() {
    buffer_.skipByteOrderMark();
    for (;;) {
      // A handler left its last token unused; it is still the current one, and reading on here
      // would lose it.
      if (pending_) {
        pending_ = false;
      } else if (!buffer_.nextToken()) {
        break;
      }
      handleToken();
    }
    finish();
  }

 private:
  void handleToken() {
    const Keyword keyword = classify(buffer_.buf + buffer_.start, buffer_.end - buffer_.start);
    const Keyword previous = previous_;
    previous_ = keyword;
    ++tokens_;
    switch (keyword) {
      case Keyword::solid:
        // Only as the file's first word: "solid" is a word of prose too.
        if (tokens_ == 1) sawStructure_ = true;
        if (inFacet_) closeFacet();
        buffer_.skipLine();  // the name and the rest of the line
        inSolid_ = true;
        solidCounted_ = false;
        inFacet_ = false;
        return;
      case Keyword::endsolid:
        sawStructure_ = true;
        if (inFacet_) closeFacet();
        buffer_.skipLine();
        inSolid_ = false;
        inFacet_ = false;
        return;
      case Keyword::facet:
        if (inFacet_) closeFacet();
        inFacet_ = true;
        return;
      case Keyword::outer:
      case Keyword::loop:
        inFacet_ = true;
        return;
      case Keyword::endloop:
      case Keyword::endfacet:
        sawStructure_ = true;
        // An endloop already closes the polygon, so the endfacet after it finds inFacet_ false and
        // does not count an empty, invalid face.
        if (inFacet_) {
          closeFacet();
          inFacet_ = false;
        }
        return;
      case Keyword::normal:
        if (previous == Keyword::facet) sawStructure_ = true;
        skipNormal();
        return;
      case Keyword::vertex:
        readVertex();
        return;
      case Keyword::none:
        ++otherTokens_;
        return;
    }
  }

  // Up to three number-like tokens are skipped unparsed; the first other
  // token is handled afresh.
  void skipNormal() {
    for (int i = 0; i < 3; ++i) {
      if (!buffer_.nextToken()) return;
      if (!isNumberStart(buffer_.buf[buffer_.start])) {
        pending_ = true;
        return;
      }
    }
  }

  void readVertex() {
    if (!inFacet_) {
      vertices_.clear();
      inFacet_ = true;
    }
    float c[3];
    for (float& value : c) {
      if (!buffer_.nextToken()) {
        facetBroken_ = true;
        return;
      }
      value = parser_.parseFloatAllowingComma(buffer_.buf, buffer_.start, buffer_.end);
      if (!parser_.ok) {
        facetBroken_ = true;
        // The token may be a keyword: in "vertex 1 2 endloop" the endloop must still close the
        // facet, which then counts as invalid.
        pending_ = true;
        return;
      }
    }
    sawStructure_ = true;
    // At the cap the whole facet is given up, so vertices_ stays bounded even when no end keyword
    // comes.
    if (facetBroken_ || vertices_.size() >= kMaxFacetVertices) {
      facetBroken_ = true;
      return;
    }
    vertices_.push_back(Vec3{c[0], c[1], c[2]});
  }

  void closeFacet() {
    const size_t n = vertices_.size();
    if (facetBroken_ || n < 3) {
      ++session_.invalidFaces;
    } else {
      const Vec3 first = vertices_[0];
      // Fan around the first vertex: 4 vertices give (0, 1, 2) and (0, 2, 3), which is n - 2 = 2
      // triangles.
      for (size_t i = 1; i + 1 < n; ++i) guard_.accept(first, vertices_[i], vertices_[i + 1], 0);
      triangles_ += static_cast<int64_t>(n - 2);
      // A solid counts once its first good facet closes, so solids without one add nothing to the
      // object count.
      if (!solidCounted_) {
        ++solids_;
        solidCounted_ = true;
      }
    }
    vertices_.clear();
    facetBroken_ = false;
  }

  void finish() {
    // The input ended inside a facet. It is closed first, so that three complete vertices still
    // yield their triangle and the warning carries the final count.
    if (inFacet_) {
      closeFacet();
      if (triangles_ > 0) session_.warn(LoadWarning::truncated(std::nullopt, triangles_));
    } else if (inSolid_ && triangles_ > 0) {
      session_.warn(LoadWarning::truncated(std::nullopt, triangles_));
    }
    session_.objectCount = std::max<int64_t>(1, solids_);
    if (triangles_ > 0) return;
    // No triangle came out. Bad facets or stray words mean a damaged STL or some other text, while
    // a bare "solid a" and "endsolid a" pair has neither and is reported as empty.
    if (session_.invalidFaces > 0 || otherTokens_ > 0) {
      // Words without any of the format's structure are a text, not a
      // damaged STL.
      if (!sawStructure_) throw MeshLoadError::unsupported();
      throw MeshLoadError::corrupt("no readable ASCII STL facet");
    }
    throw MeshLoadError::empty(0);
  }

  ParseSession& session_;
  GuardSink& guard_;
  StreamBuffer buffer_;
  NumberParser parser_;
  std::vector<Vec3> vertices_;
  bool inSolid_ = false;
  bool solidCounted_ = false;
  bool inFacet_ = false;
  bool facetBroken_ = false;
  bool pending_ = false;
  int64_t triangles_ = 0;
  int64_t solids_ = 0;
  int64_t otherTokens_ = 0;
  // Tokens handled so far, and the keyword of the last one.
  int64_t tokens_ = 0;
  Keyword previous_ = Keyword::none;
  // Something only an STL holds was seen: "solid" as the first word, a
  // vertex of three numbers, "facet normal", or an end keyword.
  bool sawStructure_ = false;
};

}  // namespace

void readAsciiStl(ParseSession& session, RawInput& input, GuardSink& guard) {
  AsciiStlReader(session, input, guard).run();
}

}  // namespace quenlo::mesh
