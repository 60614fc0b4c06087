/*
 * Exercises the expat path for XML in two layers and then end to end. XmlEntryStream replays bytes
 * already taken from an entry, goes on with the RawInput behind them, and fails for good once it
 * meets "<!" followed by a letter. parseEntryWithXmlParser runs an entry through expat and passes
 * start and end events to an XmlHandler; a failure of the stream, the handler or expat comes out
 * as one exception. The model tests try FastXmlReader first, hand its buffered bytes to expat when
 * the input is UTF-16, and compare the part with the one read from UTF-8.
 */
#include "mesh/formats/expat_bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/three_mf_model_part.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/source_stream.h"
#include "tests/mesh/three_mf_fixtures.h"
#include "tests/mesh/xml_test_input.h"

namespace quenlo::mesh {
namespace {

using testing::ReadPattern;
using testing::StringInput;
using namespace threemftest;

// Copies byte for byte, zero bytes included, so UTF-16 data can travel in the std::string that
// StringInput takes.
std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Reads the stream to its end or failure in reads of at most `maxLength`.
struct Drained {
  std::string delivered;
  int64_t last = 0;
};
// The final return value stays in `last`: 0 means the end was reached, -1 a failure. `delivered`
// holds just the bytes of successful reads.
Drained drain(XmlEntryStream& stream, int64_t maxLength) {
  Drained out;
  std::vector<uint8_t> buffer(static_cast<size_t>(maxLength));
  for (;;) {
    out.last = stream.read(buffer.data(), maxLength);
    if (out.last <= 0) return out;
    out.delivered.append(buffer.begin(), buffer.begin() + out.last);
  }
}

TEST(XmlEntryStream, ReplaysThePrefixThenReadsTheSourceThenEnds) {
  StringInput source("ghij", ReadPattern::whole);
  XmlEntryStream stream(source, {'a', 'b', 'c', 'd', 'e', 'f'});
  uint8_t buffer[4];
  // A read of length 0 returns 0 without ending the stream; the next read still gets "abcd".
  EXPECT_EQ(stream.read(buffer, 0), 0);
  EXPECT_EQ(stream.read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "abcd");
  // Four bytes are asked for but two come back: a read that uses up the prefix is not topped up
  // from the source.
  EXPECT_EQ(stream.read(buffer, 4), 2);
  EXPECT_EQ(std::string(buffer, buffer + 2), "ef");
  EXPECT_EQ(source.offset(), 0u);  // the source is untouched while the prefix lasts
  EXPECT_EQ(stream.read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "ghij");
  // All ten bytes are out, yet the stream learns of the end only when a read of the source yields
  // nothing, so it still reports bytes here.
  EXPECT_TRUE(stream.hasBytesAvailable());
  EXPECT_EQ(stream.read(buffer, 4), 0);
  EXPECT_EQ(stream.streamStatus(), XmlEntryStream::Status::atEnd);
  EXPECT_FALSE(stream.hasBytesAvailable());
  EXPECT_EQ(stream.read(buffer, 4), 0);
}

struct DeclarationCase {
  const char* name;
  std::string prefix;
  std::string source;
  ReadPattern pattern;
  bool refused;
};

std::string utf16Text(const std::string& ascii) { return text(utf16(ascii, false)); }

// The check looks at the byte sequence, not at XML structure, so "<!x" is refused even inside
// CDATA, where it would be plain text. Comments, CDATA openings, "<!1" and "< !D" pass because no
// letter directly follows "<!". The sequence must also be found across a prefix and source
// boundary, across single-byte reads, and in both UTF-16 byte orders.
TEST(XmlEntryStream, RefusesLessThanBangLetterAnywhere) {
  const DeclarationCase cases[] = {
      {"doctype", "", "<?xml version=\"1.0\"?><!DOCTYPE m><m/>", ReadPattern::whole, true},
      {"entity lower case", "", "<m><!entity x></m>", ReadPattern::whole, true},
      {"utf16 doctype", "", utf16Text("<?xml version=\"1.0\"?><!DOCTYPE m><m/>"), ReadPattern::whole, true},
      {"utf16 big endian", "", text(utf16("<!DOCTYPE m>", true)), ReadPattern::oneByte, true},
      {"split between prefix and source", "<m><", "!DOCTYPE", ReadPattern::whole, true},
      {"split between reads", "", "<m><!DOCTYPE", ReadPattern::oneByte, true},
      {"inside cdata", "", "<m><![CDATA[ <!x ]]></m>", ReadPattern::random, true},
      {"comment", "", "<m><!-- c --></m>", ReadPattern::oneByte, false},
      {"cdata", "", "<m><![CDATA[ a < b ]]></m>", ReadPattern::random, false},
      {"bang after space", "", "<m>< !D a<b!c</m>", ReadPattern::whole, false},
      {"bang digit", "", "<m><!1</m>", ReadPattern::whole, false},
  };
  for (const DeclarationCase& c : cases) {
    SCOPED_TRACE(c.name);
    StringInput source(c.source, c.pattern, 5);
    XmlEntryStream stream(source, std::vector<uint8_t>(c.prefix.begin(), c.prefix.end()));
    // Reads of at most 7 bytes spread the longer documents over several calls, so the stream has
    // to remember how the previous read ended.
    const Drained d = drain(stream, 7);
    if (!c.refused) {
      EXPECT_EQ(d.last, 0);
      // For accepted input the check changes nothing: prefix and source arrive complete and in
      // order.
      EXPECT_EQ(d.delivered, c.prefix + c.source);
      EXPECT_EQ(stream.streamStatus(), XmlEntryStream::Status::atEnd);
      continue;
    }
    EXPECT_EQ(d.last, -1);
    EXPECT_EQ(stream.streamStatus(), XmlEntryStream::Status::error);
    EXPECT_FALSE(stream.hasBytesAvailable());
    uint8_t byte;
    // The failure is permanent; a later read, even of one byte, returns -1 again instead of
    // continuing after the refused bytes.
    EXPECT_EQ(stream.read(&byte, 1), -1);
    try {
      std::rethrow_exception(stream.streamError());
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e, MeshLoadError::corrupt("3MF XML declares a DTD"));
    }
  }
}

// "ab" comes before the declaration in the same read, yet the result is -1 and not 2, so a
// consumer gets no part of a read that contains the refused sequence.
TEST(XmlEntryStream, WithholdsTheBytesOfTheRefusedRead) {
  StringInput source("ab<!Dxyz", ReadPattern::whole);
  XmlEntryStream stream(source, {});
  uint8_t buffer[16] = {};
  EXPECT_EQ(stream.read(buffer, 16), -1);
}

// The first read is served from the one-byte prefix and does not touch the source. The second
// reaches the source, whose exception becomes -1 and is kept for streamError(), which returns it
// as an exception pointer with its type intact.
TEST(XmlEntryStream, KeepsTheSourceErrorAndStaysFailed) {
  class Failing final : public RawInput {
   public:
    size_t read(uint8_t*, size_t) override { throw MeshLoadError::corrupt("ZIP: invalid entry CRC"); }
  } source;
  XmlEntryStream stream(source, {'<'});
  uint8_t buffer[8];
  EXPECT_EQ(stream.read(buffer, 8), 1);
  EXPECT_EQ(stream.read(buffer, 8), -1);
  EXPECT_EQ(stream.read(buffer, 8), -1);
  EXPECT_EQ(stream.streamStatus(), XmlEntryStream::Status::error);
  EXPECT_THROW(std::rethrow_exception(stream.streamError()), MeshLoadError);
}

// Records what the parser delivers.
class Recorder final : public XmlHandler {
 public:
  void handleStart(std::string_view localName, const XmlAttributeDictionary& attributes) override {
    std::string line = "<" + std::string(localName);
    for (const auto& [k, v] : attributes) line += " " + k + "=" + v;
    events.push_back(line);
    // The event is stored before the throw, so the element that fails is itself the last entry in
    // `events`.
    if (localName == throwAt) throw std::runtime_error("thrown at " + std::string(localName));
    if (localName == throwAgainAt) throw std::runtime_error("second error");
  }
  void handleEnd(std::string_view localName) override { events.push_back("/" + std::string(localName)); }

