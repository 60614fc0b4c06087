/*
 * Parses a PLY text header into a list of elements, then walks the body in the order the header
 * gives. The header fixes the encoding, read() picks a reader for each element by its name, and
 * readDouble and readInt supply values from text or binary through one StreamBuffer. The buffer
 * position is shared, so an element has to be consumed completely before the next one starts. A
 * value cut off by the end of the data sets truncated and keeps the triangles so far, while
 * malformed values throw.
 */
#include "mesh/formats/ply_reader.h"

#include <limits>
#include <string>

#include "mesh/formats/mtl_reader.h"
#include "mesh/formats/zip_names.h"
#include "mesh/read/load_warning.h"
#include "mesh/mesh_load_error.h"

// Failure reasons (all MeshLoadError::corrupt unless noted):
//   "missing PLY magic", "PLY header has no end_header", "PLY header too
//   long", "PLY header has no format", "PLY format line", "unknown PLY format
//   <word>", "PLY element line", "PLY element count", "too many PLY
//   elements", "PLY property before element", "too many properties", "PLY
//   property line", "unknown PLY type <name>", "PLY vertex element without
//   x, y, z", "PLY value is not a number", "PLY integer expected", "PLY list
//   length <count>", "PLY element <name> is impossibly large", "PLY faces
//   without a vertex element", "no PLY face references valid vertices";
//   truncated "PLY data ends before the first face"; empty(vertices read);
//   tooLarge for a vertex element of 715,827,883 records or more.

namespace quenlo::mesh {
namespace {

[[noreturn]] void fail(std::string reason) { throw MeshLoadError::corrupt(std::move(reason)); }

// Length of the white-space character at text[i] (tab, space and the other
// Unicode space separators), 0 when there is none.
size_t spaceAt(std::string_view text, size_t i) {
  const auto b = [&](size_t k) { return i + k < text.size() ? uint8_t(text[i + k]) : 0; };
  const uint8_t c = b(0);
  if (c == ' ' || c == '\t') return 1;
  if (c == 0xC2 && b(1) == 0xA0) return 2;                                   // U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                   // U+1680
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xAF)) return 3;  // U+2000-200A, 202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                   // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                   // U+3000
  return 0;
}

// The end is found by a forward scan, because a space takes one to three bytes and is recognised
// from its first byte.
std::string_view trimSpaces(std::string_view text) {
  for (size_t n; !text.empty() && (n = spaceAt(text, 0)) > 0;) text.remove_prefix(n);
  // Trailing: find the last position after which only spaces follow.
  size_t endOfText = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = spaceAt(text, i);
    if (n > 0) {
      i += n;
    } else {
      ++i;
      endOfText = i;
    }
  }
  return text.substr(0, endOfText);
}

// An optional sign and decimal digits only, within the Int64 range.
std::optional<int64_t> parseCount(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // 2^63 / 10 is 922337203685477580, so the next step reaches at most 9223372036854775809 and
    // cannot wrap uint64_t.
    if (magnitude > (uint64_t(1) << 63) / 10) return std::nullopt;
    magnitude = magnitude * 10 + uint64_t(c - '0');
    if (magnitude > (uint64_t(1) << 63)) return std::nullopt;
  }
  // A magnitude of exactly 2^63 is valid only as the negative limit. It is returned directly,
  // since negating it as int64_t would overflow; without the minus sign it is refused below.
  if (negative) return magnitude == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min()
                                                        : -int64_t(magnitude);
  if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return int64_t(magnitude);
}

// Overflow gives the upper limit whatever the signs, so both operands must be non-negative. The
// element counts added here are, because readHeader refuses negative ones.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
  return sum;
}

}  // namespace

PlyType parsePlyType(std::string_view name) {
  static constexpr std::pair<std::string_view, PlyType> kNames[] = {
      {"char", PlyType::int8},      {"int8", PlyType::int8},       {"uchar", PlyType::uint8},
      {"uint8", PlyType::uint8},    {"short", PlyType::int16},     {"int16", PlyType::int16},
      {"ushort", PlyType::uint16},  {"uint16", PlyType::uint16},   {"int", PlyType::int32},
      {"int32", PlyType::int32},    {"uint", PlyType::uint32},     {"uint32", PlyType::uint32},
      {"float", PlyType::float32},  {"float32", PlyType::float32}, {"double", PlyType::float64},
      {"float64", PlyType::float64}};
  for (const auto& [text, type] : kNames) {
    if (text == name) return type;
  }
  fail("unknown PLY type " + std::string(name));
}

std::optional<int64_t> PlyElement::fixedRecordSize() const {
  int64_t size = 0;
  for (const PlyProperty& p : properties) {
    if (p.isList()) return std::nullopt;
    size += plyTypeSize(p.type);
  }
  return size;
}

