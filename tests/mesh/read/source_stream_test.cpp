/*
 * Checks SourceStream, the owner of a ByteStream that stands between it and the readers. It
 * refuses impossible byte counts, turns the stream's exceptions into MeshLoadError of kind io,
 * counts the bytes delivered and closes the stream exactly once, at close or at destruction. Small
 * fake streams provoke each case.
 */
#include "mesh/read/source_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "tests/mesh/chunking_stream.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {
namespace {

using testing::bytesOf;
using testing::chunking;
using testing::ChunkingStream;

// A stream that claims more bytes than it was asked for (without writing
// them).
class OverReportingStream final : public ByteStream {
 public:
  // A caller that believed this count would read one byte past its buffer.
  size_t read(uint8_t*, size_t size) override { return size + 1; }
  void close() override {}
};

class ThrowingStream final : public ByteStream {
 public:
  explicit ThrowingStream(int code) : code(code) {}
  size_t read(uint8_t*, size_t) override {
    // Code 0 selects an exception that carries no error code; other codes travel as errno values
    // in a system_error.
    if (code == 0) throw std::runtime_error("disk on fire");
    throw std::system_error(code, std::generic_category());
  }
  void close() override {}
  int code;
};

TEST(SourceStreamTest, RefusesOverReportingAndConvertsErrors) {
  uint8_t bytes[8];
  {
    SourceStream input(std::make_unique<OverReportingStream>());
    try {
      input.read(bytes, sizeof bytes);
      FAIL() << "accepted";
    } catch (const MeshLoadError& error) {
      EXPECT_EQ(error.kind, MeshLoadError::Kind::io);
      EXPECT_EQ(error.message, "stream returned more bytes than requested");
      EXPECT_FALSE(error.isAccessProblem);
    }
  }
  struct Case {
    int code;
    bool access;
  };
  // Only a missing file and a denied permission count as access problems; a device error and an
  // exception without a code do not.
  for (const Case& c : {Case{ENOENT, true}, Case{EACCES, true}, Case{EIO, false}, Case{0, false}}) {
    SourceStream input(std::make_unique<ThrowingStream>(c.code));
    try {
      input.read(bytes, sizeof bytes);
      FAIL() << "no error";
    } catch (const MeshLoadError& error) {
      EXPECT_EQ(error.kind, MeshLoadError::Kind::io) << c.code;
      EXPECT_EQ(error.isAccessProblem, c.access) << c.code;
    }
  }
}

TEST(SourceStreamTest, CountsAndClosesExactlyOnce) {
  uint8_t bytes[8];
  auto stream = chunking(bytesOf("hello world"), 4);
  // Ownership moves into the SourceStream below, so this pointer is the only way to look at the
  // counters afterwards.
  ChunkingStream* raw = stream.get();
  {
    SourceStream input(std::move(stream));
    EXPECT_EQ(input.read(bytes, 0), 0u);
    // A request for zero bytes is answered without asking the stream.
    EXPECT_EQ(raw->reads, 0);
    size_t total = 0;
    while (size_t n = input.read(bytes, sizeof bytes)) total += n;
    EXPECT_EQ(total, 11u);
    EXPECT_EQ(input.count, 11);
    input.close();
    input.close();
    EXPECT_EQ(raw->closeCount, 1);
    const int reads = raw->reads;
    // After close a read looks like the end of input, and the closed stream is not touched again.
    EXPECT_EQ(input.read(bytes, sizeof bytes), 0u);
    EXPECT_EQ(raw->reads, reads);
    // `raw` stays valid until the SourceStream goes away.
    EXPECT_EQ(raw->closeCount, 1);
  }

  // Never closed by its owner: the destructor closes it once.
  int closes = 0;
  class CountingStream final : public ByteStream {
   public:
    explicit CountingStream(int& closes) : closes(closes) {}
    size_t read(uint8_t*, size_t) override { return 0; }
    void close() override { ++closes; }
    // A reference to the test's own counter, which can still be read once the stream is destroyed.
    int& closes;
  };
  { SourceStream input(std::make_unique<CountingStream>(closes)); }
  EXPECT_EQ(closes, 1);
  {
    SourceStream input(std::make_unique<CountingStream>(closes));
    input.close();
  }
  // One more than before: the destructor does not repeat an explicit close.
  EXPECT_EQ(closes, 2);
}

}  // namespace
}  // namespace quenlo::mesh