  std::vector<std::string> events;
  std::string throwAt;
  std::string throwAgainAt;
};

// Namespace prefixes are dropped from element names ("a:leaf" becomes "leaf") but kept on
// attributes ("p:path"). The xmlns declarations are not passed on as attributes, which is why the
// root has none. Values arrive decoded, and an empty-element tag gives a start and an end.
TEST(ExpatBridge, ReportsLocalNamesAndQualifiedAttributeNames) {
  StringInput input(
      "<a:root xmlns:a=\"urn:a\" xmlns:p=\"urn:p\" xmlns=\"urn:d\">"
      "<item p:path=\"/3D/x.model\" plain=\"1 &amp; 2\"/><a:leaf/><bare/></a:root>",
      ReadPattern::random);
  Recorder recorder;
  parseEntryWithXmlParser(input, recorder);
  const std::vector<std::string> expected{"<root", "<item p:path=/3D/x.model plain=1 & 2", "/item",
                                          "<leaf", "/leaf", "<bare", "/bare", "/root"};
  EXPECT_EQ(recorder.events, expected);
  // The handler outlives the parse, so the parser pointer it inherits from XmlHandler must be
  // cleared by the time the call returns.
  EXPECT_EQ(recorder.parser, nullptr);
}

// After the throw at "a" the handler hears nothing more: not the end of "a", and not "b", which
// would throw a second error over the first. The caller receives the original std::runtime_error,
// not a MeshLoadError.
TEST(ExpatBridge, KeepsTheFirstHandlerErrorAndIgnoresLaterEvents) {
  StringInput input("<r><a/><b/><c/></r>", ReadPattern::whole);
  Recorder recorder;
  recorder.throwAt = "a";
  recorder.throwAgainAt = "b";
  try {
    parseEntryWithXmlParser(input, recorder);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "thrown at a");
  }
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"<r", "<a"}));
}

