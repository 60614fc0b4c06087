/*
 * Checks how the XML of a 3MF model part becomes a ModelPart with objects, colour groups and build
 * items. A Fixture owns the stream, session and result of one document; FastXmlReader parses it
 * and passes events to ModelPartReader through one of two handlers. Most tests call readBoth,
 * which runs both handlers and requires equal results, while failure tests compare the reason of
 * the thrown error. Other tests call the attribute parsers, the triangle filter and the growing
 * array directly, and one drives the reader by hand to observe cancellation and progress.
 */
#include "mesh/formats/three_mf_model_part.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/fast_xml_reader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/progress_tracker.h"
#include "mesh/read/source_stream.h"
#include "tests/mesh/dictionary_event_handler.h"
#include "tests/mesh/xml_test_input.h"

namespace quenlo::mesh {
namespace {

using testing::ReadPattern;
using testing::StringInput;

using testing::DictionaryEventHandler;

// Selects the handler between the XML reader and ModelPartReader. Both choices use the same
// FastXmlReader, so a difference in results comes from how the handlers look up names and
// attributes.
enum class Source { fast, dictionary };

// Serves one read only: parsing consumes raw, so a second read needs a new Fixture built from the
// same text.
struct Fixture {
  // The 1000 given to the session is the work offset; the progress test adds the same number to
  // the stream's count when it computes the expected fractions.
  explicit Fixture(const std::string& doc, LoadOptions options = {},
                   std::function<bool()> isCancelled = {}, ProgressTracker* progress = nullptr)
      : raw(std::make_unique<DataByteStream>(makeByteBlock({doc.begin(), doc.end()}))),
        session(MeshSource(), options, std::move(isCancelled), progress, 1000) {
    part.path = "3d/3dmodel.model";
  }

  // Reads the document; returns the corrupt reason of a failure.
  std::optional<std::string> read(Source source) {
    ModelPartReader reader(part, session, raw);
    FastXmlReader xml(raw);
    try {
      if (source == Source::fast) {
        FastModelHandler handler(reader);
        xml.parseDocument(handler);
      } else {
        DictionaryEventHandler handler(reader);
        xml.parseDocument(handler);
      }
    } catch (const MeshLoadError& e) {
      // Any other kind, such as a cancellation, is recorded as a test failure here, but the reason
      // is still returned for the caller's own comparison.
      EXPECT_EQ(e.kind, MeshLoadError::Kind::corrupt) << e.what();
      return e.reason;
    }
    return std::nullopt;
  }

