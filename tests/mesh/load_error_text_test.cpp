// The texts of a failed load without Qt: the preview and the application
// take them from here; the app's own table test covers every row.
#include "mesh/load_error_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "mesh/mesh_load_error.h"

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

}  // namespace
}  // namespace quenlo::mesh
