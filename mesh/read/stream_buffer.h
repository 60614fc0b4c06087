// The growable read buffer of the text and binary readers.
//
// Hands out lines, whitespace-separated tokens and fixed-size records as
// byte ranges inside its own storage, never as copies. The storage grows by
// doubling when a line, token or record does not fit and never beyond
// maxCapacity: anything longer fails with MeshLoadError::corrupt "line or
// record longer than <maxCapacity> bytes". With a ParseSession, every refill
// polls the session's isCancelled (MeshLoadError::cancelled) and reports the
// bytes read so far (plus the session's workOffset) to its progress tracker.
//
// Readers read buf, pos, limit, start, end and eof directly and may move pos
// forward over bytes they consumed (for example after ensure()). start and
// end are valid only right after nextLine()/nextToken() returned true and
// until the next operation on the buffer, which may move the bytes.
// The buffer does not close its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mesh/read/raw_input.h"

namespace quenlo::mesh {

class ParseSession;

class StreamBuffer final {
 public:
  static constexpr size_t defaultMaxCapacity = 16'777'216;

  // Allocates startingCapacity bytes at once (clamped to 1...maxCapacity).
  // `session` may be null: no cancellation check and no progress then.
  StreamBuffer(RawInput& input, ParseSession* session, size_t startingCapacity,
               size_t maxCapacity = defaultMaxCapacity);
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  // Drops a leading UTF-8 byte-order mark; call once, before any other read.
  void skipByteOrderMark();

  // The next line is buf[start, end), without its terminator (LF, CR LF or a
  // lone CR, also when split between two refills). False at the end of data.
  bool nextLine();

  // The next run of bytes >= 33 is buf[start, end); every byte <= 32 separates
  // tokens. The separator after a token is not consumed. False at the end.
  bool nextToken() {
    size_t i = pos;
    while (i < limit && buf[i] <= 32) ++i;
    if (i < limit) {
      size_t j = i + 1;
      while (j < limit && buf[j] >= 33) ++j;
      if (j < limit) {
        start = i;
        end = pos = j;
        return true;
      }
    }
    return nextTokenSlow(i);
  }

  // Consumes everything up to and including the next line terminator (a CR
  // LF pair only when the LF is already buffered). Never grows the buffer.
  void skipLine();

  // True when buf[pos, pos + n) holds n unconsumed bytes; false when the data
  // ends first, and then every remaining byte is in buf[pos, limit).
  bool ensure(size_t n) { return limit - pos >= n || ensureSlow(n); }

  // Reads more bytes after limit (growing when full); false when no more come.
  bool fill();

  // Drops buf[0, k) (k <= limit): moves the rest to the front and shifts
  // every position; base grows by k.
  void discard(size_t k);

  // Makes capacity at least n; throws corrupt when n exceeds maxCapacity.
  void grow(size_t n);

  RawInput& input;
  ParseSession* session;
  size_t maxCapacity;
  uint8_t* buf = nullptr;
  size_t capacity = 0;
  size_t pos = 0;
  size_t limit = 0;
  size_t start = 0;
  size_t end = 0;
  int64_t base = 0;  // source offset of buf[0]
  bool eof = false;

 private:
  bool nextTokenSlow(size_t scanFrom);
  bool ensureSlow(size_t n);
  // One read into buf[limit, capacity); false (and eof) when it returns 0.
  bool readMore();
  // Everything consumed: forget the buffered bytes without moving any.
  void reset();

  std::unique_ptr<uint8_t[]> storage_;
};

}  // namespace quenlo::mesh