// The reason is "3MF XML: " followed by expat's own error text. The unbound prefix is an error
// because the parser runs with namespace processing.
TEST(ExpatBridge, MapsParserErrorsToCorruptWithExpatsMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"<m><a></m>", "3MF XML: mismatched tag"},
      {"", "3MF XML: no element found"},
      {"<m>&undefined;</m>", "3MF XML: undefined entity"},
      {"<m/><second/>", "3MF XML: junk after document element"},
      {"<a:m/>", "3MF XML: unbound prefix"},
  };
  for (const auto& [doc, reason] : cases) {
    SCOPED_TRACE(doc);
    StringInput input(doc, ReadPattern::whole);
    Recorder recorder;
    try {
      parseEntryWithXmlParser(input, recorder);
      ADD_FAILURE() << "no error";
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e, MeshLoadError::corrupt(reason));
    }
  }
}

std::string paddedToChunkEnd(const std::string& head, const std::string& tail) {
  // A comment that ends so that `tail` starts at the last byte of the first
  // chunk handed to expat.
  const std::string open = head + "<!--";
  // The subtraction leaves room for "-->" (3 bytes) and the first byte of `tail`. With the 21-byte
  // XML declaration as head, `open` has 25 bytes and the fill is xmlParserChunkBytes - 29, so
  // `tail` starts at index xmlParserChunkBytes - 1. The head must be at least 8 bytes shorter than
  // a chunk, or the unsigned result wraps.
  const size_t fill = xmlParserChunkBytes - 1 - open.size() - 3;
  return open + std::string(fill, 'x') + "-->" + tail;
}

