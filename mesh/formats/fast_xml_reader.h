// Streaming, non-validating XML tokenizer for UTF-8 3MF model parts.
//
// Reads from a RawInput through one window of bytes (262,144 at first, grown
// only for a single huge tag, never beyond 16,777,280 bytes) and hands every
// element start and end to a handler; character data, comments, processing
// instructions and CDATA sections are checked or skipped but never
// delivered. Attributes of the current start tag are offsets into the window
// and are converted only when asked for, during the start event.
//
// Limits: a tag needs at most 16,777,280 bytes of window ("markup longer than
// 16777216 bytes"), at most 1,000,000 elements are open at once and their
// names hold at most 16,777,216 bytes together ("open element names longer
// than 16777216 bytes"), entity names have at most 40 bytes. Duplicate
// attribute names among more than 16 are found through a hash keyed at
// random per process, in linear time whatever the names. Document type declarations are refused. Every
// malformation is MeshLoadError::corrupt with a reason starting "3MF XML: ".
// A part that starts like UTF-16 raises NotUtf8Xml before any event.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/read/number_parser.h"

namespace quenlo::mesh {

class RawInput;
class FastXmlReader;

// Number rules for attribute values: the trimmed float rule (NaN where it
// fails) and the trimmed integer rule restricted to signed 32 bits.
inline float parseFloatBytes(NumberParser& num, const uint8_t* bytes, size_t count) {
  float v = num.parseTrimmedFloat(bytes, count);
  return num.ok ? v : std::numeric_limits<float>::quiet_NaN();
}
inline std::optional<int32_t> parseInt32Bytes(NumberParser& num, const uint8_t* bytes, size_t count) {
  int64_t v = num.parseTrimmedInt(bytes, count);
  if (!num.ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(v);
}

// The part is not UTF-8. `buffered` holds every byte the reader had taken
// from its input, so that another parser can replay them before the rest.
struct NotUtf8Xml : std::exception {
  explicit NotUtf8Xml(std::vector<uint8_t> bytes) : buffered(std::move(bytes)) {}
  const char* what() const noexcept override { return "XML part is not UTF-8"; }
  std::vector<uint8_t> buffered;
};

// One attribute of the current start tag, as offsets into the window (which
// never exceeds 16,777,280 bytes, so 32 bits hold every offset).
struct XmlAttrRecord {
  uint32_t nameStart = 0;
  uint32_t nameEnd = 0;     // full name, prefix included
  uint32_t localStart = 0;  // after the last ':'; nameStart without one
  uint32_t valueStart = 0;
  uint32_t valueEnd = 0;    // raw bytes between the quotes
  bool hasEntity = false;
};

// Receiver of element events. Errors thrown here leave parseDocument.
class FastXmlHandler {
 public:
  virtual ~FastXmlHandler() = default;
  // `localName` points into the window; the reader's attribute accessors are
  // valid during this call only.
  virtual void didStartElement(std::string_view localName, FastXmlReader& reader) = 0;
  virtual void didEndElement(std::string_view localName) = 0;
};

class FastXmlReader final {
 public:
  static constexpr size_t initialCapacity = 262'144;
  static constexpr size_t maxMarkupBytes = 16'777'216;
  static constexpr size_t maxBufferBytes = maxMarkupBytes + 64;
  static constexpr size_t maxDepth = 1'000'000;
  static constexpr size_t maxEntityNameBytes = 40;
  static constexpr size_t initialAttributeSlots = 32;

  // Byte classes, a bit set: 1 = name byte, 2 = whitespace, 4 = examined
  // inside an attribute value.
  static constexpr uint8_t nameClass = 1;
  static constexpr uint8_t spaceClass = 2;
  static constexpr uint8_t valueClass = 4;
  static const std::array<uint8_t, 256>& characterClasses();

  // The reader never closes its input.
  explicit FastXmlReader(RawInput& input);
  FastXmlReader(const FastXmlReader&) = delete;
  FastXmlReader& operator=(const FastXmlReader&) = delete;

  // Reads the whole part and delivers its events. Throws NotUtf8Xml (only
  // before any event), MeshLoadError::corrupt for malformed input, and
  // whatever the input and the handler throw.
  void parseDocument(FastXmlHandler& handler);

  // Attributes of the current start tag, by slot 0 <= i < attributeCount().
  size_t attributeCount() const { return attrCount_; }
  std::string_view attributeName(size_t i) const;       // full name
  std::string_view attributeLocalName(size_t i) const;  // after the last ':'
  bool attributeHasPrefix(size_t i) const { return attrs_[i].localStart != attrs_[i].nameStart; }
  // NaN when the value is not a number (bytes <= 32 around it ignored).
  float floatAttribute(size_t i) {
    const XmlAttrRecord& a = attrs_[i];
    if (a.hasEntity) return floatAttributeWithEntities(i);
    return parseFloatBytes(num_, buf_.get() + a.valueStart, a.valueEnd - a.valueStart);
  }
  // Absent when the value is not an integer of 1 to 18 digits with an
  // optional sign, or does not fit a signed 32-bit integer.
  std::optional<int32_t> intAttribute(size_t i) {
    const XmlAttrRecord& a = attrs_[i];
    if (a.hasEntity) return intAttributeWithEntities(i);
    return parseInt32Bytes(num_, buf_.get() + a.valueStart, a.valueEnd - a.valueStart);
  }
  // The value with references replaced, decoded as UTF-8 with every invalid
  // sequence replaced by U+FFFD.
  std::string stringAttribute(size_t i);

  // Polled (when set) while a long tag is read and checked, every 65,536
  // attributes and at every refill of the window inside markup; true
  // raises MeshLoadError::cancelled.
  std::function<bool()> isCancelled;

  // Current capacity of the window and of the attribute slots.
  size_t capacity() const { return cap_; }
  size_t attributeSlots() const { return attrs_.size(); }

 private:
  struct Availability {
    bool available;
    size_t shift;
  };
  enum TagStatus { ordinaryTag = 0, emptyElementTag = 1, needMoreBytes = 2 };

  Availability ensureAvailable(size_t n, size_t keepFrom);
  void refillMarkup();
  void reallocate(size_t newCap);
  bool scanText();
  void scanEntity();
  void parseMarkup(FastXmlHandler& handler);
  void skipSection(std::string_view terminator, size_t from);
  int scanStartTag(size_t& end, size_t& nameEnd);
  void checkAttributes();
  void checkDuplicatesHashed();
  void pollCancel() const;
  void parseStartTag(FastXmlHandler& handler);
  void parseEndTag(FastXmlHandler& handler);
  // Checks the references of buf[start, end) and, when `out` is given,
  // appends the value with every reference replaced.
  void decodeValue(size_t start, size_t end, std::vector<uint8_t>* out) const;
  // The value bytes of slot i, references replaced (in scratch_ then).
  std::string_view valueBytes(size_t i);
  float floatAttributeWithEntities(size_t i);
  std::optional<int32_t> intAttributeWithEntities(size_t i);

  RawInput& input_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_ = initialCapacity;
  size_t pos_ = 0;
  size_t limit_ = 0;
  bool eof_ = false;
  std::vector<XmlAttrRecord> attrs_;
  size_t attrCount_ = 0;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> nameArena_;
  std::vector<size_t> nameStarts_;
  bool rootSeen_ = false;
  bool rootClosed_ = false;
  std::vector<uint32_t> dupTable_;  // open-addressing slots for many attributes
  NumberParser num_;
};


}  // namespace quenlo::mesh
