#include "mesh/formats/zip_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenlo::mesh {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ZipNames, DecodesEntryNames) {
  struct Case {
    Bytes bytes;
    bool utf8Flag;
    const char* expected;
  };
  const Case cases[] = {
      {{'a', '/', 'b', '.', 's', 't', 'l'}, false, "a/b.stl"},
      {{0x82}, false, "\u00E9"},                 // code page 437: é
      {{0xE1}, false, "\u00DF"},                 // code page 437: ß
      {{0x82, 'x', 0xC3}, false, "\u00E9x\u251C"},
      {{0xC3, 0xA9}, false, "\u00E9"},           // valid UTF-8 wins without the flag
      {{0xC3, 0xA9}, true, "\u00E9"},
      {{'a', 0xFF, 'b'}, true, "a\uFFFDb"},
      {{0xE2, 0x82, 'x'}, true, "\uFFFDx"},      // one replacement per maximal subpart
      {{0xED, 0xA0, 0x80}, true, "\uFFFD\uFFFD\uFFFD"},  // a surrogate is never valid
      {{0xC0, 0xAF}, true, "\uFFFD\uFFFD"},      // overlong
      {{'o', 'k', 0xF0, 0x9F, 0x98}, true, "ok\uFFFD"},  // cut at the end
      {{0x82}, true, "\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeZipEntryName(c.bytes, c.utf8Flag), c.expected)
        << std::string(c.bytes.begin(), c.bytes.end()) << " flag " << c.utf8Flag;
  }
}

TEST(ZipNames, NormalizesPartNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"/3D/3DModel.MODEL", "3d/3dmodel.model"},
      {"\\3D\\Model.model", "3d/model.model"},
      {"//a%20b", "a b"},
      {"%2F3D%2fX", "/3d/x"},          // slashes are removed before decoding
      {"a%zz%4", "a%zz%4"},            // "%" without two hex digits stays
      {"%C3%84rger", "\u00E4rger"},
      {"x%FF", "x\uFFFD"},
      {"\u0130", "i\u0307"},           // full lower-casing lengthens the text
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},  // final sigma
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(normalizePartName(name), expected) << name;
}

TEST(ZipNames, PercentDecodingLeavesNamesWithoutEscapesAlone) {
  EXPECT_EQ(percentDecodePartName("Plain/Name"), "Plain/Name");
  EXPECT_EQ(percentDecodePartName("raw\xFF"), "raw\xFF");
  EXPECT_EQ(percentDecodePartName("%41%"), "A%");
}

TEST(ZipNames, ComparesIgnoringCase) {
  EXPECT_TRUE(equalsFoldingCase("MAT.MTL", "mat.mtl"));
  EXPECT_TRUE(equalsFoldingCase("\u00C4b.mtl", "\u00E4B.MTL"));
  EXPECT_FALSE(equalsFoldingCase("a.mtl", "a.mtl "));
  EXPECT_FALSE(equalsFoldingCase("a/b.mtl", "b.mtl"));
}

}  // namespace
}  // namespace quenlo::mesh