// If expat acted on the declarations, "&b;" would expand to four times ten characters. The
// stream's refusal has to come first, so the reason is the stream's and not one of expat's
// messages.
TEST(ExpatBridge, RefusesADocumentTypeDeclarationBeforeTheParserActsOnIt) {
  const std::string entityBomb =
      "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><m>&b;</m>";
  const std::string acrossChunks = paddedToChunkEnd("<?xml version=\"1.0\"?>", "<!DOCTYPE m><m/>");
  // Confirms the padding: "<" ends the first chunk and "!DOCTYPE" opens the next. The last case
  // cuts the same text there, making the prefix exactly one chunk.
  ASSERT_EQ(acrossChunks[xmlParserChunkBytes - 1], '<');
  const struct {
    const char* name;
    std::string prefix;
    std::string source;
  } cases[] = {
      {"utf8", "", entityBomb},
      {"utf16", "", utf16Text(entityBomb)},
      {"across the chunk boundary", "", acrossChunks},
      {"across prefix and entry", acrossChunks.substr(0, xmlParserChunkBytes), acrossChunks.substr(xmlParserChunkBytes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringInput input(c.source, ReadPattern::whole);
    Recorder recorder;
    try {
      parseEntryWithXmlParser(input, recorder, std::vector<uint8_t>(c.prefix.begin(), c.prefix.end()));
      ADD_FAILURE() << "no error";
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e, MeshLoadError::corrupt("3MF XML declares a DTD"));
    }
    EXPECT_TRUE(recorder.events.empty());
  }
}

// ---- model parts through the bridge ----

std::string sampleModel(const std::string& declaration = kUtf8Declaration) {
  // The model gives each field compared by expectSameParts something to hold: a colour group,
  // per-triangle overrides of the object's default colour, a support object, and components, one
  // shifted by 5 in x and one naming another part by an escaped path.
  const std::string resources =
      "<basematerials id=\"9\"><base name=\"red\" displaycolor=\"#FF0000\"/>"
      "<base name=\"blue\" displaycolor=\"#0000FFCC\"/></basematerials>" +
      meshObject(1, tetraVertices({1.5f, -2, 3}), kTetraFaces, " pid=\"9\" pindex=\"0\" type=\"model\"",
                 {"", "pid=\"9\" p1=\"1\"", "", "p1=\"1\""}) +
      tetraObject(2, " type=\"solidsupport\"") +
      componentsObject(3, component(1, "transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"") +
                              component(4, "p:path=\"/3D/Other%20Part.model\""));
  return modelXml(resources, item(3, "transform=\"-1 0 0 0 1 0 0 0 1 0 0 0\"") + item(2), " unit=\"inch\"",
                  declaration);
}

void expectSameParts(const ModelPart& a, const ModelPart& b) {
  EXPECT_EQ(a.unit, b.unit);
  EXPECT_EQ(a.build, b.build);
  EXPECT_EQ(a.groups, b.groups);
  // Equal sizes, together with finding each id of `a` in `b` below, show that both maps have the
  // same ids. `at` throws if one is absent.
  ASSERT_EQ(a.objects.size(), b.objects.size());
  for (const auto& [id, x] : a.objects) {
    SCOPED_TRACE(id);
    const ObjectDef& y = b.objects.at(id);
    EXPECT_EQ(x.id, y.id);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the complete arrays.
    EXPECT_TRUE(x.vertices == y.vertices);
    EXPECT_TRUE(x.triangles == y.triangles);
    EXPECT_EQ(x.colors, y.colors);
    EXPECT_EQ(x.components, y.components);
    EXPECT_EQ(x.defaultPid, y.defaultPid);
    EXPECT_EQ(x.defaultIndex, y.defaultIndex);
    EXPECT_EQ(x.role, y.role);
  }
}

// Holds what a ModelPartReader needs for one part. `raw` wraps an empty block, since the XML
// itself comes from the StringInput in readPart.
struct PartRead {
  PartRead() : session(MeshSource(), LoadOptions{}, {}), raw(std::make_unique<DataByteStream>(makeByteBlock({}))) {
    part.path = "3d/3dmodel.model";
  }
  ParseSession session;
  SourceStream raw;
  ModelPart part;
};

// The way the package reader reads a part: the fast reader first, expat
// with the bytes the fast reader took when the part is not UTF-8.
void readPart(PartRead& r, const std::string& bytes, ReadPattern pattern, bool& usedExpat) {
  // One ModelPartReader serves both handlers, so either path fills the same r.part.
  ModelPartReader reader(r.part, r.session, r.raw);
  StringInput input(bytes, pattern, 4099);
  std::optional<std::vector<uint8_t>> buffered;
  try {
    FastXmlReader xml(input);
    FastModelHandler handler(reader);
    xml.parseDocument(handler);
  } catch (NotUtf8Xml& e) {
    // These bytes are already gone from `input`. They become the prefix for expat, which then
    // continues with the same input; without them the start of the document would be lost.
    buffered = std::move(e.buffered);
  }
  // Set before expat runs, so the caller can still check it when the parse below throws.
  usedExpat = buffered.has_value();
  if (!buffered) return;
  ModelHandler handler(reader);
  parseEntryWithXmlParser(input, handler, std::move(*buffered));
}

TEST(ExpatBridge, Utf16ModelPartsGiveTheSamePartAsTheirUtf8Version) {
  PartRead utf8;
  // Starts with the opposite of the expected value, so the check proves that readPart wrote it.
  bool usedExpat = true;
  readPart(utf8, sampleModel(), ReadPattern::whole, usedExpat);
  EXPECT_FALSE(usedExpat);
  // Makes sure the reference part has content; two empty parts would also compare equal.
  ASSERT_EQ(utf8.part.objects.size(), 3u);
  ASSERT_TRUE(utf8.part.objects.at(1).colors.has_value());

  // Only the declaration differs from the UTF-8 document, so the parts must be equal.
  const std::string utf16Doc = sampleModel("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n");
  for (bool bigEndian : {false, true}) {
    for (ReadPattern pattern : {ReadPattern::whole, ReadPattern::random}) {
      SCOPED_TRACE(std::string(bigEndian ? "BE " : "LE ") + testing::readPatternName(pattern));
      PartRead r;
      readPart(r, text(utf16(utf16Doc, bigEndian)), pattern, usedExpat);
      EXPECT_TRUE(usedExpat);
      expectSameParts(r.part, utf8.part);
    }
  }
}

TEST(ExpatBridge, ReadsALargeUtf16PartPastTheFastReadersFirstWindow) {
  const std::string doc = modelXml(stripObject(1, 3000), item(1), "", "");
  const std::string bytes = text(utf16(doc, false));
  // With more than two windows of data, the buffered prefix cannot cover the whole document, and
  // the parse must cross from prefix to input.
  ASSERT_GT(bytes.size(), 2 * FastXmlReader::initialCapacity);
  PartRead utf8;
  bool usedExpat = false;
  readPart(utf8, doc, ReadPattern::whole, usedExpat);
  PartRead r;
  readPart(r, bytes, ReadPattern::whole, usedExpat);
  EXPECT_TRUE(usedExpat);
  // The flat index list holds three entries for each of the 3000 asked of stripObject.
  EXPECT_EQ(r.part.objects.at(1).triangles.size(), 9000u);
  expectSameParts(r.part, utf8.part);
}

// The document has two faults in a row: a transform with 2 numbers, then an item without
// attributes. The reported error must be the one that comes first in the document.
TEST(ExpatBridge, TheFirstModelReaderErrorWins) {
  const std::string doc = modelXml(tetraObject(1), item(1, "transform=\"1 2\"") + "<item/>", "",
                                   "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
  PartRead r;
  bool usedExpat = false;
  try {
    readPart(r, text(utf16(doc, false)), ReadPattern::whole, usedExpat);
    FAIL() << "no error";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e, MeshLoadError::corrupt("3MF transform needs 12 numbers"));
  }
  EXPECT_TRUE(usedExpat);
}

}  // namespace
}  // namespace quenlo::mesh
