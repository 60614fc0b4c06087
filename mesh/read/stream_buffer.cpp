/*
 * Scans lines, tokens and records in place over one block of storage and goes back to the input
 * only when the buffered bytes run out. The scanners share a pattern: look through buf[pos,
 * limit), drop what lies before the unfinished item with discard() or reset(), then read more
 * behind it. Positions are indexes, not pointers, so they stay right when grow() swaps the block,
 * while discard() shifts them along with the bytes.
 */
#include "mesh/read/stream_buffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/progress_tracker.h"

namespace quenlo::mesh {
namespace {

constexpr uint8_t kLF = 10;
constexpr uint8_t kCR = 13;

inline bool isLineEnd(uint8_t c) { return c == kLF || c == kCR; }

}  // namespace

StreamBuffer::StreamBuffer(RawInput& input, ParseSession* session, size_t startingCapacity,
                           size_t maxCapacity)
    : input(input), session(session), maxCapacity(std::max<size_t>(maxCapacity, 1)) {
  capacity = std::clamp<size_t>(startingCapacity, 1, this->maxCapacity);
  passLargeAllocation(static_cast<int64_t>(capacity));
  storage_.reset(new uint8_t[capacity]);
  buf = storage_.get();
}

void StreamBuffer::grow(size_t n) {
  if (n > maxCapacity) {
    throw MeshLoadError::corrupt("line or record longer than " + std::to_string(maxCapacity) +
                                 " bytes");
  }
  // Doubles until n fits, with a last step straight to maxCapacity: from 1000 with n = 5000 and a
  // maximum of 6000 it goes 1000, 2000, 4000, 6000. Comparing with maxCapacity / 2 first keeps
  // size * 2 from passing the maximum or overflowing.
  if (capacity >= n) return;
  size_t size = std::max<size_t>(capacity, 1);
  while (size < n) size = size > maxCapacity / 2 ? maxCapacity : size * 2;
  passLargeAllocation(static_cast<int64_t>(size));
  std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
  if (limit > 0) std::memcpy(grown.get(), buf, limit);
  storage_ = std::move(grown);
  buf = storage_.get();
  capacity = size;
}

void StreamBuffer::discard(size_t k) {
  if (k == 0) return;
  k = std::min(k, limit);
  std::memmove(buf, buf + k, limit - k);
  // base rises by what the positions lose, so base + pos still names the same source offset.
  base += static_cast<int64_t>(k);
  limit -= k;
  pos = pos > k ? pos - k : 0;
  start = start > k ? start - k : 0;
  end = end > k ? end - k : 0;
}

void StreamBuffer::reset() {
  base += static_cast<int64_t>(limit);
  pos = limit = start = end = 0;
}

bool StreamBuffer::readMore() {
  // Callers must leave room: a read into an empty range returns 0, which would be taken for the
  // end of the data.
  const size_t room = capacity - limit;
  const size_t n = input.read(buf + limit, room);
  if (n == 0) {
    eof = true;
    return false;
  }
  if (n > room) throw MeshLoadError::io("stream returned more bytes than requested", false);
  limit += n;
  if (session != nullptr) {
    if (session->cancelled()) throw MeshLoadError::cancelled();
    if (session->progress != nullptr) {
      session->progress->advance(base + static_cast<int64_t>(limit) + session->workOffset);
    }
  }
  return true;
}

bool StreamBuffer::fill() {
  if (eof) return false;
  if (limit == capacity) grow(limit + 1);
  return readMore();
}

void StreamBuffer::skipByteOrderMark() {
  if (ensure(3) && buf[pos] == 0xEF && buf[pos + 1] == 0xBB && buf[pos + 2] == 0xBF) pos += 3;
}

bool StreamBuffer::nextLine() {
  if (pos >= limit) {
    reset();
    if (!fill()) return false;
  }
  start = pos;
  size_t i = pos;
  for (;;) {
    while (i < limit && !isLineEnd(buf[i])) ++i;
    if (i < limit) {
      end = i;
      if (buf[i] == kLF) {
        pos = i + 1;
        return true;
      }
      if (i + 1 < limit) {
        pos = buf[i + 1] == kLF ? i + 2 : i + 1;
        return true;
      }
      // A CR as the last buffered byte: its LF may come with the next read.
      const size_t shift = start;
      // The scan index is shifted along with the line, so bytes already scanned are not read
      // again. When fill() succeeds it added at least one byte, which makes buf[i + 1] valid.
      discard(start);
      i -= shift;
      end = i;
      if (fill()) {
        pos = buf[i + 1] == kLF ? i + 2 : i + 1;
      } else {
        pos = limit;
      }
      return true;
    }
    if (eof) {
      end = pos = limit;
      return start < limit;
    }
    // Dropping the earlier lines first means fill() grows the storage only when this one line
    // fills it completely.
    const size_t shift = start;
    discard(start);
    i -= shift;
    if (!fill()) {
      end = pos = limit;
      return start < limit;
    }
  }
}

bool StreamBuffer::nextTokenSlow(size_t i) {
  // Skip separators, refilling while the buffered bytes are all separators.
  for (;;) {
    while (i < limit && buf[i] <= 32) ++i;
    if (i < limit) break;
    reset();
    if (!fill()) return false;
    i = 0;
  }
  pos = start = i;
  // A token that touches limit may continue in the next read, so it is returned only once a
  // separator or the end of the data follows it.
  for (;;) {
    while (i < limit && buf[i] >= 33) ++i;
    if (i < limit) {
      end = pos = i;
      return true;
    }
    if (eof) {
      end = pos = limit;
      return true;
    }
    const size_t shift = start;
    discard(start);
    i -= shift;
    if (!fill()) {
      end = pos = limit;
      return true;
    }
  }
}

void StreamBuffer::skipLine() {
  for (;;) {
    size_t i = pos;
    while (i < limit && !isLineEnd(buf[i])) ++i;
    if (i < limit) {
      pos = i + 1;
      if (buf[i] == kCR && pos < limit && buf[pos] == kLF) ++pos;
      return;
    }
    reset();
    if (!fill()) return;
  }
}

bool StreamBuffer::ensureSlow(size_t n) {
  if (limit - pos >= n) return true;
  // After these two steps pos + n <= capacity, so the reads below have room. With capacity 8, pos
  // 6, limit 8 and n = 4, discard(6) leaves 2 bytes at the front and 6 free.
  if (capacity < n) grow(n);
  if (capacity - pos < n) discard(pos);
  for (;;) {
    if (limit - pos >= n) return true;
    if (limit == capacity && pos > 0) discard(pos);
    if (eof) return false;
    if (limit == capacity) grow(limit + 1);
    if (!readMore()) return false;
  }
}

}  // namespace quenlo::mesh
