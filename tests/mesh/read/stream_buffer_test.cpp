/*
 * Checks the refillable buffer from which lines, tokens and fixed-size records are taken. nextLine
 * and nextToken leave their result as the range from start to end inside buf, while ensure makes a
 * number of bytes available at pos, which the caller then advances. Refills come from a
 * SourceStream and, with a session attached, also report progress and notice cancellation. Several
 * tests repeat one input with many chunk limits and starting capacities, because results must not
 * depend on where a refill falls.
 */
#include "mesh/read/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/progress_tracker.h"
#include "mesh/read/source_stream.h"
#include "tests/mesh/chunking_stream.h"

namespace quenlo::mesh {
namespace {

using testing::bytesOf;
using testing::chunking;
using testing::ChunkingStream;

// Chunk limits that put every boundary at every byte (1) and some at random
// places; the starting capacities force growth and compaction.
constexpr size_t kChunkLimits[] = {1, 2, 3, 7, 1 << 16};
constexpr size_t kStartCapacities[] = {1, 4, 65536};

std::vector<std::string> allLines(std::string_view text, size_t maxChunk, size_t startCapacity,
                                  size_t maxCapacity = StreamBuffer::defaultMaxCapacity) {
  SourceStream input(chunking(bytesOf(text), maxChunk));
  StreamBuffer buffer(input, nullptr, startCapacity, maxCapacity);
  std::vector<std::string> lines;
  while (buffer.nextLine()) {
    // Copied out at once, because the next call may move or overwrite the bytes in buf.
    lines.emplace_back(reinterpret_cast<const char*>(buffer.buf + buffer.start),
                       buffer.end - buffer.start);
  }
  return lines;
}

std::vector<std::string> allTokens(std::string_view text, size_t maxChunk, size_t startCapacity,
                                   size_t maxCapacity = StreamBuffer::defaultMaxCapacity) {
  SourceStream input(chunking(bytesOf(text), maxChunk));
  StreamBuffer buffer(input, nullptr, startCapacity, maxCapacity);
  // All three bytes of the mark are above 32, so unless skipped here they would become part of the
  // first token.
  buffer.skipByteOrderMark();
  std::vector<std::string> tokens;
  while (buffer.nextToken()) {
    tokens.emplace_back(reinterpret_cast<const char*>(buffer.buf + buffer.start),
                        buffer.end - buffer.start);
  }
  return tokens;
}

// Runs the action and returns the reason of the MeshLoadError it throws. If nothing is thrown, the
// fixed text makes the caller's comparison fail with a readable message; exceptions of other types
// pass through.
std::string corruptReason(const std::function<void()>& action) {
  try {
    action();
  } catch (const MeshLoadError& error) {
    EXPECT_EQ(error.kind, MeshLoadError::Kind::corrupt);
    return error.reason;
  }
  return "(no error)";
}

TEST(StreamBufferTest, LinesEndAtLfCrLfAndLoneCrAcrossRefills) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // CR LF is one terminator even when a refill falls between its two bytes, as happens with chunk
  // limit 1; treating the late LF on its own would add an empty line. The reverse order, LF CR, is
  // two terminators with an empty line between them. A terminator at the end starts no further
  // line, so "x\n" is one line and "\n" one empty line.
  const Case cases[] = {
      {"", {}},
      {"a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}},
      {"x\n", {"x"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"\r", {""}},
      {"a\r", {"a"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"one line without end", {"one line without end"}},
      {"abcdefgh\r\nijklmnopqrstuvwxyz\r\n", {"abcdefgh", "ijklmnopqrstuvwxyz"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : kChunkLimits) {
      for (size_t capacity : kStartCapacities) {
        SCOPED_TRACE("text '" + c.text + "' chunk " + std::to_string(chunk) + " capacity " +
                     std::to_string(capacity));
        EXPECT_EQ(allLines(c.text, chunk, capacity), c.lines);
      }
    }
  }
}

TEST(StreamBufferTest, TokensAreRunsOfBytesAbove32) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  // Every byte up to 32 separates, so 0x01 splits a from b, while 0x7f and the bytes of a UTF-8
  // letter stay inside a token. The literal is written in two pieces because the b would otherwise
  // be read as part of the hex escape. Two bytes of a byte order mark are not a mark and remain as
  // a token.
  const Case cases[] = {
      {"", {}},
      {"   \r\n\t ", {}},
      {"  solid\tname \n", {"solid", "name"}},
      {"a\x01" "b\x7f\xc3\xa9 c", {"a", "b\x7f\xc3\xa9", "c"}},
      {"\xEF\xBB\xBFsolid x", {"solid", "x"}},
      {"\xEF\xBB", {"\xEF\xBB"}},
      {"vertex 1.5 -2e3 +.5\r\nendloop", {"vertex", "1.5", "-2e3", "+.5", "endloop"}},
      {"tail", {"tail"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : kChunkLimits) {
      for (size_t capacity : kStartCapacities) {
        SCOPED_TRACE("text '" + c.text + "' chunk " + std::to_string(chunk) + " capacity " +
                     std::to_string(capacity));
        EXPECT_EQ(allTokens(c.text, chunk, capacity), c.tokens);
      }
    }
  }
}

// The longest line LF can end is maxCapacity - 1 bytes, CR LF one byte less;
// an unterminated last line follows the same limit as an LF-ended one.
TEST(StreamBufferTest, LineLengthLimitWithSmallMaximum) {
  constexpr size_t kMax = 8;
  struct Case {
    std::string text;
    bool fits;
  };
  // Text and terminator have to fit into the 8 bytes together: 6 letters with CR LF fill them
  // exactly, 7 letters with CR LF would need 9.
  const Case cases[] = {
      {std::string(7, 'a') + "\n", true},   {std::string(8, 'a') + "\n", false},
      {std::string(6, 'a') + "\r\n", true}, {std::string(7, 'a') + "\r\n", false},
      {std::string(7, 'a'), true},          {std::string(8, 'a'), false},
  };
  for (const Case& c : cases) {
    for (size_t chunk : kChunkLimits) {
      SCOPED_TRACE("length " + std::to_string(c.text.size()) + " chunk " + std::to_string(chunk));
      if (c.fits) {
        const auto lines = allLines(c.text, chunk, 1, kMax);
        ASSERT_EQ(lines.size(), 1u);
        // A terminator byte left in the line would show up here as a difference.
        EXPECT_EQ(lines[0], std::string(lines[0].size(), 'a'));
      } else {
        EXPECT_EQ(corruptReason([&] { allLines(c.text, chunk, 1, kMax); }),
                  "line or record longer than 8 bytes");
      }
    }
  }
  // Tokens follow the same rule.
  EXPECT_EQ(allTokens(std::string(7, 't') + " x", 3, 1, kMax).size(), 2u);
  EXPECT_EQ(corruptReason([&] { allTokens(std::string(8, 't') + " x", 3, 1, kMax); }),
            "line or record longer than 8 bytes");
}

TEST(StreamBufferTest, LineLengthLimitAtSixteenMebibytes) {
  // Starting from 65536 bytes, the buffer has to grow to 256 times its size to reach this maximum.
  constexpr size_t kMax = StreamBuffer::defaultMaxCapacity;
  struct Case {
    size_t length;
    std::string terminator;
    bool fits;
  };
  const Case cases[] = {
      {kMax - 1, "\n", true},   {kMax, "\n", false},   {kMax - 2, "\r\n", true},
      {kMax - 1, "\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length) + " terminator bytes " +
                 std::to_string(c.terminator.size()));
    std::vector<uint8_t> data(c.length, 'x');
    data.insert(data.end(), c.terminator.begin(), c.terminator.end());
    data.push_back('y');  // a short line after it
    SourceStream input(chunking(std::move(data), 1 << 20));
    StreamBuffer buffer(input, nullptr, 65536);
    if (!c.fits) {
      EXPECT_EQ(corruptReason([&] {
                  while (buffer.nextLine()) {
                  }
                }),
                "line or record longer than 16777216 bytes");
      continue;
    }
    ASSERT_TRUE(buffer.nextLine());
    EXPECT_EQ(buffer.end - buffer.start, c.length);
    // Reading goes on normally after a line of the greatest length, and the single y is handed out
    // although no terminator follows it.
    ASSERT_TRUE(buffer.nextLine());
    EXPECT_EQ(buffer.end - buffer.start, 1u);
    EXPECT_EQ(buffer.buf[buffer.start], 'y');
    EXPECT_FALSE(buffer.nextLine());
  }
}

TEST(StreamBufferTest, UnterminatedLastLineAtTheMaximumFails) {
  constexpr size_t kMax = StreamBuffer::defaultMaxCapacity;
  // At the full maximum the line fails even though the input ends right there; one byte less
  // passes.
  for (size_t length : {kMax - 1, kMax}) {
    SourceStream input(chunking(std::vector<uint8_t>(length, 'x'), 1 << 20));
    StreamBuffer buffer(input, nullptr, 65536);
    if (length < kMax) {
      ASSERT_TRUE(buffer.nextLine());
      EXPECT_EQ(buffer.end - buffer.start, length);
    } else {
      EXPECT_EQ(corruptReason([&] { buffer.nextLine(); }),
                "line or record longer than 16777216 bytes");
    }
  }
}

TEST(StreamBufferTest, EnsureDeliversRecordsAcrossRefills) {
  std::vector<uint8_t> data;
  // 40 records of 50 bytes and 17 bytes left over. The pattern repeats every 251 bytes, a prime,
  // so it never falls into step with the records or the buffer sizes, and a misplaced block shows
  // up as a mismatch.
  for (int i = 0; i < 40 * 50 + 17; ++i) data.push_back(static_cast<uint8_t>(i % 251));
  for (size_t chunk : kChunkLimits) {
    for (size_t capacity : {size_t{1}, size_t{64}, size_t{1024}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + " capacity " + std::to_string(capacity));
      SourceStream input(chunking(data, chunk));
      StreamBuffer buffer(input, nullptr, capacity, 4096);
      size_t offset = 0;
      while (buffer.ensure(50)) {
        ASSERT_EQ(std::memcmp(buffer.buf + buffer.pos, data.data() + offset, 50), 0);
        // ensure only provides the bytes; using them up is left to the caller.
        buffer.pos += 50;
        offset += 50;
      }
      EXPECT_EQ(offset, 40u * 50);
      // Every remaining byte is buffered after a failed ensure.
      EXPECT_EQ(buffer.limit - buffer.pos, 17u);
      EXPECT_EQ(std::memcmp(buffer.buf + buffer.pos, data.data() + offset, 17), 0);
      // base plus limit is the absolute position behind the last buffered byte, here 2017, and
      // must hold even though earlier bytes have been discarded on the way.
      EXPECT_EQ(buffer.base + static_cast<int64_t>(buffer.limit),
                static_cast<int64_t>(data.size()));
    }
  }
}

TEST(StreamBufferTest, EnsureAboveTheMaximumFailsBeforeReading) {
  auto stream = chunking(std::vector<uint8_t>(100, 1), 7);
  ChunkingStream* raw = stream.get();
  SourceStream input(std::move(stream));
  StreamBuffer buffer(input, nullptr, 16, 64);
  // Such a request could never be met, so it is refused before the input is touched, and the
  // buffer remains usable for the calls below.
  EXPECT_EQ(corruptReason([&] { buffer.ensure(65); }), "line or record longer than 64 bytes");
  EXPECT_EQ(raw->reads, 0);
  EXPECT_TRUE(buffer.ensure(64));
  EXPECT_EQ(buffer.capacity, 64u);
  buffer.pos += 64;
  // Only 36 of the 100 bytes remain. Running out of input returns false instead of throwing, and
  // the remainder stays available.
  EXPECT_FALSE(buffer.ensure(64));
  EXPECT_EQ(buffer.limit - buffer.pos, 36u);
}

TEST(StreamBufferTest, EmptyInput) {
  SourceStream input(chunking({}, 1));
  StreamBuffer buffer(input, nullptr, 16);
  // With no input, each of these calls simply finds the end, in whatever order they come.
  buffer.skipByteOrderMark();
  EXPECT_FALSE(buffer.nextLine());
  EXPECT_FALSE(buffer.nextToken());
  EXPECT_FALSE(buffer.ensure(1));
  buffer.skipLine();
  EXPECT_FALSE(buffer.fill());
}

TEST(StreamBufferTest, SkipLineDropsWithoutGrowing) {
  // Far longer than the maximum of 32 bytes, so reading this name as a token or line would raise
  // the length error. skipLine discards bytes as they arrive and needs no room for the whole line.
  const std::string longName(1000, 'n');
  for (size_t chunk : kChunkLimits) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    SourceStream input(chunking(bytesOf("solid " + longName + "\r\nfacet\rnext\n"), chunk));
    StreamBuffer buffer(input, nullptr, 16, 32);
    ASSERT_TRUE(buffer.nextToken());
    buffer.skipLine();
    // The line just skipped ended in CR LF; the next one ends in a lone CR, which has to stop
    // skipLine as well, or "next" would be lost.
    ASSERT_TRUE(buffer.nextToken());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.buf + buffer.start),
                          buffer.end - buffer.start),
              "facet");
    buffer.skipLine();
    ASSERT_TRUE(buffer.nextToken());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.buf + buffer.start),
                          buffer.end - buffer.start),
              "next");
    EXPECT_LE(buffer.capacity, 32u);
  }
}

