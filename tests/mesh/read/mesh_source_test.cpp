/*
 * Checks how a MeshSource made from a file or from bytes in memory is named, measured, opened and
 * searched for siblings, and how the byte streams behind it read. readAll and readSibling turn
 * streams into strings, so the tables can compare plain content. The MeshSourceFiles fixture gives
 * each test its own temporary folder, and openError catches the error of an open that must fail.
 * File and byte sources have separate sibling tables because their lookup rules differ.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mesh/read/data_byte_stream.h"
#include "mesh/read/file_byte_stream.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/mesh_source.h"

namespace quenlo::mesh {
namespace {

namespace fs = std::filesystem;

// Reads until a read returns 0, which marks the end. The small default chunk forces several reads
// even for short content: 20 bytes take at least three. The chunk must not be 0, or the first read
// already looks like the end.
std::string readAll(ByteStream& stream, size_t chunk = 7) {
  std::string out;
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    const size_t n = stream.read(buffer.data(), buffer.size());
    if (n == 0) return out;
    // A read may return less than was asked for, but more would have overrun the buffer.
    EXPECT_LE(n, chunk);
    out.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
}

std::string readSibling(const MeshSource& source, const std::string& name) {
  std::unique_ptr<ByteStream> stream = source.openSibling(name);
  // Keeps a missing sibling apart from an empty one, which gives an empty string.
  if (!stream) return "<none>";
  return readAll(*stream);
}

ByteBlock block(const std::string& text) {
  return makeByteBlock(std::vector<uint8_t>(text.begin(), text.end()));
}

class MeshSourceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/quenlo-source-XXXXXX";
    // A fatal failure here makes the framework skip the test body, so no test writes to an unset
    // folder.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // With an error code remove_all reports trouble instead of throwing, so a failed cleanup does
    // not fail the test.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir / name;
    // The temporary stream is destroyed at the end of this statement, so the content is flushed
    // and the file closed before a test opens it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path dir;
};

TEST(MeshSource, FileExtension) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> extension;
  };
  // The extension is what follows the last dot of the last piece, in lower case, also beyond
  // ASCII. Both slashes separate pieces and a trailing one is ignored, so "dir/sub.d/" gives "d".
  // Nothing after the dot means no extension, yet a leading dot counts: ".stl" gives "stl".
  const Case cases[] = {
      {"Part.STL", "stl"},       {"dir.b/part", std::nullopt}, {"a\\b\\c.obj", "obj"},
      {"archive.tar.gz", "gz"},  {"name.", std::nullopt},      {".stl", "stl"},
      {std::nullopt, std::nullopt}, {"", std::nullopt},        {"//", std::nullopt},
      {"dir/sub.d/", "d"}, {"x/model.3MF/", "3mf"},   {"MODEL.ÄSTL", "ästl"},
  };
  for (const Case& c : cases) {
    const MeshSource source(c.name, std::nullopt, {});
    EXPECT_EQ(source.fileExtension(), c.extension) << c.name.value_or("<none>");
  }
}

TEST_F(MeshSourceFiles, FileSourceReadsTheFileOnEveryOpen) {
  const fs::path path = write("model.stl", "solid cube\nendsolid\n");
  const MeshSource source = MeshSource::file(path);
  EXPECT_EQ(source.displayName, "model.stl");
  EXPECT_EQ(source.sizeBytes, 20);
  EXPECT_EQ(source.fileURL, path);
  EXPECT_EQ(source.mimeType, std::nullopt);
  // The second pass shows that each open starts again at the first byte, even after the earlier
  // stream was closed.
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<ByteStream> stream = source.open();
    EXPECT_EQ(readAll(*stream), "solid cube\nendsolid\n");
    stream->close();
    stream->close();  // closing twice does nothing
  }
  // A name given by the caller replaces the file name of the path.
  EXPECT_EQ(MeshSource::file(path, "Shown.STL").displayName, "Shown.STL");
}

TEST_F(MeshSourceFiles, UnreadableSizeStillMakesASource) {
  // Making the source does not fail for a missing file; only the size stays empty, and the error
  // comes with open.
  const MeshSource source = MeshSource::file(dir / "missing.stl");
  EXPECT_EQ(source.sizeBytes, std::nullopt);
  EXPECT_EQ(source.displayName, "missing.stl");
}

MeshLoadError openError(const MeshSource& source) {
  try {
    source.open();
  } catch (const MeshLoadError& e) {
    return e;
  }
  // The cancelled error returned after this differs from the io kind the callers expect, so their
  // checks fail as well.
  ADD_FAILURE() << "open did not fail";
  return MeshLoadError::cancelled();
}

TEST_F(MeshSourceFiles, OpeningWhatIsNotARegularFileFailsWithoutHanging) {
  const fs::path fifo = dir / "pipe.stl";
  // A plain blocking open of a FIFO for reading waits until someone opens it for writing. Nobody
  // does here, so such an open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "model.stl");

  struct Case {
    const char* name;
    fs::path path;
    std::string message;
    bool access;
  };
  // Only the missing paths count as access problems; something present but of the wrong kind does
  // not. /dev/zero opens without trouble and never ends, so it has to be refused by its type.
  const Case cases[] = {
      {"FIFO", fifo, "Not a regular file", false},
      {"directory", dir / "model.stl", "Is a directory", false},
      {"missing file", dir / "missing.stl", "No such file or directory", true},
      {"missing folder", dir / "no" / "such.stl", "No such file or directory", true},
      {"device", "/dev/zero", "Not a regular file", false},
  };
  for (const Case& c : cases) {
    const MeshSource source = MeshSource::file(c.path);
    const MeshLoadError e = openError(source);
    EXPECT_EQ(e.kind, MeshLoadError::Kind::io) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
    EXPECT_EQ(e.isAccessProblem, c.access) << c.name;
  }
  // The size is left empty for anything but a regular file.
  EXPECT_EQ(MeshSource::file(fifo).sizeBytes, std::nullopt);
  EXPECT_EQ(MeshSource::file(dir / "model.stl").sizeBytes, std::nullopt);
}

TEST_F(MeshSourceFiles, PermissionDeniedIsAnAccessProblem) {
  // Permission bits do not stop root, so the open would succeed and the test would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path path = write("locked.stl", "x");
  ::chmod(path.c_str(), 0);
  const MeshLoadError e = openError(MeshSource::file(path));
  EXPECT_EQ(e.kind, MeshLoadError::Kind::io);
  EXPECT_EQ(e.message, "Permission denied");
  EXPECT_TRUE(e.isAccessProblem);
}

TEST_F(MeshSourceFiles, FileStreamReads) {
  const fs::path path = write("data.bin", std::string(100, 'a'));
  FileByteStream stream(path);
  uint8_t buffer[64];
  EXPECT_EQ(stream.read(buffer, 0), 0u);
  // The file holds 100 bytes: 64, then the remaining 36, then 0 for the end.
  EXPECT_EQ(stream.read(buffer, 64), 64u);
  EXPECT_EQ(stream.read(buffer, 64), 36u);
  EXPECT_EQ(stream.read(buffer, 64), 0u);
  // The flag that kept the open from blocking is gone.
  EXPECT_EQ(::fcntl(stream.descriptor(), F_GETFL) & O_NONBLOCK, 0);
  // Descriptor flags are read with F_GETFD, apart from the status flags of F_GETFL. Close-on-exec
  // keeps the descriptor from leaking into a program started by exec.
  EXPECT_NE(::fcntl(stream.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
  stream.close();
  // A zero-length read makes no system call, so it succeeds even now.
  EXPECT_EQ(stream.read(buffer, 0), 0u);
  try {
    // Must throw: a return of 0 would look like the normal end of the file.
    stream.read(buffer, 1);
    FAIL() << "read after close";
  } catch (const MeshLoadError& e) {
    EXPECT_EQ(e.kind, MeshLoadError::Kind::io);
    EXPECT_FALSE(e.isAccessProblem);
  }
}

TEST_F(MeshSourceFiles, Siblings) {
  const MeshSource source = MeshSource::file(write("model.obj", "o"));
  write("x.mtl", "x");
  write("mat.mtl", "lower");
  // This name and the next differ only in case, so the test needs a case-sensitive file system;
  // elsewhere the second write would replace the first.
  write("Exact.MTL", "exact");
  write("exact.mtl", "lower exact");
  fs::create_directory(dir / "folder.mtl");
  ASSERT_EQ(::mkfifo((dir / "pipe.mtl").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* content;
  };
  // The name is cut to its last piece before the lookup, so a path cannot lead out of the model's
  // folder: "../x.mtl" finds the x.mtl beside the model. A last piece of "." or ".." or none at
  // all finds nothing.
  const Case cases[] = {
      {"x.mtl", "x"},
      {"../x.mtl", "x"},                 // only the last piece counts
      {"..\\sub\\x.mtl", "x"},
      {"/elsewhere/x.mtl/", "x"},
      {"MAT.MTL", "lower"},              // found through the listing
      {"Exact.MTL", "exact"},            // the exact name wins
      {"exact.mtl", "lower exact"},
      {"..", "<none>"},
      {".", "<none>"},
      {"dir/..", "<none>"},
      {"", "<none>"},
      {"//", "<none>"},
      {"missing.mtl", "<none>"},
      {"folder.mtl", "<none>"},          // a folder is no sibling file
      {"pipe.mtl", "<none>"},            // nor a FIFO
  };
  for (const Case& c : cases) EXPECT_EQ(readSibling(source, c.name), c.content) << c.name;
}

TEST(MeshSource, RelativeFileHasCurrentFolderSiblings) {
  // The path has no folder part, so the lookup must fall back to the current folder and still end
  // quietly when nothing matches.
  const MeshSource source = MeshSource::file("no-such-model-here.obj");
  EXPECT_EQ(readSibling(source, "no-such-material-here.mtl"), "<none>");
  EXPECT_EQ(source.displayName, "no-such-model-here.obj");
}

TEST(MeshSource, BytesSource) {
  const MeshSource source = MeshSource::bytes(block("abcdefghij"), "m.obj");
  EXPECT_EQ(source.sizeBytes, 10);
  EXPECT_EQ(source.displayName, "m.obj");
  EXPECT_EQ(source.fileURL, std::nullopt);
  // Ten bytes arrive as 3, 3, 3 and 1, and on the next line in one read; each open has its own
  // position.
  EXPECT_EQ(readAll(*source.open(), 3), "abcdefghij");
  EXPECT_EQ(readAll(*source.open(), 100), "abcdefghij");
  EXPECT_EQ(readSibling(source, "x.mtl"), "<none>");
  const MeshSource empty = MeshSource::bytes(block(""));
  // An empty block has the known size 0, unlike a file of unknown size, which has none.
  EXPECT_EQ(empty.sizeBytes, 0);
  EXPECT_EQ(empty.displayName, std::nullopt);
  EXPECT_EQ(readAll(*empty.open()), "");
}

TEST(MeshSource, BytesSiblings) {
  // The order of this list matters: when only case-insensitive matches exist, the earliest entry
  // is taken.
  const MeshSource source = MeshSource::bytes(
      block("m"), "m.obj",
      {{"sub/Mat.mtl", block("first")},
       {"other/MAT.mtl", block("second")},
       {"exact/mat.mtl", block("exact")},
       {"a\\b.mtl", block("backslash key")},
       {"dir/", block("folder")}});
  struct Case {
    const char* name;
    const char* content;
  };
  // "x/y\\MAT.MTL" is cut to "MAT.MTL", which equals no key; compared with the keys' last pieces
  // ignoring case, "sub/Mat.mtl" is the first match. "dir" finds "dir/" because a key's trailing
  // slash is ignored.
  const Case cases[] = {
      {"mat.mtl", "first"},            // first in order, ignoring case
      {"exact/mat.mtl", "exact"},      // an exact key wins
      {"x/y\\MAT.MTL", "first"},       // the name is reduced to its last piece
      {"a\\b.mtl", "backslash key"},   // exact
      {"b.mtl", "<none>"},             // keys split on "/" only
      {"dir", "folder"},
      {"nothing.mtl", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(readSibling(source, c.name), c.content) << c.name;
}

TEST(DataByteStream, ReadsInChunksAndStopsAtTheEnd) {
  // Five bytes read in twos give 2, 2, 1 and then 0.
  DataByteStream stream(block("hello"));
  uint8_t buffer[2];
  EXPECT_EQ(stream.read(buffer, 2), 2u);
  EXPECT_EQ(stream.offset(), 2u);
  // A zero-length read also returns 0 but does not move the position, so the next read still gets
  // two bytes.
  EXPECT_EQ(stream.read(buffer, 0), 0u);
  EXPECT_EQ(stream.read(buffer, 2), 2u);
  EXPECT_EQ(stream.read(buffer, 2), 1u);
  // The last read delivered one byte, so only buffer[0] may be checked.
  EXPECT_EQ(buffer[0], 'o');
  EXPECT_EQ(stream.read(buffer, 2), 0u);
  stream.close();
}

}  // namespace
}  // namespace quenlo::mesh
