// Reader of PLY polygon files in the ASCII, binary little-endian and binary
// big-endian encodings.
//
// readPly reads the header under fixed limits (10,000 lines, 1 MiB, 1,000
// elements, 1,000 properties per element) and then the body element by
// element in header order: "vertex" gives positions and optional colours,
// "face" polygons split into fans from their first corner, "tristrips"
// strips of alternating triangles with -1 ending a run; every other element
// is skipped. Faces before the vertices wait until the vertices are read,
// counted against the source's triangle limit as they are stored; vertices
// beyond maxHeldVertices(maxSourceTriangles) raise tooLarge of vertices.
// A triangle takes its face's colour, else the mean of its corners' vertex
// colours, and passes guard.accept(). Invalid faces are counted in
// session.invalidFaces. A body that ends inside a record keeps everything
// complete before it and adds the warning truncated(declared face and strip
// records, those read whole); with no triangle the read fails. An ASCII body
// with line breaks is read a record per line: a record may go on over the
// next lines until its declared values are read, and whatever its last line
// carries after them is ignored and counted (the warning
// undeclaredValuesIgnored). A body written as one line is a stream of
// tokens. ASCII counts and indices of an integer type must be integers.
// Every failure is a MeshLoadError with the fixed reasons listed in
// ply_reader.cpp. It sets neither session.objectCount nor session.unit. The
// caller owns and closes the input.
//
// PlyReader is the reader's state, shared by the header and value code
// (ply_reader.cpp) and the element readers (ply_elements.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/formats/growable_array.h"
#include "mesh/read/guard_sink.h"
#include "mesh/read/number_parser.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/raw_input.h"
#include "mesh/read/stream_buffer.h"

namespace quenlo::mesh {

void readPly(ParseSession& session, RawInput& input, GuardSink& guard);

enum class PlyType : uint8_t { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

// The type named `name` ("char"/"int8", ..., "double"/"float64"); raises
// corrupt "unknown PLY type <name>" for any other name.
PlyType parsePlyType(std::string_view name);

inline int plyTypeSize(PlyType type) {
  switch (type) {
    case PlyType::int8:
    case PlyType::uint8: return 1;
    case PlyType::int16:
    case PlyType::uint16: return 2;
    case PlyType::int32:
    case PlyType::uint32:
    case PlyType::float32: return 4;
    case PlyType::float64: return 8;
  }
  return 1;
}

inline bool isPlyFloat(PlyType type) {
  return type == PlyType::float32 || type == PlyType::float64;
}

enum class PlyByteOrder : uint8_t { ascii, little, big };

struct PlyProperty {
  std::string name;
  PlyType type = PlyType::float32;      // of the scalar, or of each list item
  std::optional<PlyType> countType;     // absent for a scalar
  bool isList() const { return countType.has_value(); }
};

struct PlyElement {
  std::string name;
  int64_t count = 0;
  std::vector<PlyProperty> properties;

  // Sum of the property sizes; none when a property is a list.
  std::optional<int64_t> fixedRecordSize() const;
  // The first scalar property named like the first candidate that has one.
  std::optional<size_t> propertyIndex(std::span<const std::string_view> candidates) const;
};

// NaN -> 0; beyond +-9.2e18 the Int64 limits; otherwise truncated to zero.
int64_t clampToInt(double value);

// One colour channel 0...255: float types scale by 255 and round, integer
// types are taken as they are; clamped, NaN gives 0.
uint32_t colorChannel(PlyType type, double value);

// Names of the colour channels, first match wins.
inline constexpr std::array<std::string_view, 3> plyRedNames = {"red", "r", "diffuse_red"};
inline constexpr std::array<std::string_view, 3> plyGreenNames = {"green", "g", "diffuse_green"};
inline constexpr std::array<std::string_view, 3> plyBlueNames = {"blue", "b", "diffuse_blue"};

// Loads a value of sizeof(T) bytes stored in the file's byte order.
template <typename T>
inline T loadPlyValue(const uint8_t* p, bool bigEndian) {
  using U = std::conditional_t<sizeof(T) == 1, uint8_t,
            std::conditional_t<sizeof(T) == 2, uint16_t,
            std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
  U bits;
  std::memcpy(&bits, p, sizeof(U));
  if (bigEndian) {
    if constexpr (sizeof(U) == 2) bits = __builtin_bswap16(bits);
    if constexpr (sizeof(U) == 4) bits = __builtin_bswap32(bits);
    if constexpr (sizeof(U) == 8) bits = __builtin_bswap64(bits);
  }
  return std::bit_cast<T>(bits);
}

// A binary value of `type` widened to double.
inline double decodePlyDouble(PlyType type, const uint8_t* p, bool bigEndian) {
  switch (type) {
    case PlyType::int8: return loadPlyValue<int8_t>(p, bigEndian);
    case PlyType::uint8: return loadPlyValue<uint8_t>(p, bigEndian);
    case PlyType::int16: return loadPlyValue<int16_t>(p, bigEndian);
    case PlyType::uint16: return loadPlyValue<uint16_t>(p, bigEndian);
    case PlyType::int32: return loadPlyValue<int32_t>(p, bigEndian);
    case PlyType::uint32: return loadPlyValue<uint32_t>(p, bigEndian);
    case PlyType::float32: return loadPlyValue<float>(p, bigEndian);
    case PlyType::float64: return loadPlyValue<double>(p, bigEndian);
  }
  return 0;
}

// A binary value of `type` as an integer: exact for the integer types;
// floats give -1 for NaN, else clampToInt.
int64_t decodePlyInt(PlyType type, const uint8_t* p, bool bigEndian);

class PlyReader final {
 public:
  static constexpr int64_t maxHeaderLines = 10'000;
  static constexpr int64_t maxHeaderBytes = 1'048'576;
  static constexpr size_t maxElements = 1'000;
  static constexpr size_t maxProperties = 1'000;
  static constexpr int64_t maxListLength = 1'000'000;
  static constexpr int64_t maxVertexRecords = 715'827'882;
  static constexpr int64_t cancelPollRecords = 16'384;
  static constexpr size_t startingCapacity = 65'536;
  static constexpr size_t maxCapacity = 16'777'216;

