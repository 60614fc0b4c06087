/*
 * Builds binary STL files in memory and checks how readBinaryStl settles on a record count, treats
 * short or oversized input and picks triangle colours. binaryStl lays Records out as header, count
 * and 50-byte records; read runs the reader through a GuardSink into a RecordingSink and stores a
 * thrown error in the Outcome. The size told to the session is separate from the bytes, so a test
 * can make it true, unknown or larger than what the stream holds.
 */
#include "mesh/formats/binary_stl_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/mesh/chunking_stream.h"
#include "tests/mesh/corner_recording_sink.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/source_stream.h"

namespace quenlo::mesh {
namespace {

using testing::RecordingSink;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The corners in file order and the attribute word. There is no normal, since binaryStl writes
// zeros for it.
struct Record {
  Vec3 p, q, r;
  uint16_t word = 0;
};

// Record i: a right triangle at x = i with area, attribute word 0.
Record goodRecord(int i, uint16_t word = 0) {
  // Small integers are exact in float, so a test can build the same record again and compare
  // corners with ==.
  const auto x = static_cast<float>(i);
  return {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, word};
}
// Three points on the x axis: no area, so the reader's sample does not take the record as usable.
Record degenerateRecord() { return {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0}; }

std::vector<Record> goodRecords(int n) {
  std::vector<Record> records;
  for (int i = 0; i < n; ++i) records.push_back(goodRecord(i));
  return records;
}

// Copies the bytes in the machine's own order, which matches the little-endian STL format on a
// little-endian machine.
void putFloat(std::vector<uint8_t>& out, float f) {
  uint8_t b[4];
  std::memcpy(b, &f, 4);
  out.insert(out.end(), b, b + 4);
}

// 80-byte header (zeros, optionally with "COLOR=" R G B at colorOffset),
// the declared count, the records and `extra` trailing zero bytes.
std::vector<uint8_t> binaryStl(uint32_t declared, const std::vector<Record>& records,
                               size_t extra = 0, int colorOffset = -1,
                               uint32_t rgb = 0xFF0000) {
  std::vector<uint8_t> out(80, 0);
  // The tag and three colour bytes take 9 bytes, so colorOffset may be at most 71 (71 + 9 = 80).
  // Nothing checks this, and a larger one would write past the header.
  if (colorOffset >= 0) {
    std::memcpy(out.data() + colorOffset, "COLOR=", 6);
    out[colorOffset + 6] = static_cast<uint8_t>(rgb >> 16);
    out[colorOffset + 7] = static_cast<uint8_t>(rgb >> 8);
    out[colorOffset + 8] = static_cast<uint8_t>(rgb);
  }
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(declared >> (8 * i)));
  for (const Record& rec : records) {
    for (int i = 0; i < 3; ++i) putFloat(out, 0.0f);  // normal, never read
    for (const Vec3& v : {rec.p, rec.q, rec.r}) {
      putFloat(out, v.x);
      putFloat(out, v.y);
      putFloat(out, v.z);
    }
    out.push_back(static_cast<uint8_t>(rec.word));
    out.push_back(static_cast<uint8_t>(rec.word >> 8));
  }
  out.insert(out.end(), extra, 0);
  return out;
}

struct Outcome {
  RecordingSink sink;
  std::vector<LoadWarning> warnings;
  std::optional<MeshLoadError> error;
  int64_t nonFinite = 0;
};

// Reads `bytes` with the given known size (nothing: unknown) through a stream
// that hands out at most maxChunk bytes per read.
Outcome read(const std::vector<uint8_t>& bytes, std::optional<int64_t> knownSize,
             size_t maxChunk = 1 << 20, LoadOptions options = LoadOptions()) {
  Outcome out;
  ParseSession session(MeshSource(), options, {}, nullptr, 0, knownSize);
  GuardSink guard(out.sink, session.options.maxSourceTriangles, session.options.readColors, {});
  SourceStream input(testing::chunking(bytes, maxChunk));
  try {
    readBinaryStl(session, input, guard);
  } catch (const MeshLoadError& error) {
    out.error = error;
  }
  out.warnings = session.warnings;
  out.nonFinite = guard.nonFinite;
  return out;
}

std::optional<int64_t> sizeOf(const std::vector<uint8_t>& bytes) {
  return static_cast<int64_t>(bytes.size());
}

TEST(BinaryStlReaderTest, CountChoice) {
  // With 8 declared, records 8 and 9 are the surplus that gets sampled. Spoiling the last leaves
  // one usable of two, which is no majority.
  std::vector<Record> tenWithDegenerateTail = goodRecords(10);
  tenWithDegenerateTail[9] = degenerateRecord();

  // announced lists the counts the sink was told in advance. It stays empty when neither the
  // header nor the size gives one.
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool sizeKnown;
    int64_t triangles;
    std::vector<LoadWarning> warnings;
    std::vector<int64_t> announced;
  };
  // S is the number of whole records the size allows, D the declared count and R the bytes left
  // over. 12 declared, 10 records and 20 extra bytes make 604 bytes: (604 - 84) / 50 gives S = 10,
  // R = 20. A remainder turns the mismatch into a truncation, and with S > D it keeps the declared
  // count. A surplus without remainder is sampled after the declared records, so 8 is announced
  // although 10 arrive.
  const Case cases[] = {
      {"S = D", binaryStl(10, goodRecords(10)), true, 10, {}, {10}},
      {"S < D, R = 0", binaryStl(12, goodRecords(10)), true, 10,
       {LoadWarning::triangleCountMismatch(12, 10)}, {10}},
      {"S < D, R != 0", binaryStl(12, goodRecords(10), 20), true, 10,
       {LoadWarning::truncated(12, 10)}, {10}},
      {"S > D, R = 0, sample plausible", binaryStl(8, goodRecords(10)), true, 10,
       {LoadWarning::triangleCountMismatch(8, 10)}, {8}},
      {"S > D, R = 0, one of two sampled degenerate", binaryStl(8, tenWithDegenerateTail), true,
       8, {}, {8}},
      {"S > D > 0, R != 0", binaryStl(8, goodRecords(10), 10), true, 8, {}, {8}},
      {"D = 0, size known", binaryStl(0, goodRecords(10)), true, 10,
       {LoadWarning::triangleCountMismatch(0, 10)}, {10}},
      {"D = 0, size unknown", binaryStl(0, goodRecords(10)), false, 10,
       {LoadWarning::triangleCountMismatch(0, 10)}, {}},
      {"size unknown, D = S", binaryStl(10, goodRecords(10)), false, 10, {}, {10}},
      {"size unknown, stream short", binaryStl(10, goodRecords(7), 30), false, 7,
       {LoadWarning::truncated(10, 7)}, {10}},
      {"size unknown, D below the records", binaryStl(3, goodRecords(10)), false, 3, {}, {3}},
  };
  for (const Case& c : cases) {
    // 49 is one byte less than a record, so no record fits in a single read.
    for (size_t chunk : {size_t{1}, size_t{49}, size_t{1} << 20}) {
      SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
      const Outcome out =
          read(c.bytes, c.sizeKnown ? sizeOf(c.bytes) : std::nullopt, chunk);
      ASSERT_FALSE(out.error.has_value()) << out.error->what();
      EXPECT_EQ(static_cast<int64_t>(out.sink.corners.size()), c.triangles);
      EXPECT_EQ(out.warnings, c.warnings);
      EXPECT_EQ(out.sink.expected, c.announced);
      // Corners arrive in file order.
      for (size_t i = 0; i < out.sink.corners.size() && i < 9; ++i) {
        const Record expected = goodRecord(static_cast<int>(i));
        EXPECT_EQ(out.sink.corners[i][0], expected.p);
        EXPECT_EQ(out.sink.corners[i][1], expected.q);
        EXPECT_EQ(out.sink.corners[i][2], expected.r);
      }
    }
  }
}

