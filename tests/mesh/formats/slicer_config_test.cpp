/*
 * Feeds small XML configurations to SlicerConfigHandler and checks what lands in SlicerParts: part
 * roles and hidden triangle ranges, both keyed by object id. Most tests start at readConfig, which
 * wraps a fragment in a root element, parses it and returns the result. The last two go on to
 * merge, which combines configurations, and to role, which answers from the lists and from a cache
 * that merge has to clear.
 */
#include "mesh/formats/slicer_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mesh/xml_test_input.h"

namespace quenlo::mesh {
namespace {

using testing::ReadPattern;
using testing::StringInput;
using Listed = std::vector<std::pair<int, PartRole>>;

// XML allows one root element, so the wrapper lets a test pass several sibling objects or stray
// parts as body.
SlicerParts readConfig(const std::string& body) {
  SlicerParts parts;
  SlicerConfigHandler handler(parts);
  StringInput input("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>" + body + "</config>", ReadPattern::random);
  parseEntryWithXmlParser(input, handler);
  return parts;
}

using Ranges = std::vector<std::pair<int64_t, int64_t>>;
Ranges pairsOf(const std::vector<InclusiveRange>& ranges) {
  Ranges out;
  for (const InclusiveRange& r : ranges) out.emplace_back(r.first, r.last);
  return out;
}

TEST(SlicerConfig, EntryNamesAreTheTwoNormalisedConfigurationNames) {
  EXPECT_EQ(slicerConfigEntryNames(),
            (std::set<std::string, std::less<>>{"metadata/model_settings.config", "metadata/slic3r_pe_model.config"}));
}

TEST(SlicerConfig, RoleNamesAreExactAfterTrimming) {
  // Case matters: SupportBlocker hides a part, supportblocker does not. Absent, empty and unknown
  // values fall back to model. The no-break space literal is split before the 1 because the hex
  // escape would otherwise swallow that digit.
  const std::pair<std::optional<std::string_view>, PartRole> cases[] = {
      {"modifier_part", PartRole::hidden},     {"negative_part", PartRole::hidden},
      {"support_blocker", PartRole::hidden},   {"ParameterModifier", PartRole::hidden},
      {"NegativeVolume", PartRole::hidden},    {"SupportBlocker", PartRole::hidden},
      {"1", PartRole::hidden},                 {"support_enforcer", PartRole::hidden},
      {"SupportEnforcer", PartRole::hidden},   {" SupportBlocker\r\n", PartRole::hidden},
      {"\xC2\xA0" "1\t", PartRole::hidden},    {"supportblocker", PartRole::model},
      {"normal_part", PartRole::model},        {"ModelPart", PartRole::model},
      {"0", PartRole::model},                  {"", PartRole::model},
      {std::nullopt, PartRole::model},         {"modifier_part x", PartRole::model},
  };
  for (const auto& [value, role] : cases) {
    SCOPED_TRACE(value ? std::string(*value) : "absent");
    EXPECT_EQ(partRoleForSlicerType(value), role);
  }
}

TEST(SlicerConfig, PartsOfAnObjectBecomeItsComponentRolesInOrder) {
  // Part 5 shows that a volume_type value replaces the role given by the subtype, while part 6
  // shows that modifier 0 leaves a hidden role as it is.
  SlicerParts parts = readConfig(
      "<object id=\"7\">"
      "<part id=\"1\" subtype=\"normal_part\"/>"
      "<part id=\"2\" subtype=\"modifier_part\"/>"
      "<part id=\"3\"><metadata key=\"part_type\" value=\"negative_part\"/></part>"
      "<part id=\"4\"><metadata key=\"modifier\" value=\" 1 \"/></part>"
      "<part id=\"5\" subtype=\"modifier_part\"><metadata key=\"volume_type\" value=\"ModelPart\"/></part>"
      "<part id=\"6\" subtype=\"modifier_part\"><metadata key=\"modifier\" value=\"0\"/></part>"
      "</object>"
      "<part id=\"9\" subtype=\"modifier_part\"/>"  // outside an object: nothing
      "<object id=\"x\"><part id=\"9\" subtype=\"modifier_part\"/></object>");  // no usable id
  EXPECT_EQ(parts.components, (std::map<int, Listed>{{7,
                                                      {{1, PartRole::model},
                                                       {2, PartRole::hidden},
                                                       {3, PartRole::hidden},
                                                       {4, PartRole::hidden},
                                                       {5, PartRole::model},
                                                       {6, PartRole::hidden}}}}));
  EXPECT_TRUE(parts.hiddenRanges.empty());
}

TEST(SlicerConfig, HiddenVolumesBecomeTriangleRanges) {
  // Triangles 12 to 20 belong to a model part and give no range. A missing lastid, a last below
  // the first (40, 39) and a negative first are dropped without an error. Part 8 has a lastid
  // above 0, so it yields a range just as a volume does.
  SlicerParts parts = readConfig(
      "<object id=\"+3\">"
      "<volume firstid=\"0\" lastid=\"11\"><metadata key=\"modifier\" value=\"1\"/></volume>"
      "<volume firstid=\"12\" lastid=\"20\"><metadata key=\"volume_type\" value=\"ModelPart\"/></volume>"
      "<volume firstid=\"21\" lastid=\"30\" subtype=\"support_enforcer\"/>"
      "<volume firstid=\"31\"><metadata key=\"modifier\" value=\"1\"/></volume>"
      "<volume firstid=\"40\" lastid=\"39\"><metadata key=\"modifier\" value=\"1\"/></volume>"
      "<volume firstid=\"-1\" lastid=\"5\"><metadata key=\"modifier\" value=\"1\"/></volume>"
      "<part id=\"8\" firstid=\"50\" lastid=\"60\" subtype=\"negative_part\"/>"
      "<part id=\"9\" firstid=\"0\" lastid=\"0\" subtype=\"negative_part\"/>"
      "</object>"
      "<volume firstid=\"0\" lastid=\"5\"><metadata key=\"modifier\" value=\"1\"/></volume>");
  ASSERT_EQ(parts.hiddenRanges.size(), 1u);
  EXPECT_EQ(pairsOf(parts.hiddenRanges.at(3)), (Ranges{{0, 11}, {21, 30}, {50, 60}}));
  // A part whose lastid is not above 0 describes a component.
  EXPECT_EQ(parts.components.at(3), (Listed{{9, PartRole::hidden}}));
}

TEST(SlicerConfig, IntegerAttributesMustFitThirtyTwoBits) {
  // Both ends of the 32-bit range are accepted. 2147483648 is one too large, and 1.0 and a lone
  // sign are not integers, so those objects are dropped instead of being stored under a wrapped or
  // shortened id.
  SlicerParts parts = readConfig(
      "<object id=\" 2147483647 \"><part id=\"1\"/></object>"
      "<object id=\"-2147483648\"><part id=\"1\"/></object>"
      "<object id=\"2147483648\"><part id=\"1\"/></object>"
      "<object id=\"1.0\"><part id=\"1\"/></object>"
      "<object id=\"+\"><part id=\"1\"/></object>");
  std::vector<int> ids;
  for (const auto& [id, list] : parts.components) ids.push_back(id);
  // The lowest int is written as a subtraction because 2147483648 does not fit an int literal. The
  // map iterates in ascending order, so it comes first.
  EXPECT_EQ(ids, (std::vector<int>{-2147483647 - 1, 2147483647}));
}

TEST(SlicerConfig, MergeReplacesPartListsAndAppendsRanges) {
  SlicerParts package;
  package.merge(readConfig(
      "<object id=\"1\"><part id=\"5\" subtype=\"modifier_part\"/><part id=\"6\"/></object>"
      "<object id=\"2\"><part id=\"5\"/></object>"
      "<object id=\"1\"><volume firstid=\"0\" lastid=\"3\" subtype=\"modifier_part\"/></object>"));
  // Index 7 is past the two listed parts, so the answer comes from the search by id. The second
  // element for object 1 holds only a volume and has not cleared the part list.
  EXPECT_EQ(package.role(1, 7, 5), PartRole::hidden);  // fills the cache
  package.merge(readConfig(
      "<object id=\"1\"><part id=\"5\"/></object>"
      "<object id=\"1\"><volume firstid=\"10\" lastid=\"12\" subtype=\"NegativeVolume\"/></object>"));
  // Part 6 is gone because the new list is not joined to the old one. Object 2 is absent from the
  // second configuration and keeps its list.
  EXPECT_EQ(package.components.at(1), (Listed{{5, PartRole::model}}));
  EXPECT_EQ(package.components.at(2), (Listed{{5, PartRole::model}}));
  EXPECT_EQ(pairsOf(package.hiddenRanges.at(1)), (Ranges{{0, 3}, {10, 12}}));
  // Without this reset the next lookup could still return hidden for part 5, the answer found
  // before the merge.
  EXPECT_TRUE(package.firstById.empty());
  EXPECT_EQ(package.role(1, 7, 5), PartRole::model);
}

TEST(SlicerConfig, RoleIsPositionalWhenIdsMatchElseFirstListedWithTheId) {
  // Ids 10 and 11 are listed twice with opposite roles, so the role reveals which entry answered.
  // Index 2 with id 10 gives hidden from its own position, although the first entry of 10 is
  // model.
  SlicerParts parts = readConfig(
      "<object id=\"1\"><part id=\"10\"/><part id=\"11\" subtype=\"modifier_part\"/>"
      "<part id=\"10\" subtype=\"modifier_part\"/><part id=\"11\"/></object>");
  const struct {
    int objectId;
    size_t index;
    int componentObjectId;
    PartRole role;
  } cases[] = {
      {1, 0, 10, PartRole::model},   {1, 1, 11, PartRole::hidden}, {1, 2, 10, PartRole::hidden},
      {1, 3, 11, PartRole::model},   {1, 0, 11, PartRole::hidden},  // mismatch: first entry of 11
      {1, 9, 10, PartRole::model},                                  // beyond the list: first entry of 10
      {1, 1, 12, PartRole::model},                                  // not listed
      {2, 0, 10, PartRole::model},                                  // object not listed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.componentObjectId));
    EXPECT_EQ(parts.role(c.objectId, c.index, c.componentObjectId), c.role);
  }
}

}  // namespace
}  // namespace quenlo::mesh
