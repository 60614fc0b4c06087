// Text of ZIP entry names and 3MF part names.
//
// Every function returns UTF-8. Code page 437 and lower-casing go through
// ICU; the code page 437 converter is opened once and cloned per call, so
// all functions may run on several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quenlo::mesh {

// The name of a local header. With the UTF-8 flag (bit 11) the bytes are
// decoded as UTF-8 with every invalid sequence replaced by U+FFFD. Without
// it: the bytes themselves when they are strict UTF-8, else code page 437,
// else (when the converter is unavailable) each byte b as U+0000 + b.
std::string decodeZipEntryName(std::span<const uint8_t> bytes, bool hasUtf8Flag);

// UTF-8 decoding with each maximal invalid subpart replaced by U+FFFD.
std::string decodeUtf8Replacing(std::span<const uint8_t> bytes);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or
// values above U+10FFFF).
bool isValidUtf8(std::span<const uint8_t> bytes);

// A name without "%" is returned unchanged. Otherwise "%" and two hex digits
// become the byte they encode; every other byte (a "%" without two hex
// digits too) is kept; the bytes are then decoded as UTF-8 with U+FFFD for
// invalid sequences.
std::string percentDecodePartName(std::string_view name);

// The part-name key of 3MF packages: "\" becomes "/", leading "/" are
// removed, percent escapes are decoded and the result is lower-cased with
// full Unicode lower-casing ("/3D/3DModel.model" gives "3d/3dmodel.model").
std::string normalizePartName(std::string_view name);

}  // namespace quenlo::mesh

namespace quenlo::mesh {

// Equality ignoring case with full Unicode case folding (ICU).
bool equalsFoldingCase(std::string_view a, std::string_view b);

}  // namespace quenlo::mesh
