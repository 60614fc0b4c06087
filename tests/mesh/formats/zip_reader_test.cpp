/*
 * Drives the ZIP reader through in-memory archives and checks contents, error texts and limits.
 * Most tests go through walk, which asks for a header, reads that entry to its end and repeats
 * until no header is found; walkError turns the expected failure into a value. Tests that need
 * control between calls use nextEntry, readEntry and skipEntry directly. The step and chunk sizes
 * vary where data is split, on the source side and on the caller's side, without changing the
 * expected result.
 */
#include "mesh/formats/zip_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "mesh/read/inflation_budget.h"
#include "mesh/read/source_stream.h"
#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh {
namespace {

using namespace ziptest;

// The defaulted equality lets a whole walk be compared with an expected list in one check.
struct Walked {
  std::string name;
  std::string content;
  friend bool operator==(const Walked&, const Walked&) = default;
};

// Walks the whole archive, reading every entry in `chunk`-byte reads from a
// stream that returns at most `step` bytes per read.
std::vector<Walked> walk(const Bytes& archive, size_t step = SIZE_MAX, size_t chunk = 4096,
                         LoadOptions options = {}, std::function<bool()> cancel = {}, bool keepContent = true) {
  SourceStream raw(std::make_unique<ChunkedStream>(archive, step, nullptr));
  ZipReader zip(raw, options, std::move(cancel));
  std::vector<Walked> out;
  std::vector<uint8_t> buf(chunk);
  while (auto header = zip.nextEntry()) {
    Walked w{header->name, {}};
    for (size_t k; (k = zip.readEntry(buf.data(), buf.size())) > 0;) {
      // With keepContent off the bytes are still read and verified but not collected, which spares
      // the 64 MiB entries a copy.
      if (keepContent) w.content.append(reinterpret_cast<const char*>(buf.data()), k);
    }
    out.push_back(std::move(w));
  }
  return out;
}

// A walk without an error records a test failure first; the returned cancelled error just gives
// the caller something to compare.
MeshLoadError walkError(const Bytes& archive, LoadOptions options = {}, size_t step = SIZE_MAX) {
  try {
    walk(archive, step, 4096, options);
  } catch (const MeshLoadError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return MeshLoadError::cancelled();
}

Bytes pattern(size_t n) {
  Bytes b(n);
  // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts it, so bytes 256 apart
  // differ and a lost or repeated block shows up.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7 + i / 251) & 0xFF);
  return b;
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Its length is 11 + 19 + 14 = 44 bytes, a number that expected error texts below contain.
const Bytes kText = bytesOf("solid cube\nfacet normal 0 0 1\nendsolid cube\n");
const Bytes kBig = pattern(300'000);  // larger than the read-ahead window

TEST(ZipReader, WalksEntriesOfEveryForm) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  // Where an entry with a descriptor is followed by "b", a misjudged descriptor length would make
  // the reader miss the next header. The empty entries test the same choice with zero sizes, and
  // one case puts the descriptor on the last entry.
  const Case cases[] = {
      {"stored", {Entry("a.stl", kText), Entry("b/", {})}},
      {"deflated", {Entry("a.stl", kText).deflate(), Entry("big", kBig).deflate()}},
      {"big stored", {Entry("big", kBig), Entry("a", kText)}},
      {"descriptor signed 32", {Entry("a", kBig).deflate().with(Descriptor::signed32), Entry("b", kText)}},
      {"descriptor unsigned 32", {Entry("a", kText).deflate().with(Descriptor::unsigned32), Entry("b", kText)}},
      {"descriptor signed 64", {Entry("a", kBig).deflate().with(Descriptor::signed64), Entry("b", kText)}},
      {"descriptor unsigned 64", {Entry("a", kText).deflate().with(Descriptor::unsigned64), Entry("b", kText)}},
      {"empty entry, 64-bit descriptor", {Entry("e", {}).deflate().with(Descriptor::signed64), Entry("b", kText)}},
      {"empty entry, unsigned 64-bit descriptor", {Entry("e", {}).deflate().with(Descriptor::unsigned64), Entry("b", kText)}},
      {"last entry with 32-bit descriptor", {Entry("a", kText), Entry("b", kText).deflate().with(Descriptor::unsigned32)}},
      {"zip64 stored", {Entry("a", kText).zip64Sizes(), Entry("b", kText)}},
      {"zip64 deflated", {Entry("a", kBig).deflate().zip64Sizes(), Entry("b", kText)}},
      {"duplicate names", {Entry("a", bytesOf("one")), Entry("a", bytesOf("two"))}},
  };
  for (const Case& c : cases) {
    std::vector<Walked> expected;
    for (const Entry& e : c.entries) expected.push_back({e.name, str(e.data)});
    // The result must not depend on whether the builder adds its tail after the entries.
    for (bool tail : {true, false}) {
      const Bytes archive = makeArchive(c.entries, tail);
      EXPECT_EQ(walk(archive), expected) << c.what;
      // Small reads from the source and into the caller's buffer cross
      // every boundary of headers, slices and descriptors.
      EXPECT_EQ(walk(archive, 7, 13), expected) << c.what << " in small steps";
    }
  }
}

TEST(ZipReader, WalkEndsQuietlyAtAnythingButALocalHeader) {
  const Bytes one = makeArchive({Entry("a", kText)}, false);
  // An incomplete signature and foreign bytes both end the walk without an error, and the entry
  // before them is still returned.
  for (const Bytes& tail : {Bytes{}, Bytes{'P'}, Bytes{'P', 'K'}, Bytes{'P', 'K', 3}, bytesOf("garbage after")}) {
    Bytes archive = one;
    archive.insert(archive.end(), tail.begin(), tail.end());
    EXPECT_EQ(walk(archive).size(), 1u);
  }
  for (const Bytes& source : {Bytes{}, Bytes{'P'}, Bytes{'P', 'K'}, Bytes{'P', 'K', 3}}) {
    EXPECT_TRUE(walk(source).empty());
  }
}

TEST(ZipReader, RefusesFaultyEntriesWithTheirTexts) {
  const Bytes deflatedText = deflateRaw(kText);
  // Three bytes follow a complete deflate stream, so the decoder finishes before the entry's
  // compressed bytes are used up.
  Bytes withTrailer = deflatedText;
  withTrailer.insert(withTrailer.end(), {1, 2, 3});
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* reason;
  };
  // Each entry departs from a well-formed one in a way that leads to one exact text. Sizes are
  // judged as signed numbers, so uint64_t(-5) is refused as negative. The declared size 45 is the
  // 44 bytes of kText plus one. The cut case declares 100 compressed bytes for a much longer
  // stream, so the decoder runs out of input.
  const Case cases[] = {
      {"encrypted", {Entry("a", kText).flags(1)}, "ZIP: encrypted ZIP entry not supported"},
      {"method 12", {Entry("a", kText).methodField(12)}, "ZIP: invalid compression method"},
      {"stored with descriptor", {Entry("a", kText).with(Descriptor::signed32)},
       "ZIP: only DEFLATED entries can have EXT descriptor"},
      {"zip64 size -1 without descriptor", {Entry("a", kText).zip64Sizes().sizeField(~uint64_t(0))},
       "ZIP: invalid entry size"},
      {"zip64 compressed size -1, stored", {Entry("a", kText).zip64Sizes().compressedSizeField(~uint64_t(0))},
       "ZIP: invalid entry size"},
      {"zip64 negative size", {Entry("a", kText).deflate().zip64Sizes().sizeField(uint64_t(-5))},
       "ZIP: invalid entry size"},
      {"stored 10 bytes declared 12", {Entry("a", pattern(10)).sizeField(12)}, "ZIP: invalid entry size"},
      {"stored CRC", {Entry("a", kText).crcField(1)}, "ZIP: invalid entry CRC"},
      {"deflated CRC", {Entry("a", kBig).deflate().crcField(1)}, "ZIP: invalid entry CRC"},
      {"descriptor CRC", {Entry("a", kText).deflate().with(Descriptor::signed32).crcField(1)},
       "ZIP: invalid entry CRC"},
      {"deflated size", {Entry("a", kText).deflate().sizeField(kText.size() + 1)},
       "ZIP: invalid entry size (expected 45 but got 44 bytes)"},
      {"deflate ends before its compressed size",
       {Entry("a", kText).deflate().payloadBytes(withTrailer)}, "ZIP: invalid entry compressed size"},
      {"descriptor missing",
       {Entry("a", kText).deflate().with(Descriptor::signed32).sizeField(999)},
       "ZIP: invalid entry compressed size"},
      {"bad deflate data", {Entry("a", kText).deflate().payloadBytes(Bytes{0xFF, 0xFF, 0xFF, 0xFF})},
       "ZIP: invalid deflate data"},
      {"deflate data cut", {Entry("a", kBig).deflate().compressedSizeField(100)},
       "unexpected end of compressed data"},
  };
  for (const Case& c : cases) {
    for (bool tail : {true, false}) {
      const MeshLoadError e = walkError(makeArchive(c.entries, tail));
      EXPECT_EQ(e.kind, MeshLoadError::Kind::corrupt) << c.what;
      EXPECT_EQ(e.reason, c.reason) << c.what;
    }
  }
}

TEST(ZipReader, TakesZip64SizesOnlyFromInsideTheirRecord) {
  // The declared length is written as given and not derived from the values, so a record can claim
  // more or less than it holds.
  auto record = [](uint16_t id, uint16_t declared, std::vector<uint64_t> values) {
    Bytes b;
    put16(b, id);
    put16(b, declared);
    for (uint64_t v : values) put64(b, v);
    return b;
  };
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes packed = deflateRaw(kText);
  struct Case {
    const char* what;
    Entry entry;
    const char* reason;  // nullptr: reads fine
  };
  // The first case puts a record with 4 data bytes in front, which has to be skipped to reach the
  // sizes. In the third, the record declares 8 bytes but 16 follow, so the second value must not
  // be taken as the compressed size. In the fourth, 16 are declared but 8 are present.
  const Case cases[] = {
      {"other record first", Entry("a", kText).zip64Sizes().extra(join(record(0x000A, 4, {}), join(Bytes{0, 0, 0, 0}, record(1, 16, {kText.size(), kText.size()})))),
       nullptr},
      {"record larger than the field", Entry("a", kText).zip64Sizes().extra(record(0x0009, 0xFFFF, {})),
       "unexpected end of compressed data"},
      {"only the size inside the record", Entry("a", kText).deflate().zip64Sizes().extra(record(1, 8, {kText.size(), packed.size()})),
       "ZIP: invalid entry compressed size"},
      {"only the size inside the field", Entry("a", kText).deflate().zip64Sizes().extra(record(1, 16, {kText.size()})),
       "ZIP: invalid entry compressed size"},
  };
  for (const Case& c : cases) {
    const Bytes archive = makeArchive({c.entry, Entry("b", kText)});
    if (c.reason == nullptr) {
      // Two entries prove that the sizes were right, since a wrong one would miss the header of
      // "b".
      EXPECT_EQ(walk(archive).size(), 2u) << c.what;
      continue;
    }
    EXPECT_EQ(walkError(archive).reason, c.reason) << c.what;
  }
}

TEST(ZipReader, ReportsAWrongCrcOnlyAfterTheLastByte) {
  for (bool deflated : {false, true}) {
    Entry entry = Entry("a", kText).crcField(7);
    if (deflated) entry = entry.deflate();
    const Bytes archive = makeArchive({entry});
    SourceStream raw(std::make_unique<ChunkedStream>(archive, SIZE_MAX, nullptr));
    ZipReader zip(raw, {}, {});
    ASSERT_TRUE(zip.nextEntry());
    uint8_t byte = 0;
    // Reads 43 of the 44 bytes one at a time; none of these reads may report the wrong CRC yet.
    for (size_t i = 0; i + 1 < kText.size(); ++i) ASSERT_EQ(zip.readEntry(&byte, 1), 1u) << i;
    // The stored entry knows it ends with its last byte; the decoder sees the
    // end of its stream on the read after it.
    size_t got = 0;
    try {
      while (zip.readEntry(&byte, 1) == 1) ++got;
      FAIL() << "no error";
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e.reason, "ZIP: invalid entry CRC");
    }
    // The stored entry throws on the read of byte 44, so no further byte is counted. The deflated
    // one delivers that byte and throws on the next read.
    EXPECT_EQ(got, deflated ? 1u : 0u);
  }
}

TEST(ZipReader, StaysConsistentAfterAFailedVerification) {
  const Bytes archive = makeArchive({Entry("a", kText).deflate().crcField(7),
                                     Entry("b", kText).deflate()});
  SourceStream raw(std::make_unique<ChunkedStream>(archive, SIZE_MAX, nullptr));
  ZipReader zip(raw, {}, {});
  ASSERT_TRUE(zip.nextEntry());
  // Skipping verifies the CRC just as reading does.
  EXPECT_THROW(zip.skipEntry(), MeshLoadError);
  uint8_t buf[64];
  // After the failure the entry counts as finished: a read gives 0 instead of repeating the error,
  // and nextEntry goes on to "b".
  EXPECT_EQ(zip.readEntry(buf, sizeof buf), 0u);
  const auto next = zip.nextEntry();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->name, "b");
  EXPECT_NO_THROW(zip.skipEntry());
}

