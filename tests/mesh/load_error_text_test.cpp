// The texts of a failed load without Qt: the preview and the application
// take them from here; the app's own table test covers every row.
#include "mesh/load_error_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "mesh/mesh_load_error.h"
#include "mesh/unsupported_format.h"

namespace quenlo::mesh {
namespace {

TEST(LoadErrorText, EnglishGroupingOfEveryMagnitude) {
  struct Case {
    int64_t value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1'000, "1,000"},
      {-1'234'567, "-1,234,567"},
      {50'000'000, "50,000,000"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(englishGroupedNumber(c.value), c.text) << c.value;
}

TEST(LoadErrorText, NamesAndReasonsAreTakenAsTheyAreAndCountsGoThroughTheCaller) {
  // Placeholders and quotes in the data stay as they are.
  const LoadErrorMessage damaged = loadErrorMessage(MeshLoadError::corrupt("bad %1 record"), "a %2 b.stl");
  EXPECT_EQ(damaged.title, "\u201Ca %2 b.stl\u201D is damaged");
  EXPECT_EQ(damaged.message, "The file could not be read (bad %1 record).");

  // Counts are written by the caller's grouping (here the German one).
  const LoadErrorMessage large = loadErrorMessage(MeshLoadError::tooLarge(60'000'000, 50'000'000), "x.stl",
                                                  [](int64_t value) {
                                                    std::string text = englishGroupedNumber(value);
                                                    for (char& c : text)
                                                      if (c == ',') c = '.';
                                                    return text;
                                                  });
  EXPECT_EQ(large.title, "Model too large");
  EXPECT_EQ(large.message, "This model is too large to open (60.000.000 triangles, limit 50.000.000).");

  // A vertex count of a points-only file keeps plain digits.
  EXPECT_EQ(loadErrorMessage(MeshLoadError::empty(12'345), "p.ply").message,
            "The file has only points or lines (12345 vertices), no triangles.");
  EXPECT_EQ(loadErrorMessage(MeshLoadError::unsupported(UnsupportedFormat::fbx), "rig.fbx").title,
            "FBX files aren't supported");
}

// An archive without a model is told apart by one test, which the
// conversion's sentences use too: only an unsupported archive passes it.
TEST(LoadErrorText, AnArchiveWithoutAModelHasItsOwnTitleAndTheConversionsSentence) {
  const MeshLoadError archive = MeshLoadError::unsupported(UnsupportedFormat::archive);
  EXPECT_TRUE(isArchiveWithoutModel(archive));
  const LoadErrorMessage text = loadErrorMessage(archive, "parts.zip");
  EXPECT_EQ(text.title, "No model in this ZIP archive");
  EXPECT_EQ(text.message, "The ZIP archive contains no STL, OBJ, PLY or 3MF model.");
  EXPECT_EQ(text.message, archiveWithoutModelSentence);

  // Every other unsupported format, and a file of no known format, keep
  // their own texts.
  for (const UnsupportedFormat format : allUnsupportedFormats) {
    if (format == UnsupportedFormat::archive) continue;
    SCOPED_TRACE(std::string(rawValue(format)));
    const MeshLoadError error = MeshLoadError::unsupported(format);
    EXPECT_FALSE(isArchiveWithoutModel(error));
    EXPECT_EQ(loadErrorMessage(error, "x").title, std::string(label(format)) + " files aren't supported");
  }
  EXPECT_FALSE(isArchiveWithoutModel(MeshLoadError::unsupported()));
  EXPECT_EQ(loadErrorMessage(MeshLoadError::unsupported(), "x").title, "Not a 3D model Quenlo can open");
  EXPECT_FALSE(isArchiveWithoutModel(MeshLoadError::corrupt("ZIP: invalid entry CRC")));
}

}  // namespace
}  // namespace quenlo::mesh