TEST(BinaryStlReaderTest, SampleIsLimitedTo32RecordsAndNeedsAMajority) {
  // 8 declared, 40 more records: 17 of the 32 sampled usable is a majority,
  // 16 is not; the records after the sample do not matter.
  for (int usable : {16, 17}) {
    std::vector<Record> records = goodRecords(48);
    // Records 8 to 39 are the sample and the good ones at 40 to 47 lie behind it. If they were
    // sampled too, 16 usable would become 24 of 40, a majority, and the first run would wrongly
    // take all 48.
    for (int i = 8 + usable; i < 8 + 32; ++i) records[static_cast<size_t>(i)] = degenerateRecord();
    const auto bytes = binaryStl(8, records);
    const Outcome out = read(bytes, sizeOf(bytes), 7);
    ASSERT_FALSE(out.error.has_value());
    if (usable == 17) {
      EXPECT_EQ(out.sink.corners.size(), 48u);
      EXPECT_EQ(out.warnings, std::vector<LoadWarning>{LoadWarning::triangleCountMismatch(8, 48)});
    } else {
      EXPECT_EQ(out.sink.corners.size(), 8u);
      EXPECT_TRUE(out.warnings.empty());
    }
  }
}

TEST(BinaryStlReaderTest, SampleOfRecordsMissingFromTheStream) {
  // The size promises 10 records but the stream holds the declared 8 only:
  // no record to sample counts as plausible, and the shortfall is reported.
  const auto bytes = binaryStl(8, goodRecords(8));
  const Outcome out = read(bytes, static_cast<int64_t>(bytes.size()) + 100, 3);
  ASSERT_FALSE(out.error.has_value());
  EXPECT_EQ(out.sink.corners.size(), 8u);
  // The 100 promised bytes are two records, so the count first rises from 8 to 10, which gives the
  // mismatch. The stream then ends after 8, which gives the truncation, in that order.
  EXPECT_EQ(out.warnings, (std::vector<LoadWarning>{LoadWarning::triangleCountMismatch(8, 10),
                                                    LoadWarning::truncated(10, 8)}));
}

