#include "mesh/formats/obj_reader.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "mesh/argb.h"
#include "mesh/formats/growable_array.h"
#include "mesh/formats/mtl_reader.h"
#include "mesh/formats/zip_names.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/number_parser.h"
#include "mesh/read/load_options.h"
#include "mesh/read/stream_buffer.h"

namespace quenlo::mesh {
namespace {

constexpr size_t kStartingCapacity = 65'536;
constexpr size_t kMaxCapacity = 16'777'216;
constexpr size_t kMaxStatement = 16'777'216;
constexpr size_t kMaxPolygonCorners = 1'000'000;
constexpr int kMaxVertexValues = 7;
// Statements with a known keyword needed for each unknown one in a file
// that is taken for an OBJ although it holds no geometry.
constexpr int64_t kKnownPerUnknown = 20;

// Keywords that are valid OBJ but carry nothing a coloured triangle mesh needs.
constexpr std::array<std::string_view, 33> kKnownKeywords = {
    "l",     "p",     "s",    "vt",      "vn",       "vp",       "usemap",     "maplib", "cstype",
    "deg",   "bmat",  "step", "curv",    "curv2",    "surf",     "parm",       "trim",   "hole",
    "scrv",  "sp",    "end",  "con",     "mg",       "bevel",    "c_interp",   "d_interp",
    "lod",   "shadow_obj",    "trace_obj", "ctech",  "stech",    "call",       "csh"};

inline uint8_t asciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

// ASCII letters compared without case, every other byte exactly.
inline bool equalsWord(const uint8_t* t, size_t n, std::string_view word) {
  if (n != word.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (asciiLower(t[i]) != uint8_t(word[i])) return false;
  }
  return true;
}

inline bool isKnownKeyword(const uint8_t* t, size_t n) {
  for (std::string_view word : kKnownKeywords) {
    if (equalsWord(t, n, word)) return true;
  }
  return false;
}

// Per channel (a + b + c + 1) / 3, alpha 0xFF.
inline uint32_t meanColor(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF);
    out |= ((sum + 1) / 3) << shift;
  }
  return out;
}

