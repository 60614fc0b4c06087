// Inflate throughput of one large deflated entry through ZipReader against
// zlib's raw inflate alone on the same bytes, and CRC-32 throughput.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mesh/read/data_byte_stream.h"
#include "mesh/formats/crc32.h"
#include "mesh/formats/zip_reader.h"
#include "mesh/formats/zip_writer.h"
#include "mesh/read/source_stream.h"

namespace {

using namespace quenlo::mesh;

// Measures decompression and checksums over one generated text. The fixture, built once on first
// use, holds the text, a zip archive of it and the raw deflate stream cut out of that archive, so
// both inflate benchmarks decode the same compressed bytes. Each of them checks the decoded size
// on every iteration, while the CRC benchmarks read a prefix of the uncompressed text.
constexpr size_t kEntryBytes = 200'000'000;
constexpr size_t kChunk = 65'536;

// ASCII STL text with varying coordinates: compresses about as model files do.
std::vector<uint8_t> modelText(size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + 256);
  // A fixed seed and wrapping 32-bit arithmetic give the same text on every run. The first step
  // yields 87628868, which prints as "  vertex -123.2300 -71.6090 68.2975".
  uint32_t state = 12345;
  char line[128];
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    const int n = std::snprintf(line, sizeof line, "  vertex %d.%04u %d.%04u %d.%04u\n", int(state >> 24) - 128,
                                (state >> 8) % 10000, int((state >> 16) & 0xFF) - 128, state % 9973,
                                int(state & 0x7F), (state >> 4) % 10007);
    out.insert(out.end(), line, line + n);
  }
  // The last line may run past size, by less than the 256 spare bytes reserved, and is cut here,
  // possibly in the middle.
  out.resize(size);
  return out;
}

struct Fixture {
  std::vector<uint8_t> data;
  std::vector<uint8_t> deflated;  // raw deflate of data
  ByteBlock archive;              // one deflated entry
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    f.data = modelText(kEntryBytes);
    ZipWriter writer;
    zipAddEntry(writer, "model.stl", f.data, true, false);
    f.archive = makeByteBlock(zipFinishArchive(writer));
    // Skips the 30-byte local file header and the 9 characters of "model.stl"; a name of another
    // length needs another offset.
    f.deflated.assign(f.archive->begin() + 30 + 9, f.archive->begin() + long(writer.data.size()));
    return f;
  }();
  return f;
}

// zlib alone: 64 KiB input slices into a 64 KiB output buffer, no CRC.
void BM_ZlibInflateAlone(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<uint8_t> out(kChunk);
  for (auto _ : state) {
    z_stream zs{};
    // Negative window bits select raw deflate, without a zlib header or trailer, as zip entries
    // store it.
    inflateInit2(&zs, -15);
    size_t offset = 0;
    size_t total = 0;
    int rc = Z_OK;
    // Z_BUF_ERROR means only that no progress was possible in this call, so the loop goes on with
    // new input or a fresh buffer. Z_STREAM_END is the normal way out.
    while (rc == Z_OK || rc == Z_BUF_ERROR) {
      if (zs.avail_in == 0) {
        const size_t take = std::min(kChunk, f.deflated.size() - offset);
        zs.next_in = const_cast<Bytef*>(f.deflated.data() + offset);
        zs.avail_in = uInt(take);
        offset += take;
      }
      zs.next_out = out.data();
      zs.avail_out = uInt(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      // A call can stop with the buffer partly filled when its input slice runs out, so only the
      // bytes written are counted.
      total += out.size() - zs.avail_out;
      // Without this exit, a stream that ends too early would loop forever, as no input is left to
      // offer.
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && offset == f.deflated.size()) break;
    }
    inflateEnd(&zs);
    if (total != kEntryBytes) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntryBytes));
}
BENCHMARK(BM_ZlibInflateAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same entry through ZipReader (with CRC-32, guard and descriptor logic)
// from a memory source, read in 64 KiB chunks.
void BM_ZipReaderInflate(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<uint8_t> out(kChunk);
  for (auto _ : state) {
    // Reading uses up the stream, so each iteration makes a new stream and reader, and their setup
    // is timed too.
    SourceStream raw(std::make_unique<DataByteStream>(f.archive));
    ZipReader zip(raw, LoadOptions{}, {});
    zip.nextEntry();
    size_t total = 0;
    for (size_t k; (k = zip.readEntry(out.data(), out.size())) > 0;) total += k;
    // The second nextEntry() must find nothing, which confirms that the archive holds a single
    // entry.
    if (total != kEntryBytes || zip.nextEntry()) state.SkipWithError("wrong walk");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntryBytes));
}
BENCHMARK(BM_ZipReaderInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crc32SliceBy8(benchmark::State& state) {
  const Fixture& f = fixture();
  // Must not exceed kEntryBytes, the length of the data; the larger argument, 64 << 20 =
  // 67,108,864, fits.
  const size_t n = size_t(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32UpdateSliceBy8(0, f.data.data(), n));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Crc32SliceBy8)->Arg(65'536)->Arg(64 << 20);

// crc32Update: zlib's crc32_z.
void BM_Crc32Update(benchmark::State& state) {
  const Fixture& f = fixture();
  const size_t n = size_t(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32Update(0, f.data.data(), n));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Crc32Update)->Arg(65'536)->Arg(64 << 20);

}  // namespace