TEST(BinaryStlReaderTest, Failures) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::optional<int64_t> knownSize;
    MeshLoadError error;
  };
  const auto header0 = binaryStl(0, {});
  const auto header5 = binaryStl(5, {});
  const auto ten = binaryStl(10, goodRecords(10));
  // The header and count take 84 bytes; anything shorter but not empty is a truncated header.
  // Without a complete record the declared count decides: 0 means empty, even with 49 stray bytes,
  // and 5 means truncated.
  const Case cases[] = {
      {"no bytes", {}, std::nullopt, MeshLoadError::empty(0)},
      {"50 bytes", std::vector<uint8_t>(50, 1), 50,
       MeshLoadError::truncated("binary STL header is incomplete")},
      {"83 bytes", std::vector<uint8_t>(83, 1), std::nullopt,
       MeshLoadError::truncated("binary STL header is incomplete")},
      {"84 bytes declaring 0", header0, 84, MeshLoadError::empty(0)},
      {"84 bytes declaring 0, size unknown", header0, std::nullopt, MeshLoadError::empty(0)},
      {"84 bytes declaring 5", header5, 84,
       MeshLoadError::truncated("binary STL has no complete triangle record")},
      {"84 bytes declaring 5, size unknown", header5, std::nullopt,
       MeshLoadError::truncated("binary STL has no complete triangle record")},
      {"declared 0 and a partial record, size unknown", binaryStl(0, {}, 49), std::nullopt,
       MeshLoadError::empty(0)},
      {"size promises records the stream lacks", header5, 84 + 50 * 5,
       MeshLoadError::truncated("binary STL has no complete triangle record")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = read(c.bytes, c.knownSize, 5);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(*out.error, c.error) << out.error->what();
    EXPECT_TRUE(out.sink.corners.empty());
  }
}

// Size and header agree on 10 records, so the shortfall shows only when the stream ends. Seven
// complete records are kept with a warning; with none at all the same situation is an error.
TEST(BinaryStlReaderTest, StreamEndingBeforeTheKnownSize) {
  const auto bytes = binaryStl(10, goodRecords(7));
  const Outcome out = read(bytes, 84 + 50 * 10, 11);
  ASSERT_FALSE(out.error.has_value());
  EXPECT_EQ(out.sink.corners.size(), 7u);
  EXPECT_EQ(out.warnings, std::vector<LoadWarning>{LoadWarning::truncated(10, 7)});
}

TEST(BinaryStlReaderTest, TooLargeBeforeAnyTriangle) {
  LoadOptions options;
  options.maxSourceTriangles = 5;
  const auto bytes = binaryStl(10, goodRecords(10));
  const Outcome out = read(bytes, sizeOf(bytes), 1 << 20, options);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(*out.error, MeshLoadError::tooLarge(10, 5));
  EXPECT_TRUE(out.sink.corners.empty());
  // With the count known, the limit is checked before anything is announced to the sink.
  EXPECT_TRUE(out.sink.expected.empty());

  // Size unknown: the guard's own limit stops the read at the sixth usable one.
  const Outcome streamed = read(binaryStl(0, goodRecords(10)), std::nullopt, 1 << 20, options);
  ASSERT_TRUE(streamed.error.has_value());
  EXPECT_EQ(*streamed.error, MeshLoadError::tooLarge(6, 5));
  // The five triangles passed on before the error stay in the sink.
  EXPECT_EQ(streamed.sink.corners.size(), 5u);
}

TEST(BinaryStlReaderTest, UnusableRecordsAreCountedAndStillRead) {
  std::vector<Record> records = goodRecords(10);
  records[3].q.y = kNaN;
  const auto bytes = binaryStl(10, records);
  const Outcome out = read(bytes, sizeOf(bytes));
  ASSERT_FALSE(out.error.has_value());
  EXPECT_EQ(out.sink.corners.size(), 9u);
  // The dropped record was still read, so the count of 10 holds and no warning is due.
  EXPECT_EQ(out.nonFinite, 1);
  EXPECT_TRUE(out.warnings.empty());
}

