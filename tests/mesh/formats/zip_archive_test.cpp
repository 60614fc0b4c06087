/*
 * Exercises listing an archive, opening one entry as a stream, and finding a sibling file named by
 * a model. Archives are built in memory and wrapped as sources, some with a counter that shows
 * when the archive was closed. Listing yields items whose position can reopen an entry and whose
 * kept bytes can serve a sibling without walking the archive again. Errors are caught by errorOf
 * and compared by value or by reason.
 */
#include "mesh/formats/zip_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh {
namespace {

using namespace ziptest;

// The 7-byte buffer makes longer contents arrive over several reads; a read of 0 marks the end.
std::string readAll(ByteStream& stream) {
  std::string out;
  uint8_t buf[7];
  for (size_t k; (k = stream.read(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), k);
  return out;
}

// When f does not throw, the failure is already recorded and the cancelled error returned is just
// a filler value. A test that expects cancellation therefore still fails.
MeshLoadError errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MeshLoadError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return MeshLoadError::cancelled();
}

TEST(ZipArchive, ListsFileEntriesInArchiveOrder) {
  const Bytes archive = makeArchive({Entry("dir/", {}), Entry("dir/a.stl", bytesOf("solid")).deflate(),
                                     Entry("b.obj", bytesOf("v 1 2 3\n")).deflate().with(Descriptor::signed32),
                                     Entry("b.obj", bytesOf("again"))});
  bool isThreeMf = false;
  const std::vector<ZipItem> items = listArchiveItems(sourceOf(archive, 5), {}, isThreeMf);
  // The directory entry is left out but keeps its place in the count, so the first file has
  // position 1. Equal names are both listed.
  EXPECT_EQ(items, (std::vector<ZipItem>{{"dir/a.stl", 5, 1, {}}, {"b.obj", 8, 2, {}}, {"b.obj", 5, 3, {}}}));
  EXPECT_FALSE(isThreeMf);
}

TEST(ZipArchive, ListingStopsAtTheFirstThreeMfModelPart) {
  // b.stl is damaged, but the listing never reaches it.
  const Bytes archive = makeArchive({Entry("a.txt", bytesOf("x")), Entry("/3D/3DModel.MODEL", bytesOf("<model/>")),
                                     Entry("b.stl", bytesOf("y")).crcField(1)});
  bool isThreeMf = false;
  const std::vector<ZipItem> items = listArchiveItems(sourceOf(archive), {}, isThreeMf);
  // The model part is recognised despite its leading slash and mixed case, and it is itself the
  // last item listed.
  EXPECT_EQ(items, (std::vector<ZipItem>{{"a.txt", 1, 0, {}}, {"/3D/3DModel.MODEL", 8, 1, {}}}));
  EXPECT_TRUE(isThreeMf);
}

TEST(ZipArchive, ListingOfAShortOrForeignSourceIsEmpty) {
  for (const Bytes& data : {Bytes{}, Bytes{'P'}, Bytes{'P', 'K', 3}, bytesOf("solid x\n")}) {
    bool isThreeMf = false;
    EXPECT_TRUE(listArchiveItems(sourceOf(data), {}, isThreeMf).empty());
    EXPECT_FALSE(isThreeMf);
  }
}

TEST(ZipArchive, ListingClosesTheSourceOnSuccessAndFailure) {
  int closes = 0;
  bool isThreeMf = false;
  listArchiveItems(sourceOf(makeArchive({Entry("a", bytesOf("x"))}), SIZE_MAX, &closes), {}, isThreeMf);
  EXPECT_EQ(closes, 1);
  const Bytes bad = makeArchive({Entry("a", bytesOf("x")).crcField(3)});
  // The wrong CRC surfaces during listing, without a stream being opened. The shared counter goes
  // from 1 to 2, so the failed listing also closed its source.
  const MeshLoadError e = errorOf([&] { listArchiveItems(sourceOf(bad, SIZE_MAX, &closes), {}, isThreeMf); });
  EXPECT_EQ(e.reason, "ZIP: invalid entry CRC");
  EXPECT_EQ(closes, 2);
}

TEST(ZipArchive, CancelledListingStops) {
  const Bytes archive = makeArchive({Entry("a", bytesOf("x")), Entry("b", bytesOf("y"))});
  int polls = 0;
  bool isThreeMf = false;
  const MeshLoadError e = errorOf([&] {
    // The first poll lets the listing go on and the second cancels it.
    listArchiveItemsCancellable(sourceOf(archive), {}, isThreeMf, [&] { return ++polls >= 2; });
  });
  EXPECT_EQ(e, MeshLoadError::cancelled());
}

TEST(ZipArchive, OpensEntriesByNameOrPosition) {
  const Bytes archive = makeArchive({Entry("a/b.stl", bytesOf("first")).deflate(),
                                     Entry("dup.stl", bytesOf("one")).deflate().with(Descriptor::unsigned64),
                                     Entry("dup.stl", bytesOf("two")).deflate()});
  int closes = 0;
  const MeshSource source = sourceOf(archive, 3, &closes);
  // With duplicate names, lookup by name takes the first match, "one". The second dup.stl is
  // reachable by its position, 2.
  std::unique_ptr<ByteStream> stream = openZipEntryStream(source, "dup.stl", {}, {});
  EXPECT_EQ(readAll(*stream), "one");
  stream->close();
  EXPECT_EQ(closes, 1);
  stream->close();
  EXPECT_EQ(closes, 1) << "the archive is closed once";

  stream = openZipEntryStreamAt(source, 2, "dup.stl", {}, {});
  EXPECT_EQ(readAll(*stream), "two");
  stream.reset();
  EXPECT_EQ(closes, 2) << "releasing the stream closes the archive";

  EXPECT_EQ(readAll(*openZipEntryStream(source, "a/b.stl", {}, {})), "first");
}

TEST(ZipArchive, MissingEntryIsAnAccessProblem) {
  const Bytes archive = makeArchive({Entry("A/B.stl", bytesOf("x")), Entry("c.stl", bytesOf("y"))});
  int closes = 0;
  const MeshSource source = sourceOf(archive, SIZE_MAX, &closes);
  // Name lookup is case-sensitive here: the archive has A/B.stl, not a/b.stl.
  EXPECT_EQ(errorOf([&] { openZipEntryStream(source, "a/b.stl", {}, {}); }),
            MeshLoadError::io("ZIP entry a/b.stl not found", true));
  // A position whose entry has another name is not that entry.
  EXPECT_EQ(errorOf([&] { openZipEntryStreamAt(source, 0, "c.stl", {}, {}); }),
            MeshLoadError::io("ZIP entry c.stl not found", true));
  // Both failed opens closed the archive they had opened.
  EXPECT_EQ(closes, 2);
}

TEST(ZipArchive, EntryStreamReportsDamageInItsEntry) {
  const Bytes archive = makeArchive({Entry("m.stl", bytesOf("solid")).deflate().crcField(9)});
  std::unique_ptr<ByteStream> stream = openZipEntryStream(sourceOf(archive), "m.stl", {}, {});
  // Opening the damaged entry succeeds; the CRC error appears while its content is read.
  EXPECT_EQ(errorOf([&] { readAll(*stream); }).reason, "ZIP: invalid entry CRC");
}

TEST(ZipArchive, FindsSiblingsOfAnEntry) {
  // Each content repeats its entry's name, so a result shows which entry was chosen. One name uses
  // a backslash to check that both separators divide folders.
  const std::vector<std::string> names = {"x/b.mtl", "a/b.stl", "a\\B.mtl", "other/c.MTL"};
  std::vector<Entry> entries;
  for (const std::string& n : names) entries.push_back(Entry(n, bytesOf("content of " + n)));
  const MeshSource source = sourceOf(makeArchive(entries));
  struct Case {
    const char* requested;
    const char* folder;
    const char* expected;  // nullptr: nothing
  };
  // Only the last path component of the request counts, after trimming: " ../lib\b.mtl" with a tab
  // behind it becomes b.mtl. Folder "a" then prefers a\B.mtl although x/b.mtl comes earlier.
  // "dir/" has no last component and finds nothing.
  const Case cases[] = {
      {"B.MTL", "a", "content of a\\B.mtl"},       // the model's folder first
      {" ../lib\\b.mtl\t", "a", "content of a\\B.mtl"},
      {"b.mtl", "", "content of x/b.mtl"},          // then any folder, in archive order
      {"C.mtl", "a", "content of other/c.MTL"},
      {"missing.mtl", "a", nullptr},
      {"dir/", "a", nullptr},
  };
  // The listing keeps these small entries; without the kept bytes the
  // stream walks the archive instead, with the same result.
  bool isThreeMf = false;
  const std::vector<ZipItem> kept = listArchiveItems(source, {}, isThreeMf);
  std::vector<ZipItem> walked = kept;
  for (ZipItem& item : walked) {
    // Without this check the first pass could fall back to walking the archive and the kept bytes
    // would go untested.
    ASSERT_NE(item.bytes, nullptr) << item.name;
    item.bytes = nullptr;
  }
  // The cast gives both list elements the same pointer type, which deduction of the initializer
  // list requires.
  for (const std::vector<ZipItem>* items : {&kept, const_cast<const std::vector<ZipItem>*>(&walked)}) {
    for (const Case& c : cases) {
      std::unique_ptr<ByteStream> stream = archiveEntrySibling(c.requested, c.folder, *items, source, {}, {});
      if (c.expected == nullptr) {
        EXPECT_EQ(stream, nullptr) << c.requested;
        continue;
      }
      ASSERT_NE(stream, nullptr) << c.requested;
      EXPECT_EQ(readAll(*stream), c.expected) << c.requested;
    }
  }
  // Two names of one entry give one identity; another entry another.
  const auto identity = [&](const char* name) {
    return archiveEntrySibling(name, "a", kept, source, {}, {})->identity();
  };
  // Both requests lead to a\B.mtl, whereas c.mtl leads to other/c.MTL.
  EXPECT_EQ(identity("b.mtl"), identity("A/B.MTL"));
  EXPECT_NE(identity("b.mtl"), identity("c.mtl"));
}

TEST(ZipArchive, ListingKeepsOnlySmallEntries) {
  // One byte past the limit, the smallest size that must not be kept.
  const Bytes big(size_t(zipKeptEntryBytes) + 1, 'x');
  const MeshSource source =
      sourceOf(makeArchive({Entry("small.mtl", bytesOf("newmtl a")).deflate(), Entry("big.mtl", big).deflate()}));
  bool isThreeMf = false;
  const std::vector<ZipItem> items = listArchiveItems(source, {}, isThreeMf);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_NE(items[0].bytes, nullptr);
  EXPECT_EQ(std::string(items[0].bytes->begin(), items[0].bytes->end()), "newmtl a");
  EXPECT_EQ(items[1].bytes, nullptr);
  // The size is still reported when the bytes are not kept.
  EXPECT_EQ(items[1].size, zipKeptEntryBytes + 1);
}

}  // namespace
}  // namespace quenlo::mesh