  PlyReader(ParseSession& session, GuardSink& sink) : session(session), sink(sink) {}

  void read(RawInput& input);

  // Header and values (ply_reader.cpp).
  void readHeader();
  int64_t plausibleCount(const PlyElement& element) const;
  // False when the data has ended (and then `truncated` is set).
  bool readDouble(PlyType type, double& value);
  bool readInt(PlyType type, int64_t& value);
  // Skips n bytes or n ASCII values; false when the data ends first.
  bool skipBytes(uint64_t n);
  bool skipValues(int64_t n);

  // Element readers and triangulation (ply_elements.cpp).
  void expectFaces(int64_t faceCount);
  void readVertices(const PlyElement& element);
  void readFaces(const PlyElement& element, bool strips);
  void skipElement(const PlyElement& element);

  // After each ASCII record. With line breaks in the body, a record ends
  // at its line: values after it there are skipped and counted. Most
  // records end their line, which is seen here in the buffer.
  void endAsciiRecord() {
    const StreamBuffer& b = *sb;
    size_t i = b.pos;
    while (i < b.limit && (b.buf[i] == ' ' || b.buf[i] == '\t')) ++i;
    if (i < b.limit && (b.buf[i] == '\n' || b.buf[i] == '\r')) {
      // Any record still to come follows a line end.
      if (bodyLines == BodyLines::unknown) bodyLines = BodyLines::present;
      return;
    }
    endAsciiRecordSlow();
  }
  void endAsciiRecordSlow();
  // Whether the current line holds another token (refilling as needed).
  bool restOfLineHasValues();
  // Consumes the rest of the line and its terminator; the tokens passed.
  int64_t skipRestOfLine();
  // Whether a line end with a value after it lies ahead, within the
  // longest line the buffer holds. Consumes nothing.
  bool lineEndAhead();
  void emitPolygon(size_t n, uint32_t color);
  void emitStrip(size_t n, uint32_t color);
  void flushPending();
  void emitTriangle(int32_t i, int32_t j, int32_t k, uint32_t color) {
    if (color == 0 && hasVertexColors) {
      const uint32_t* c = vertexColors.data();
      color = 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t sum = ((c[i] >> shift) & 0xFF) + ((c[j] >> shift) & 0xFF) +
                             ((c[k] >> shift) & 0xFF);
        color |= ((sum + 1) / 3) << shift;
      }
    }
    const float* p = positions.data();
    sink.accept(Vec3{p[3 * i], p[3 * i + 1], p[3 * i + 2]},
                Vec3{p[3 * j], p[3 * j + 1], p[3 * j + 2]},
                Vec3{p[3 * k], p[3 * k + 1], p[3 * k + 2]}, color);
    ++triangles;
  }

  ParseSession& session;
  GuardSink& sink;
  NumberParser num;
  std::optional<StreamBuffer> sb;
  PlyByteOrder encoding = PlyByteOrder::ascii;
  std::vector<PlyElement> elements;
  GrowableArray<float> positions;        // 3 per vertex; only the first vertexCount count
  GrowableArray<uint32_t> vertexColors;  // when hasVertexColors
  bool hasVertexColors = false;
  int64_t vertexCount = 0;
  bool verticesRead = false;
  // Whether the header declares a vertex element: without one, faces never
  // become triangles and are not kept.
  bool hasVertexElement = false;
  // Records of faces and strips read before the vertices: corner count
  // (negated for a strip), colour, indices.
  GrowableArray<int32_t> pending;
  // Triangles the pending records may become (at least one per record);
  // more than maxSourceTriangles raise tooLarge before they are stored.
  int64_t pendingTriangles = 0;
  std::vector<int32_t> poly = std::vector<int32_t>(16, 0);
  int64_t triangles = 0;
  bool truncated = false;
  // Records declared by the face and tristrips elements, and those read
  // whole (the two sides of the truncated warning).
  int64_t faceElementCount = 0;
  int64_t facesRead = 0;
  // ASCII: whether a line end separates values of the body. Unknown until
  // a record ends at its line (present) or, before that, a record's line
  // goes on past it, when a look ahead decides: a body of one line, or a
  // first line beyond the buffer's maximum, is a stream of tokens.
  enum class BodyLines : uint8_t { unknown, present, absent };
  BodyLines bodyLines = BodyLines::unknown;
  // ASCII: lines whose values past their record were ignored, and those
  // values.
  int64_t undeclaredLines = 0;
  int64_t undeclaredValues = 0;

 private:
  void growPoly(size_t n) {
    if (poly.size() < n) poly.resize(std::max(poly.size() * 2, n));
  }
  // A polygon, or a whole strip, waiting for the vertices.
  void appendPending(size_t n, uint32_t color, const int32_t* indices, bool strip = false);
};

}  // namespace quenlo::mesh