TEST(BinaryStlReaderTest, ColourConventions) {
  struct Case {
    std::string name;
    int colorOffset;  // -1: no "COLOR="
    uint16_t word;
    uint32_t color;
  };
  // A default in the header changes how the word is read. With it, bit 15 or a zero word selects
  // the default, and otherwise red sits in bits 0-4 and blue in bits 10-14. Without it, bit 15
  // must be set for the word to count, and red and blue swap places. Channels scale from 31 to
  // 255: 16 becomes 132 (0x84), 1 becomes 8. A result of 0 means no colour; real ones have alpha
  // 0xFF.
  const Case cases[] = {
      {"default, word 0", 0, 0x0000, 0xFFFF0000u},
      {"default, bit 15", 0, 0x8000, 0xFFFF0000u},
      {"default, bit 15 with channels", 0, 0xFFFF, 0xFFFF0000u},
      {"default, red 31 in bits 0-4", 0, 0x001F, 0xFFFF0000u},
      {"default, blue 31 in bits 10-14", 0, 0x7C00, 0xFF0000FFu},
      {"default, green 16", 0, 16 << 5, 0xFF008400u},
      {"default at offset 70", 70, 0x0000, 0xFFFF0000u},
      {"default at offset 71 is not seen, word 0", 71, 0x0000, 0u},
      {"default at offset 71 is not seen, bit 15", 71, 0x801F, 0xFF0000FFu},
      {"no default, bit 15 and bits 0-4", -1, 0x801F, 0xFF0000FFu},
      {"no default, bits 0-4 only", -1, 0x001F, 0u},
      {"no default, red 31", -1, 0xFC00, 0xFFFF0000u},
      {"no default, channel 1 of 31", -1, 0x8001, 0xFF000008u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = binaryStl(1, {goodRecord(0, c.word)}, 0, c.colorOffset, 0xFF0000);
    const Outcome out = read(bytes, sizeOf(bytes));
    ASSERT_FALSE(out.error.has_value());
    ASSERT_EQ(out.sink.colors.size(), 1u);
    EXPECT_EQ(out.sink.colors[0], c.color);
  }

  // Colours off: every triangle gets 0.
  LoadOptions options;
  options.readColors = false;
  // Both the header default and the word would give a colour here, so the switch has to silence
  // both.
  const auto bytes = binaryStl(1, {goodRecord(0, 0x801F)}, 0, 0, 0xFF0000);
  const Outcome out = read(bytes, sizeOf(bytes), 1 << 20, options);
  ASSERT_EQ(out.sink.colors.size(), 1u);
  EXPECT_EQ(out.sink.colors[0], 0u);
}

TEST(BinaryStlReaderTest, HeaderColourKeepsTheFirstOccurrence) {
  std::vector<uint8_t> header(80, ' ');
  // The byte after the three channels is a space, yet the expected alpha is 0xFF: it is not taken
  // from the header.
  std::memcpy(header.data() + 20, "COLOR=\x01\x02\x03", 9);
  std::memcpy(header.data() + 40, "COLOR=\x04\x05\x06", 9);
  EXPECT_EQ(stlHeaderColor(header.data()), 0xFF010203u);
  std::memcpy(header.data(), "solid COLOR", 11);  // no '=' : not a match
  EXPECT_EQ(stlHeaderColor(header.data()), 0xFF010203u);
  // Every position matches the first letter of the tag and fails at the second.
  std::vector<uint8_t> none(80, 'C');
  EXPECT_FALSE(stlHeaderColor(none.data()).has_value());
}

TEST(BinaryStlReaderTest, CancellationAtARefill) {
  const auto bytes = binaryStl(10, goodRecords(10));
  // The session alone can cancel, as the guard gets an empty callback, so the reader has to notice
  // it through the session.
  ParseSession session(MeshSource(), LoadOptions(), [] { return true; }, nullptr, 0,
                       sizeOf(bytes));
  RecordingSink sink;
  // The limit of 100 lies well above the 10 records, so it cannot end the read before the
  // cancellation does.
  GuardSink guard(sink, 100, true, {});
  SourceStream input(testing::chunking(bytes, 100));
  try {
    readBinaryStl(session, input, guard);
    FAIL() << "not cancelled";
  } catch (const MeshLoadError& error) {
    EXPECT_EQ(error.kind, MeshLoadError::Kind::cancelled);
  }
}

}  // namespace
}  // namespace quenlo::mesh
