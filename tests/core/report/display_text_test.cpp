/*
 * Checks how raw file-name bytes become displayable UTF-8. Each row goes through both
 * displayText() and isValidUtf8(), and a path goes through displayPath().
 */
#include <gtest/gtest.h>

#include <string>

#include "core/report/display_text.h"

namespace quenlo::core {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

// A cut-off but well-begun sequence such as E6 97 gives one replacement, while C0 AF gives two
// because C0 cannot begin a character.
TEST(DisplayText, IllFormedSequencesBecomeReplacementCharacters) {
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
    // Valid input is exactly what displayText() leaves unchanged.
    EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
  EXPECT_EQ(displayPath(std::filesystem::path("dir/x\xFE.stl")), "dir/x" + fffd + ".stl");
}

}  // namespace
}  // namespace quenlo::core
