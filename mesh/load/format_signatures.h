// Content tests and lookup tables of format detection.
//
// Every test is a pure function of the bytes it is given (the head of a
// source: its first 65,536 bytes, and whether that is the whole source) and
// works on bytes, not characters: "starts with" compares the first bytes
// (a longer pattern never matches), "contains" is a plain forward scan, and
// "without case" lowers only ASCII A-Z. Byte statistics and signature
// searches read at most the first 8192 bytes. The tables are built once, on
// first use, and only read afterwards, so detection may run on several
// threads at once. mesh_format_detector.h applies them in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mesh/unsupported_format.h"

namespace quenlo::mesh::MeshFormatDetector {

using Bytes = std::span<const uint8_t>;

// Longest head that detection reads.
inline constexpr size_t headBytes = 65'536;
// Bytes of the head that the byte statistics and signatures look at.
inline constexpr size_t textPrefixBytes = 8192;

// MIME sets of the readable formats (the caller normalises the MIME type).
inline constexpr std::array<std::string_view, 7> stlMimeTypes{
    "model/stl",   "model/x.stl-binary",         "model/x.stl-ascii",      "application/sla",
    "application/vnd.ms-pki.stl", "application/vnd.ms-pkistl", "application/x-navistyle"};
inline constexpr std::array<std::string_view, 3> objMimeTypes{"model/obj", "application/x-tgif",
                                                              "text/x-wavefront-obj"};
inline constexpr std::array<std::string_view, 3> plyMimeTypes{"application/x-ply", "model/ply",
                                                              "text/x-ply"};
inline constexpr std::array<std::string_view, 2> threeMfMimeTypes{
    "model/3mf", "application/vnd.ms-package.3dmanufacturing-3dmodel+xml"};

// MIME types of unsupported formats.
inline constexpr std::array<std::pair<std::string_view, UnsupportedFormat>, 16> unsupportedMimeTypes{{
    {"image/vnd.dwg", UnsupportedFormat::dwg},
    {"application/acad", UnsupportedFormat::dwg},
    {"image/vnd.dxf", UnsupportedFormat::dxf},
    {"application/dxf", UnsupportedFormat::dxf},
    {"model/step", UnsupportedFormat::step},
    {"application/step", UnsupportedFormat::step},
    {"model/iges", UnsupportedFormat::iges},
    {"model/gltf+json", UnsupportedFormat::gltf},
    {"model/gltf-binary", UnsupportedFormat::glb},
    {"model/vnd.collada+xml", UnsupportedFormat::dae},
    {"model/vrml", UnsupportedFormat::vrml},
    {"model/x3d+xml", UnsupportedFormat::x3d},
    {"model/vnd.usdz+zip", UnsupportedFormat::usd},
    {"text/x.gcode", UnsupportedFormat::gcode},
    {"application/zip", UnsupportedFormat::archive},
    {"application/x-zip-compressed", UnsupportedFormat::archive},
}};

// Extensions of the readable formats (lowercase, without the dot).
inline constexpr std::array<std::string_view, 4> modelExtensions{"stl", "obj", "ply", "3mf"};

// The statement keywords of the OBJ vote.
inline constexpr std::array<std::string_view, 40> objKeywords{
    "v",     "vt",   "vn",    "vp",   "f",    "fo",   "l",    "p",        "o",        "g",
    "s",     "mtllib", "usemtl", "usemap", "maplib", "cstype", "deg", "bmat", "step", "curv",
    "curv2", "surf", "parm",  "trim", "hole", "scrv", "sp",   "end",      "con",      "mg",
    "bevel", "c_interp", "d_interp", "lod", "shadow_obj", "trace_obj", "ctech", "stech", "call", "csh"};

// Every extension of every UnsupportedFormat, visited in declaration order
// (an extension already present keeps its earlier format). Built once.
const std::unordered_map<std::string_view, UnsupportedFormat>& unsupportedExtensions();

// Exact membership in one of the tables above.
template <size_t N>
constexpr bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  for (std::string_view entry : table)
    if (entry == value) return true;
  return false;
}

// "PK" then 3 4 (local header), 5 6 (empty archive) or 7 8 (split marker).
bool isZipSignature(Bytes head);

// Optional UTF-8 byte-order mark, then "ply" and a CR or LF.
bool isPlyHeader(Bytes head);

// glTF binary, FBX, BLEND, binary DXF, USDC, binary G-code or SKP magic.
std::optional<UnsupportedFormat> binarySignature(Bytes head);

// Over the first min(length, 8192) bytes: no zero byte, and at most one
// control byte (1-8, 14-25, 27-31) in fifty. An empty head is text.
bool looksLikeText(Bytes head);

