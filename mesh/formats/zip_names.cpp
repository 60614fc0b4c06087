/*
 * Turns the raw bytes of entry names into UTF-8 and builds the keys by which names are compared.
 * One UTF-8 scanner serves both the validating and the replacing decoder, so they agree on what is
 * malformed. decodeZipEntryName chooses among encodings, while normalizePartName chains slash
 * folding, percent decoding and lower-casing, passing through UTF-16 for ICU. ICU errors lead to
 * fallback results and not to exceptions. The shared state is one master converter, which is
 * cloned and not used for converting itself.
 */
#include "mesh/formats/zip_names.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <memory>
#include <vector>

namespace quenlo::mesh {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence at s[i], or 0 with `bad` set to the
// length of its maximal invalid subpart (at least 1).
size_t utf8SequenceAt(std::span<const uint8_t> s, size_t i, size_t& bad) {
  // The lead byte fixes how many bytes follow and, for a few leads, narrows the range of the
  // second byte. The caller must pass i < s.size().
  const uint8_t b = s[i];
  if (b < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    // E0 9F BF would encode U+07FF, which fits in two bytes, so a second byte below A0 is an
    // overlong form.
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    // ED A0 80 would be U+D800, the first surrogate, so the second byte stops at 9F.
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    // A second byte below 90 would encode a value under U+10000, which needs three bytes at most.
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    // F4 90 80 80 would be U+110000, just past the last code point.
    need = 3, hi = 0x8F;
  } else {
    // Stray continuation bytes, the leads C0 and C1, and F5 upwards cannot start a sequence.
    bad = 1;
    return 0;
  }
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    const uint8_t lower = k == 0 ? lo : 0x80;
    const uint8_t upper = k == 0 ? hi : 0xBF;
    if (j >= s.size() || s[j] < lower || s[j] > upper) {
      // The offending byte is not counted, since it may start a sequence of its own. For E2 82 41
      // bad is 2, and 41 is then decoded as "A".
      bad = j - i;
      return 0;
    }
  }
  return need + 1;
}

// Covers code points up to U+FFFF; the call here passes single bytes, so 0xE9 becomes C3 A9.
void appendCodePoint(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string utf16ToUtf8(const UChar* text, int32_t length) {
  std::string out;
  UErrorCode err = U_ZERO_ERROR;
  int32_t needed = 0;
  // A first call without a buffer measures the length. The overflow error it reports for non-empty
  // text is the expected outcome, so it is let through below.
  u_strToUTF8WithSub(nullptr, 0, &needed, text, length, 0xFFFD, nullptr, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return out;
  out.resize(size_t(needed));
  // ICU functions return at once when handed a failure code, so the overflow must be cleared
  // before the second call.
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), needed, &needed, text, length, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) out.clear();
  return out;
}

struct ConverterDeleter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterDeleter>;

// The code page 437 converter, opened once; null when ICU lacks it.
const UConverter* cp437Encoding() {
  // Initialisation of a local static runs once even when threads race for it. A failure is
  // remembered as well, so a missing converter is not looked for again.
  static const ConverterPtr master = [] {
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open("ibm-437", &err));
    if (U_FAILURE(err)) return ConverterPtr();
    // Unmappable bytes fail the conversion instead of being substituted.
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return ConverterPtr();
    return c;
  }();
  return master.get();
}

bool decodeCp437(std::span<const uint8_t> bytes, std::string& out) {
  const UConverter* master = cp437Encoding();
  if (master == nullptr) return false;
  UErrorCode err = U_ZERO_ERROR;
  // A converter carries state while it converts, so each call works on its own clone.
  ConverterPtr conv(ucnv_clone(master, &err));
  if (U_FAILURE(err) || !conv) return false;
  // Code page 437 is a single-byte code page: at most one UTF-16 unit a byte.
  std::vector<UChar> units(bytes.size() + 1);
  const int32_t n = ucnv_toUChars(conv.get(), units.data(), int32_t(units.size()),
                                  reinterpret_cast<const char*>(bytes.data()),
                                  int32_t(bytes.size()), &err);
  if (U_FAILURE(err)) return false;
  out = utf16ToUtf8(units.data(), n);
  return true;
}

// The number of ASCII bytes from `at` on.
size_t asciiRunAt(std::span<const uint8_t> bytes, size_t at) {
  size_t i = at;
  while (i < bytes.size() && bytes[i] < 0x80) ++i;
  return i - at;
}

}  // namespace

