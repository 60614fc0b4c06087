// Archives past the ZIP reader's limits (too many entries, too many bytes
// inflated, too high a compression ratio) fail their batch item as a
// damaged file, in the result and in summary.csv, on the reading road and
// on the conversion road alike, and no item waits for the whole memory
// budget to try them again: more memory would not open them.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/batch/batch_input_listing.h"
#include "core/batch/batch_item.h"
#include "core/batch/batch_output_naming.h"
#include "core/batch/batch_runner.h"
#include "core/convert/model_converter.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/mesh_stats_collector.h"
#include "tests/core/batch_fixtures.h"
#include "tests/mesh/hostile_fixtures.h"
#include "tests/mesh/zip_test_builder.h"

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;
using mesh::MeshLoadError;
using mesh::ziptest::Bytes;
using mesh::ziptest::Entry;

constexpr int64_t kMiB = int64_t(1) << 20;

const std::string damaged = "The file is damaged or not a valid model.";

// Raw deflate of `chunk` ended by a full flush: the segment decodes to the
// chunk on its own, so segments in a row decode to the chunk that often.
Bytes flushedSegment(const Bytes& chunk) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  zs.next_in = const_cast<Bytef*>(chunk.data());
  zs.avail_in = uInt(chunk.size());
  Bytes out;
  uint8_t piece[65536];
  int rc = Z_OK;
  do {
    zs.next_out = piece;
    zs.avail_out = sizeof piece;
    rc = deflate(&zs, Z_FULL_FLUSH);
    out.insert(out.end(), piece, piece + (sizeof piece - zs.avail_out));
  } while (rc == Z_OK && zs.avail_out == 0);
  deflateEnd(&zs);
  if (rc != Z_OK || zs.avail_in != 0) throw std::runtime_error("deflate");
  return out;
}

// One deflated entry, part.stl, that inflates to `mebibytes` MiB of sparse
// bytes (one pseudo-random byte in 256) at a ratio of about 75 to 1.
Bytes sparseBytesZip(int64_t mebibytes) {
  Bytes chunk(size_t(kMiB), 0);
  uint64_t state = 88172645463325252u;
  for (size_t i = 0; i < chunk.size(); i += 256) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    chunk[i] = uint8_t(state);
  }
  const Bytes segment = flushedSegment(chunk);
  Bytes payload;
  payload.reserve(segment.size() * size_t(mebibytes) + 2);
  for (int64_t i = 0; i < mebibytes; ++i) payload.insert(payload.end(), segment.begin(), segment.end());
  payload.insert(payload.end(), {0x03, 0x00});  // the final, empty block
  return mesh::ziptest::makeArchive(
      {Entry("part.stl", {}).deflate().payloadBytes(payload).sizeField(uint64_t(mebibytes * kMiB))});
}

// One deflated entry, part.stl, of 65 MiB of zeros: about 1000 to 1.
Bytes zerosZip() {
  return mesh::ziptest::makeArchive({Entry("part.stl", Bytes(size_t(65 * kMiB), 0)).deflate()});
}

struct Fixture {
  const char* what;
  std::function<Bytes()> bytes;
  MeshLoadError::Limit exceeded;
  // Options under which the fixture is checked to exceed that limit, as
  // the batch's do but cheaper; none: the batch's own.
  std::optional<mesh::LoadOptions> checkedWith;
  std::optional<int64_t> limit;  // the limit the check reports
};

mesh::LoadOptions smallInflationLimit() {
  mesh::LoadOptions o = ModelConverter::conversionLoadOptions(false);
  o.maxUncompressedBytes = 100 * kMiB;
  return o;
}

const Fixture fixtures[] = {
    {"10,001 entries", [] { return mesh::hostilefixtures::manyEntriesZip(10'001).bytes; },
     MeshLoadError::Limit::archiveEntries, std::nullopt, 10'000},
    // 2,050 MiB at 75 to 1: past 2 GiB while the ratio is under 100.
    {"more than 2 GiB inflated", [] { return sparseBytesZip(2'050); }, MeshLoadError::Limit::bytes,
     smallInflationLimit(), 100 * kMiB},
    {"a ratio above 100", zerosZip, MeshLoadError::Limit::bytes, std::nullopt, std::nullopt},
};

// The fixture exceeds the limit it is made for.
void checkFixture(const Fixture& f, const Bytes& zip) {
  const mesh::MeshSource source = mesh::ziptest::sourceOf(zip);
  const mesh::LoadOptions options = f.checkedWith.value_or(ModelConverter::conversionLoadOptions(false));
  mesh::MeshStatsCollector sink(0);
  try {
    mesh::MeshLoader::read(source, sink, options);
    ADD_FAILURE() << "read";
  } catch (const MeshLoadError& e) {
    ASSERT_EQ(e.kind, MeshLoadError::Kind::tooLarge) << e.what();
    EXPECT_EQ(e.exceeded, f.exceeded) << e.what();
    if (f.limit) {
      EXPECT_EQ(e.limit, f.limit) << e.what();
    } else {
      // Past the ratio, not the 2 GiB total.
      EXPECT_LT(e.limit.value_or(0), options.maxUncompressedBytes) << e.what();
    }
  }
}

TEST(BatchArchiveLimits, AnArchivePastALimitIsDamaged) {
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    const Bytes zip = f.bytes();
    checkFixture(f, zip);

    TempDir d;
    const fs::path in = d / "in", out = d / "out";
    writeBytes(in / "archive.zip", std::string(zip.begin(), zip.end()));
    writeBytes(in / "cube.stl", cubeStl());

    // The reading road: the report's statistics fail, and the conversion
    // is not tried.
    BatchOperations ops;
    ops.convert = conversion(OutputFormat::threeMF);
    ops.writeReport = true;
    const BatchSummary s = BatchRunner::run(request(in, out, ops, OverwritePolicy::replace), 2, {}, {});
    ASSERT_EQ(s.results.size(), 2u);
    const BatchItemResult& item = s.results[0];
    ASSERT_EQ(item.relativePath, "archive.zip");
    EXPECT_EQ(item.error, damaged);
    EXPECT_TRUE(item.outputs.empty());
    EXPECT_FALSE(s.results[1].error) << *s.results[1].error;
    ASSERT_TRUE(s.reportURL);
    const std::string csv = readText(*s.reportURL);
    EXPECT_NE(csv.find("\narchive.zip,,,,,,,error," + damaged + "\n"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("too large"), std::string::npos) << csv;

    // The conversion road, the item alone under a reservation smaller than
    // the whole budget: the same sentence, and no wait for the whole budget
    // to try it again.
    ops.writeReport = false;
    const BatchRequest r = request(in, d / "converted", ops, OverwritePolicy::replace);
    const auto files = BatchRunner::inputFiles(r);
    BatchOutputNames names(r.overwrite, r.outputFolder, files.files);
    const std::vector<BatchRunner::ItemPlan> plans = BatchRunner::plan(r, files.files, names);
    int wholeBudgetCalls = 0;
    const BatchRunner::ItemContext context{r.operations, names, {}, 64 * kMiB, [&] {
                                             ++wholeBudgetCalls;
                                             return ModelConverter::memoryBudget();
                                           }};
    const BatchItemResult converted = BatchRunner::process(plans.at(0), context, {}, [] { return false; });
    EXPECT_EQ(converted.error, damaged);
    EXPECT_TRUE(converted.outputs.empty());
    EXPECT_EQ(wholeBudgetCalls, 0);
  }
}

}  // namespace
}  // namespace quenlo::core
