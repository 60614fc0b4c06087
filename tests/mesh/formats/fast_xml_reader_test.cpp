/*
 * Tests the reader that scans UTF-8 XML from a RawInput through a growable window and pushes
 * element starts and ends to a FastXmlHandler, which fetches attributes from the reader during the
 * start event. Most tests go through parse() or failureOf(), which turn a run into recorded events
 * and an error reason, and repeat documents with differently sized reads, since results must not
 * depend on where reads are cut. The others drive the reader directly to check its limits on
 * depth, tag size and window growth, its number parsing, and the passing on of foreign errors.
 */
#include "mesh/formats/fast_xml_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "tests/mesh/xml_test_input.h"

namespace quenlo::mesh {
namespace {

using testing::allReadPatterns;
using testing::ReadPattern;
using testing::readPatternName;
using testing::StringInput;

// Records every event as text: "<local a=value ...>" for a start (values as
// stringAttribute decodes them) and "</local>" for an end.
class RecordingHandler final : public FastXmlHandler {
 public:
  void didStartElement(std::string_view localName, FastXmlReader& reader) override {
    std::string e = "<" + std::string(localName);
    for (size_t i = 0; i < reader.attributeCount(); ++i)
      e += " " + std::string(reader.attributeName(i)) + "=" + reader.stringAttribute(i);
    events.push_back(e + ">");
  }
  void didEndElement(std::string_view localName) override {
    events.push_back("</" + std::string(localName) + ">");
  }
  std::vector<std::string> events;
};

// Keeps counts only, so documents with a million elements or a tag of many megabytes do not also
// build event strings.
class CountingHandler final : public FastXmlHandler {
 public:
  void didStartElement(std::string_view, FastXmlReader&) override { ++starts; }
  void didEndElement(std::string_view) override { ++ends; }
  size_t starts = 0;
  size_t ends = 0;
};

// Both fields can be filled at once: events delivered before a failure are kept beside its reason.
struct Outcome {
  std::vector<std::string> events;
  std::optional<std::string> error;  // the corrupt reason
};

Outcome parse(const std::string& doc, ReadPattern pattern, size_t maxChunk = 97) {
  StringInput input(doc, pattern, maxChunk);
  FastXmlReader reader(input);
  RecordingHandler handler;
  Outcome out;
  try {
    reader.parseDocument(handler);
  } catch (const MeshLoadError& e) {
    // An error of another kind fails the test here, but its reason is still recorded for the
    // caller's comparison.
    EXPECT_EQ(e.kind, MeshLoadError::Kind::corrupt) << e.what();
    out.error = e.reason;
  }
  // Runs after a failure too, so callers can see how far the document got.
  out.events = std::move(handler.events);
  return out;
}

// The reason a document fails with, the same under every read pattern.
std::optional<std::string> failureOf(const std::string& doc) {
  // The whole read sets the reference, so it has to come first in allReadPatterns: a pattern tried
  // before it would be compared with an empty `first`. The result is empty when the document is
  // accepted.
  std::optional<std::string> first;
  for (ReadPattern p : allReadPatterns) {
    Outcome o = parse(doc, p);
    if (p == ReadPattern::whole) first = o.error;
    EXPECT_EQ(o.error, first) << readPatternName(p) << " for " << doc;
  }
  return first;
}

struct ErrorRow {
  std::string doc;
  std::string reason;
};

// Each malformation has one fixed reason, and the rows pin which reason wins where several could
// apply. "<a>&amp" runs out of input and is an unexpected end, while "<a>&lt</a>" has more bytes
// but no ";" and is a bad reference. "&#;" counts as an undefined entity, but "&#x;" and "&#X41;"
// are bad character references.
TEST(FastXmlReaderTest, EveryMalformationHasItsReason) {
  // Two rows are easy to break. "<p:a></a>" is a mismatch because end tags are compared by their
  // full written name, although events carry just the local name. A "<!" that opens neither a
  // comment nor CDATA is reported as a DTD, and that includes "<!-" at the very end of the input,
  // which is not an unexpected end.
  const std::vector<ErrorRow> rows = {
      {"", "3MF XML: no root element"},
      {"  <!-- only a comment -->\n<?pi?>  ", "3MF XML: no root element"},
      {"<", "3MF XML: unexpected end of document"},
      {"<a>", "3MF XML: unexpected end of document"},
      {"<a x='1'", "3MF XML: unexpected end of document"},
      {"<a><b></b>", "3MF XML: unexpected end of document"},
      {"<a></a", "3MF XML: unexpected end of document"},
      {"<a><!-- open", "3MF XML: unexpected end of document"},
      {"<a><?pi open", "3MF XML: unexpected end of document"},
      {"<a><![CDATA[ open", "3MF XML: unexpected end of document"},
      {"<a>&amp", "3MF XML: unexpected end of document"},
      {"x<a/>", "3MF XML: content outside the root element"},
      {"<a/>x", "3MF XML: content outside the root element"},
      {"<a/>&amp;", "3MF XML: content outside the root element"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF<a/>", "3MF XML: content outside the root element"},
      {"<a/><b/>", "3MF XML: more than one root element"},
      {"<a></a><!-- c --><a></a>", "3MF XML: more than one root element"},
      {"<a>< b/></a>", "3MF XML: element without a name"},
      {"<>", "3MF XML: element without a name"},
      {"<a/ >", "3MF XML: malformed start tag"},
      {"<a x='1'/x>", "3MF XML: malformed start tag"},
      {"<a x=\"1\"y=\"2\"/>", "3MF XML: attributes need whitespace between them"},
      {"<a x='1'='2'/>", "3MF XML: attributes need whitespace between them"},
      {"<a ='1'/>", "3MF XML: malformed attribute"},
      {"<a x/>", "3MF XML: attribute without a value"},
      {"<a x y='1'/>", "3MF XML: attribute without a value"},
      {"<a x=1/>", "3MF XML: attribute value without quotes"},
      {"<a x='a<b'/>", "3MF XML: '<' in an attribute value"},
      {"<a x='\x01'/>", "3MF XML: control character"},
      {"<a>text\x1F</a>", "3MF XML: control character"},
      {"<a x='1' y='2' x='3'/>", "3MF XML: duplicate attribute"},
      {"<a p:x='1' p:x='2'/>", "3MF XML: duplicate attribute"},
      {"<a>&lt</a>", "3MF XML: bad entity reference"},
      {"<a>& x;</a>", "3MF XML: bad entity reference"},
      {"<a x='&lt'/>", "3MF XML: bad entity reference"},
      {"<a x='&l\"t;'/>", "3MF XML: bad entity reference"},
      {"<a>&foo;</a>", "3MF XML: undefined entity"},
      {"<a>&;</a>", "3MF XML: undefined entity"},
      {"<a>&#;</a>", "3MF XML: undefined entity"},
      {"<a>&LT;</a>", "3MF XML: undefined entity"},
      {"<a x='&nbsp;'/>", "3MF XML: undefined entity"},
      {"<a>&#x;</a>", "3MF XML: bad character reference"},
      {"<a>&#X41;</a>", "3MF XML: bad character reference"},
      {"<a>&#12a;</a>", "3MF XML: bad character reference"},
      {"<a x='&#0;'/>", "3MF XML: bad character reference"},
      {"<!DOCTYPE a><a/>", "3MF XML: declares a DTD"},
      {"<a><!ENTITY x 'y'></a>", "3MF XML: declares a DTD"},
      {"<a><!-x></a>", "3MF XML: declares a DTD"},
      {"<a><!-", "3MF XML: declares a DTD"},
      {"<![CDATA[x]]><a/>", "3MF XML: CDATA outside the root element"},
      {"<a/><![CDATA[x]]>", "3MF XML: CDATA outside the root element"},
      {"</a>", "3MF XML: end tag without a start tag"},
      {"<a/></a>", "3MF XML: end tag without a start tag"},
      {"<p:a></a>", "3MF XML: mismatched end tag"},
      {"<a><b></a></b>", "3MF XML: mismatched end tag"},
      {"<a></a x>", "3MF XML: malformed end tag"},
      {"<a></a/>", "3MF XML: malformed end tag"},
  };
  // failureOf also compares the reason across the read patterns, so a row fails if the reason
  // changes with the place where a read is cut.
  for (const ErrorRow& row : rows) EXPECT_EQ(failureOf(row.doc), row.reason) << row.doc;
}

TEST(FastXmlReaderTest, EventsDoNotDependOnReadSizes) {
  // Packs the constructs a refill can cut in two into one document: byte order mark, declaration,
  // comment, CDATA with a "]]" that does not close it, named and numeric references, both quote
  // styles, a processing instruction with a lone "?", and an end tag with a space before ">".
  std::string doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- a comment with <tags> and -- dashes -->\n"
      "<m:model xmlns:m='urn:x' unit=\"inch\">\n"
      "  <resources>\n"
      "    <object id=\"1\" name='a &amp; b &lt;&#x41;&#66;&gt;'>"
      "<![CDATA[ <not> a ]] tag ]]>text &quot;&apos;\n"
      "      <m:vertex x=\"1.5\"\ty='-2'\nz=\"3e2\"/>\n"
      "      <?pi with ? inside ?>\n"
      "    </object >\n"
      "  </resources>\n"
      "  <build><item objectid=\"1\" p:path='/3D/x.model'/></build>\n"
      "</m:model>\n"
      "<!-- trailing -->\n";
  // Elements lose their prefix, attributes keep theirs, and xmlns:m is listed like an ordinary
  // attribute. Text, CDATA, comments and processing instructions leave no event. The name value
  // decodes to "a & b <AB>", so its line ends in two ">": one from the value and one added by the
  // recorder.
  const std::vector<std::string> expected = {
      "<model xmlns:m=urn:x unit=inch>",
      "<resources>",
      "<object id=1 name=a & b <AB>>",
      "<vertex x=1.5 y=-2 z=3e2>",
      "</vertex>",
      "</object>",
      "</resources>",
      "<build>",
      "<item objectid=1 p:path=/3D/x.model>",
      "</item>",
      "</build>",
      "</model>",
  };
  for (ReadPattern p : allReadPatterns) {
    Outcome o = parse(doc, p);
    // The message is evaluated only when the check fails, which is when `error` holds a value to
    // dereference.
    EXPECT_FALSE(o.error) << readPatternName(p) << ": " << *o.error;
    EXPECT_EQ(o.events, expected) << readPatternName(p);
  }
  // Random reads of several sizes move every token across refills.
  for (size_t chunk : {2, 3, 5, 7, 64}) EXPECT_EQ(parse(doc, ReadPattern::random, chunk).events, expected);
}

TEST(FastXmlReaderTest, EventsAlreadyDeliveredStayWhenAFailureFollows) {
  // The end tag of "a" meets the open "c". The four events before it stay delivered, and no end is
  // made up for "c" or "a".
  Outcome o = parse("<a><b/><c></a>", ReadPattern::whole);
  EXPECT_EQ(o.error, "3MF XML: mismatched end tag");
  EXPECT_EQ(o.events, (std::vector<std::string>{"<a>", "<b>", "</b>", "<c>"}));
}

// An empty-element tag opens and closes the root in one step, and whitespace after it is still
// allowed.
TEST(FastXmlReaderTest, RootMayBeOneEmptyElementTag) {
  Outcome o = parse("<?xml version='1.0'?><model/>\n", ReadPattern::whole);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.events, (std::vector<std::string>{"<model>", "</model>"}));
}

TEST(FastXmlReaderTest, Utf16InputRaisesNotUtf8XmlWithTheBytesReadSoFar) {
  // The heads are "<" as a 16-bit unit in both byte orders, then the two byte order marks. The
  // first two are built with an explicit length because they contain a zero byte, which would
  // otherwise cut the string short.
  const std::vector<std::string> heads = {std::string("\x3C\x00", 2), std::string("\x00\x3C", 2),
                                          "\xFF\xFE", "\xFE\xFF"};
  for (const std::string& head : heads) {
    // 300,002 bytes are more than the reader takes before it decides, so input is left over and
    // the size of `buffered` can be told apart from the size of the document.
    std::string doc = head + std::string(300'000, 'x');
    for (ReadPattern p : allReadPatterns) {
      StringInput input(doc, p);
      FastXmlReader reader(input);
      RecordingHandler handler;
      try {
        reader.parseDocument(handler);
        ADD_FAILURE() << "no NotUtf8Xml";
      } catch (const NotUtf8Xml& e) {
        // Exactly the bytes taken from the input, from its first byte.
        EXPECT_EQ(e.buffered.size(), input.offset());
        EXPECT_EQ(std::string(e.buffered.begin(), e.buffered.end()), doc.substr(0, input.offset()));
        // Whole reads fill the window of 262,144 bytes at once, leaving 37,858 of the 300,002
        // unread. Under the other patterns the count depends on the read sizes, so only its match
        // with the input's offset is checked.
        if (p == ReadPattern::whole) {
          EXPECT_EQ(e.buffered.size(), 262'144u);
        }
      }
      // The encoding is judged before any event goes out, so a caller can start over with another
      // parser without undoing anything.
      EXPECT_TRUE(handler.events.empty());
    }
  }
  // One byte is not enough to tell.
  EXPECT_EQ(failureOf("\xFF"), "3MF XML: content outside the root element");
}

TEST(FastXmlReaderTest, DepthLimitAtOneMillionOpenElements) {
  auto nested = [](size_t depth, bool extraEmpty) {
    std::string doc;
    // Each level takes 7 bytes, 3 for the start tag and 4 for the end tag, and the optional empty
    // element 4 more. At a depth of 1,000,000 that is 7,000,004 bytes without a reallocation.
    doc.reserve(depth * 7 + 4);
    for (size_t i = 0; i < depth; ++i) doc += "<a>";
    if (extraEmpty) doc += "<a/>";
    for (size_t i = 0; i < depth; ++i) doc += "</a>";
    return doc;
  };
  {
    StringInput input(nested(1'000'000, false), ReadPattern::whole);
    FastXmlReader reader(input);
    CountingHandler handler;
    reader.parseDocument(handler);
    EXPECT_EQ(handler.starts, 1'000'000u);
    EXPECT_EQ(handler.ends, 1'000'000u);
  }
  {
    // An empty-element tag at depth 1,000,000 is one element too many.
    StringInput input(nested(1'000'000, true), ReadPattern::whole);
    FastXmlReader reader(input);
    CountingHandler handler;
    try {
      reader.parseDocument(handler);
      ADD_FAILURE() << "accepted";
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e.reason, "3MF XML: elements nested too deeply");
    }
    // The limit is checked before the event is delivered, so the handler never hears of element
    // 1,000,001.
    EXPECT_EQ(handler.starts, 1'000'000u);
  }
}

// A start tag of exactly `length` bytes inside a root element.
std::string documentWithTagOf(size_t length) {
  // Head and tail take 6 and 3 bytes, so a tag of 4,000,000 bytes has a value of 3,999,991.
  // `length` must be at least 9, or the unsigned subtraction wraps.
  const std::string head = "<a x=\"";
  const std::string tail = "\"/>";
  return "<r>\n" + head + std::string(length - head.size() - tail.size(), 'v') + tail + "</r>";
}

TEST(FastXmlReaderTest, TagLimitAtSixteenMebibytesPlusSixtyFour) {
  // The limit is 16,777,216 + 64 bytes. A tag must fit into the window as a whole, so the largest
  // window is also the longest tag.
  const size_t largest = FastXmlReader::maxBufferBytes;  // 16,777,280
  {
    StringInput input(documentWithTagOf(largest), ReadPattern::random, 70'000);
    FastXmlReader reader(input);
    CountingHandler handler;
    reader.parseDocument(handler);
    EXPECT_EQ(handler.starts, 2u);
    // The window is exactly as long as the tag, so the tag fits only from the window's first byte:
    // the root tag and newline before it must have been dropped by then.
    EXPECT_EQ(reader.capacity(), largest);
  }
  {
    StringInput input(documentWithTagOf(largest + 1), ReadPattern::whole);
    FastXmlReader reader(input);
    CountingHandler handler;
    try {
      reader.parseDocument(handler);
      ADD_FAILURE() << "accepted";
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e.reason, "3MF XML: markup longer than 16777216 bytes");
    }
    // Just the root's start was delivered; the tag that is one byte too long fails before its own
    // event, with the window at its maximum.
    EXPECT_EQ(handler.starts, 1u);
    EXPECT_EQ(reader.capacity(), largest);
  }
}

TEST(FastXmlReaderTest, LargeTagIsScannedAfterFillingTheWindow) {
  // A tag crossing many refills is rescanned only when the window is full
  // (or the input has ended), not after every small read.
  StringInput input(documentWithTagOf(4'000'000), ReadPattern::random, 4096);
  FastXmlReader reader(input);
  CountingHandler handler;
  reader.parseDocument(handler);
  EXPECT_EQ(handler.starts, 2u);
  // 4,194,304 is 16 times 262,144. Half of it, 2,097,152, could not hold the tag of 4,000,000
  // bytes, so the window did not grow further than needed.
  EXPECT_EQ(reader.capacity(), 4'194'304u);
}

// The length counts the bytes between "&" and ";". Up to 40 the name is looked up and found
// undefined; from 41 on the reference is rejected as malformed without regard to the name. Text
// and attribute values follow the same limit.
TEST(FastXmlReaderTest, EntityNamesUpToFortyBytesAreJudgedByName) {
  const std::string forty(40, 'e');
  const std::string fortyOne(41, 'e');
  EXPECT_EQ(failureOf("<a>&" + forty + ";</a>"), "3MF XML: undefined entity");
  EXPECT_EQ(failureOf("<a>&" + fortyOne + ";</a>"), "3MF XML: bad entity reference");
  EXPECT_EQ(failureOf("<a x='&" + forty + ";'/>"), "3MF XML: undefined entity");
  EXPECT_EQ(failureOf("<a x='&" + fortyOne + ";'/>"), "3MF XML: bad entity reference");
  // A character reference of 40 bytes (leading zeros) is fine.
  EXPECT_EQ(parse("<a x='&#" + std::string(37, '0') + "65;'/>", ReadPattern::oneByte).events,
            (std::vector<std::string>{"<a x=A>", "</a>"}));
}

TEST(FastXmlReaderTest, CharacterReferencesAtTheirBoundaries) {
  struct Row {
    std::string ref;
    std::optional<std::string> utf8;  // absent: bad character reference
  };
  // Below 32 only tab, line feed and carriage return are allowed. The surrogates D800 to DFFF and
  // values above 10FFFF are refused, with the neighbours on both sides tested. 7F, 7FF, 800 and
  // 10000 sit where UTF-8 changes length: 7FF is eleven one bits, split 5 and 6 into DF BF, while
  // 800 needs three bytes. Leading zeros do not count against a reference, and a value wider than
  // 32 bits must be refused, not wrapped.
  const std::vector<Row> rows = {
      {"&#9;", "\t"},
      {"&#10;", "\n"},
      {"&#13;", "\r"},
      {"&#31;", std::nullopt},
      {"&#1;", std::nullopt},
      {"&#0;", std::nullopt},
      {"&#32;", " "},
      {"&#x7F;", "\x7F"},
      {"&#x9f;", "\xC2\x9F"},
      {"&#x7FF;", "\xDF\xBF"},
      {"&#x800;", "\xE0\xA0\x80"},
      {"&#xD7FF;", "\xED\x9F\xBF"},
      {"&#xD800;", std::nullopt},
      {"&#xDFFF;", std::nullopt},
      {"&#xE000;", "\xEE\x80\x80"},
      {"&#xFFFE;", "\xEF\xBF\xBE"},
      {"&#x10000;", "\xF0\x90\x80\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},
      {"&#x110000;", std::nullopt},
      {"&#1114112;", std::nullopt},
      {"&#x0000000000000041;", "A"},
      {"&#xFFFFFFFF41;", std::nullopt},
  };
  for (const Row& row : rows) {
    // Text produces no event, so this run shows only whether the reference is accepted. The
    // decoded bytes are checked through the attribute value.
    Outcome inText = parse("<a>" + row.ref + "</a>", ReadPattern::oneByte);
    Outcome inValue = parse("<a v='" + row.ref + "'/>", ReadPattern::whole);
    if (row.utf8) {
      EXPECT_FALSE(inText.error) << row.ref;
      EXPECT_FALSE(inValue.error) << row.ref;
      // Stops the test before events[0] is read from an empty list.
      ASSERT_FALSE(inValue.events.empty()) << row.ref;
      EXPECT_EQ(inValue.events[0], "<a v=" + *row.utf8 + ">") << row.ref;
    } else {
      EXPECT_EQ(inText.error, "3MF XML: bad character reference") << row.ref;
      EXPECT_EQ(inValue.error, "3MF XML: bad character reference") << row.ref;
    }
  }
}

TEST(FastXmlReaderTest, CommentsProcessingInstructionsAndCdataAreSkipped) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"<!----><a/>", {"<a>", "</a>"}},
      {"<!-- <b> -- --><a/><!--x-->", {"<a>", "</a>"}},
      {"<?" "?><a/>", {"<a>", "</a>"}},
      {"<?p a?b ?? ?><a/><?q?>", {"<a>", "</a>"}},
      {"<a><![CDATA[]]></a>", {"<a>", "</a>"}},
      {"<a><![CDATA[<b>&undefined;]]]]></a>", {"<a>", "</a>"}},
      {"<a><!-- <![CDATA[ --><b/></a>", {"<a>", "<b>", "</b>", "</a>"}},
  };
  for (const auto& [doc, events] : rows) {
    for (ReadPattern p : allReadPatterns) {
      Outcome o = parse(doc, p);
      EXPECT_FALSE(o.error) << doc << ": " << *o.error;
      EXPECT_EQ(o.events, events) << doc << " " << readPatternName(p);
    }
  }
  // The terminator is searched after the opening: "<!-->" does not close.
  EXPECT_EQ(failureOf("<a><!--></a>"), "3MF XML: unexpected end of document");
  // The single "?" belongs to the opening and cannot also start the closing "?>".
  EXPECT_EQ(failureOf("<a><?></a>"), "3MF XML: unexpected end of document");
}

TEST(FastXmlReaderTest, LongCommentIsStreamedWithoutGrowingTheWindow) {
  // The comment is about 1.7 million bytes, far beyond the window, and in its run of a million
  // dashes nearly every position could begin the terminator. Unlike a tag, a comment need not be
  // held whole, because its bytes can be dropped as they are scanned.
  std::string doc = "<a><!--" + std::string(1'000'000, '-') + "x" + std::string(700'000, 'c') + "--></a>";
  StringInput input(doc, ReadPattern::random, 50'000);
  FastXmlReader reader(input);
  CountingHandler handler;
  reader.parseDocument(handler);
  EXPECT_EQ(handler.starts, 1u);
  EXPECT_EQ(reader.capacity(), FastXmlReader::initialCapacity);
}

TEST(FastXmlReaderTest, AttributeValuesKeepWhitespaceAndDecodeLossily) {
  // The declared encoding has no effect: the lone byte E9 is not read as Latin-1 but, being
  // invalid UTF-8, becomes U+FFFD (EF BF BD), while the valid pair C3 A9 is kept. Tab and newline
  // stay as written instead of turning into spaces, and an apostrophe is plain text between double
  // quotes.
  Outcome o = parse("<?xml version='1.0' encoding='ISO-8859-1'?><a v='x\ty\nz' w=\"it's\" u='\xE9t\xC3\xA9'/>",
                    ReadPattern::whole);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.events[0], "<a v=x\ty\nz w=it's u=\xEF\xBF\xBDt\xC3\xA9>");
}

// Reads every attribute in each form the reader offers, so the same index in all four lists means
// the same attribute. The lists grow across elements while `slots` is overwritten, so the indexes
// match only for a document with a single element that has attributes.
class AttributeProbe final : public FastXmlHandler {
 public:
  void didStartElement(std::string_view, FastXmlReader& reader) override {
    slots = reader.attributeSlots();
    for (size_t i = 0; i < reader.attributeCount(); ++i) {
      names.emplace_back(reader.attributeName(i));
      locals.emplace_back(reader.attributeLocalName(i));
      floats.push_back(reader.floatAttribute(i));
      ints.push_back(reader.intAttribute(i));
    }
  }
  void didEndElement(std::string_view) override {}
  size_t slots = 0;
  std::vector<std::string> names, locals;
  std::vector<float> floats;
  std::vector<std::optional<int32_t>> ints;
};

// Attributes f to n land at indexes 0 to 8. Surrounding whitespace is ignored for both number
// types. A value that is no number gives NaN as a float and an empty optional as an integer, so
// "1e3" is 1000 as a float but absent as an integer. Integers outside the 32-bit range are absent
// too, not clamped, as 2147483648 shows.
TEST(FastXmlReaderTest, NumbersAreReadStraightFromTheValues) {
  StringInput input(
      "<a f=' 2.5\n' g='1.#INF' h='abc' i='2147483647' j='2147483648' k='-2147483648' l='-7 ' "
      "m='1e3' n='&#x31;&#x32;'/>",
      ReadPattern::whole);
  FastXmlReader reader(input);
  AttributeProbe probe;
  reader.parseDocument(probe);
  ASSERT_EQ(probe.floats.size(), 9u);
  EXPECT_EQ(probe.floats[0], 2.5f);
  EXPECT_TRUE(std::isnan(probe.floats[1]));  // no "#" forms in attribute values
  EXPECT_TRUE(std::isnan(probe.floats[2]));
  EXPECT_EQ(probe.ints[3], 2147483647);
  EXPECT_EQ(probe.ints[4], std::nullopt);
  // Written as a subtraction because 2147483648 on its own does not fit a 32-bit int.
  EXPECT_EQ(probe.ints[5], -2147483647 - 1);
  EXPECT_EQ(probe.ints[6], -7);
  EXPECT_EQ(probe.ints[7], std::nullopt);
  EXPECT_EQ(probe.floats[7], 1000.0f);
  EXPECT_EQ(probe.ints[8], 12);  // references are replaced before parsing
}

// 33 attributes need one slot more than 32, and 64 are present afterwards. The last attribute, at
// index 32, must still have its right name, local name and value.
TEST(FastXmlReaderTest, ThirtyThreeAttributesGrowTheSlots) {
  std::string tag = "<a";
  for (int i = 0; i < 33; ++i) tag += " p:a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  StringInput input(tag + "/>", ReadPattern::whole);
  FastXmlReader reader(input);
  AttributeProbe probe;
  reader.parseDocument(probe);
  EXPECT_EQ(probe.slots, 64u);
  ASSERT_EQ(probe.names.size(), 33u);
  EXPECT_EQ(probe.names[32], "p:a32");
  EXPECT_EQ(probe.locals[32], "a32");
  EXPECT_EQ(probe.ints[32], 32);
}

TEST(FastXmlReaderTest, DuplicateAttributesAmongManyAreFoundInLinearTime) {
  // The repeat goes at the end with a different value, since a duplicate is decided by name alone.
  auto tagWith = [](size_t count, std::optional<size_t> duplicateOf) {
    std::string tag = "<a";
    for (size_t i = 0; i < count; ++i) tag += " n" + std::to_string(i) + "='v'";
    if (duplicateOf) tag += " n" + std::to_string(*duplicateOf) + "='w'";
    return tag + "/>";
  };
  // Repeating the first name puts the pair as far apart as possible, repeating the last puts it
  // side by side. The tag without a repeat guards against false hits.
  for (size_t count : {16u, 17u}) {
    EXPECT_EQ(failureOf(tagWith(count, std::nullopt)), std::nullopt) << count;
    EXPECT_EQ(failureOf(tagWith(count, 0)), "3MF XML: duplicate attribute") << count;
    EXPECT_EQ(failureOf(tagWith(count, count - 1)), "3MF XML: duplicate attribute") << count;
  }
  // One tag of 50,000 attributes: pairwise checking would take over a
  // billion name comparisons.
  for (std::optional<size_t> dup : {std::optional<size_t>(), std::optional<size_t>(0),
                                    std::optional<size_t>(49'999)}) {
    Outcome o = parse(tagWith(50'000, dup), ReadPattern::whole);
    // 50,000 names would make 1,249,975,000 pairs. The run without a duplicate matters most,
    // because no early hit can cut the search short.
    EXPECT_EQ(o.error, dup ? std::optional<std::string>("3MF XML: duplicate attribute") : std::nullopt);
  }
  // Same local name under different prefixes is not a duplicate.
  EXPECT_EQ(failureOf(tagWith(20, std::nullopt).replace(3, 0, "p:x='1' x='2' q:x='3' ")), std::nullopt);
}

// Throws an error whose kind is not corrupt, so a reader that replaced it with one of its own
// would be noticed.
class ThrowingHandler final : public FastXmlHandler {
 public:
  void didStartElement(std::string_view localName, FastXmlReader&) override {
    if (localName == "boom") throw MeshLoadError::cancelled();
  }
  void didEndElement(std::string_view) override {}
};

// The first read delivers an open root, which forces the reader to ask for more; that second read
// throws.
class FailingInput final : public RawInput {
 public:
  size_t read(uint8_t* buffer, size_t size) override {
    if (served) throw MeshLoadError::corrupt("ZIP: invalid entry CRC");
    served = true;
    std::memcpy(buffer, "<a>", std::min<size_t>(size, 3));
    return 3;
  }
  bool served = false;
};

TEST(FastXmlReaderTest, ErrorsOfHandlerAndInputPassThrough) {
  StringInput input("<a><b/><boom/></a>", ReadPattern::whole);
  FastXmlReader reader(input);
  ThrowingHandler handler;
  try {
    reader.parseDocument(handler);
    ADD_FAILURE();
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::cancelled);
  }

  FailingInput failing;
  FastXmlReader reader2(failing);
  CountingHandler counting;
  try {
    reader2.parseDocument(counting);
    ADD_FAILURE();
  } catch (const MeshLoadError& e) {
    // The document is incomplete at this point, so a reader that took the exception for the end of
    // input would report an unexpected end of document instead.
    EXPECT_EQ(e.reason, "ZIP: invalid entry CRC");
  }
}

}  // namespace
}  // namespace quenlo::mesh