std::string decodeUtf8Replacing(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are copied whole.
    const size_t ascii = asciiRunAt(bytes, i);
    if (ascii > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), ascii);
      i += ascii;
      continue;
    }
    size_t bad = 0;
    const size_t len = utf8SequenceAt(bytes, i, bad);
    if (len == 0) {
      out += kReplacement;
      // bad is at least 1, so the loop advances on malformed input too.
      i += bad;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    i += len;
  }
  return out;
}

bool isValidUtf8(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    i += asciiRunAt(bytes, i);
    // The ASCII run may have reached the end, and utf8SequenceAt reads its first byte without a
    // bounds check.
    if (i == bytes.size()) break;
    size_t bad = 0;
    const size_t len = utf8SequenceAt(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string decodeZipEntryName(std::span<const uint8_t> bytes, bool hasUtf8Flag) {
  if (hasUtf8Flag) return decodeUtf8Replacing(bytes);
  // Tried before code page 437, which would accept the same bytes: C3 A9 stays "é" and does not
  // turn into two other characters.
  if (isValidUtf8(bytes)) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  if (decodeCp437(bytes, out)) return out;
  out.clear();
  for (uint8_t b : bytes) appendCodePoint(out, b);
  return out;
}

std::string percentDecodePartName(std::string_view name) {
  if (name.find('%') == std::string_view::npos) return std::string(name);
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // Escapes are gathered as bytes first because one character may span several: "%C3%A9" gives
  // "é". Decoding happens once, so "%2541" gives "%41".
  std::vector<uint8_t> bytes;
  bytes.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    if (name[i] == '%' && i + 2 < name.size() && hexValue(name[i + 1]) >= 0 &&
        hexValue(name[i + 2]) >= 0) {
      bytes.push_back(uint8_t(hexValue(name[i + 1]) << 4 | hexValue(name[i + 2])));
      i += 3;
      continue;
    }
    bytes.push_back(uint8_t(name[i]));
    ++i;
  }
  return decodeUtf8Replacing(bytes);
}

std::string normalizePartName(std::string_view name) {
  std::string s(name);
  // Runs before the escapes are decoded, as does the removal of leading slashes. A "%5C" therefore
  // ends up as "\" and a leading "%2F" stays as "/".
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  size_t lead = 0;
  while (lead < s.size() && s[lead] == '/') ++lead;
  const std::string decoded = percentDecodePartName(std::string_view(s).substr(lead));

  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, decoded.data(), int32_t(decoded.size()), 0xFFFD,
                       nullptr, &err);
  // From here on an ICU failure returns the decoded name without lower-casing.
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return decoded;
  std::vector<UChar> source(size_t(length) + 1);
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(source.data(), int32_t(source.size()), &length, decoded.data(),
                       int32_t(decoded.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return decoded;

  // Full lower-casing may lengthen the text (U+0130 becomes two code points).
  std::vector<UChar> lower(size_t(length) + 8);
  err = U_ZERO_ERROR;
  int32_t n = u_strToLower(lower.data(), int32_t(lower.size()), source.data(), length, "", &err);
  // On overflow n holds the length needed, so a single retry with that much room is enough.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(size_t(n) + 1);
    err = U_ZERO_ERROR;
    n = u_strToLower(lower.data(), int32_t(lower.size()), source.data(), length, "", &err);
  }
  if (U_FAILURE(err)) return decoded;
  return utf16ToUtf8(lower.data(), n);
}

}  // namespace quenlo::mesh

namespace quenlo::mesh {

bool equalsFoldingCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto toUtf16 = [](std::string_view s) {
    // UTF-8 text never needs more UTF-16 units than it has bytes, so this buffer suffices without
    // a measuring call.
    std::vector<UChar> units(s.size() + 1);
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8WithSub(units.data(), int32_t(units.size()), &n, s.data(), int32_t(s.size()), 0xFFFD,
                         nullptr, &e);
    units.resize(U_SUCCESS(e) ? size_t(n) : 0);
    return units;
  };
  const std::vector<UChar> ua = toUtf16(a);
  const std::vector<UChar> ub = toUtf16(b);
  UErrorCode err = U_ZERO_ERROR;
  // Full folding can match texts of different length, such as "Straße" and "STRASSE".
  const int32_t result = u_strCaseCompare(ua.data(), int32_t(ua.size()), ub.data(), int32_t(ub.size()),
                                          U_FOLD_CASE_DEFAULT, &err);
  return U_SUCCESS(err) && result == 0;
}

}  // namespace quenlo::mesh