  SourceStream raw;
  ParseSession session;
  ModelPart part;
};

// The attributes are pasted straight after the quote that closes xmlns, so a non-empty
// modelAttributes has to begin with a space. Tests also put build elements in body, which places
// them inside resources; the reader still finds them.
std::string model(const std::string& body, const std::string& modelAttributes = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"" +
         modelAttributes + ">\n<resources>\n" + body + "\n</resources>\n</model>\n";
}

// Copies into a std::vector so that expectations can be written as plain initialiser lists.
template <typename T>
std::vector<T> toVector(const ModelArray<T>& a) {
  return std::vector<T>(a.begin(), a.end());
}

// A missing coordinate is stored as NaN, and NaN is unequal to itself, so a plain comparison would
// report two identical results as different. Here two NaNs at the same index count as equal.
bool sameFloats(const FloatArray& a, const FloatArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

// Reads with both sources and checks they agree; returns the fast one.
ModelPart readBoth(const std::string& doc, LoadOptions options = {}) {
  Fixture fast(doc, options), dict(doc, options);
  EXPECT_EQ(fast.read(Source::fast), std::nullopt);
  EXPECT_EQ(dict.read(Source::dictionary), std::nullopt);
  const ModelPart& a = fast.part;
  const ModelPart& b = dict.part;
  EXPECT_EQ(a.unit, b.unit);
  EXPECT_EQ(a.groups, b.groups);
  EXPECT_EQ(a.build, b.build);
  // Equal sizes, together with finding each id of a in b, prove that both maps hold the same ids;
  // the loop alone would miss an object that exists only in b.
  EXPECT_EQ(a.objects.size(), b.objects.size());
  for (const auto& [id, o] : a.objects) {
    auto it = b.objects.find(id);
    if (it == b.objects.end()) {
      // The ASSERT macros need a function that returns void, so a missing object is reported this
      // way and skipped before the iterator is dereferenced.
      ADD_FAILURE() << "object " << id << " missing from the dictionary source";
      continue;
    }
    const ObjectDef& p = it->second;
    EXPECT_TRUE(sameFloats(o.vertices, p.vertices)) << id;
    EXPECT_EQ(o.triangles, p.triangles) << id;
    EXPECT_EQ(o.colors, p.colors) << id;
    EXPECT_EQ(o.components, p.components) << id;
    EXPECT_EQ(o.defaultPid, p.defaultPid) << id;
    EXPECT_EQ(o.defaultIndex, p.defaultIndex) << id;
    EXPECT_EQ(o.role, p.role) << id;
  }
  return fast.part;
}

TEST(ThreeMfModelPartTest, VerticesAndTrianglesOfObjects) {
  // Only vertices in the mesh of an object with an id count. The ones before the first object,
  // after the mesh, in the object without id and in the capitalised element add nothing, so object
  // 1 has three vertices, or nine floats. The prefixed m:vertex is one of them, because elements
  // are matched by local name.
  const std::string doc = model(
      "<vertex x='9' y='9' z='9'/>\n"
      "<mesh><vertices><vertex x='8' y='8' z='8'/></vertices></mesh>\n"
      "<object id='1' type='model'><mesh><vertices>"
      "<vertex x='1' y='2.5' z='-3'/><vertex x='4' z=' 6 '/><m:vertex xmlns:m='u' x='7' y='abc' z='1e2'/>"
      "</vertices><triangles><triangle v1='0' v2='1' v3='2'/><triangle v1='2' v2='abc'/>"
      "<triangle v1='3000000000' v2='-1' v3='+2'/></triangles></mesh>"
      "<vertex x='5' y='5' z='5'/></object>\n"
      "<object><mesh><vertices><vertex x='1' y='1' z='1'/></vertices></mesh></object>\n"
      "<object id='3'><mesh><vertices><vertex x='1' y='1' z='1'/></vertices></mesh></object>\n"
      "<object id='3' pid='7' pindex='2' type=' Support '/>\n"
      "<Vertex x='1' y='1' z='1'/>");
  ModelPart part = readBoth(doc);
  ASSERT_EQ(part.objects.size(), 2u);
  const ObjectDef& o = part.objects.at(1);
  EXPECT_EQ(o.id, 1);
  ASSERT_EQ(o.vertices.size(), 9u);
  EXPECT_EQ(o.vertices[0], 1.0f);
  EXPECT_EQ(o.vertices[1], 2.5f);
  EXPECT_EQ(o.vertices[2], -3.0f);
  EXPECT_EQ(o.vertices[3], 4.0f);
  EXPECT_TRUE(std::isnan(o.vertices[4]));  // y missing
  EXPECT_EQ(o.vertices[5], 6.0f);
  EXPECT_TRUE(std::isnan(o.vertices[7]));  // y="abc"
  EXPECT_EQ(o.vertices[8], 100.0f);
  // A missing, unreadable or too large index becomes -1 and the triangle keeps its place. The
  // second triangle has v2 unreadable and v3 missing, giving 2, -1, -1; in the third, 3000000000
  // does not fit 32 bits, giving -1, -1, 2. Keeping the place matters because hidden ranges
  // address triangles by position.
  EXPECT_EQ(toVector(o.triangles), (std::vector<int32_t>{0, 1, 2, 2, -1, -1, -1, -1, 2}));
  EXPECT_FALSE(o.colors);
  // The later object with id 3 replaces the earlier one.
  const ObjectDef& three = part.objects.at(3);
  // Nothing is merged: the vertex of the earlier object with this id is gone as well.
  EXPECT_TRUE(three.vertices.empty());
  EXPECT_EQ(three.defaultPid, 7);
  EXPECT_EQ(three.defaultIndex, 2);
  EXPECT_EQ(three.role, PartRole::hidden);
}

TEST(ThreeMfModelPartTest, ComponentsAndBuildItems) {
  // The first component has an unreadable objectid but stands outside any object, so it is
  // ignored; inside an object it would fail the read. The second has two prefixed paths, and the
  // one under p is taken.
  const std::string doc = model(
      "<component objectid='x'/>\n"
      "<object id='1' xmlns:p='urn:p' xmlns:x='urn:x'>"
      "<components>"
      "<component objectid='2'/>"
      "<component objectid='3' p:path='/3D/Other%20Part.model' x:path='/3D/x.model' transform='2 0 0 0 2 0 0 0 2 1 2 3'/>"
      "<component objectid='4' x:path='\\3D\\X.model'/>"
      "<component objectid='5' path='/3D/plain.model'/>"
      "</components>"
      "<item objectid='9'/>"
      "</object>\n"
      "<build><item objectid='1' transform=' 1 0 0\n0 1 0\t0 0 1  10 20 30 '/></build>");
  ModelPart part = readBoth(doc);
  const ObjectDef& o = part.objects.at(1);
  ASSERT_EQ(o.components.size(), 4u);
  // An absent path or transform stays nullopt and is not replaced by a default such as the
  // identity.
  EXPECT_EQ(o.components[0], (BuildRef{2, std::nullopt, std::nullopt}));
  // Paths are normalised to the form used for part names: the leading slash is dropped, %20 is
  // decoded, letters are lowered and, as the next component shows, backslashes become slashes.
  EXPECT_EQ(o.components[1].path, "3d/other part.model");
  EXPECT_EQ(o.components[1].transform, (Transform{2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3}));
  EXPECT_EQ(o.components[2].path, "3d/x.model");
  EXPECT_EQ(o.components[3].path, std::nullopt);  // an un-prefixed path is never used
  ASSERT_EQ(part.build.size(), 2u);
  EXPECT_EQ(part.build[0], (BuildRef{9, std::nullopt, std::nullopt}));  // inside an object too
  EXPECT_EQ(part.build[1].objectId, 1);
  // Runs of spaces, line breaks and tabs all separate the twelve numbers, and white space at
  // either end is ignored.
  EXPECT_EQ(part.build[1].transform, (Transform{1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30}));
}

TEST(ThreeMfModelPartTest, StructuralFailures) {
  struct Row {
    std::string body;
    std::string reason;
  };
  // An unreadable objectid such as 2.5 fails just like a missing one. In the fourth row the first
  // item is refused before the bad transform of the second is reached. An empty transform is not
  // an absent one: it has 0 numbers instead of 12. The row ending in nan has twelve entries but is
  // refused for the value.
  const std::vector<Row> rows = {
      {"<object id='1'><components><component/></components></object>", "3MF component without objectid"},
      {"<object id='1'><components><component objectid='2.5'/></components></object>",
       "3MF component without objectid"},
      {"<build><item objectid=''/></build>", "3MF build item without objectid"},
      {"<build><item/><item objectid='1' transform='1'/></build>", "3MF build item without objectid"},
      {"<build><item objectid='1' transform='1 2 3'/></build>", "3MF transform needs 12 numbers"},
      {"<build><item objectid='1' transform=''/></build>", "3MF transform needs 12 numbers"},
      {"<object id='1'><components><component objectid='1' transform='1 0 0 0 1 0 0 0 1 0 0 nan'/>"
       "</components></object>",
       "3MF transform value"},
      // Objects are resources, never inside another object, wherever there.
      {"<object id='1'><mesh><vertices><object id='2'/></vertices></mesh></object>",
       "3MF object inside another object"},
      {"<object id='1'><components><object id='2'><mesh/></object></components></object>",
       "3MF object inside another object"},
      {"<object><object id='2'/></object>", "3MF object inside another object"},
      // A vertex with no coordinate is refused at once; one missing or
      // unreadable coordinate is still recorded as NaN (above).
      {"<object id='1'><mesh><vertices><vertex/></vertices></mesh></object>", "3MF vertex without x, y and z"},
      {"<object id='1'><mesh><vertices><vertex x='1' y='1' z='1'/><vertex x='a' y='' z='-'/>"
       "</vertices></mesh></object>",
       "3MF vertex without x, y and z"},
  };
  for (const Row& row : rows) {
    // Both handlers must give the same reason, not merely both fail.
    for (Source s : {Source::fast, Source::dictionary}) {
      Fixture f(model(row.body));
      EXPECT_EQ(f.read(s), row.reason) << row.body;
    }
  }
}

TEST(ThreeMfModelPartTest, Units) {
  // Letter case and surrounding white space are ignored, including the no-break space and the line
  // separator U+2028 in the seventh row. A value that is not recognised falls back to millimeter
  // without an error, as feet and millimetre do.
  const std::vector<std::pair<std::optional<std::string>, LengthUnit>> rows = {
      {std::nullopt, LengthUnit::millimeter},
      {"micron", LengthUnit::micron},
      {"millimeter", LengthUnit::millimeter},
      {"CentiMeter", LengthUnit::centimeter},
      {"\n meter\t", LengthUnit::meter},
      {"Inch ", LengthUnit::inch},
      {"\xC2\xA0inch\xE2\x80\xA8", LengthUnit::inch},
      {"foot", LengthUnit::foot},
      {"feet", LengthUnit::millimeter},
      {"millimetre", LengthUnit::millimeter},
      {"in ch", LengthUnit::millimeter},
      {"", LengthUnit::millimeter},
  };
  for (const auto& [value, unit] : rows) {
    EXPECT_EQ(parseUnitName(value), unit) << value.value_or("(absent)");
    // An absent unit is checked through parseUnitName alone; each present value, the empty one
    // too, is also read from a whole document.
    if (value) {
      ModelPart part = readBoth(model("", " unit=\"" + *value + "\""));
      EXPECT_EQ(part.unit, unit) << *value;
    }
  }
}

TEST(ThreeMfModelPartTest, DisplayColors) {
  // The result is ARGB with alpha forced to FF, which leaves 0 free to mean no colour: black is
  // 0xFF000000. After trimming, only # with six or eight characters passes, so seven or nine give
  // 0. In #FF8000C0 the C0 is ignored.
  const std::vector<std::pair<std::optional<std::string>, uint32_t>> rows = {
      {std::nullopt, 0},
      {"#ff8000", 0xFFFF8000},
      {"#FF8000", 0xFFFF8000},
      {"#FF8000C0", 0xFFFF8000},
      {"#ff8000zz", 0xFFFF8000},  // the alpha pair is not read
      {" #00ff00\n", 0xFF00FF00},
      {"#000000", 0xFF000000},
      {"#FF80", 0},
      {"FF8000", 0},
      {"#ff8000c", 0},
      {"#ff8000c01", 0},
      {"#GG0000", 0},
      {"", 0},
  };
  for (const auto& [value, argb] : rows) EXPECT_EQ(parseDisplayColor(value), argb) << value.value_or("(absent)");
}

TEST(ThreeMfModelPartTest, ObjectTypes) {
  // Unlike the type names in the slicer configuration, these are compared without regard to case.
  // Unknown and empty types fall back to model, so a misspelt type does not hide an object.
  const std::vector<std::pair<std::optional<std::string>, PartRole>> rows = {
      {std::nullopt, PartRole::model},  {"model", PartRole::model},
      {"SolidSupport", PartRole::shown}, {" surface ", PartRole::shown},
      {"support", PartRole::hidden},     {"OTHER", PartRole::hidden},
      {"supports", PartRole::model},     {"", PartRole::model},
  };
  for (const auto& [value, role] : rows) {
    EXPECT_EQ(partRoleForObjectType(value), role) << value.value_or("(absent)");
    if (value) {
      ModelPart part = readBoth(model("<object id='1' type='" + *value + "'/>"));
      EXPECT_EQ(part.objects.at(1).role, role) << *value;
    }
  }
}

// Resources: basematerials 1 = red, green, blue, (unreadable); colorgroup 2 =
// white; colorgroup 6 = #000002, black; a group without id is dropped.
const std::string colourResources =
    "<basematerials id='1'><base displaycolor='#FF0000'/><base displaycolor='#00FF00'/>"
    "<base displaycolor='#0000FF'/><base displaycolor='red'/></basematerials>"
    "<m:colorgroup xmlns:m='urn:m' id='2'><m:color color='#FFFFFF'/></m:colorgroup>"
    "<colorgroup><color color='#123456'/></colorgroup>"
    "<colorgroup id='6'><color color='#000002'/><color color='#000000'/></colorgroup>"
    "<base displaycolor='#ABCDEF'/>";

TEST(ThreeMfModelPartTest, TriangleColours) {
  struct Row {
    std::string objectAttributes;
    std::string triangleAttributes;
    uint32_t color;
  };
  // Corner colours are averaged per channel, with 1 added before the division by 3 to round to
  // nearest: red, green and blue give 256 / 3 = 85, or 0x55, in each channel. With object
  // defaults, pindex 2 supplies the missing p1, so p2='0' p3='1' mixes blue, red and green to the
  // same grey. A first corner without colour leaves the triangle uncoloured even when the others
  // have one.
  const std::vector<Row> rows = {
      {"", "", 0},                                            // no pid anywhere
      {"", "pid='1' p1='0' p2='1' p3='2'", 0xFF555555},       // (255 + 0 + 0 + 1) / 3 = 85
      {"", "pid='1' p1='1'", 0xFF00FF00},                     // p2, p3 take p1
      {"", "pid='1' p1='0' p2='0' p3='0'", 0xFFFF0000},       // all equal
      {"", "pid='1' p1='0' p2='3' p3='1'", 0xFFFF0000},       // one corner without colour: c1
      {"", "pid='1' p1='9' p2='1' p3='2'", 0},                // c1 out of range
      {"", "pid='1' p1='-1'", 0},
      {"", "pid='2' p1='0'", 0xFFFFFFFF},
      {"", "pid='6' p1='0' p2='1' p3='1'", 0xFF000001},       // (2 + 0 + 0 + 1) / 3 = 1
      {"", "pid='3' p1='0'", 0},                              // the group without id is gone
      {"", "pid='x' p1='0'", 0},                              // unreadable pid, no default
      {"pid='1' pindex='2'", "", 0xFF0000FF},                 // object defaults
      {"pid='1' pindex='2'", "p2='0' p3='1'", 0xFF555555},
      {"pid='1'", "", 0xFFFF0000},                            // pindex defaults to 0
      {"pid='2'", "pid='1' p1='1'", 0xFF00FF00},              // own pid wins
      {"pid='1' pindex='1'", "pid='x'", 0xFF00FF00},          // unreadable pid: the default
  };
  for (const Row& row : rows) {
    const std::string doc =
        model(colourResources + "<object id='5' " + row.objectAttributes +
              "><mesh><vertices/><triangles><triangle v1='0' v2='1' v3='2' " + row.triangleAttributes +
              "/></triangles></mesh></object>");
    ModelPart part = readBoth(doc);
    const ObjectDef& o = part.objects.at(5);
    // A colour of 0 means that colors stays unset; it is not a vector holding a zero.
    if (row.color == 0) {
      EXPECT_FALSE(o.colors) << row.objectAttributes << " | " << row.triangleAttributes;
    } else {
      EXPECT_EQ(o.colors, std::vector<uint32_t>{row.color}) << row.objectAttributes << " | "
                                                             << row.triangleAttributes;
    }
  }
  ModelPart part = readBoth(model(colourResources));
  // The unreadable fourth entry keeps its slot as 0, since dropping it would shift the index of
  // entries after it.
  EXPECT_EQ(part.groups.at(1), (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0}));
  EXPECT_EQ(part.groups.at(2), std::vector<uint32_t>{0xFFFFFFFF});
  // Groups 1, 2 and 6 remain; neither the group without id nor the base outside a group adds one.
  EXPECT_EQ(part.groups.size(), 3u);
}

TEST(ThreeMfModelPartTest, ColoursAreStoredFromTheFirstColouredTriangleOn) {
  std::string triangles;
  // Ten triangles without colour come first, so the eleventh has to fill in ten zeros before its
  // own colour. From then on each triangle adds an entry, 0 included, giving 12 colours for 12
  // triangles and keeping both lists aligned by index.
  for (int i = 0; i < 10; ++i) triangles += "<triangle v1='0' v2='1' v3='2'/>";
  triangles += "<triangle v1='0' v2='1' v3='2' pid='2' p1='0'/><triangle v1='0' v2='1' v3='2'/>";
  const std::string doc = model(colourResources + "<object id='5'><mesh><triangles>" + triangles +
                                "</triangles></mesh></object>");
  ModelPart part = readBoth(doc);
  std::vector<uint32_t> expected(10, 0);
  expected.push_back(0xFFFFFFFF);
  expected.push_back(0);
  EXPECT_EQ(part.objects.at(5).colors, expected);

  LoadOptions noColours;
  // With colours switched off, the pid on the eleventh triangle has no effect.
  noColours.readColors = false;
  EXPECT_FALSE(readBoth(doc, noColours).objects.at(5).colors);
}

TEST(ThreeMfModelPartTest, LaterGroupWithTheSameIdReplacesTheEarlier) {
  // Both kinds of group share one set of ids, so a basematerials element can replace a colorgroup.
  // The old entries go completely, and the base without displaycolor still takes a slot.
  ModelPart part = readBoth(model(
      "<colorgroup id='4'><color color='#010101'/></colorgroup>"
      "<basematerials id='4'><base displaycolor='#020202'/><base/></basematerials>"));
  EXPECT_EQ(part.groups.at(4), (std::vector<uint32_t>{0xFF020202, 0}));
}

TEST(ThreeMfModelPartTest, PrefixedAttributesNeverAnswerPlainLookups) {
  // x next to m:x: the plain one is used, whatever their order.
  ModelPart part = readBoth(model(
      "<object id='1'><mesh><vertices><vertex m:x='5' x='1' y='2' m:y='6' z='3'/>"
      "<vertex m:x='5' m:y='6' z='4' m:z='7'/></vertices></mesh></object>"));
  const ObjectDef& o = part.objects.at(1);
  // The second vertex has only z without a prefix, so it is stored as NaN, NaN, 4 and not refused.
  // The prefix m is not declared in these documents, and they are still read.
  ASSERT_EQ(o.vertices.size(), 6u);
  EXPECT_EQ(o.vertices[0], 1.0f);
  EXPECT_EQ(o.vertices[1], 2.0f);
  EXPECT_EQ(o.vertices[2], 3.0f);
  EXPECT_TRUE(std::isnan(o.vertices[3]) && std::isnan(o.vertices[4]));
  EXPECT_EQ(o.vertices[5], 4.0f);
  // Prefixed coordinates alone are no coordinates: the vertex is refused.
  for (Source s : {Source::fast, Source::dictionary}) {
    Fixture onlyPrefixed(model("<object id='1'><mesh><vertices><vertex m:x='5' m:y='6' m:z='7'/>"
                               "</vertices></mesh></object>"));
    EXPECT_EQ(onlyPrefixed.read(s), "3MF vertex without x, y and z");
  }
}

TEST(ThreeMfModelPartTest, ElementKindsAreCaseSensitiveLocalNames) {
  // Names must already be without a prefix here; localNameOf cuts after the last colon, so a:b:c
  // becomes c. Container elements such as vertices have no kind of their own and map to other.
  const std::vector<std::pair<std::string, ModelElementKind>> rows = {
      {"vertex", ModelElementKind::vertex},     {"triangle", ModelElementKind::triangle},
      {"model", ModelElementKind::model},       {"object", ModelElementKind::object},
      {"mesh", ModelElementKind::mesh},         {"component", ModelElementKind::component},
      {"item", ModelElementKind::item},         {"basematerials", ModelElementKind::basematerials},
      {"colorgroup", ModelElementKind::colorgroup}, {"base", ModelElementKind::base},
      {"color", ModelElementKind::color},       {"Vertex", ModelElementKind::other},
      {"vertices", ModelElementKind::other},    {"", ModelElementKind::other},
  };
  for (const auto& [name, kind] : rows) EXPECT_EQ(modelElementKind(name), kind) << name;
  EXPECT_EQ(localNameOf("m:vertex"), "vertex");
  EXPECT_EQ(localNameOf("a:b:c"), "c");
}

TEST(ThreeMfModelPartTest, DictionaryLookups) {
  NumberParser num;
  // The pid is too large for 32 bits and reads as absent, just like the missing objectid. The m:id
  // entry must not answer for id, or 5 would be returned instead of 12.
  XmlAttributeDictionary d = {{"id", " 12 "}, {"pid", "99999999999"}, {"x:path", "/b"}, {"p:path", "/a"},
                              {"m:id", "5"}};
  EXPECT_EQ(dictionaryIntAttribute(ModelAttributeKind::id, num, d), 12);
  EXPECT_EQ(dictionaryIntAttribute(ModelAttributeKind::pid, num, d), std::nullopt);
  EXPECT_EQ(dictionaryIntAttribute(ModelAttributeKind::objectid, num, d), std::nullopt);
  // The entries are removed one at a time to show the order of preference: p:path first, then a
  // path under another prefix, and a bare path not at all.
  EXPECT_EQ(dictionaryPathAttribute(d), "/a");
  d.erase("p:path");
  EXPECT_EQ(dictionaryPathAttribute(d), "/b");
  d.erase("x:path");
  d.emplace("path", "/c");
  EXPECT_EQ(dictionaryPathAttribute(d), std::nullopt);
}

TEST(ThreeMfModelPartTest, SplitOnXmlWhitespace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(splitOnXmlWhitespace(""), V{});
  EXPECT_EQ(splitOnXmlWhitespace(" \t\r\n "), V{});
  EXPECT_EQ(splitOnXmlWhitespace("a"), V{"a"});
  // Runs of separators and white space at the ends produce no empty pieces, so the number of
  // pieces equals the number of words.
  EXPECT_EQ(splitOnXmlWhitespace("  a \t\n b\r\nc  "), (V{"a", "b", "c"}));
  EXPECT_EQ(splitOnXmlWhitespace("a\vb\fc"), V{"a\vb\fc"});  // only the four XML spaces split
}

TEST(ThreeMfModelPartTest, DropHiddenAndInvalidTriangles) {
  struct Row {
    std::vector<int32_t> triangles;  // vertex count is 3
    std::vector<InclusiveRange> hidden;
    std::vector<int32_t> kept;
    int64_t invalid;
  };
  // The fifth triangle uses index 3, which is out of range for three vertices, so it is invalid in
  // each row that does not hide it.
  const std::vector<int32_t> five = {0, 1, 2, 1, 2, 0, 2, 0, 1, 0, 2, 1, 0, 1, 3};
  // Ranges include both ends and count triangles as they were before anything is dropped. The
  // third row hides 0, 2 and 3, so only triangle 1 is kept. In the fourth, 1 to 3 and 2 to 100
  // also cover the invalid triangle 4; being hidden, it is not counted, and the result is 0.
  const std::vector<Row> rows = {
      {five, {{2, 3}}, {0, 1, 2, 1, 2, 0}, 1},
      {five, {}, {0, 1, 2, 1, 2, 0, 2, 0, 1, 0, 2, 1}, 1},
      {five, {{3, 3}, {-5, 0}, {2, 2}}, {1, 2, 0}, 1},                   // unsorted, clipped
      {five, {{1, 3}, {2, 100}}, {0, 1, 2}, 0},                          // overlapping, past the end
      {five, {{4, 2}, {7, 9}}, {0, 1, 2, 1, 2, 0, 2, 0, 1, 0, 2, 1}, 1},  // empty and outside
      {{-1, 0, 1, 0, 1, 2, 0, 1, 2}, {}, {0, 1, 2, 0, 1, 2}, 1},
  };
  for (const Row& row : rows) {
    ObjectDef o;
    o.vertices = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    o.triangles.assign(row.triangles.data(), row.triangles.data() + row.triangles.size());
    EXPECT_EQ(o.dropHiddenAndInvalidTriangles(row.hidden), row.invalid);
    EXPECT_EQ(toVector(o.triangles), row.kept);
  }
  // Colours move with their triangles.
  ObjectDef o;
  o.vertices = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  o.triangles.assign(five.data(), five.data() + five.size());
  // Hiding triangle 0 removes colour 10 and the invalid triangle 4 removes colour 14, leaving 11,
  // 12 and 13. Leaving colours behind would attach them to the wrong triangles.
  o.colors = std::vector<uint32_t>{10, 11, 12, 13, 14};
  const std::vector<InclusiveRange> hidden = {{0, 0}};
  EXPECT_EQ(o.dropHiddenAndInvalidTriangles(hidden), 1);
  EXPECT_EQ(o.colors, (std::vector<uint32_t>{11, 12, 13}));
}

TEST(ThreeMfModelPartTest, CancellationAndProgressEvery8192Elements) {
  std::string vertices;
  for (int i = 0; i < 100'000; ++i) vertices += "<vertex x='1' y='2' z='3'/>";
  const std::string doc = model("<object id='1'><mesh><vertices>" + vertices + "</vertices></mesh></object>");

  int asked = 0;
  // Includes the same 1000 that the Fixture gives its session as offset, so that the two sides of
  // the fraction match.
  const double total = static_cast<double>(doc.size()) + 1000;
  // The progress callback needs the stream, but the Fixture that owns it takes the tracker in its
  // constructor. The pointer breaks this circle and must be set before the first report, because
  // the callback dereferences it.
  const SourceStream* raw = nullptr;
  std::vector<std::pair<double, double>> reports;  // (fraction, expected from the stream's count)
  ProgressTracker progress(
      [&](double fraction) { reports.emplace_back(fraction, static_cast<double>(raw->count + 1000) / total); });
  progress.begin(0, static_cast<int64_t>(total));
  Fixture f(doc, {}, [&] { return ++asked == 3; }, &progress);
  raw = &f.raw;
  // Fixture::read is not used here because it accepts only corrupt errors, while this test expects
  // a cancellation.
  ModelPartReader reader(f.part, f.session, f.raw);
  FastXmlReader xml(f.raw);
  FastModelHandler handler(reader);
  try {
    xml.parseDocument(handler);
    ADD_FAILURE() << "not cancelled";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::cancelled);
  }
  // The third poll answers true and no fourth follows. The document has over 100,000 elements, so
  // a full read would poll 12 times.
  EXPECT_EQ(asked, 3);  // at elements 8192, 16384 and 24576
  // Object 1 was still open when the read stopped, and no half-read object reaches the part.
  EXPECT_TRUE(f.part.objects.empty());
  // Progress went to the package stream's count plus the work offset, at the
  // two polls before the cancellation.
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& [fraction, expected] : reports) EXPECT_DOUBLE_EQ(fraction, expected);

