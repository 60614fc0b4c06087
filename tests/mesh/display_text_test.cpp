/*
 * Checks how raw bytes of names and paths become UTF-8 that can be shown. displayText and
 * displayPath replace ill-formed bytes by U+FFFD; shownName and shownPath also make control
 * characters visible and wrap the result in the isolate marks U+2068 and U+2069.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mesh/display_text.h"

namespace quenlo::mesh {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(DisplayText, IllFormedSequencesBecomeReplacementCharacters) {
  // The literal after \xFF is split because a hex escape would swallow the following b as another
  // digit.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain.stl", "plain.stl"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3", fffd},                              // cut off at the end
      {"\xE6\x97", fffd},                          // one maximal subpart
      {"\xE6\x97x", fffd + "x"},
      {"\xC0\xAF", fffd + fffd},                   // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},        // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\x80\x80", fffd + fffd},                   // stray continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayText(c.bytes), c.text) << c.bytes;
    // Text counts as valid exactly when displayText had nothing to replace.
    EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
  EXPECT_EQ(displayPath(std::filesystem::path("dir/x\xFE.stl")), "dir/x" + fffd + ".stl");
}

TEST(ShownName, ControlCharactersAreVisibleAndTheNameIsIsolated) {
  // Controls below 0x20 map to U+2400 plus their value, so line feed 0x0A becomes U+240A. An
  // unmatched pop is replaced, and an isolate left open gets its own pop before the wrapper's.
  const struct {
    const char* name;
    std::string bytes;
    std::string shown;  // between the isolate marks
  } cases[] = {
      {"plain", "part.stl", "part.stl"},
      {"line feed and carriage return", "a\nb\r.stl", "a\u240Ab\u240D.stl"},
      {"tab, NUL, escape, DEL", std::string("t\tn\0e\x1B" "d\x7F", 8),
       "t\u2409n\u2400e\u241Bd\u2421"},
      {"C1 control and separators", "a\u0085b\u2028c\u2029", "a\uFFFDb\uFFFDc\uFFFD"},
      {"override stays inside", "\u202Elts.exe", "\u202Elts.exe"},
      {"a stray pop cannot close the wrapper", "x\u2069\u202Ey", "x\uFFFD\u202Ey"},
      {"isolates of the name are closed", "\u2067abc", "\u2067abc\u2069"},
      {"balanced isolates stay", "\u2066a\u2069b", "\u2066a\u2069b"},
      {"not UTF-8", "caf\xE9", "caf\uFFFD"},
      {"other scripts untouched", "\u05D0\u05D1.stl", "\u05D0\u05D1.stl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = shownName(c.bytes);
    EXPECT_EQ(shown, "\u2068" + c.shown + "\u2069");
    EXPECT_TRUE(isValidUtf8(shown));
    // Without the cast, bytes of multi-byte characters would be negative where char is signed and
    // count as below 0x20.
    for (const char ch : shown) EXPECT_FALSE(uint8_t(ch) < 0x20 || ch == 0x7F);
  }
  EXPECT_EQ(shownPath("/in/a\nb"), "\u2068/in/a\u240Ab\u2069");
}

}  // namespace
}  // namespace quenlo::mesh
