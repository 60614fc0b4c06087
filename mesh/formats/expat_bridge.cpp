/*
 * Pulls an XML entry through a byte stream that watches for markup declarations, pushes it into
 * expat in chunks, and turns expat's callbacks into calls on a handler. An error thrown while an
 * event is handled is kept on the handler, which also stops expat through the parser pointer it
 * holds for the length of the parse. The stream stores its own error, and the feeding loop adds
 * refusals for oversized tokens and entries. Once the loop has ended, the driver chooses which of
 * these to throw and falls back on expat's own message.
 */
#include "mesh/formats/expat_bridge.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "mesh/formats/three_mf_model_part.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

namespace {

// Separates namespace URI, local name and prefix in the names expat
// reports. U+0001 cannot occur in XML 1.0 text, so it never splits a piece.
constexpr XML_Char kSeparator = '\x01';

bool isAsciiLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// "uri SEP local [SEP prefix]" or a plain "local".
struct SplitName {
  std::string_view local;
  std::string_view prefix;
};

// Example: uri SEP path SEP p gives local "path" and prefix "p"; with one separator the prefix is
// empty. Both views point into expat's string and hold only during the callback.
SplitName splitName(const XML_Char* name) {
  const std::string_view all(name);
  const size_t first = all.find(kSeparator);
  if (first == std::string_view::npos) return {all, {}};
  const std::string_view rest = all.substr(first + 1);
  const size_t second = rest.find(kSeparator);
  if (second == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, second), rest.substr(second + 1)};
}

XmlHandler& handlerOf(void* userData) { return *static_cast<XmlHandler*>(userData); }

void XMLCALL onStartElement(void* userData, const XML_Char* name, const XML_Char** atts) {
  XmlHandler& handler = handlerOf(userData);
  // Expat can still deliver events after XML_StopParser, so this check is needed although fail()
  // has stopped the parser.
  if (handler.failure) return;
  try {
    if (++handler.depth > xmlParserMaxDepth) throw MeshLoadError::corrupt("3MF XML: elements nested too deeply");
    XmlAttributeDictionary attributes;
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
      const SplitName n = splitName(a[0]);
      std::string key;
      // The key keeps the prefix as the document wrote it, such as "p:path"; the namespace URI is
      // dropped.
      if (!n.prefix.empty()) {
        key.reserve(n.prefix.size() + 1 + n.local.size());
        key.append(n.prefix).push_back(':');
      }
      key.append(n.local);
      attributes.emplace(std::move(key), std::string(a[1]));
    }
    handler.handleStart(localNameOf(splitName(name).local), attributes);
  } catch (...) {
    handler.fail(std::current_exception());
  }
}

void XMLCALL onEndElement(void* userData, const XML_Char* name) {
  XmlHandler& handler = handlerOf(userData);
  if (handler.failure) return;
  --handler.depth;
  try {
    handler.handleEnd(localNameOf(splitName(name).local));
  } catch (...) {
    handler.fail(std::current_exception());
  }
}

// A declaration that got past the stream (it never should) still stops the
// parse before any entity can be declared.
void XMLCALL onStartDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  handlerOf(userData).fail(std::make_exception_ptr(MeshLoadError::corrupt("3MF XML declares a DTD")));
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

int64_t XmlEntryStream::read(uint8_t* destination, int64_t maxLength) {
  if (failure_) return -1;
  if (maxLength < 1 || ended_) return 0;
  size_t n = 0;
  // A call serves either the prefix or the source, so a short count does not mean the end.
  if (prefixStart_ < prefix_.size()) {
    n = std::min(prefix_.size() - prefixStart_, static_cast<size_t>(maxLength));
    std::memcpy(destination, prefix_.data() + prefixStart_, n);
    prefixStart_ += n;
    if (prefixStart_ == prefix_.size()) {
      prefix_.clear();
      prefix_.shrink_to_fit();
      prefixStart_ = 0;
    }
  } else {
    try {
      n = source_.read(destination, static_cast<size_t>(maxLength));
    } catch (...) {
      failure_ = std::current_exception();
      return -1;
    }
    if (n == 0) {
      ended_ = true;
      return 0;
    }
  }
  // Zero bytes are skipped so that UTF-16 text is watched as well.
  int state = state_;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = destination[i];
    if (b == 0) continue;
    // state_ carries over between calls, so "<!" at the end of one read and the letter at the
    // start of the next are still caught. The openers of comments and CDATA pass, because "-" or
    // "[" follows the "!".
    if (state == 2 && isAsciiLetter(b)) {
      failure_ = std::make_exception_ptr(MeshLoadError::corrupt("3MF XML declares a DTD"));
      return -1;
    }
    state = b == '<' ? 1 : (state == 1 && b == '!') ? 2 : 0;
  }
  state_ = state;
  return static_cast<int64_t>(n);
}

