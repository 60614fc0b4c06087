// A batch of crafted packages, each a few kilobytes on disk that would hold
// far more in memory: whatever their file sizes made of the batch's own
// estimate, their loads grow inside the process-wide load budget, so four
// of them side by side never hold more than it, and each item ends with a
// too-large error while an ordinary item beside them converts.

#include <gtest/gtest.h>

#include <string>

#include "core/batch/batch_runner.h"
#include "mesh/memory.h"
#include "tests/core/batch_fixtures.h"
#include "tests/mesh/hostile_fixtures.h"

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;
namespace hf = quenlo::mesh::hostilefixtures;

constexpr int64_t kCapacity = 8 * 1'048'576;

// 1M vertices (12 MB in memory) that no triangle uses, beside a tetrahedron.
std::string unusedVerticesPackage() {
  const std::string model = std::string(hf::kModelHead) + "<object id=\"2\"><mesh><vertices>" +
                            hf::repeated("<vertex x=\"0\" y=\"0\" z=\"0\"/>", 1'000'000) +
                            "</vertices></mesh></object>" + hf::kTetraObject +
                            "</resources><build><item objectid=\"9\"/></build></model>";
  const hf::Fixture f = hf::package(model);
  return std::string(f.bytes.begin(), f.bytes.end());
}

TEST(BatchMemoryBudgetTest, CraftedItemsSideBySideStayWithinTheLoadBudget) {
  const int64_t saved = mesh::loadMemoryCapacity();
  mesh::setLoadMemoryCapacity(kCapacity);
  mesh::resetLoadMemoryPeak();
  TempDir dir;
  const fs::path in = dir / "in", out = dir / "out";
  fs::create_directories(in);
  const std::string crafted = unusedVerticesPackage();
  ASSERT_LT(crafted.size(), 200'000u);
  for (int i = 0; i < 4; ++i) writeBytes(in / numbered("crafted", i, ".3mf"), crafted);
  writeBytes(in / "cube.stl", cubeStl());

  BatchOperations ops;
  ops.writeReport = true;
  ops.convert = conversion(OutputFormat::stlBinary);
  const BatchSummary s = BatchRunner::run(request(in, out, ops, OverwritePolicy::skip), 4, {}, {});
  mesh::setLoadMemoryCapacity(saved);

  ASSERT_EQ(s.results.size(), 5u);
  for (const BatchItemResult& item : s.results) {
    SCOPED_TRACE(item.relativePath);
    if (item.relativePath == "cube.stl") {
      EXPECT_TRUE(item.succeeded()) << item.error.value_or("");
      continue;
    }
    ASSERT_TRUE(item.error.has_value());
    EXPECT_NE(item.error->find("too large"), std::string::npos) << *item.error;
  }
  EXPECT_LE(mesh::loadMemoryPeak(), kCapacity);
  EXPECT_EQ(mesh::loadMemoryUsed(), 0);
}

}  // namespace
}  // namespace quenlo::core