// The order of the candidates outranks that of the properties: with candidates "red", "r" and
// properties "r", "red", the result is 1.
std::optional<size_t> PlyElement::propertyIndex(std::span<const std::string_view> candidates) const {
  for (std::string_view candidate : candidates) {
    for (size_t i = 0; i < properties.size(); ++i) {
      if (!properties[i].isList() && properties[i].name == candidate) return i;
    }
  }
  return std::nullopt;
}

// Converting a double outside the int64_t range is undefined, so the limits are tested first.
// 9.2e18 lies a little under 2^63 (about 9.223e18), and values between the two already give the
// limit.
int64_t clampToInt(double value) {
  if (value != value) return 0;
  if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return int64_t(value);
}

// A float 0.5 gives 127.5 + 0.5 = 128, while an integer 300 is clamped to 255, not rescaled. The
// tests precede the cast, which is undefined for NaN.
uint32_t colorChannel(PlyType type, double value) {
  const double v = isPlyFloat(type) ? value * 255 + 0.5 : value;
  if (v != v || v <= 0) return 0;
  if (v >= 255) return 255;
  return uint32_t(v);
}

int64_t decodePlyInt(PlyType type, const uint8_t* p, bool bigEndian) {
  switch (type) {
    case PlyType::int8: return loadPlyValue<int8_t>(p, bigEndian);
    case PlyType::uint8: return loadPlyValue<uint8_t>(p, bigEndian);
    case PlyType::int16: return loadPlyValue<int16_t>(p, bigEndian);
    case PlyType::uint16: return loadPlyValue<uint16_t>(p, bigEndian);
    case PlyType::int32: return loadPlyValue<int32_t>(p, bigEndian);
    case PlyType::uint32: return loadPlyValue<uint32_t>(p, bigEndian);
    case PlyType::float32:
    case PlyType::float64: {
      const double v = decodePlyDouble(type, p, bigEndian);
      // NaN becomes -1 here and not the 0 of clampToInt, because 0 would pass as the first vertex
      // index.
      return v != v ? -1 : clampToInt(v);
    }
  }
  return 0;
}

void readPly(ParseSession& session, RawInput& input, GuardSink& guard) {
  PlyReader(session, guard).read(input);
}

void PlyReader::read(RawInput& input) {
  sb.emplace(input, &session, startingCapacity, maxCapacity);
  sb->skipByteOrderMark();
  readHeader();

  // These point into elements, which must not grow from here on. Only the first element of each
  // name is used; a second "vertex" goes to skipElement like an unknown one.
  const PlyElement* vertex = nullptr;
  const PlyElement* face = nullptr;
  const PlyElement* strips = nullptr;
  for (const PlyElement& e : elements) {
    if (!vertex && e.name == "vertex") vertex = &e;
    if (!face && e.name == "face") face = &e;
    if (!strips && e.name == "tristrips") strips = &e;
  }
  if (vertex) {
    const auto has = [vertex](std::string_view name) {
      for (const PlyProperty& p : vertex->properties) {
        if (p.name == name) return true;
      }
      return false;
    };
    if (!has("x") || !has("y") || !has("z")) fail("PLY vertex element without x, y, z");
  }
  hasVertexElement = vertex != nullptr;
  // Two counts near the Int64 limit must not overflow.
  faceElementCount = saturatingAdd(face ? face->count : 0, strips ? strips->count : 0);
  // Both pointers lie in the same vector, so comparing them tells whether the vertices come first
  // in the header.
  if (vertex && face && vertex < face) expectFaces(face->count);

  for (const PlyElement& e : elements) {
    if (truncated) break;
    if (&e == vertex) {
      readVertices(e);
    } else if (&e == face) {
      readFaces(e, false);
    } else if (&e == strips) {
      readFaces(e, true);
    } else {
      skipElement(e);
    }
  }
  if (!verticesRead && !vertex && faceElementCount > 0) fail("PLY faces without a vertex element");
  flushPending();

  // One triangle is enough for success, and the problems met become warnings. Without any, the
  // first cause that applies is thrown: truncation, then invalid faces, then emptiness.
  if (triangles > 0) {
    if (undeclaredLines > 0) session.warn(LoadWarning::undeclaredValuesIgnored(undeclaredLines, undeclaredValues));
    if (truncated) {
      // Records on both sides: a polygon may give several triangles.
      session.warn(LoadWarning::truncated(
          faceElementCount > 0 ? std::optional<int64_t>(faceElementCount) : std::nullopt,
          facesRead));
    }
    return;
  }
  if (truncated) throw MeshLoadError::truncated("PLY data ends before the first face");
  if (session.invalidFaces > 0) fail("no PLY face references valid vertices");
  throw MeshLoadError::empty(vertexCount);
}

