#include "mesh/formats/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mesh/formats/zip_reader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/source_stream.h"
#include "tests/mesh/zip_test_builder.h"

namespace quenlo::mesh {
namespace {

using ziptest::Bytes;
using ziptest::bytesOf;

uint32_t u16At(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8); }
uint32_t u32At(const Bytes& b, size_t at) { return u16At(b, at) | u16At(b, at + 2) << 16; }

TEST(ZipWriter, WritesAFixedSmallArchiveByteForByte) {
  ZipWriter writer;
  zipAddEntry(writer, "a.txt", bytesOf("hi"), false, false);
  zipAddEntry(writer, "d/", {}, false, false);
  const Bytes expected = {
      // local header of a.txt at 0: version 20, flags 0, method 0, time 0,
      // date 0x21, CRC of "hi", sizes 2 and 2, name length 5, extra 0
      0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
      0xAC, 0x2A, 0x93, 0xD8, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
      'a', '.', 't', 'x', 't', 'h', 'i',
      // local header of d/ at 37: CRC and sizes 0
      0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
      'd', '/',
      // central directory header of a.txt at 69: made by 20, needed 20,
      // attributes 0, local header at 0
      0x50, 0x4B, 0x01, 0x02, 0x14, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
      0xAC, 0x2A, 0x93, 0xD8, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      'a', '.', 't', 'x', 't',
      // central directory header of d/: external attributes 0x10, local
      // header at 37
      0x50, 0x4B, 0x01, 0x02, 0x14, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00,
      'd', '/',
      // end record: 2 entries, directory of 99 bytes at 69
      0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00,
      0x63, 0x00, 0x00, 0x00, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(zipFinishArchive(writer), expected);
  EXPECT_EQ(zipFinishArchive(writer), expected) << "finishing changes nothing";
}

TEST(ZipWriter, EmptyArchiveIsTheEndRecordAlone) {
  const Bytes expected = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(zipFinishArchive(ZipWriter{}), expected);
}

TEST(ZipWriter, SetsFlagsMethodAndAttributes) {
  struct Case {
    std::string name;
    std::optional<Bytes> nameBytes;
    bool compress;
    bool descriptor;
    uint32_t flags;
    uint32_t method;
    uint32_t attributes;
    Bytes writtenName;
  };
  const Case cases[] = {
      {"model.stl", std::nullopt, false, false, 0, 0, 0, bytesOf("model.stl")},
      {"\u00E9.stl", std::nullopt, false, false, 0x0800, 0, 0, bytesOf("\u00E9.stl")},
      {"\u00E9", Bytes{0x82}, false, false, 0x0800, 0, 0, Bytes{0x82}},
      {"\u00E9", bytesOf("e"), false, false, 0, 0, 0, bytesOf("e")},
      {"dir/", std::nullopt, false, false, 0, 0, 0x10, bytesOf("dir/")},
      {"c.txt", std::nullopt, true, false, 0, 8, 0, bytesOf("c.txt")},
      {"c.txt", std::nullopt, true, true, 0x0008, 8, 0, bytesOf("c.txt")},
      {"\u00E9/", std::nullopt, false, true, 0x0808, 0, 0x10, bytesOf("\u00E9/")},
  };
  const Bytes data = bytesOf("some text some text some text");
  for (const Case& c : cases) {
    ZipWriter writer;
    if (c.nameBytes) {
      zipAddEntry(writer, c.name, data, c.compress, c.descriptor, std::span<const uint8_t>(*c.nameBytes));
    } else {
      zipAddEntry(writer, c.name, data, c.compress, c.descriptor);
    }
    const Bytes archive = zipFinishArchive(writer);
    const size_t n = c.writtenName.size();
    const size_t payload = writer.data.size() - 30 - n - (c.descriptor ? 16 : 0);
    const size_t cd = writer.data.size();
    const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
    EXPECT_EQ(u16At(archive, 6), c.flags) << c.name;
    EXPECT_EQ(u16At(archive, cd + 8), c.flags) << c.name;
    EXPECT_EQ(u16At(archive, 8), c.method) << c.name;
    EXPECT_EQ(u16At(archive, cd + 10), c.method) << c.name;
    EXPECT_EQ(Bytes(archive.begin() + 30, archive.begin() + 30 + long(n)), c.writtenName) << c.name;
    EXPECT_EQ(Bytes(archive.begin() + long(cd) + 46, archive.begin() + long(cd + 46 + n)), c.writtenName) << c.name;
    EXPECT_EQ(u32At(archive, cd + 38), c.attributes) << c.name;
    // The central directory always holds the real CRC and sizes.
    EXPECT_EQ(u32At(archive, cd + 16), crc) << c.name;
    EXPECT_EQ(u32At(archive, cd + 20), payload) << c.name;
    EXPECT_EQ(u32At(archive, cd + 24), data.size()) << c.name;
    if (c.descriptor) {
      EXPECT_EQ(u32At(archive, 14), 0u) << c.name;
      EXPECT_EQ(u32At(archive, 18), 0u) << c.name;
      EXPECT_EQ(u32At(archive, 22), 0u) << c.name;
      const size_t d = 30 + n + payload;
      EXPECT_EQ(u32At(archive, d), 0x08074B50u) << c.name;
      EXPECT_EQ(u32At(archive, d + 4), crc) << c.name;
      EXPECT_EQ(u32At(archive, d + 8), payload) << c.name;
      EXPECT_EQ(u32At(archive, d + 12), data.size()) << c.name;
    } else {
      EXPECT_EQ(u32At(archive, 14), crc) << c.name;
      EXPECT_EQ(u32At(archive, 18), payload) << c.name;
      EXPECT_EQ(u32At(archive, 22), data.size()) << c.name;
    }
  }
}

TEST(ZipWriter, RawDeflateRoundTrips) {
  Bytes data(100'000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * i) >> 7);
  for (const Bytes& input : {Bytes{}, bytesOf("x"), data}) {
    const std::optional<Bytes> packed = rawDeflate(input);
    ASSERT_TRUE(packed);
    z_stream zs{};
    ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
    Bytes out(input.size() + 16);
    zs.next_in = const_cast<Bytef*>(packed->data());
    zs.avail_in = uInt(packed->size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    EXPECT_EQ(out, input);
  }
  EXPECT_EQ(crc32OfData({}), 0u);
}

ZipWriter writerWithEveryKindOfEntry() {
  Bytes big(200'000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i % 251);
  ZipWriter writer;
  zipAddEntry(writer, "[Content_Types].xml", bytesOf("<Types/>"), false, false);
  zipAddEntry(writer, "3D/", {}, false, false);
  zipAddEntry(writer, "3D/big.bin", big, true, false);
  zipAddEntry(writer, "3D/desc.bin", big, true, true);
  zipAddEntry(writer, "\u00E9t\u00E9.txt", bytesOf("summer"), true, true);
  zipAddEntry(writer, "empty", {}, true, false);
  return writer;
}

TEST(ZipWriter, ReadsBackThroughTheReader) {
  const Bytes archive = zipFinishArchive(writerWithEveryKindOfEntry());
  SourceStream raw(std::make_unique<ziptest::ChunkedStream>(archive, 1000, nullptr));
  ZipReader zip(raw, {}, {});
  std::vector<std::string> names;
  std::vector<size_t> sizes;
  Bytes buf(4096);
  while (auto header = zip.nextEntry()) {
    names.push_back(header->name);
    size_t size = 0;
    for (size_t k; (k = zip.readEntry(buf.data(), buf.size())) > 0;) size += k;
    sizes.push_back(size);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "3D/", "3D/big.bin", "3D/desc.bin",
                                             "\u00E9t\u00E9.txt", "empty"}));
  EXPECT_EQ(sizes, (std::vector<size_t>{8, 0, 200'000, 200'000, 6, 0}));
}

TEST(ZipWriter, StoredEntryWithDescriptorIsRefusedByTheReader) {
  ZipWriter writer;
  zipAddEntry(writer, "a", bytesOf("abc"), false, true);
  const Bytes archive = zipFinishArchive(writer);
  SourceStream raw(std::make_unique<ziptest::ChunkedStream>(archive, SIZE_MAX, nullptr));
  ZipReader zip(raw, {}, {});
  try {
    zip.nextEntry();
    FAIL() << "no error";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.reason, "ZIP: only DEFLATED entries can have EXT descriptor");
  }
}

TEST(ZipWriter, SystemUnzipAcceptsTheArchive) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unzip is not installed (scripts/setup.sh installs it); archive not checked by it";
  }
  const Bytes archive = zipFinishArchive(writerWithEveryKindOfEntry());
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quenlo_zip_writer_" + std::to_string(::getpid()) + ".zip");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
  }
  const int status = std::system(("unzip -tqq '" + path.string() + "' >/dev/null 2>&1").c_str());
  std::filesystem::remove(path);
  EXPECT_EQ(status, 0);
}