class ObjReader {
 public:
  ObjReader(ParseSession& session, GuardSink& sink)
      : session_(session),
        sink_(sink),
        maxVertices_(maxHeldVertices(session.options.maxSourceTriangles)),
        libraries_(session, num_) {
    positions_.reserve(12'288);
    poly_.reserve(16);
  }

  void run(RawInput& input) {
    StreamBuffer sb(input, &session_, kStartingCapacity, kMaxCapacity);
    sb.skipByteOrderMark();
    while (sb.nextLine()) {
      const uint8_t* line = sb.buf + sb.start;
      const size_t n = sb.end - sb.start;
      size_t last = n;
      while (last > 0 && line[last - 1] <= 32) --last;
      if (last > 0 && line[last - 1] == '\\') {
        const size_t total = joinContinuation(sb);
        statement(joined_.data(), total);
      } else {
        statement(line, n);
      }
    }
    finish();
  }

 private:
  // Joins the buffer's current line and the lines after it while they end
  // in a backslash; the segments are separated and followed by one space.
  size_t joinContinuation(StreamBuffer& sb) {
    size_t total = 0;
    for (;;) {
      const uint8_t* line = sb.buf + sb.start;
      size_t length = sb.end - sb.start;
      size_t last = length;
      while (last > 0 && line[last - 1] <= 32) --last;
      const bool continues = last > 0 && line[last - 1] == '\\';
      if (continues) length = last - 1;
      if (total + length + 1 > kMaxStatement) {
        throw MeshLoadError::corrupt("OBJ statement too long");
      }
      if (joined_.size() < total + length + 1) {
        size_t size = std::max<size_t>(256, joined_.size() * 2);
        while (size < total + length + 1) size *= 2;
        passLargeAllocation(int64_t(size));
        joined_.resize(size);
      }
      if (length > 0) std::memcpy(joined_.data() + total, line, length);
      joined_[total + length] = ' ';
      total += length + 1;
      if (!continues || !sb.nextLine()) return total;
    }
  }

  void statement(const uint8_t* s, size_t n) {
    size_t i = 0;
    while (i < n && s[i] <= 32) ++i;
    if (i == n || s[i] == '#') return;
    size_t j = i + 1;
    while (j < n && s[j] >= 33) ++j;
    const uint8_t* keyword = s + i;
    const size_t length = j - i;

    if (length == 1) {
      switch (keyword[0]) {
        case 'v': vertex(s, j, n); return;
        case 'f': face(s, j, n); return;
        case 'o':
          currentObject_ = argument(s, j, n);
          ++objectSerial_;
          ++knownLines_;
          return;
        case 'g':
          currentGroup_ = argument(s, j, n);
          ++groupSerial_;
          ++knownLines_;
          return;
        default: break;
      }
    } else if (length == 2 && keyword[0] == 'f' && keyword[1] == 'o') {
      face(s, j, n);
      return;
    } else if (length == 6) {
      if (equalsWord(keyword, length, "usemtl")) {
        useMaterial(s, j, n);
        ++knownLines_;
        return;
      }
      if (equalsWord(keyword, length, "mtllib")) {
        if (!libraries_.saturated()) libraries_.mtllibStatement(argument(s, j, n));
        ++knownLines_;
        return;
      }
    }
    if (isKnownKeyword(keyword, length)) {
      ++knownLines_;
    } else {
      ++unknownLines_;
    }
  }

  // The rest of the statement after the keyword, trimmed, as UTF-8.
  static std::string argument(const uint8_t* s, size_t from, size_t n) {
    while (from < n && s[from] <= 32) ++from;
    while (n > from && s[n - 1] <= 32) --n;
    return decodeUtf8Replacing(std::span<const uint8_t>(s + from, n - from));
  }

  void useMaterial(const uint8_t* s, size_t from, size_t n) {
    while (from < n && s[from] <= 32) ++from;
    while (n > from && s[n - 1] <= 32) --n;
    const std::span<const uint8_t> bytes(s + from, n - from);
    // Valid names are looked up through a reused string, without allocating.
    if (isValidUtf8(bytes)) {
      name_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
      name_ = decodeUtf8Replacing(bytes);
    }
    const auto it = libraries_.materials.find(name_);
    currentColor_ = it == libraries_.materials.end() ? noColor : it->second;
  }

  void vertex(const uint8_t* s, size_t i, size_t n) {
    int k = 0;
    while (k < kMaxVertexValues) {
      while (i < n && s[i] <= 32) ++i;
      if (i == n || s[i] == '#') break;
      size_t j = i + 1;
      while (j < n && s[j] >= 33) ++j;
      const float value = num_.parseFloatAllowingComma(s, i, j);
      if (!num_.ok) break;
      values_[k++] = value;
      i = j;
    }
    if (vertexCount_ >= maxVertices_)
      throw MeshLoadError::tooLarge(MeshLoadError::Limit::vertices, vertexCount_ + 1, maxVertices_);
    positions_.room(positions_.size() + 3);
    if (k < 3) values_[0] = values_[1] = values_[2] = std::numeric_limits<float>::quiet_NaN();
    positions_.push_back(values_[0]);
    positions_.push_back(values_[1]);
    positions_.push_back(values_[2]);
    if (k >= 6) {
      const uint32_t color = packArgb(values_[3], values_[4], values_[5]);
      if (!hasVertexColors_) {
        vertexColors_.append(size_t(vertexCount_), noColor);
        hasVertexColors_ = true;
      }
      vertexColors_.push_back(color);
    } else if (hasVertexColors_) {
      vertexColors_.push_back(noColor);
    }
    ++vertexCount_;
    ++knownLines_;
  }

  void face(const uint8_t* s, size_t i, size_t n) {
    ++knownLines_;
    poly_.clear();
    bool bad = false;
    bool overCornerCap = false;
    for (;;) {
      while (i < n && s[i] <= 32) ++i;
      if (i == n || s[i] == '#') break;
      // The vertex reference is the part before the first "/"; plain digits
      // are added up on the way.
      size_t j = i;
      uint64_t plain = 0;
      bool digitsOnly = true;
      while (j < n && s[j] >= 33 && s[j] != '/') {
        const unsigned digit = unsigned(s[j]) - '0';
        digitsOnly &= digit <= 9;
        plain = plain * 10 + digit;
        ++j;
      }
      const size_t referenceEnd = j;
      while (j < n && s[j] >= 33) ++j;
      int64_t r = int64_t(plain);
      if (!digitsOnly || referenceEnd - i > 9 || referenceEnd == i) {
        r = num_.parseInt(s, i, referenceEnd);
        if (!num_.ok) r = 0;
      }
      i = j;
      if (r == 0) {
        bad = true;
        continue;
      }
      const int64_t index = r > 0 ? r - 1 : vertexCount_ + r;
      if (index < 0 || index >= vertexCount_) {
        bad = true;
        continue;
      }
      if (poly_.size() >= kMaxPolygonCorners) {
        overCornerCap = true;
        continue;
      }
      poly_.push_back(index);
    }
    if (bad || overCornerCap || poly_.size() < 3) {
      ++session_.invalidFaces;
      // Only a face whose every reference is valid is dropped for its size.
      if (overCornerCap && !bad) ++oversizedFaces_;
      return;
    }
    noteFaceOwner();
    emitPolygon();
  }

  void noteFaceOwner() {
    if (currentObject_ && objectSerial_ != countedObjectSerial_) {
      objectNames_.insert(*currentObject_);
      countedObjectSerial_ = objectSerial_;
    }
    if (currentGroup_ && groupSerial_ != countedGroupSerial_) {
      groupNames_.insert(*currentGroup_);
      countedGroupSerial_ = groupSerial_;
    }
  }

  Vec3 corner(int64_t index) const {
    const float* p = positions_.data() + 3 * index;
    return Vec3{p[0], p[1], p[2]};
  }

  void emitPolygon() {
    const size_t n = poly_.size();
    const int64_t i0 = poly_[0];
    const Vec3 first = corner(i0);
    for (size_t k = 1; k + 1 < n; ++k) {
      const int64_t i1 = poly_[k], i2 = poly_[k + 1];
      uint32_t color = currentColor_;
      if (hasVertexColors_) {
        const uint32_t* c = vertexColors_.data();
        if (c[i0] != noColor && c[i1] != noColor && c[i2] != noColor) {
          color = meanColor(c[i0], c[i1], c[i2]);
        }
      }
      sink_.accept(first, corner(i1), corner(i2), color);
      ++triangles_;
    }
  }

  void finish() {
    if (!objectNames_.empty()) {
      session_.objectCount = int64_t(objectNames_.size());
    } else if (!groupNames_.empty()) {
      session_.objectCount = int64_t(groupNames_.size());
    } else {
      session_.objectCount = 1;
    }
    if (triangles_ > 0) return;
    // A face over the corner cap may reference nothing but valid vertices:
    // then the cap is the reason to give.
    if (oversizedFaces_ > 0) {
      throw MeshLoadError::corrupt("OBJ face with more than " + std::to_string(kMaxPolygonCorners) + " corners");
    }
    if (session_.invalidFaces > 0) {
      throw MeshLoadError::corrupt("no OBJ face references valid vertices");
    }
    if (vertexCount_ > 0) throw MeshLoadError::empty(vertexCount_);
    // Neither vertices nor faces. Comments and OBJ statements alone are an
    // OBJ with nothing in it; lines that are mostly not OBJ statements (a
    // read-me, a letter in any script) are a text that is no OBJ, by the
    // measure detection takes an OBJ by: twenty known statements for every
    // unknown one.
    if (unknownLines_ > 0 && knownLines_ < kKnownPerUnknown * unknownLines_) throw MeshLoadError::unsupported();
    throw MeshLoadError::empty(0);
  }

  ParseSession& session_;
  GuardSink& sink_;
  int64_t maxVertices_;
  NumberParser num_;
  MaterialLibraries libraries_;
  GrowableArray<float> positions_;
  // Present once the first coloured vertex is read.
  GrowableArray<uint32_t> vertexColors_;
  bool hasVertexColors_ = false;
  int64_t vertexCount_ = 0;
  uint32_t currentColor_ = noColor;
  std::vector<int64_t> poly_;
  int64_t triangles_ = 0;
  // Faces with valid references dropped for having more corners than
  // kMaxPolygonCorners (also counted in the session's invalidFaces).
  int64_t oversizedFaces_ = 0;
  std::unordered_set<std::string> objectNames_;
  std::unordered_set<std::string> groupNames_;
  std::optional<std::string> currentObject_;
  std::optional<std::string> currentGroup_;
  int64_t objectSerial_ = 0;
  int64_t groupSerial_ = 0;
  int64_t countedObjectSerial_ = -1;
  int64_t countedGroupSerial_ = -1;
  int64_t knownLines_ = 0;
  int64_t unknownLines_ = 0;
  std::array<float, kMaxVertexValues> values_{};
  std::vector<uint8_t> joined_;
  std::string name_;
};

}  // namespace

void readObj(ParseSession& session, RawInput& input, GuardSink& guard) {
  ObjReader(session, guard).run(input);
}

}  // namespace quenlo::mesh