// Returns at end_header, leaving the buffer where the body is read from. A property line belongs
// to the last element line before it.
void PlyReader::readHeader() {
  StreamBuffer& b = *sb;
  if (!b.nextLine()) fail("missing PLY magic");
  {
    const std::string first =
        decodeUtf8Replacing(std::span<const uint8_t>(b.buf + b.start, b.end - b.start));
    if (trimSpaces(first) != "ply") fail("missing PLY magic");
  }
  bool hasFormat = false;
  int64_t lines = 0;
  for (;;) {
    if (!b.nextLine()) fail("PLY header has no end_header");
    if (++lines > maxHeaderLines) fail("PLY header too long");
    if (b.base + int64_t(b.pos) > maxHeaderBytes) fail("PLY header too long");
    const std::vector<std::string> words = splitOnWhitespace(
        decodeUtf8Replacing(std::span<const uint8_t>(b.buf + b.start, b.end - b.start)));
    if (words.empty()) continue;
    // Keywords without a branch below, such as comment or obj_info, are passed over.
    const std::string& keyword = words[0];
    if (keyword == "end_header") {
      if (!hasFormat) fail("PLY header has no format");
      return;
    }
    if (keyword == "format") {
      if (words.size() < 2) fail("PLY format line");
      if (words[1] == "ascii") {
        encoding = PlyByteOrder::ascii;
      } else if (words[1] == "binary_little_endian") {
        encoding = PlyByteOrder::little;
      } else if (words[1] == "binary_big_endian") {
        encoding = PlyByteOrder::big;
      } else {
        fail("unknown PLY format " + words[1]);
      }
      hasFormat = true;
    } else if (keyword == "element") {
      if (words.size() < 3) fail("PLY element line");
      const std::optional<int64_t> count = parseCount(words[2]);
      if (!count || *count < 0) fail("PLY element count");
      if (elements.size() >= maxElements) fail("too many PLY elements");
      elements.push_back(PlyElement{words[1], *count, {}});
    } else if (keyword == "property") {
      if (elements.empty()) fail("PLY property before element");
      PlyElement& last = elements.back();
      if (last.properties.size() >= maxProperties) fail("too many properties");
      // For "property list uchar int vertex_indices" the count type is words[2], the item type
      // words[3] and the name words[4]. A list line of only four words falls to the scalar branch,
      // where "list" is refused as an unknown type.
      if (words.size() >= 5 && words[1] == "list") {
        const PlyType itemType = parsePlyType(words[3]);
        const PlyType countType = parsePlyType(words[2]);
        last.properties.push_back(PlyProperty{words[4], itemType, countType});
      } else {
        if (words.size() < 3) fail("PLY property line");
        last.properties.push_back(PlyProperty{words[2], parsePlyType(words[1]), std::nullopt});
      }
    }
  }
}

// An upper bound on the records that the remaining bytes can hold. An ASCII value takes at least a
// digit and a separator, and a list at least its count. Three ASCII properties with 17 bytes left
// give (17 + 1) / 6 = 3 records; the added byte stands for the separator the last value may lack.
int64_t PlyReader::plausibleCount(const PlyElement& element) const {
  constexpr int64_t unlimited = std::numeric_limits<int64_t>::max();
  if (!session.knownSize) return unlimited;
  const int64_t remaining = std::max<int64_t>(0, *session.knownSize - (sb->base + int64_t(sb->pos)));
  int64_t smallest = 0;
  if (encoding == PlyByteOrder::ascii) {
    smallest = 2 * int64_t(element.properties.size());
  } else {
    for (const PlyProperty& p : element.properties) {
      smallest += plyTypeSize(p.isList() ? *p.countType : p.type);
    }
  }
  // Records without properties take no bytes, so there is no bound, and the division would be by
  // zero.
  if (smallest == 0) return unlimited;
  return (remaining + 1) / smallest;
}

// In ASCII the type is not consulted and the number passes through a float, for a double property
// too. The end of the data returns false, but a malformed token throws.
bool PlyReader::readDouble(PlyType type, double& value) {
  StreamBuffer& b = *sb;
  if (encoding != PlyByteOrder::ascii) {
    const size_t size = size_t(plyTypeSize(type));
    if (!b.ensure(size)) {
      truncated = true;
      return false;
    }
    value = decodePlyDouble(type, b.buf + b.pos, encoding == PlyByteOrder::big);
    b.pos += size;
    return true;
  }
  if (!b.nextToken()) {
    truncated = true;
    return false;
  }
  const float f = num.parseFloat(b.buf, b.start, b.end);
  if (!num.ok) fail("PLY value is not a number");
  value = f;
  return true;
}

