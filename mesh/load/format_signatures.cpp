/*
 * Recognises model formats from the first bytes of a source, or from its extension and MIME type.
 * The tests keep no state of their own; the one shared object is the extension table, filled on
 * first use. headLines splits a head into spans that point into it, trimmedLine narrows them, and
 * the IGES, DXF, G-code and OBJ tests judge the result, so the head has to outlive those spans.
 * textSignature runs the signatures of unsupported text formats in a fixed order, and both binary
 * STL tests draw their records from sampledRecords.
 */
#include "mesh/load/format_signatures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace quenlo::mesh::MeshFormatDetector {

namespace {

inline uint8_t lowerAscii(uint8_t b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }

inline bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Whitespace of trimmed lines and of the text start: 9-13, 28-32 and 160.
inline bool isTrimmable(uint8_t b) { return (b >= 9 && b <= 13) || (b >= 28 && b <= 32) || b == 160; }

inline std::string_view text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool startsWith(Bytes bytes, std::string_view pattern) {
  // The length test comes first, so memcmp stays inside the head.
  return bytes.size() >= pattern.size() &&
         std::memcmp(bytes.data(), pattern.data(), pattern.size()) == 0;
}

bool containsBytes(Bytes bytes, std::string_view pattern) {
  return text(bytes).find(pattern) != std::string_view::npos;
}

bool hasByteOrderMark(Bytes bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

uint32_t readU32(const uint8_t* p) {
  // Assembled byte by byte, so the result is little-endian on every host and `p` needs no
  // alignment: STL records start at 84, 134, 184 and so on, not all multiples of 4.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A record value of a plausible binary STL: within +-limit (so finite) and
// zero or a normal float. Bits seee eeee emmm mmmm mmmm mmmm mmmm mmmm: a
// subnormal has every e clear and some m set, as two UTF-16 code units
// below 128 read as one float do.
bool plausibleRecordValue(uint32_t bits, float limit) {
  // Example: the UTF-16 text "ab" is 61 00 62 00, read as 0x00620061. Its exponent bits are clear
  // and its mantissa is not, so it is rejected, while 0 and -0 pass.
  const bool subnormal = (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0;
  // A NaN fails too, because comparing it with `limit` gives false.
  return !subnormal && std::fabs(std::bit_cast<float>(bits)) <= limit;
}

// Control code units and bytes: 1-8, 14-25, 27-31.
inline bool isControl(uint32_t c) {
  // Tab, the line breaks and 26 are not counted. Zero is not counted either, since the callers
  // reject it outright.
  return (c >= 1 && c <= 8) || (c >= 14 && c <= 25) || (c >= 27 && c <= 31);
}

// The trimmed, non-empty lines of `lines`, at most `wanted` of them.
std::vector<std::string_view> nonEmptyTrimmed(std::span<const Bytes> lines, size_t wanted) {
  std::vector<std::string_view> out;
  for (Bytes line : lines) {
    // Stops early, so a long file costs no more than the lines needed to find `wanted` non-empty
    // ones.
    if (out.size() == wanted) break;
    const Bytes t = trimmedLine(line);
    if (!t.empty()) out.push_back(text(t));
  }
  return out;
}

}  // namespace

const std::unordered_map<std::string_view, UnsupportedFormat>& unsupportedExtensions() {
  static const auto table = [] {
    std::unordered_map<std::string_view, UnsupportedFormat> map;
    // emplace leaves an existing key alone, which is what lets the earlier format keep a shared
    // extension. The keys are views, so the characters behind extensions() must live as long as
    // the map.
    for (UnsupportedFormat format : allUnsupportedFormats)
      for (std::string_view ext : extensions(format)) map.emplace(ext, format);
    return map;
  }();
  return table;
}

bool isZipSignature(Bytes head) {
  if (head.size() < 4 || head[0] != 'P' || head[1] != 'K') return false;
  return (head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) ||
         (head[2] == 7 && head[3] == 8);
}

bool isPlyHeader(Bytes head) {
  if (hasByteOrderMark(head)) head = head.subspan(3);
  // The byte after "ply" must be present: a head of just "ply", or "ply" followed by a space,
  // fails here and is left to mayBePly when the source is named as PLY.
  return head.size() >= 4 && startsWith(head, "ply") && (head[3] == '\r' || head[3] == '\n');
}

std::optional<UnsupportedFormat> binarySignature(Bytes head) {
  static constexpr std::pair<std::string_view, UnsupportedFormat> magics[] = {
      {"glTF", UnsupportedFormat::glb},
      {"Kaydara FBX Binary", UnsupportedFormat::fbx},
      {"BLENDER", UnsupportedFormat::blend},
      {"AutoCAD Binary DXF", UnsupportedFormat::dxf},
      {"PXR-USDC", UnsupportedFormat::usd},
      {"GCDE", UnsupportedFormat::gcode},
      {"\xFF\xFE\xFF\x0E", UnsupportedFormat::skp},
  };
  // No magic is a prefix of another, so the order of the table does not affect the answer. The
  // last one begins with FF FE, the UTF-16 little-endian mark, so detection has to try this
  // function before looksLikeUtf16Text.
  for (const auto& [magic, format] : magics)
    if (startsWith(head, magic)) return format;
  return std::nullopt;
}

bool looksLikeText(Bytes head) {
  const size_t n = std::min(head.size(), textPrefixBytes);
  size_t control = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = head[i];
    if (b == 0) return false;
    if (isControl(b)) ++control;
  }
  // Integer form of control / n <= 1/50. With 100 bytes two control bytes pass and three fail;
  // below 50 bytes a single one fails.
  return 50 * control <= n;
}

namespace {

// Code points no text holds: the private-use area and the noncharacters
// U+FFFE and U+FFFF (a byte-order mark read in the wrong order).
inline bool isForeignToText(uint32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFE || c == 0xFFFF; }

// The units of `head` (2 bytes each) in one byte order, from `start`.
bool wellFormedUtf16(Bytes head, size_t start, size_t n, bool littleEndian) {
  // `start` and `n` must both be even, which keeps head[i + 1] in range below. A byte-order mark
  // with nothing after it has no units and is not accepted as text.
  const size_t units = (n - start) / 2;
  if (units == 0) return false;
  size_t control = 0;
  bool afterHighSurrogate = false;
  for (size_t i = start; i < n; i += 2) {
    const uint32_t u = littleEndian ? uint32_t{head[i]} | uint32_t{head[i + 1]} << 8
                                    : uint32_t{head[i]} << 8 | uint32_t{head[i + 1]};
    const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    // One comparison covers both surrogate errors: a low unit without a high one before it, and a
    // high unit not followed by a low one. D83D DE00 passes, D83D 0041 fails at 0041. A high unit
    // at the very end passes, since no later unit contradicts it.
    if (u == 0 || low != afterHighSurrogate || isForeignToText(u)) return false;
    afterHighSurrogate = high;
    if (isControl(u)) ++control;
  }
  return 50 * control <= units;
}

// The units of `head` (4 bytes each) in one byte order, from `start`.
bool wellFormedUtf32(Bytes head, size_t start, size_t n, bool littleEndian) {
  // `n` must be a multiple of 4, and `start` as well, so that each unit lies whole inside the
  // head.
  const size_t units = (n - start) / 4;
  if (units == 0) return false;
  size_t control = 0;
  for (size_t i = start; i < n; i += 4) {
    const uint8_t* p = head.data() + i;
    const uint32_t u = littleEndian ? readU32(p)
                                    : uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    // The upper limit also exposes a wrong byte order: "A" stored as 41 00 00 00 reads as 0x41
    // little-endian but as 0x41000000 big-endian, far above U+10FFFF.
    if (u == 0 || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF) || isForeignToText(u)) return false;
    if (isControl(u)) ++control;
  }
  return 50 * control <= units;
}

}  // namespace

bool looksLikeUtf16Text(Bytes head) {
  // Clearing the lowest bit rounds an odd length down, so 101 bytes are judged as 50 units.
  const size_t n = std::min(head.size(), textPrefixBytes) & ~size_t{1};
  if (n < 2) return false;
  // The UTF-32 little-endian mark FF FE 00 00 also enters here. Its second half is a zero unit, so
  // the answer is false and looksLikeUtf32Text can still accept the head.
  if (head[0] == 0xFF && head[1] == 0xFE) return wellFormedUtf16(head, 2, n, true);
  if (head[0] == 0xFE && head[1] == 0xFF) return wellFormedUtf16(head, 2, n, false);
  // Without a mark, the zero high bytes of Latin letters, digits and spaces
  // give the order; text without any (one script, no spaces) may be either.
  size_t zeroEven = 0, zeroOdd = 0;
  for (size_t i = 0; i < n; i += 2) {
    zeroEven += head[i] == 0;
    zeroOdd += head[i + 1] == 0;
  }
  // Example: "A 1" in little-endian order is 41 00 20 00 31 00, with three zeros at odd offsets
  // and none at even ones, so it is read as little-endian.
  if (zeroEven != zeroOdd) return wellFormedUtf16(head, 0, n, zeroOdd > zeroEven);
  return wellFormedUtf16(head, 0, n, true) || wellFormedUtf16(head, 0, n, false);
}

bool looksLikeUtf32Text(Bytes head) {
  const size_t n = std::min(head.size(), textPrefixBytes) & ~size_t{3};
  if (n < 4) return false;
  // The little-endian mark FF FE 00 00 reads as 0xFEFF. Units after a mark are checked from offset
  // 4, and only in the order the mark gives.
  if (readU32(head.data()) == 0xFEFF) return wellFormedUtf32(head, 4, n, true);
  if (head[0] == 0 && head[1] == 0 && head[2] == 0xFE && head[3] == 0xFF) return wellFormedUtf32(head, 4, n, false);
  return wellFormedUtf32(head, 0, n, true) || wellFormedUtf32(head, 0, n, false);
}

bool hasKeyword(Bytes bytes, size_t position, std::string_view keyword) {
  // Testing `position` first keeps the unsigned subtraction from wrapping around.
  if (position > bytes.size() || bytes.size() - position < keyword.size()) return false;
  // Only the bytes are lowered, so a keyword holding a capital could never match.
  for (size_t i = 0; i < keyword.size(); ++i)
    if (lowerAscii(bytes[position + i]) != static_cast<uint8_t>(keyword[i])) return false;
  const size_t after = position + keyword.size();
  // The terminator separates whole words from longer ones: "Solid cube" matches "solid",
  // "solidity" does not.
  return after == bytes.size() || bytes[after] <= 32;
}

std::vector<Bytes> headLines(Bytes head, bool complete, size_t maxLines) {
  if (hasByteOrderMark(head)) head = head.subspan(3);
  std::vector<Bytes> lines;
  size_t start = 0;
  while (lines.size() < maxLines) {
    // `start` may equal the head's size after a final LF. The search then covers zero bytes and
    // ends the loop, so a complete "a\n" gives "a" and an empty line.
    const auto* lf = static_cast<const uint8_t*>(
        std::memchr(head.data() + start, '\n', head.size() - start));
    if (lf == nullptr) break;
    const size_t end = static_cast<size_t>(lf - head.data());
    lines.push_back(head.subspan(start, end - start));
    start = end + 1;
  }
  // The piece after the last LF is a whole line only when the head is.
  if (lines.size() < maxLines && complete) lines.push_back(head.subspan(start));
  // Only LF splits, so the CR of a CR LF pair is still at the end of its line here. A text that
  // uses CR alone stays one line.
  for (Bytes& line : lines)
    while (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
  return lines;
}

Bytes trimmedLine(Bytes line) {
  // The second loop stops at `b`, so a line of nothing but whitespace gives an empty span and the
  // subtraction never goes negative.
  size_t b = 0, e = line.size();
  while (b < e && isTrimmable(line[b])) ++b;
  while (e > b && isTrimmable(line[e - 1])) --e;
  return line.subspan(b, e - b);
}

bool looksLikeIges(std::span<const Bytes> lines) {
  if (lines.empty()) return false;
  const Bytes first = lines[0];
  // The lower bound makes index 72, which is column 73, readable. For a line of exactly 73 bytes
  // the rest is empty and the digit test passes.
  if (first.size() < 73 || first.size() > 90) return false;
  if (first[72] != 'S' && first[72] != 'G') return false;
  for (uint8_t b : trimmedLine(first.subspan(73)))
    if (!isDigit(b)) return false;
  return true;
}

bool looksLikeDxf(std::span<const Bytes> lines) {
  // Trimming lets indented group codes match: "  0\r\nSECTION\r\n" becomes "0" and "SECTION". Four
  // lines suffice for the longer of the two patterns.
  const auto l = nonEmptyTrimmed(lines, 4);
  if (l.size() < 2) return false;
  if (l[0] == "0" && l[1] == "SECTION") return true;
  return l[0] == "999" && l.size() >= 4 && l[2] == "0" && l[3] == "SECTION";
}

bool looksLikeGcode(std::span<const Bytes> lines) {
  int64_t nonEmpty = 0, good = 0, commands = 0;
  for (Bytes line : lines) {
    const Bytes t = trimmedLine(line);
    if (t.empty()) continue;
    ++nonEmpty;
    const uint8_t first = lowerAscii(t[0]);
    // The digit is what tells a command from a word: "G1 X10" and "m104" count, "move" and "total"
    // do not.
    const bool command = t.size() >= 2 && (first == 'g' || first == 'm' || first == 't') && isDigit(t[1]);
    if (command) ++commands;
    if (command || t[0] == ';') ++good;
  }
  // Integer form of good / nonEmpty >= 0.6. Three commands among five lines give 30 >= 30 and
  // pass; among six, 30 >= 36 fails. The minimum of three stops a text made only of ";" lines from
  // passing.
  return commands >= 3 && 10 * good >= 6 * nonEmpty;
}

bool looksLikeObj(Bytes head, bool complete) {
  int64_t known = 0, unknown = 0, vertexOrFace = 0;
  // headLines drops a cut-off last line, so a keyword split by the end of the head is not counted
  // as unknown.
  for (Bytes line : headLines(head, complete, 5000)) {
    const Bytes t = trimmedLine(line);
    if (t.empty() || t[0] == '#') continue;
    size_t n = 0;
    while (n < t.size() && t[n] != ' ' && t[n] != '\t') ++n;
    const std::string_view keyword = text(t.first(n));
    // The comparison is exact, so "V" counts as unknown although "v" is known.
    if (!contains(objKeywords, keyword)) {
      ++unknown;
      continue;
    }
    ++known;
    if (keyword == "v" || keyword == "f") ++vertexOrFace;
  }
  // With 2 unknown lines, 40 known ones pass and 39 fail. Requiring a "v" or "f" rejects a text
  // with no geometry, including one with no counted line, where 0 >= 0 would hold.
  return vertexOrFace > 0 && known >= 20 * unknown;
}

std::optional<UnsupportedFormat> textSignature(Bytes prefix, size_t position, Bytes head,
                                               bool complete) {
  // Clamping a position beyond the prefix gives an empty start, which matches none of the
  // patterns.
  const Bytes start = prefix.subspan(std::min(position, prefix.size()));
  if (startsWith(start, "ISO-10303-21")) return UnsupportedFormat::step;
  if (startsWith(start, "#VRML")) return UnsupportedFormat::vrml;
  if (startsWith(start, "#usda")) return UnsupportedFormat::usd;
  if (startsWith(start, "; FBX") || startsWith(start, ";FBX")) return UnsupportedFormat::fbx;
  const auto lines = headLines(head, complete, 200);
  if (looksLikeIges(lines)) return UnsupportedFormat::iges;
  if (looksLikeDxf(lines)) return UnsupportedFormat::dxf;
  // The brace must come first, but the "asset" key may stand anywhere in the prefix. The XML names
  // below are also searched for throughout, since a declaration or comment may precede the root
  // element.
  if (startsWith(start, "{") && containsBytes(prefix, "\"asset\"")) return UnsupportedFormat::gltf;
  if (containsBytes(prefix, "<COLLADA")) return UnsupportedFormat::dae;
  if (containsBytes(prefix, "<X3D")) return UnsupportedFormat::x3d;
  if (containsBytes(prefix, "<amf")) return UnsupportedFormat::amf;
  // G-code is decided by a vote over lines rather than a fixed mark, so it comes after the
  // signatures.
  if (looksLikeGcode(lines)) return UnsupportedFormat::gcode;
  return std::nullopt;
}

bool mayBePly(Bytes head, bool complete) {
  const auto isLineEnd = [](uint8_t b) { return b == '\n' || b == '\r'; };
  const auto firstEnd = std::find_if(head.begin(), head.end(), isLineEnd);
  // The first line may continue past the head, so nothing can be ruled out yet.
  if (firstEnd == head.end() && !complete) return true;
  Bytes first = head.first(size_t(firstEnd - head.begin()));
  // Bytes of 128 and above count as spaces, so a UTF-8 byte-order mark before "ply" is stripped as
  // well.
  const auto isSpaceByte = [](uint8_t b) { return b <= 32 || b >= 128; };
  while (!first.empty() && isSpaceByte(first.front())) first = first.subspan(1);
  while (!first.empty() && isSpaceByte(first.back())) first = first.first(first.size() - 1);
  if (text(first) == "ply") return true;

  static constexpr std::string_view headerWords[] = {"format", "element", "property", "end_header"};
  for (size_t start = 0; start < head.size();) {
    size_t end = start;
    while (end < head.size() && !isLineEnd(head[end])) ++end;
    Bytes line = head.subspan(start, end - start);
    while (!line.empty() && line.front() <= 32) line = line.subspan(1);
    for (std::string_view word : headerWords) {
      // The size test accepts a word that ends its line and guards the index after it. "element
      // vertex 8" and "end_header" match, "formatted" does not.
      if (startsWith(line, word) && (line.size() == word.size() || line[word.size()] <= 32)) return true;
    }
    // Skips one line-end byte, so CR LF yields an extra empty line that matches no word. After the
    // last line `start` may be one past the size, which ends the loop.
    start = end + 1;
  }
  return false;
}

std::optional<UnsupportedFormat> binaryContentSignature(Bytes head, std::optional<int64_t> size) {
  const size_t length = head.size();
  if (length >= 6 && head[0] == 'A' && head[1] == 'C') {
    bool version = true;
    for (size_t i = 2; i < 6; ++i) version = version && (isDigit(head[i]) || head[i] == '.');
    if (version) return UnsupportedFormat::dwg;
  }
  // Bytes 2 to 5 hold the chunk length: a file of 1000 bytes must have E8 03 00 00 there. When the
  // size is unknown the length is not checked.
  if (length >= 8 && head[0] == 0x4D && head[1] == 0x4D && head[6] == 0x02 && head[7] == 0x00 &&
      (!size || int64_t{readU32(head.data() + 2)} == *size)) {
    return UnsupportedFormat::threeDS;
  }
  return std::nullopt;
}

namespace {

// How many of the first (up to 32) records after the 84-byte header pass
// `good`, and how many were looked at.
template <typename Good>
std::pair<size_t, size_t> sampledRecords(Bytes head, Good good) {
  // The head must hold at least 84 bytes, or the subtraction wraps. Both callers turn away heads
  // below 134 (84 + 50), so `n` is at least 1. Partial records are left out: 200 bytes give 116 /
  // 50 = 2.
  const size_t n = std::min<size_t>((head.size() - 84) / 50, 32);
  size_t passed = 0;
  for (size_t i = 0; i < n; ++i) passed += good(head.data() + 84 + 50 * i);
  return {passed, n};
}

}  // namespace

bool plausibleBinaryStl(Bytes head, std::optional<int64_t> size) {
  if (head.size() < 134) return false;
  const auto [good, n] = sampledRecords(head, [](const uint8_t* record) {
    bool ok = true;
    // Floats 0 to 2 are the normal and 3 to 11 the three corners. These take 48 of the record's 50
    // bytes; the last two are not judged.
    for (int k = 0; k < 3; ++k) ok = ok && plausibleRecordValue(readU32(record + 4 * k), 1.5f);
    for (int k = 3; k < 12; ++k) ok = ok && plausibleRecordValue(readU32(record + 4 * k), 1e7f);
    return ok;
  });
  // Of 32 records 29 must pass (290 >= 288). With fewer than ten records the integer test allows
  // no failure: 8 of 9 gives 80 >= 81, which is false.
  if (size && *size >= 84 && (*size - 84) % 50 == 0) return 10 * good >= 9 * n;
  // Reached when the size is unknown or off the 50-byte grid, so no failing record is tolerated.
  return good == n;
}

bool plausibleNamedBinaryStl(Bytes head) {
  if (head.size() < 134) return true;
  const auto [good, n] = sampledRecords(head, [](const uint8_t* record) {
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const uint32_t bits = readU32(record + 4 * k);
      // Only the subnormal half of plausibleRecordValue applies to the normal. A NaN or a large
      // value has exponent bits set and therefore passes.
      ok = ok && !((bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0);
    }
    for (int k = 3; k < 12; ++k) ok = ok && plausibleRecordValue(readU32(record + 4 * k), 1e7f);
    return ok;
  });
  return 10 * good >= 9 * n;
}

std::optional<UnsupportedFormat> unsupportedByName(const std::optional<std::string_view>& extension,
                                                   const std::optional<std::string_view>& mime) {
  if (extension) {
    const auto& table = unsupportedExtensions();
    // An extension missing from the table does not end the search: "dat" with "model/step" still
    // gives STEP. Both comparisons are exact, so the inputs must already be lowercase.
    if (auto it = table.find(*extension); it != table.end()) return it->second;
  }
  if (mime) {
    for (const auto& [type, format] : unsupportedMimeTypes)
      if (type == *mime) return format;
  }
  return std::nullopt;
}

}  // namespace quenlo::mesh::MeshFormatDetector