TEST(ZipReader, ArchiveCutAtEveryOffsetGivesADefinedAnswer) {
  const std::vector<Entry> entries = {
      Entry("stored.txt", kText),
      Entry("deflated.txt", kText).deflate(),
      Entry("d32", kText).deflate().with(Descriptor::signed32),
      Entry("d64", kText).deflate().with(Descriptor::unsigned64),
      Entry("z64", kText).deflate().zip64Sizes(),
  };
  const Bytes archive = makeArchive(entries);
  const std::set<std::string> reasons = {"unexpected end of compressed data", "ZIP: invalid entry compressed size",
                                         "ZIP: invalid entry size (expected 44 but got 0 bytes)"};
  // The bound is inclusive, so the empty input and the uncut archive are both tried.
  for (size_t cut = 0; cut <= archive.size(); ++cut) {
    const Bytes part(archive.begin(), archive.begin() + cut);
    try {
      // The read step cycles through 1 to 5 bytes with the cut, which also moves the split points
      // inside headers.
      const std::vector<Walked> got = walk(part, cut % 5 + 1, 64);
      // A cut between entries simply ends the walk: a prefix, complete.
      ASSERT_LE(got.size(), entries.size());
      // A walk that returns normally must not contain a shortened entry; a cut inside an entry has
      // to end in an error.
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, entries[i].name) << cut;
        EXPECT_EQ(got[i].content, str(entries[i].data)) << cut;
      }
    } catch (const MeshLoadError& e) {
      EXPECT_EQ(e.kind, MeshLoadError::Kind::corrupt) << cut;
      EXPECT_TRUE(reasons.count(e.reason) || e.reason.starts_with("ZIP: invalid entry size")) << cut << " " << e.reason;
    }
  }
}

