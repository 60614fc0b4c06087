/*
 * Checks the state a ParseSession keeps during one load: its starting values, the list of warnings
 * without duplicates, and the warnings made from counts of skipped geometry. The session holds the
 * number of invalid faces, a GuardSink the number of triangles it turned away, and addSkipWarnings
 * appends both to the session's list.
 */
#include "mesh/read/parse_session.h"

#include <gtest/gtest.h>

#include <limits>

#include "mesh/read/guard_sink.h"

namespace quenlo::mesh {
namespace {

TEST(ParseSessionTest, StartValues) {
  LoadOptions options;
  options.maxSourceTriangles = 0;  // normalised to 1
  ParseSession session(MeshSource(), options, {}, nullptr, 0, 0);
  EXPECT_EQ(session.options.maxSourceTriangles, 1);
  EXPECT_FALSE(session.knownSize.has_value());
  EXPECT_EQ(session.objectCount, 1);
  EXPECT_FALSE(session.unit.has_value());
  EXPECT_EQ(session.invalidFaces, 0);
  EXPECT_TRUE(session.warnings.empty());
  EXPECT_FALSE(session.cancelled());
  // A size of 1 is kept, whereas the 0 passed above leaves knownSize empty.
  EXPECT_EQ(ParseSession(MeshSource(), options, {}, nullptr, 0, 1).knownSize, 1);
}

TEST(ParseSessionTest, WarnDropsEqualWarningsOnly) {
  ParseSession session(MeshSource(), LoadOptions(), {});
  session.warn(LoadWarning::materialLibraryMissing("a.mtl"));
  session.warn(LoadWarning::materialLibraryMissing("a.mtl"));
  session.warn(LoadWarning::materialLibraryMissing("b.mtl"));
  session.warn(LoadWarning::truncated(std::nullopt, 3));
  session.warn(LoadWarning::truncated(3, 3));
  // Equal to a warning two places back, so comparing with just the last entry would not catch it.
  // The arguments are part of the comparison: truncated(3, 3) stays beside the one without a first
  // value.
  session.warn(LoadWarning::truncated(std::nullopt, 3));
  const std::vector<LoadWarning> expected = {
      LoadWarning::materialLibraryMissing("a.mtl"), LoadWarning::materialLibraryMissing("b.mtl"),
      LoadWarning::truncated(std::nullopt, 3), LoadWarning::truncated(3, 3)};
  EXPECT_EQ(session.warnings, expected);
}

TEST(ParseSessionTest, SkipWarningsInvalidFacesFirst) {
  NullSink sink;
  GuardSink guard(sink, 100, true, {});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  guard.accept({nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0);
  guard.accept({nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0);

  ParseSession session(MeshSource(), LoadOptions(), {});
  session.invalidFaces = 4;
  session.warn(LoadWarning::truncated(std::nullopt, 1));
  session.addSkipWarnings(guard);
  // The second call yields the same two warnings, and the list still holds one of each.
  session.addSkipWarnings(guard);
  const std::vector<LoadWarning> expected = {LoadWarning::truncated(std::nullopt, 1),
                                             LoadWarning::invalidFacesSkipped(4),
                                             LoadWarning::nonFiniteTrianglesSkipped(2)};
  EXPECT_EQ(session.warnings, expected);

  ParseSession clean(MeshSource(), LoadOptions(), {});
  GuardSink cleanGuard(sink, 100, true, {});
  // Both counts are zero here, and a zero count adds no warning.
  clean.addSkipWarnings(cleanGuard);
  EXPECT_TRUE(clean.warnings.empty());
}

}  // namespace
}  // namespace quenlo::mesh