TEST(ZipWriter, RefusesWhatThe32BitRecordsCannotHold) {
  ZipWriter writer;
  for (int i = 0; i < 65'535; ++i) zipAddEntry(writer, "e", {}, false, false);
  const ZipWriter full = writer;
  EXPECT_EQ(zipFinishArchive(writer).size(), writer.data.size() + writer.centralDirectory.size() + 22);
  try {
    zipAddEntry(writer, "e", {}, false, false);
    FAIL() << "no error";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e, MeshLoadError::tooLarge(MeshLoadError::Limit::archiveEntries, 65'536, 65'535));
  }
  EXPECT_EQ(writer.entryCount, full.entryCount);
  EXPECT_EQ(writer.data, full.data);
  EXPECT_EQ(writer.centralDirectory, full.centralDirectory);

  ZipWriter names;
  zipAddEntry(names, std::string(65'535, 'n'), {}, false, false);
  EXPECT_THROW(zipAddEntry(names, std::string(65'536, 'n'), {}, false, false), MeshLoadError);
  EXPECT_EQ(names.entryCount, 1);

  // 4 GiB - 1 bytes of address space that is never touched: the size is
  // refused before any byte is read.
  const size_t huge = 0xFFFFFFFFu;
  void* block = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  ZipWriter sizes;
  try {
    zipAddEntry(sizes, "big", std::span<const uint8_t>(static_cast<const uint8_t*>(block), huge), false, false);
    ADD_FAILURE() << "no error";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e, MeshLoadError::tooLarge(MeshLoadError::Limit::bytes, int64_t(huge), zipMaxFieldValue));
  }
  munmap(block, huge);
  EXPECT_EQ(sizes.entryCount, 0);
  EXPECT_TRUE(sizes.data.empty());
}

}  // namespace
}  // namespace quenlo::mesh