bool PlyReader::readInt(PlyType type, int64_t& value) {
  StreamBuffer& b = *sb;
  if (encoding != PlyByteOrder::ascii) {
    const size_t size = size_t(plyTypeSize(type));
    if (!b.ensure(size)) {
      truncated = true;
      return false;
    }
    value = decodePlyInt(type, b.buf + b.pos, encoding == PlyByteOrder::big);
    b.pos += size;
    return true;
  }
  if (!b.nextToken()) {
    truncated = true;
    return false;
  }
  const int64_t i = num.parseInt(b.buf, b.start, b.end);
  // An integer is tried first for float types too, so a count written "3" does not pass through a
  // float. "3.7" gives 3 for a float type and throws for an integer type.
  if (num.ok) {
    value = i;
    return true;
  }
  // Only a float-typed count or index may be written as a fraction.
  if (!isPlyFloat(type)) fail("PLY integer expected");
  const float f = num.parseFloat(b.buf, b.start, b.end);
  if (!num.ok || f != f) fail("PLY integer expected");
  value = clampToInt(f);
  return true;
}

// n may exceed the buffer: with 65,536 bytes buffered, skipping 100,000 takes those, refills and
// goes on with the other 34,464. Unlike readDouble, it does not set truncated itself.
bool PlyReader::skipBytes(uint64_t n) {
  StreamBuffer& b = *sb;
  for (;;) {
    const uint64_t take = std::min<uint64_t>(n, b.limit - b.pos);
    b.pos += size_t(take);
    n -= take;
    if (n == 0) return true;
    b.discard(b.limit);  // everything buffered is consumed
    if (!b.fill()) return false;
  }
}

// Reached when endAsciiRecord sees no line end right after the record. Take records of three
// values and the lines "0 0 0 9 9" and "1 1 1 9 9": after the first record a value is left,
// lineEndAhead settles on present, and the nines are counted as one line with two values. On
// absent no value is consumed, because those tokens belong to the next record.
void PlyReader::endAsciiRecordSlow() {
  if (bodyLines == BodyLines::absent || !restOfLineHasValues()) return;
  if (bodyLines == BodyLines::unknown) {
    bodyLines = lineEndAhead() ? BodyLines::present : BodyLines::absent;
    if (bodyLines == BodyLines::absent) return;
  }
  ++undeclaredLines;
  undeclaredValues = saturatingAdd(undeclaredValues, skipRestOfLine());
}

// Consumes blanks at most, so a value it finds is still there for the next read. Bytes up to 32
// other than LF and CR count as blanks.
bool PlyReader::restOfLineHasValues() {
  StreamBuffer& b = *sb;
  for (;;) {
    size_t i = b.pos;
    while (i < b.limit && b.buf[i] <= 32 && b.buf[i] != '\n' && b.buf[i] != '\r') ++i;
    if (i < b.limit) return b.buf[i] > 32;
    b.pos = i;  // blanks before the end of the buffer only separate tokens
    if (!b.ensure(1)) return false;
  }
}

int64_t PlyReader::skipRestOfLine() {
  StreamBuffer& b = *sb;
  int64_t values = 0;
  // Kept across refills so that a token split between two buffer loads counts once.
  bool inToken = false;
  for (;;) {
    while (b.pos < b.limit) {
      const uint8_t c = b.buf[b.pos++];
      // After a CR, an LF that follows is a blank before the next token.
      if (c == '\n' || c == '\r') return values;
      if (c <= 32) {
        inToken = false;
      } else if (!inToken) {
        inToken = true;
        ++values;
      }
    }
    b.discard(b.limit);  // everything buffered is consumed
    if (!b.fill()) return values;
  }
}

bool PlyReader::lineEndAhead() {
  StreamBuffer& b = *sb;
  // Kept relative to pos, as ensure may move the buffered bytes; the next round then looks only at
  // new ones.
  size_t looked = 0;  // bytes after pos already looked at
  bool pastLineEnd = false;
  for (;;) {
    for (size_t i = b.pos + looked; i < b.limit; ++i) {
      const uint8_t c = b.buf[i];
      if (c == '\n' || c == '\r') {
        pastLineEnd = true;
      } else if (c > 32 && pastLineEnd) {
        // A line end with nothing but blanks after it does not count, so a one-line body that ends
        // in a newline is still a stream of tokens.
        return true;
      }
    }
    looked = b.limit - b.pos;
    if (looked >= b.maxCapacity || !b.ensure(looked + 1)) return false;
  }
}

bool PlyReader::skipValues(int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (!sb->nextToken()) return false;
  }
  return true;
}

}  // namespace quenlo::mesh
