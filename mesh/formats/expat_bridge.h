// The bridge to expat for the XML entries of 3MF packages that the fast
// reader does not take: UTF-16 model parts, the package relationships and
// the slicer configuration entries.
//
// XmlEntryStream replays bytes already taken from the entry, then pulls the
// rest of it, and refuses any "<!" followed by a letter (DOCTYPE, ENTITY)
// before the parser sees it. XmlHandler is the base of the event receivers:
// it keeps the first error raised while handling an event, stops the parser
// and ignores every later event. parseEntryWithXmlParser runs expat with
// namespace processing (local names and qualified attribute names), no
// parameter entities and no external entities. No C++ exception crosses
// expat's C frames: everything thrown in a callback is stored and rethrown
// after the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "mesh/formats/xml_events.h"
#include "mesh/read/raw_input.h"

struct XML_ParserStruct;

namespace quenlo::mesh {

class ModelPartReader;

class XmlEntryStream final {
 public:
  enum class Status { open = 2, atEnd = 5, error = 7 };

  // `source` must outlive the stream.
  XmlEntryStream(RawInput& source, std::vector<uint8_t> prefix)
      : source_(source), prefix_(std::move(prefix)) {}

  // Up to maxLength bytes: the prefix first, then the source. -1 once
  // failed (the source's error, or corrupt "3MF XML declares a DTD", in
  // which case the bytes of this call are withheld); 0 at the end or for
  // maxLength < 1.
  int64_t read(uint8_t* destination, int64_t maxLength);

  bool hasBytesAvailable() const { return !ended_ && !failure_; }
  Status streamStatus() const {
    if (failure_) return Status::error;
    return ended_ ? Status::atEnd : Status::open;
  }
  // The error that stopped the stream; null when none.
  std::exception_ptr streamError() const { return failure_; }

 private:
  RawInput& source_;
  int state_ = 0;  // 0 ordinary, 1 after "<", 2 after "<!"
  bool ended_ = false;
  std::exception_ptr failure_;
  std::vector<uint8_t> prefix_;
  size_t prefixStart_ = 0;
};

// Receives the element events of one parse. Subclasses do not throw for
// ordinary content; whatever they throw is kept as `failure` (the first
// one only) and stops the parser.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;

  // `localName` is the element name without namespace or prefix; the
  // dictionary maps qualified attribute names ("p:path") to values.
  virtual void handleStart(std::string_view localName, const XmlAttributeDictionary& attributes) = 0;
  virtual void handleEnd(std::string_view localName) { (void)localName; }

  // Keeps `error` unless an error is already kept, and stops the parser.
  void fail(std::exception_ptr error);

  std::exception_ptr failure;
  // Elements open at the moment.
  int64_t depth = 0;
  // The running parser, set by parseEntryWithXmlParser for the parse only.
  XML_ParserStruct* parser = nullptr;
};

// Feeds a model part's elements to its ModelPartReader.
class ModelHandler final : public XmlHandler {
 public:
  explicit ModelHandler(ModelPartReader& reader) : reader(reader) {}
  void handleStart(std::string_view localName, const XmlAttributeDictionary& attributes) override;
  void handleEnd(std::string_view localName) override;

  ModelPartReader& reader;
};

// Bytes handed to expat per parse call (at least; the prefix may be longer).
// While expat holds an unfinished token, a call hands it at least as many
// bytes as the token has, so that re-scanning the token from its start on
// every call costs linear time in all.
inline constexpr size_t xmlParserChunkBytes = 65'536;

// Most elements open at once, as in the fast reader; one more raises
// corrupt "3MF XML: elements nested too deeply".
inline constexpr int64_t xmlParserMaxDepth = 1'000'000;

// Longest unfinished token expat may hold, as in the fast reader.
inline constexpr int64_t xmlParserMaxMarkupBytes = 16'777'216;

// Largest package relationships and slicer configuration entries read
// (real ones are kilobytes).
inline constexpr int64_t xmlSideEntryMaxBytes = 16'777'216;

// Parses the rest of an entry: `prefix` first, then `entry`, through an
// XmlEntryStream, delivering events to `delegate`. Throws, in this order of
// precedence: the delegate's failure, the stream's failure, then corrupt
// "3MF XML: " followed by expat's message ("parse error" without one).
// An unfinished token longer than xmlParserMaxMarkupBytes raises corrupt
// "3MF XML: markup longer than 16777216 bytes", and, when `maxBytes` is
// given, an entry (prefix included) longer than it raises corrupt
// "3MF XML: entry longer than <maxBytes> bytes".
void parseEntryWithXmlParser(RawInput& entry, XmlHandler& delegate, std::vector<uint8_t> prefix = {},
                             std::optional<int64_t> maxBytes = std::nullopt);

}  // namespace quenlo::mesh