  // Without a cancellation the whole part is read.
  Fixture whole(doc);
  // This Fixture has no cancellation callback and no tracker; the read has to work without both.
  EXPECT_EQ(whole.read(Source::fast), std::nullopt);
  EXPECT_EQ(whole.part.objects.at(1).vertices.size(), 300'000u);
}

}  // namespace
}  // namespace quenlo::mesh

namespace quenlo::mesh {
namespace {

TEST(ThreeMfModelPartTest, ModelArraysKeepTheirContentsAcrossEveryGrowth) {
  // 12 MB of floats: grows through heap blocks into mapped, remapped storage.
  FloatArray a;
  size_t lastCapacity = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    a.appendThree(static_cast<float>(3 * i), static_cast<float>(3 * i + 1), static_cast<float>(3 * i + 2));
    // A change of capacity marks a growth. Each one adds at least 16 elements, so a single growth
    // has room for the three new floats and the formula holds exactly: 100 would become 166.
    if (a.capacity() != lastCapacity) {
      // Half the capacity plus 16 elements, at least what is needed.
      if (lastCapacity > 0) {
        EXPECT_EQ(a.capacity(), lastCapacity + lastCapacity / 2 + 16);
      }
      lastCapacity = a.capacity();
    }
  }
  EXPECT_GT(a.capacity() * sizeof(float), size_t{4} << 20);
  ASSERT_EQ(a.size(), 3'000'000u);
  bool intact = true;
  // A float holds whole numbers exactly up to 16,777,216, so values below 3,000,000 can be
  // compared with ==. One flag is collected to avoid millions of separate expectations.
  for (size_t i = 0; i < a.size(); ++i) intact = intact && a[i] == static_cast<float>(i);
  EXPECT_TRUE(intact);

  FloatArray copy = a;
  FloatArray moved = std::move(a);
  EXPECT_TRUE(copy == moved);
  // The moved-from array is read on purpose: ModelArray has to leave it empty, not just in some
  // valid state.
  EXPECT_TRUE(a.empty());
  // The argument counts elements, not bytes or groups of three, so six floats remain.
  moved.truncate(6);
  EXPECT_EQ(toVector(moved), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  // Assigning over a larger array must also take the smaller size, here from 3,000,000 down to 6.
  copy = moved;
  EXPECT_EQ(copy.size(), 6u);
}

}  // namespace
}  // namespace quenlo::mesh