void XmlHandler::fail(std::exception_ptr error) {
  // XML_FALSE makes the stop final, so the running parse call returns an error. Outside a parse
  // there is no parser and the error is only kept.
  if (!failure) failure = std::move(error);
  if (parser) XML_StopParser(parser, XML_FALSE);
}

void ModelHandler::handleStart(std::string_view localName, const XmlAttributeDictionary& attributes) {
  reader.startElementFromDictionary(modelElementKind(localName), attributes);
}

void ModelHandler::handleEnd(std::string_view localName) {
  reader.endElement(modelElementKind(localName));
}

void parseEntryWithXmlParser(RawInput& entry, XmlHandler& delegate, std::vector<uint8_t> prefix,
                             std::optional<int64_t> maxBytes) {
  XmlEntryStream stream(entry, std::move(prefix));
  std::unique_ptr<XML_ParserStruct, ParserDeleter> owner(XML_ParserCreateNS(nullptr, kSeparator));
  if (!owner) throw std::bad_alloc();
  XML_Parser p = owner.get();
  // Without triplets expat leaves out the prefix that onStartElement builds its keys from.
  XML_SetReturnNSTriplet(p, XML_TRUE);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(p, &delegate);
  XML_SetElementHandler(p, onStartElement, onEndElement);
  XML_SetStartDoctypeDeclHandler(p, onStartDoctype);

  delegate.parser = p;
  bool parsed = true;
  int64_t fed = 0;
  std::optional<MeshLoadError> refusal;
  for (;;) {
    // The bytes of the token expat has not finished yet.
    const int64_t unfinished = fed - std::max<int64_t>(XML_GetCurrentByteIndex(p), 0);
    if (unfinished > xmlParserMaxMarkupBytes) {
      refusal = MeshLoadError::corrupt("3MF XML: markup longer than 16777216 bytes");
      break;
    }
    // Doubling the unfinished token each call keeps the re-scans linear;
    // near the limit the call brings it just past the limit instead.
    const int64_t room = xmlParserMaxMarkupBytes - unfinished;
    // With 200000 bytes unfinished the chunk is 200000; with 16000000 it is the room of 777216.
    // The smaller of the two is at most 8388608, so the cast to int below fits.
    const size_t chunk = std::max(xmlParserChunkBytes, static_cast<size_t>(std::min(unfinished, room)));
    auto* buffer = static_cast<uint8_t*>(XML_GetBuffer(p, static_cast<int>(chunk)));
    if (buffer == nullptr) {
      parsed = false;
      break;
    }
    // Fill the whole chunk, so that expat works on large blocks whatever
    // sizes the entry delivers.
    size_t filled = 0;
    bool atEnd = false;
    bool streamFailed = false;
    while (filled < chunk) {
      const int64_t n = stream.read(buffer + filled, static_cast<int64_t>(chunk - filled));
      if (n < 0) {
        streamFailed = true;
        break;
      }
      if (n == 0) {
        atEnd = true;
        break;
      }
      filled += static_cast<size_t>(n);
    }
    if (streamFailed) {
      // The bytes before the failure still reach the handler, whose own
      // error would come first.
      if (filled > 0 && !delegate.failure) XML_ParseBuffer(p, static_cast<int>(filled), XML_FALSE);
      parsed = false;
      break;
    }
    fed += static_cast<int64_t>(filled);
    if (maxBytes && fed > *maxBytes) {
      refusal = MeshLoadError::corrupt("3MF XML: entry longer than " + std::to_string(*maxBytes) + " bytes");
      break;
    }
    // The last call is made even with no bytes filled: the final flag is what lets expat report a
    // document that ends with elements open.
    if (XML_ParseBuffer(p, static_cast<int>(filled), atEnd ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      parsed = false;
      break;
    }
    if (atEnd) break;
  }
  // Cleared before anything is thrown, since owner frees the parser on leaving and the handler
  // outlives it.
  delegate.parser = nullptr;

  // A stopped parser also reports an error of its own, so the stored causes are thrown before
  // expat's code is looked at.
  if (delegate.failure) std::rethrow_exception(delegate.failure);
  if (stream.streamError()) std::rethrow_exception(stream.streamError());
  if (refusal) throw *refusal;
  if (parsed) return;
  const XML_Error code = XML_GetErrorCode(p);
  const XML_LChar* text = code == XML_ERROR_NONE ? nullptr : XML_ErrorString(code);
  throw MeshLoadError::corrupt(std::string("3MF XML: ") + (text && *text ? text : "parse error"));
}

}  // namespace quenlo::mesh