TEST(StreamBufferTest, CancellationIsSeenAtTheNextRefillOnly) {
  bool cancel = false;
  // The flag is captured by reference, so the test can cancel between two calls.
  ParseSession session(MeshSource(), LoadOptions(), [&] { return cancel; });

  // Everything in one refill: buffered lines are still handed out.
  {
    // All 9 bytes fit into the 64-byte buffer, so the later lines need no refill and the flag is
    // not looked at.
    SourceStream input(std::make_unique<DataByteStream>(makeByteBlock(bytesOf("l1\nl2\nl3\n"))));
    StreamBuffer buffer(input, &session, 64);
    cancel = false;
    ASSERT_TRUE(buffer.nextLine());
    cancel = true;
    EXPECT_TRUE(buffer.nextLine());
    EXPECT_TRUE(buffer.nextLine());
  }
  // One byte per refill: the next refill raises cancelled.
  {
    SourceStream input(chunking(bytesOf("ab cd"), 1));
    StreamBuffer buffer(input, &session, 64);
    cancel = false;
    ASSERT_TRUE(buffer.nextToken());
    cancel = true;
    try {
      // Only "ab" and the separator can have arrived so far; getting "cd" takes a refill, and that
      // is where the flag is noticed.
      buffer.nextToken();
      FAIL() << "no cancellation";
    } catch (const MeshLoadError& error) {
      EXPECT_EQ(error.kind, MeshLoadError::Kind::cancelled);
    }
  }
}

TEST(StreamBufferTest, RefillsReportAbsolutePositionPlusWorkOffset) {
  std::vector<double> reported;
  ProgressTracker tracker([&](double f) { reported.push_back(f); });
  tracker.begin(1000, 2000);
  // The offset of 1000 places this stream in the second half of a larger job: its 1000 bytes move
  // the work from 1000 to 2000.
  ParseSession session(MeshSource(), LoadOptions(), {}, &tracker, 1000);
  SourceStream input(chunking(std::vector<uint8_t>(1000, 'x'), 13));
  StreamBuffer buffer(input, &session, 32, 64);
  while (buffer.ensure(10)) buffer.pos += 10;
  EXPECT_EQ(tracker.lastWork, 2000);
  ASSERT_FALSE(reported.empty());
  // The total is reached by the refills alone, without a call to complete.
  EXPECT_EQ(reported.back(), 1.0);
}

}  // namespace
}  // namespace quenlo::mesh