TEST(ZipReader, EntryLimitCountsEveryLocalHeader) {
  // Equal names and empty contents show that the limit counts headers, not distinct names or
  // bytes.
  std::vector<Entry> entries(10'001, Entry("x", {}));
  const Bytes archive = makeArchive(entries);
  LoadOptions options;
  options.maxArchiveEntries = 10'000;
  const MeshLoadError e = walkError(archive, options);
  // The reported count is that of the entry that crossed the limit. A limit equal to the number of
  // entries passes, as the second walk shows.
  EXPECT_EQ(e, MeshLoadError::tooLarge(MeshLoadError::Limit::archiveEntries, 10'001, 10'000));
  options.maxArchiveEntries = 10'001;
  EXPECT_EQ(walk(archive, SIZE_MAX, 4096, options).size(), 10'001u);
}

TEST(ZipReader, InflatedTotalIsLimited) {
  LoadOptions options;
  options.maxUncompressedBytes = 1000;
  // Stored and deflated bytes add up: 600 + 400 reaches the limit of 1000 exactly and passes,
  // while 600 + 401 = 1001 fails.
  EXPECT_EQ(walk(makeArchive({Entry("a", pattern(600)), Entry("b", pattern(400)).deflate()}),
                 SIZE_MAX, 4096, options)
                .size(),
            2u);
  const MeshLoadError e = walkError(
      makeArchive({Entry("a", pattern(600)), Entry("b", pattern(401)).deflate()}), options);
  EXPECT_EQ(e, MeshLoadError::tooLarge(MeshLoadError::Limit::bytes, 1001, 1000));
}

// Walks handed one budget share it: the second walk fails where the two
// together exceed the limit, and each walk adds its archive bytes.
TEST(ZipReader, WalksGivenOneBudgetShareIt) {
  LoadOptions options;
  options.maxUncompressedBytes = 1000;
  const Bytes archive = makeArchive({Entry("a", pattern(600)).deflate()});
  auto budget = std::make_shared<InflationBudget>(options);
  // Each call makes a fresh stream and reader, so the budget is the only state carried from one
  // walk to the next.
  const auto walkWith = [&] {
    SourceStream raw(std::make_unique<ChunkedStream>(archive, SIZE_MAX, nullptr));
    ZipReader zip(raw, options, {}, budget);
    while (zip.nextEntry()) zip.skipEntry();
  };
  walkWith();
  EXPECT_EQ(budget->inflated(), 600);
  EXPECT_EQ(budget->archiveBytes(), int64_t(archive.size()));
  try {
    walkWith();
    ADD_FAILURE() << "no error";
  } catch (const MeshLoadError& e) {
    // The second walk adds its 600 bytes to the 600 already counted, giving 1200 against 1000. One
    // walk alone would pass.
    EXPECT_EQ(e, MeshLoadError::tooLarge(MeshLoadError::Limit::bytes, 1200, 1000));
  }
}

TEST(ZipReader, CompressionRatioAppliesAboveExactly64MiB) {
  constexpr size_t k64MiB = 67'108'864;
  // Entries of zeros, made without copying 64 MiB around.
  const Bytes zeros(k64MiB + 1, 0);
  auto zerosEntry = [&](size_t n) {
    // The expected CRC comes from zlib's crc32, not from the module's own function, and the size
    // field is set to n because the entry is created empty.
    return Entry("a", {}).deflate().payloadBytes(deflateRaw(zeros, n)).sizeField(n).crcField(uint32_t(crc32(0, zeros.data(), uInt(n))));
  };
  const Bytes exact = makeArchive({zerosEntry(k64MiB)});
  const Bytes over = makeArchive({zerosEntry(k64MiB + 1)});
  LoadOptions options;
  options.maxCompressionRatio = 2;
  // Zeros deflate far better than 2 to 1, so this entry passes because the ratio is not applied at
  // exactly 64 MiB. One byte more and the same option refuses it.
  EXPECT_EQ(walk(exact, SIZE_MAX, 1 << 20, options, {}, false).size(), 1u);
  // The whole small archive has been read ahead when the limit is met.
  const MeshLoadError ratio = walkError(over, options);
  EXPECT_EQ(ratio.exceeded, MeshLoadError::Limit::bytes);
  // The limit is the ratio times the archive bytes read so far, which here is the whole archive.
  EXPECT_EQ(ratio.limit, 2 * int64_t(over.size()));
  EXPECT_GT(ratio.count, ratio.limit);
  // A huge ratio saturates instead of overflowing and lets the entry pass.
  options.maxCompressionRatio = INT64_MAX;
  EXPECT_EQ(walk(over, SIZE_MAX, 1 << 20, options, {}, false).size(), 1u);
}

TEST(ZipReader, CancellationIsPolledPerRead) {
  const Bytes archive = makeArchive({Entry("a", kBig).deflate(), Entry("b", kText)});
  int polls = 0;
  try {
    // The first three polls return false and the fourth cancels.
    walk(archive, SIZE_MAX, 4096, {}, [&] { return ++polls > 3; });
    FAIL() << "no error";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e, MeshLoadError::cancelled());
  }
  // Exactly four polls also means that the callback is not asked again once it has cancelled.
  EXPECT_EQ(polls, 4);
}

}  // namespace
}  // namespace quenlo::mesh