// UTF-16 text in any script, which looksLikeText calls binary for its zero
// or control bytes. Over the first min(length, 8192) bytes (an even count)
// read as 16-bit code units: little-endian after FF FE, big-endian after
// FE FF, and without a byte-order mark in the order whose high bytes are
// zero more often (either order when they are equally often). Text when the units
// are well formed (no zero unit, every surrogate paired but a high one cut
// off at the end), none is private-use or a noncharacter (U+FFFE, U+FFFF),
// and at most one in fifty is a control unit (1-8, 14-25, 27-31). Binary
// records fail at once: zeros and exact floats give zero units, other
// floats surrogates and private-use units.
bool looksLikeUtf16Text(Bytes head);
// UTF-32 text: the same over 32-bit code units (FF FE 00 00 little-endian,
// 00 00 FE FF big-endian, without a mark either order), every unit a
// scalar value (1 to U+10FFFF, no surrogate) that is not private-use or a
// noncharacter.
bool looksLikeUtf32Text(Bytes head);

// The bytes from `position` equal `keyword` (lowercase) without case and
// are followed by the end or a byte <= 32.
bool hasKeyword(Bytes bytes, size_t position, std::string_view keyword);

// Lines of the head: a leading byte-order mark skipped, split at every LF
// (empty lines kept), the cut-off last piece dropped when the head is not
// complete, at most maxLines, trailing CRs removed.
std::vector<Bytes> headLines(Bytes head, bool complete, size_t maxLines);

// Without leading and trailing bytes 9-13, 28-32 and 160.
Bytes trimmedLine(Bytes line);

// Text formats by signature, in a fixed order: STEP, VRML, USDA, FBX, IGES,
// DXF, glTF, COLLADA, X3D, AMF, G-code. `prefix` is at most the first 8192
// bytes of the head, `position` the first byte after a byte-order mark and
// leading whitespace; the line tests use up to 200 lines of the head.
std::optional<UnsupportedFormat> textSignature(Bytes prefix, size_t position, Bytes head,
                                               bool complete);

// First line of 73-90 bytes with "S" or "G" at column 73 and only digits
// after it (trimmed).
bool looksLikeIges(std::span<const Bytes> lines);
// Non-empty trimmed lines "0", "SECTION", or "999", comment, "0", "SECTION".
bool looksLikeDxf(std::span<const Bytes> lines);
// At least 3 G/M/T commands, and at least 60 % of the non-empty lines are
// commands or ";" comments.
bool looksLikeGcode(std::span<const Bytes> lines);
// Up to 5000 lines: some "v" or "f" statement, and at least twenty known OBJ
// keywords for every unknown one (blank and "#" lines are not counted).
bool looksLikeObj(Bytes head, bool complete);

// Whether a text head named as PLY may be one. The PLY reader wants a
// first line (up to a CR or LF) that is "ply" once its spaces are trimmed,
// and those are ASCII spaces and tabs or Unicode spaces (bytes of 128 and
// above in UTF-8): when the first line, without bytes <= 32 or >= 128 at
// its ends, is not "ply", the reader cannot take the file. It is then
// still a damaged PLY when a line starts (after bytes <= 32) with one of
// the header's own words "format", "element", "property" or "end_header",
// followed by a byte <= 32 or the line's end; otherwise it is no PLY.
// True when the head ends before its first line does.
bool mayBePly(Bytes head, bool complete);

// DWG version strings ("AC1015") and 3DS main chunks (whose length must
// equal the size when the size is known).
std::optional<UnsupportedFormat> binaryContentSignature(Bytes head, std::optional<int64_t> size);

// Up to 32 records after the 84-byte header look like binary STL: a normal
// within +-1.5 and nine finite corners within +-1e7, none of the twelve
// values subnormal (text read as floats gives subnormals, real models zeros
// and normal floats). On the record grid of the size at least 90 % must
// pass, off it all of them; heads of fewer than 134 bytes never pass.
bool plausibleBinaryStl(Bytes head, std::optional<int64_t> size);

// The test for a source named as STL (extension or MIME type) whose head is
// binary and whose size does not fit its declared count (a file cut short or
// with a wrong count): at least 90 % of up to 32 records hold nine finite
// corners within +-1e7 and twelve values that are not subnormal. Normals
// are not bounded (exporters write unnormalised, zero or NaN ones). Heads
// of fewer than 134 bytes pass: they hold no record to judge, and the
// reader says what is missing.
bool plausibleNamedBinaryStl(Bytes head);

// The extension's unsupported format, else the MIME type's, else none.
std::optional<UnsupportedFormat> unsupportedByName(const std::optional<std::string_view>& extension,
                                                   const std::optional<std::string_view>& mime);

}  // namespace quenlo::mesh::MeshFormatDetector
