/*
 * Parses UTF-8 XML from a sliding window over the input and calls the handler at the start and end
 * of each element, building no tree. The main loop alternates between skipping text up to the next
 * "<" and handling the markup found there. A tag that runs past the window is moved to its front,
 * more input is read, and the tag is scanned again from its start. Attributes are recorded as
 * offsets into the window, so they are meant to be read during the start call. Names of open
 * elements are stacked in one byte arena, against which end tags are matched; text is checked but
 * not delivered.
 */
#include "mesh/formats/fast_xml_reader.h"

#include <string.h>  // memmem

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "mesh/mesh_load_error.h"
#include "mesh/formats/xml_events.h"
#include "mesh/formats/zip_names.h"
#include "mesh/read/raw_input.h"

namespace quenlo::mesh {

namespace {

[[noreturn]] void fail(const char* what) {
  throw MeshLoadError::corrupt(std::string("3MF XML: ") + what);
}

std::array<uint8_t, 256> makeCharacterClasses() {
  std::array<uint8_t, 256> table{};
  // A byte's bits say where it matters: names run while nameClass is set, values stop where
  // valueClass is set. Later assignments replace earlier ones, so the order counts: tab, newline
  // and return first become stops as control bytes and then plain spaces. Bytes from 0x80 up stay
  // name bytes, so UTF-8 names pass whole.
  for (int b = 0x21; b < 256; ++b) table[b] = FastXmlReader::nameClass;
  table['/'] = 0;
  table['='] = 0;
  table['>'] = 0;
  for (int b = 0; b < 0x20; ++b) table[b] = FastXmlReader::valueClass;
  for (uint8_t b : {'\t', '\n', '\r', ' '}) table[b] = FastXmlReader::spaceClass;
  table['"'] = FastXmlReader::valueClass;
  table['\''] = FastXmlReader::valueClass;
  table['<'] = FastXmlReader::valueClass;
  table['&'] = FastXmlReader::nameClass | FastXmlReader::valueClass;
  return table;
}

bool isEntityNameByte(uint8_t b) {
  return b > 0x20 && b != '"' && b != '&' && b != '\'' && b != '<';
}

// U+20AC takes the three-byte branch and becomes E2 82 AC. Surrogates and values above 0x10FFFF
// are refused by decodeEntity before this is called.
void appendUtf8(std::vector<uint8_t>& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  }
}

// Checks one reference name (the bytes between '&' and ';') and appends its
// character when `out` is given.
void decodeEntity(const uint8_t* name, size_t len, std::vector<uint8_t>* out) {
  std::string_view n(reinterpret_cast<const char*>(name), len);
  char predefined = 0;
  if (n == "lt") predefined = '<';
  else if (n == "gt") predefined = '>';
  else if (n == "amp") predefined = '&';
  else if (n == "quot") predefined = '"';
  else if (n == "apos") predefined = '\'';
  if (predefined != 0) {
    if (out) out->push_back(static_cast<uint8_t>(predefined));
    return;
  }
  if (len <= 1 || name[0] != '#') fail("undefined entity");
  bool hex = name[1] == 'x';
  size_t i = hex ? 2 : 1;
  if (i == len) fail("bad character reference");
  uint32_t value = 0;
  for (; i < len; ++i) {
    uint8_t c = name[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else fail("bad character reference");
    value = value * (hex ? 16 : 10) + digit;
    // Testing after each digit keeps the value small enough that the next multiplication by 16
    // cannot overflow 32 bits. "#x41" gives 4, then 4 * 16 + 1 = 65.
    if (value > 0x10FFFF) fail("bad character reference");
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) ||
      (value < 0x20 && value != '\t' && value != '\n' && value != '\r'))
    fail("bad character reference");
  if (out) appendUtf8(*out, value);
}

// The key of the attribute-name hash: random per process, so that names
// colliding in the table cannot be computed in advance.
struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

// Drawn once, on first use; one table must see a single key, or equal names would land in
// unrelated slots.
const HashKey& hashKey() {
  static const HashKey key = [] {
    std::random_device device;
    auto word = [&device] { return uint64_t{device()} << 32 | device(); };
    return HashKey{word(), word()};
  }();
  return key;
}

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 of the bytes under the process key.
uint64_t hashBytes(const uint8_t* p, size_t n) {
  const HashKey& key = hashKey();
  uint64_t v0 = 0x736f6d6570736575ull ^ key.k0;
  uint64_t v1 = 0x646f72616e646f6dull ^ key.k1;
  uint64_t v2 = 0x6c7967656e657261ull ^ key.k0;
  uint64_t v3 = 0x7465646279746573ull ^ key.k1;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const size_t whole = n - n % 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    std::memcpy(&m, p + i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word holds the zero to seven leftover bytes with the low byte of the length on top,
  // so names that differ only in trailing zero bytes still feed different words into the hash.
  uint64_t last = uint64_t(n & 0xFF) << 56;
  for (size_t i = whole; i < n; ++i) last |= uint64_t(p[i]) << (8 * (i - whole));
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Attributes scanned or hashed between two polls of cancellation.
constexpr size_t attributePollInterval = 65'536;

static_assert(FastXmlReader::maxBufferBytes <= UINT32_MAX, "attribute offsets are 32-bit");

// Attribute counts up to this are checked for duplicates pairwise.
constexpr size_t pairwiseDuplicateLimit = 16;

}  // namespace

const std::array<uint8_t, 256>& FastXmlReader::characterClasses() {
  static const std::array<uint8_t, 256> table = makeCharacterClasses();
  return table;
}


// Bytes below limit_ are valid and the rest of the buffer is uninitialised; pos_ is the next
// unread byte, with pos_ <= limit_ <= cap_.
FastXmlReader::FastXmlReader(RawInput& input)
    : input_(input),
      buf_(std::make_unique_for_overwrite<uint8_t[]>(initialCapacity)),
      attrs_(initialAttributeSlots) {}

std::string_view FastXmlReader::attributeName(size_t i) const {
  const XmlAttrRecord& a = attrs_[i];
  return {reinterpret_cast<const char*>(buf_.get() + a.nameStart), a.nameEnd - a.nameStart};
}

std::string_view FastXmlReader::attributeLocalName(size_t i) const {
  const XmlAttrRecord& a = attrs_[i];
  return {reinterpret_cast<const char*>(buf_.get() + a.localStart), a.nameEnd - a.localStart};
}

// Without references the view points straight into the window; with them it points into scratch_,
// which the next such call overwrites. Use one value before asking for another.
std::string_view FastXmlReader::valueBytes(size_t i) {
  const XmlAttrRecord& a = attrs_[i];
  if (!a.hasEntity)
    return {reinterpret_cast<const char*>(buf_.get() + a.valueStart), a.valueEnd - a.valueStart};
  scratch_.clear();
  decodeValue(a.valueStart, a.valueEnd, &scratch_);
  return {reinterpret_cast<const char*>(scratch_.data()), scratch_.size()};
}

// References may spell digits too: "&#49;.5" is decoded to "1.5" before it is parsed.
float FastXmlReader::floatAttributeWithEntities(size_t i) {
  std::string_view v = valueBytes(i);
  return parseFloatBytes(num_, reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

std::optional<int32_t> FastXmlReader::intAttributeWithEntities(size_t i) {
  std::string_view v = valueBytes(i);
  return parseInt32Bytes(num_, reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

std::string FastXmlReader::stringAttribute(size_t i) {
  std::string_view v = valueBytes(i);
  return decodeUtf8Replacing({reinterpret_cast<const uint8_t*>(v.data()), v.size()});
}

void FastXmlReader::pollCancel() const {
  if (isCancelled && isCancelled()) throw MeshLoadError::cancelled();
}

// Offsets into the buffer survive, raw pointers do not, so callers fetch buf_.get() again
// afterwards. The new size must be at least limit_.
void FastXmlReader::reallocate(size_t newCap) {
  auto bigger = std::make_unique_for_overwrite<uint8_t[]>(newCap);
  std::memcpy(bigger.get(), buf_.get(), limit_);
  buf_ = std::move(bigger);
  cap_ = newCap;
}

// Makes n bytes from pos_ available, discarding everything before keepFrom, which must not lie
// beyond pos_. With pos_ = keepFrom = 900, limit_ = 1000 and n = 200, the last 100 bytes move to
// the front, the shift is 900 and reading goes on until 200 are there or the input ends. An offset
// the caller holds must be lowered by the shift.
FastXmlReader::Availability FastXmlReader::ensureAvailable(size_t n, size_t keepFrom) {
  if (limit_ - pos_ >= n) return {true, 0};
  size_t shift = 0;
  if (keepFrom > 0) {
    std::memmove(buf_.get(), buf_.get() + keepFrom, limit_ - keepFrom);
    limit_ -= keepFrom;
    pos_ -= keepFrom;
    shift = keepFrom;
  }
  size_t needed = pos_ + n;
  if (needed > cap_) {
    if (needed > maxBufferBytes) fail("markup longer than 16777216 bytes");
    reallocate(std::min(std::max(2 * cap_, needed), maxBufferBytes));
  }
  while (limit_ - pos_ < n && !eof_) {
    // There is room here because needed <= cap_ and fewer than n bytes are present, so a read of 0
    // means the end of input and not a full buffer.
    size_t got = input_.read(buf_.get() + limit_, cap_ - limit_);
    if (got == 0) {
      eof_ = true;
      return {false, shift};
    }
    limit_ += got;
  }
  return {limit_ - pos_ >= n, shift};
}

// A tag or end tag starting at pos_ runs past the valid bytes: keep it at the
// front of the window and fill the window as far as it goes (growing it when
// the tag already fills it), so that the tag is scanned again only after as
// many bytes as possible have arrived.
void FastXmlReader::refillMarkup() {
  if (eof_) fail("unexpected end of document");
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, limit_ - pos_);
    limit_ -= pos_;
    pos_ = 0;
  }
  if (limit_ == cap_) {
    if (cap_ >= maxBufferBytes) fail("markup longer than 16777216 bytes");
    // Doubling means each rescan of a long tag covers about twice the last one, which keeps the
    // total work linear in its length.
    reallocate(std::min(2 * cap_, maxBufferBytes));
  }
  pollCancel();
  size_t before = limit_;
  while (limit_ < cap_) {
    size_t got = input_.read(buf_.get() + limit_, cap_ - limit_);
    if (got == 0) {
      eof_ = true;
      break;
    }
    limit_ += got;
  }
  if (limit_ == before) fail("unexpected end of document");
}

void FastXmlReader::parseDocument(FastXmlHandler& handler) {
  ensureAvailable(4, pos_);
  size_t n = limit_ - pos_;
  const uint8_t* b = buf_.get() + pos_;
  // UTF-16 shows as a byte order mark or a zero beside the first "<". The exception carries every
  // byte read so far, which a caller needs to hand the input to another parser from its beginning.
  if (n >= 2 && ((b[0] == 0x00 && b[1] == 0x3C) || (b[0] == 0x3C && b[1] == 0x00) ||
                 (b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)))
    throw NotUtf8Xml(std::vector<uint8_t>(buf_.get(), buf_.get() + limit_));
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) pos_ += 3;
  while (scanText()) parseMarkup(handler);
  if (!nameStarts_.empty()) fail("unexpected end of document");
  if (!rootSeen_) fail("no root element");
}

// Moves pos_ to the next "<" and returns true, or returns false at the end of input. Whether an
// element is open cannot change during the call, so it is tested once and each case gets its own
// loop.
bool FastXmlReader::scanText() {
  const auto& cls = characterClasses();
  const bool inside = !nameStarts_.empty();
  for (;;) {
    const uint8_t* b = buf_.get();
    size_t p = pos_;
    size_t lim = limit_;
    if (inside) {
      while (p < lim) {
        uint8_t c = b[p];
        if (!(cls[c] & valueClass)) {
          ++p;
          continue;
        }
        if (c == '<') {
          pos_ = p;
          return true;
        }
        if (c == '&') {
          pos_ = p;
          scanEntity();
          // scanEntity may have refilled the window, so pointer, position and limit are all stale.
          b = buf_.get();
          p = pos_;
          lim = limit_;
          continue;
        }
        if (c < 0x20) fail("control character");
        ++p;  // a quote
      }
    } else {
      while (p < lim) {
        uint8_t c = b[p];
        if (c == '<') {
          pos_ = p;
          return true;
        }
        if (!(cls[c] & spaceClass)) fail("content outside the root element");
        ++p;
      }
    }
    pos_ = lim;
    // Scanned text is dropped by keeping from limit_, so long text does not make the window grow.
    if (!ensureAvailable(1, limit_).available) return false;
  }
}

void FastXmlReader::scanEntity() {
  for (;;) {
    const uint8_t* b = buf_.get();
    size_t p = pos_ + 1;
    while (p < limit_) {
      uint8_t c = b[p];
      size_t len = p - pos_ - 1;
      if (c == ';') {
        decodeEntity(b + pos_ + 1, len, nullptr);
        pos_ = p + 1;
        return;
      }
      if (!isEntityNameByte(c) || len == maxEntityNameBytes) fail("bad entity reference");
      ++p;
    }
    // Asking for one byte more than is present forces a read; the scan then starts over from the
    // "&", wherever it has moved.
    if (!ensureAvailable(limit_ - pos_ + 1, pos_).available) fail("unexpected end of document");
  }
}

void FastXmlReader::parseMarkup(FastXmlHandler& handler) {
  if (!ensureAvailable(2, pos_).available) fail("unexpected end of document");
  uint8_t second = buf_[pos_ + 1];
  if (second == '!') {
    // Nine bytes hold the longest opener tested. A short input may give fewer, so avail is checked
    // before each comparison.
    ensureAvailable(9, pos_);
    size_t avail = limit_ - pos_;
    const uint8_t* b = buf_.get() + pos_;
    if (avail < 4) fail("declares a DTD");
    if (std::memcmp(b, "<!--", 4) == 0) {
      // Starting after the opener keeps its own dashes from closing the comment, as in "<!-->".
      skipSection("-->", pos_ + 4);
      return;
    }
    if (avail >= 9 && std::memcmp(b, "<![CDATA[", 9) == 0) {
      if (nameStarts_.empty()) fail("CDATA outside the root element");
      skipSection("]]>", pos_ + 9);
      return;
    }
    fail("declares a DTD");
  }
  if (second == '?') {
    skipSection("?>", pos_ + 2);
    return;
  }
  if (second == '/') {
    parseEndTag(handler);
    return;
  }
  parseStartTag(handler);
}

// Skips up to and including the next `terminator` found from `from`; only
// the last bytes that may begin a terminator are kept across refills.
void FastXmlReader::skipSection(std::string_view terminator, size_t from) {
  const size_t tlen = terminator.size();
  for (;;) {
    const uint8_t* b = buf_.get();
    if (limit_ > from) {
      const void* hit = memmem(b + from, limit_ - from, terminator.data(), tlen);
      if (hit) {
        pos_ = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b) + tlen;
        return;
      }
    }
    // With "-->" the last two bytes are kept, so dashes at the window's end still join a ">" that
    // arrives next. When fewer bytes follow from, from itself is kept, so the opener is not drawn
    // in.
    size_t keep = limit_ - from >= tlen - 1 ? limit_ - (tlen - 1) : from;
    pos_ = keep;
    if (!ensureAvailable(limit_ - pos_ + 1, pos_).available) fail("unexpected end of document");
    from = pos_;
  }
}

// Leaves pos_ alone and resets attrCount_, so after needMoreBytes the caller can refill and scan
// the tag again from its start. Reaching lim is tested before any judgement at each step, because
// the next byte could still change it.
int FastXmlReader::scanStartTag(size_t& end, size_t& nameEnd) {
  const auto& cls = characterClasses();
  const uint8_t* b = buf_.get();
  const size_t lim = limit_;
  size_t p = pos_ + 1;
  while (p < lim && (cls[b[p]] & nameClass)) ++p;
  if (p >= lim) return needMoreBytes;
  if (p == pos_ + 1) fail("element without a name");
  nameEnd = p;
  attrCount_ = 0;
  for (;;) {
    const size_t wsStart = p;
    while (p < lim && (cls[b[p]] & spaceClass)) ++p;
    if (p >= lim) return needMoreBytes;
    const uint8_t c = b[p];
    if (c == '/') {
      if (p + 1 >= lim) return needMoreBytes;
      if (b[p + 1] != '>') fail("malformed start tag");
      checkAttributes();
      end = p + 2;
      return emptyElementTag;
    }
    if (c == '>') {
      checkAttributes();
      end = p + 1;
      return ordinaryTag;
    }
    if (p == wsStart) fail("attributes need whitespace between them");
    const size_t nameStart = p;
    size_t localStart = p;
    while (p < lim && (cls[b[p]] & nameClass)) {
      if (b[p] == ':') localStart = p + 1;
      ++p;
    }
    if (p >= lim) return needMoreBytes;
    if (p == nameStart) fail("malformed attribute");
    const size_t nameStop = p;
    while (p < lim && (cls[b[p]] & spaceClass)) ++p;
    if (p >= lim) return needMoreBytes;
    if (b[p] != '=') fail("attribute without a value");
    ++p;
    while (p < lim && (cls[b[p]] & spaceClass)) ++p;
    if (p >= lim) return needMoreBytes;
    const uint8_t quote = b[p];
    if (quote != '"' && quote != '\'') fail("attribute value without quotes");
    const size_t valueStart = ++p;
    bool hasEntity = false;
    for (;;) {
      while (p < lim && !(cls[b[p]] & valueClass)) ++p;
      if (p >= lim) return needMoreBytes;
      const uint8_t v = b[p];
      // Comparing with the opening quote first lets the other kind of quote stand inside the
      // value.
      if (v == quote) break;
      if (v == '&') hasEntity = true;
      else if (v == '<') fail("'<' in an attribute value");
      else if (v < 0x20) fail("control character");
      ++p;
    }
    if (attrCount_ == attrs_.size()) attrs_.resize(attrs_.size() * 2);
    if ((attrCount_ + 1) % attributePollInterval == 0) pollCancel();
    attrs_[attrCount_++] = {static_cast<uint32_t>(nameStart), static_cast<uint32_t>(nameStop),
                            static_cast<uint32_t>(localStart), static_cast<uint32_t>(valueStart),
                            static_cast<uint32_t>(p), hasEntity};
    ++p;
  }
}

void FastXmlReader::checkAttributes() {
  const uint8_t* b = buf_.get();
  // Sixteen attributes need at most 120 pairs. Names are compared with their prefixes, so "path"
  // and "p:path" may stand together.
  if (attrCount_ <= pairwiseDuplicateLimit) {
    for (size_t i = 1; i < attrCount_; ++i) {
      const XmlAttrRecord& a = attrs_[i];
      const size_t alen = a.nameEnd - a.nameStart;
      for (size_t j = 0; j < i; ++j) {
        const XmlAttrRecord& o = attrs_[j];
        if (o.nameEnd - o.nameStart != alen) continue;
        size_t k = 0;
        while (k < alen && b[o.nameStart + k] == b[a.nameStart + k]) ++k;
        if (k == alen) fail("duplicate attribute");
      }
    }
  } else {
    checkDuplicatesHashed();
  }
  // A bad reference fails the tag even if the handler never reads that value, and later decoding
  // works on text already checked.
  for (size_t i = 0; i < attrCount_; ++i)
    if (attrs_[i].hasEntity) decodeValue(attrs_[i].valueStart, attrs_[i].valueEnd, nullptr);
}

// Duplicate names among many attributes through an open-addressing table of
// slot indices (+1; 0 = empty), so one huge tag costs linear time.
void FastXmlReader::checkDuplicatesHashed() {
  const uint8_t* b = buf_.get();
  // At most half of the slots are used, so probing always meets an empty one; 100 attributes give
  // a size of 256. A power of two lets mask replace a division.
  size_t size = 64;
  while (size < 2 * attrCount_) size *= 2;
  dupTable_.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t i = 0; i < attrCount_; ++i) {
    const XmlAttrRecord& a = attrs_[i];
    const size_t alen = a.nameEnd - a.nameStart;
    if ((i + 1) % attributePollInterval == 0) pollCancel();
    size_t slot = hashBytes(b + a.nameStart, alen) & mask;
    while (dupTable_[slot] != 0) {
      const XmlAttrRecord& o = attrs_[dupTable_[slot] - 1];
      if (o.nameEnd - o.nameStart == alen && std::memcmp(b + o.nameStart, b + a.nameStart, alen) == 0)
        fail("duplicate attribute");
      slot = (slot + 1) & mask;
    }
    dupTable_[slot] = static_cast<uint32_t>(i + 1);
  }
}

void FastXmlReader::decodeValue(size_t start, size_t end, std::vector<uint8_t>* out) const {
  const uint8_t* b = buf_.get();
  size_t p = start;
  while (p < end) {
    const uint8_t* amp = static_cast<const uint8_t*>(std::memchr(b + p, '&', end - p));
    if (!amp) {
      if (out) out->insert(out->end(), b + p, b + end);
      return;
    }
    const size_t a = static_cast<size_t>(amp - b);
    if (out) out->insert(out->end(), b + p, b + a);
    size_t q = a + 1;
    while (q < end && b[q] != ';') {
      if (!isEntityNameByte(b[q]) || q - a - 1 == maxEntityNameBytes) fail("bad entity reference");
      ++q;
    }
    if (q >= end) fail("bad entity reference");
    decodeEntity(b + a + 1, q - a - 1, out);
    // Going on after the semicolon in the source means decoded text is not decoded again:
    // "&amp;lt;" gives "&lt;".
    p = q + 1;
  }
}

void FastXmlReader::parseStartTag(FastXmlHandler& handler) {
  size_t end = 0;
  size_t nameEnd = 0;
  int status;
  while ((status = scanStartTag(end, nameEnd)) == needMoreBytes) refillMarkup();

  const size_t depth = nameStarts_.size();
  if (depth >= maxDepth) fail("elements nested too deeply");
  if (depth == 0) {
    if (rootClosed_) fail("more than one root element");
    rootSeen_ = true;
  }
  const uint8_t* b = buf_.get();
  const size_t nameStart = pos_ + 1;
  size_t localStart = nameStart;
  for (size_t i = nameEnd; i > nameStart; --i) {
    if (b[i - 1] == ':') {
      localStart = i;
      break;
    }
  }
  const std::string_view local(reinterpret_cast<const char*>(b + localStart), nameEnd - localStart);
  // Only an ordinary tag waits for an end tag. Its name is copied, prefix included, because the
  // window may have moved by then.
  if (status == ordinaryTag) {
    if (nameArena_.size() + (nameEnd - nameStart) > maxMarkupBytes) fail("open element names longer than 16777216 bytes");
    nameStarts_.push_back(nameArena_.size());
    nameArena_.insert(nameArena_.end(), b + nameStart, b + nameEnd);
  }
  // The handler reads attributes through this reader during the call; pos_ moves past the tag only
  // afterwards. No refill comes between the two calls here, so local still points at the name when
  // an empty element is closed.
  handler.didStartElement(local, *this);
  pos_ = end;
  if (status == emptyElementTag) {
    handler.didEndElement(local);
    if (nameStarts_.empty()) rootClosed_ = true;
  }
}

void FastXmlReader::parseEndTag(FastXmlHandler& handler) {
  const auto& cls = characterClasses();
  size_t nameEnd;
  size_t p;
  for (;;) {
    const uint8_t* b = buf_.get();
    p = pos_ + 2;
    while (p < limit_ && (cls[b[p]] & nameClass)) ++p;
    nameEnd = p;
    while (p < limit_ && (cls[b[p]] & spaceClass)) ++p;
    if (p < limit_) {
      if (b[p] != '>') fail("malformed end tag");
      break;
    }
    refillMarkup();
  }
  if (nameStarts_.empty()) fail("end tag without a start tag");
  const uint8_t* b = buf_.get();
  const size_t nameStart = pos_ + 2;
  // The innermost name runs to the end of the arena. With "a" and "bc" open the arena is "abc" and
  // open is 1, so the end tag must be "bc"; resizing to 1 then leaves "a".
  const size_t open = nameStarts_.back();
  const size_t openLen = nameArena_.size() - open;
  if (nameEnd - nameStart != openLen ||
      (openLen > 0 && std::memcmp(nameArena_.data() + open, b + nameStart, openLen) != 0))
    fail("mismatched end tag");
  nameStarts_.pop_back();
  nameArena_.resize(open);
  const std::string_view local =
      localNameOf(std::string_view(reinterpret_cast<const char*>(b + nameStart), nameEnd - nameStart));
  pos_ = p + 1;
  // local points into the window, which stays put until the next scan, so it remains good although
  // pos_ has moved on.
  handler.didEndElement(local);
  if (nameStarts_.empty()) rootClosed_ = true;
}

}  // namespace quenlo::mesh
