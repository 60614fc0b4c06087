// The sentences of load warnings: every case in the formats that raise it,
// the singular and the plural, the caller's grouping and isolated names.
#include "mesh/read/load_warning_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenlo::mesh {
namespace {

// Each row holds the exact sentence, so new wording has to be entered here too. Noun, verb and
// pronoun all follow the count: "1 face was skipped: it refers" against "1,500 faces were skipped:
// they refer".
TEST(LoadWarningText, EveryCaseReadsAsASentenceWithItsCounts) {
  struct Case {
    // For truncated, the first number is what the file announces and the second the triangles
    // read. In PLY the first counts faces, and a face can give several triangles: 999 quads split
    // in two make 1,998, so that number can exceed the 1,000 announced. Without an announced
    // number the sentence gives only the second.
    LoadWarning warning;
    // The same warning reads differently by format: skipped faces are "unreadable facets" in ASCII
    // STL and "triangles" in 3MF, where too few corners are not mentioned.
    MeshFormat format;
    const char* text;
  };
  // A count mismatch has two endings: fewer triangles than announced means the rest is missing,
  // more means all were loaded. An archive with a single model drops "the largest of".
  const Case cases[] = {
      {LoadWarning::truncated(83'750, 39'998), MeshFormat::stlBinary,
       "The file is incomplete: it announces 83,750 triangles and holds only 39,998."},
      {LoadWarning::truncated(1'000, 1'998), MeshFormat::ply,
       "The file is incomplete: it announces 1,000 faces and ends after 1,998 triangles."},
      {LoadWarning::truncated(1, 1), MeshFormat::ply,
       "The file is incomplete: it announces 1 face and ends after 1 triangle."},
      {LoadWarning::truncated(std::nullopt, 12'345), MeshFormat::stlAscii,
       "The file is incomplete: it ends after 12,345 triangles."},
      {LoadWarning::triangleCountMismatch(83'750, 39'998), MeshFormat::stlBinary,
       "The file announces 83,750 triangles and holds 39,998: the rest of the model is missing."},
      {LoadWarning::triangleCountMismatch(0, 1'200), MeshFormat::stlBinary,
       "The file announces 0 triangles and holds 1,200: all 1,200 were loaded."},
      {LoadWarning::triangleCountMismatch(1, 2), MeshFormat::stlBinary,
       "The file announces 1 triangle and holds 2: all 2 were loaded."},
      {LoadWarning::nonFiniteTrianglesSkipped(2), MeshFormat::stlBinary,
       "2 triangles were skipped: their coordinates are not usable numbers."},
      {LoadWarning::nonFiniteTrianglesSkipped(1), MeshFormat::obj,
       "1 triangle was skipped: its coordinates are not usable numbers."},
      {LoadWarning::invalidFacesSkipped(1'500), MeshFormat::obj,
       "1,500 faces were skipped: they refer to vertices the file does not hold or have fewer than three "
       "corners."},
      {LoadWarning::invalidFacesSkipped(1), MeshFormat::ply,
       "1 face was skipped: it refers to vertices the file does not hold or has fewer than three corners."},
      {LoadWarning::invalidFacesSkipped(3), MeshFormat::stlAscii, "3 unreadable facets were skipped."},
      {LoadWarning::invalidFacesSkipped(1), MeshFormat::stlAscii, "1 unreadable facet was skipped."},
      {LoadWarning::invalidFacesSkipped(4), MeshFormat::threeMF,
       "4 triangles were skipped: they refer to vertices the file does not hold."},
      {LoadWarning::materialLibraryMissing("part.mtl"), MeshFormat::obj,
       "The material library \u201C\u2068part.mtl\u2069\u201D was not found beside the file: the model is "
       "shown without its colors."},
      {LoadWarning::openedFromArchive("parts/b.stl", 3), MeshFormat::stlBinary,
       "Opened \u201C\u2068parts/b.stl\u2069\u201D, the largest of the 3 models in the ZIP archive."},
      {LoadWarning::openedFromArchive("only.obj", 1), MeshFormat::obj,
       "Opened \u201C\u2068only.obj\u2069\u201D from the ZIP archive."},
      {LoadWarning::undeclaredValuesIgnored(1'000, 2'000), MeshFormat::ply,
       "1,000 lines carry values the header does not declare: 2,000 values were ignored."},
      {LoadWarning::undeclaredValuesIgnored(1, 1), MeshFormat::ply,
       "1 line carries values the header does not declare: 1 value was ignored."},
  };
  // No grouping is passed, so the default one with commas applies.
  for (const Case& c : cases) EXPECT_EQ(loadWarningText(c.warning, c.format), c.text) << c.text;
}

TEST(LoadWarningText, CountsGoThroughTheCallersGroupingAndTheListKeepsItsOrder) {
  // Swaps the commas of the English grouping for points: 83750 becomes "83,750" and then "83.750".
  const GroupedNumber german = [](int64_t value) {
    std::string text = englishGroupedNumber(value);
    for (char& c : text)
      if (c == ',') c = '.';
    return text;
  };
  // Two different kinds of warning, so the result shows both that their order is kept and that the
  // grouping reaches each kind.
  const std::vector<LoadWarning> warnings = {LoadWarning::openedFromArchive("a.stl", 12'000),
                                             LoadWarning::triangleCountMismatch(83'750, 39'998)};
  EXPECT_EQ(loadWarningTexts(warnings, MeshFormat::stlBinary, german),
            (std::vector<std::string>{
                "Opened \u201C\u2068a.stl\u2069\u201D, the largest of the 12.000 models in the ZIP archive.",
                "The file announces 83.750 triangles and holds 39.998: the rest of the model is missing."}));
  // No warnings give an empty list, not a list with an empty sentence.
  EXPECT_TRUE(loadWarningTexts({}, MeshFormat::obj).empty());
}

// A name from a file cannot break the sentence: its line break is shown as
// a symbol, its direction override is closed inside the isolate, and bytes
// that are not UTF-8 become replacement characters.
TEST(LoadWarningText, NamesAreIsolatedFromTheSentence) {
  EXPECT_EQ(loadWarningText(LoadWarning::materialLibraryMissing("a\nb\xE2\x80\xAE.mtl"), MeshFormat::obj),
            "The material library \u201C\u2068a\u240Ab\u202E.mtl\u2069\u201D was not found beside the file: "
            "the model is shown without its colors.");
  // The byte FF never occurs in UTF-8, so it alone is replaced and the rest of the name is kept.
  // In the literal, a hex escape takes in every hex digit after it, so the character that follows
  // must not be one; the dot is not.
  EXPECT_EQ(loadWarningText(LoadWarning::openedFromArchive("\xFF.stl", 2), MeshFormat::stlBinary),
            "Opened \u201C\u2068\uFFFD.stl\u2069\u201D, the largest of the 2 models in the ZIP archive.");
}

}  // namespace
}  // namespace quenlo::mesh
