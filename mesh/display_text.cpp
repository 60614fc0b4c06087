#include "mesh/display_text.h"

#include <cstdint>

namespace quenlo::mesh {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it
// is ill-formed; `maximal` receives the length of its maximal ill-formed
// subpart (at least 1) then. Second bytes follow the table of well-formed
// sequences: E0 A0..BF, ED 80..9F, F0 90..BF, F4 80..8F, others 80..BF.
size_t sequenceLength(std::string_view s, size_t& maximal) {
  const auto byte = [&](size_t i) { return uint8_t(s[i]); };
  const uint8_t lead = byte(0);
  maximal = 1;
  if (lead < 0x80) return 1;
  size_t need = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return 0;
    const uint8_t b = byte(i);
    const bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    maximal = i + 1;
  }
  return need;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (uint8_t(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t maximal = 0;
    const size_t n = sequenceLength(bytes.substr(i), maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string displayText(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t maximal = 0;
    const size_t n = sequenceLength(bytes.substr(i), maximal);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += maximal;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string displayPath(const std::filesystem::path& path) { return displayText(path.native()); }

std::string shownName(std::string_view bytes) {
  static constexpr std::string_view firstStrongIsolate = "\xE2\x81\xA8";  // U+2068
  static constexpr std::string_view popIsolate = "\xE2\x81\xA9";          // U+2069
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";         // U+FFFD
  const std::string text = displayText(bytes);
  std::string out(firstStrongIsolate);
  out.reserve(text.size() + 8);
  int openIsolates = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = uint8_t(text[i]);
    if (lead < 0x20) {
      // U+2400 + c: E2 90 80+c.
      out += "\xE2\x90";
      out += char(0x80 + lead);
      ++i;
      continue;
    }
    if (lead == 0x7F) {
      out += "\xE2\x90\xA1";  // U+2421
      ++i;
      continue;
    }
    size_t maximal = 0;
    const size_t n = lead < 0x80 ? 1 : sequenceLength(std::string_view(text).substr(i), maximal);
    const std::string_view c = std::string_view(text).substr(i, n);
    i += n;
    const bool c1 = c.size() == 2 && uint8_t(c[0]) == 0xC2 && uint8_t(c[1]) < 0xA0;
    const bool separator = c == "\xE2\x80\xA8" || c == "\xE2\x80\xA9";  // U+2028, U+2029
    if (c1 || separator) {
      out += replacement;
      continue;
    }
    // U+2066 LRI, U+2067 RLI, U+2068 FSI open an isolate; U+2069 closes one.
    if (c == "\xE2\x81\xA6" || c == "\xE2\x81\xA7" || c == firstStrongIsolate) {
      ++openIsolates;
    } else if (c == popIsolate) {
      if (openIsolates == 0) {
        out += replacement;
        continue;
      }
      --openIsolates;
    }
    out += c;
  }
  for (; openIsolates > 0; --openIsolates) out += popIsolate;
  out += popIsolate;
  return out;
}

std::string shownPath(const std::filesystem::path& path) { return shownName(path.native()); }

}  // namespace quenlo::mesh
