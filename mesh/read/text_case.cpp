/*
 * Lower-cases and compares UTF-8 text along two routes. Pure ASCII is handled byte by byte without
 * ICU; other text is converted to UTF-16, mapped or folded by mapCase(), and for lowercased()
 * converted back. The helpers report an ICU failure as an empty string, not as an exception.
 */
#include "mesh/read/text_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <climits>
#include <vector>

namespace quenlo::mesh {

namespace {

bool isAscii(std::string_view text) {
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and pass
  // as ASCII.
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::u16string toUtf16(std::string_view text) {
  if (text.size() > size_t(INT32_MAX / 2)) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  // Measuring call: with no destination ICU reports an overflow together with the length it needs,
  // so that one error is expected here.
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr,
                       &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return {};
  std::u16string out(size_t(length), u'\0');
  // ICU functions return at once when handed a failure code, so the overflow must be cleared
  // before the second call.
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, &length, text.data(), int32_t(text.size()), 0xFFFD,
                       nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(size_t(length));
  return out;
}

std::string toUtf8(const std::u16string& text) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(nullptr, 0, &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr,
                     &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return {};
  std::string out(size_t(length), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, text.data(), int32_t(text.size()), 0xFFFD,
                     nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(size_t(length));
  return out;
}

// Runs an ICU case mapping that may lengthen the text, retrying once with
// the size it asks for.
template <typename Map>
std::u16string mapCase(const std::u16string& source, Map map) {
  std::u16string out(source.size() + 8, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = map(out.data(), int32_t(out.size()), source.data(), int32_t(source.size()), &err);
  // Nine "ß" fold to 18 units of "s", but the first buffer holds 9 + 8 = 17, so n comes back as 18
  // and the mapping runs again.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(size_t(n), u'\0');
    err = U_ZERO_ERROR;
    n = map(out.data(), int32_t(out.size()), source.data(), int32_t(source.size()), &err);
  }
  if (U_FAILURE(err)) return {};
  out.resize(size_t(n));
  return out;
}

std::u16string folded(std::string_view text) {
  return mapCase(toUtf16(text), [](UChar* d, int32_t dn, const UChar* s, int32_t sn, UErrorCode* e) {
    return u_strFoldCase(d, dn, s, sn, U_FOLD_CASE_DEFAULT, e);
  });
}

}  // namespace

std::string lowercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
  }
  return toUtf8(
      mapCase(toUtf16(text), [](UChar* d, int32_t dn, const UChar* s, int32_t sn, UErrorCode* e) {
        return u_strToLower(d, dn, s, sn, "", e);
      }));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Both sides must be ASCII for the shortcut: the Kelvin sign U+212A folds to "k", so texts of
  // different byte lengths can still be equal.
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
  }
  return folded(a) == folded(b);
}

}  // namespace quenlo::mesh
