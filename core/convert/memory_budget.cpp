/*
 * Derives how many bytes a conversion may use from the machine's memory and the process's cgroup
 * limits, and keeps the figure in one atomic for the process. The first use of the budget runs the
 * whole chain: read the physical size, lower it to the tightest cgroup limit, take a bounded half,
 * and pass the result to the mesh loader as its capacity. Later calls only read or replace the
 * stored figure. The parsing and arithmetic functions take their input as arguments, apart from
 * the system reads.
 */
#include "core/convert/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "mesh/memory.h"

namespace quenlo::core {

namespace fs = std::filesystem;

namespace {

// The first size whose half exceeds 512 MiB, so the budget has no jump at this threshold: one byte
// less gives 536,870,912, this size 536,870,913.
constexpr uint64_t smallMemoryBytes = 1'073'741'826;    // 1 GiB + 2
constexpr int64_t smallBudgetBytes = 536'870'912;       // 512 MiB
constexpr int64_t largestBudgetBytes = 17'179'869'184;  // 16 GiB

// A small text file (cgroup and proc files); empty when it cannot be read.
std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  // Files under /proc report a size of 0, so a fixed block is read and then cut to the bytes that
  // arrived. Text past 4096 bytes is dropped.
  text.resize(4096);
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  return text;
}

// The lowest limit from the process's cgroup up to the hierarchy's root
// (`hierarchy` mounted at `root`, limits in files named `file`); a limit
// higher up binds the processes below it too.
std::optional<uint64_t> lowestLimit(std::string_view cgroups, std::string_view controller,
                                    const fs::path& root, const char* file) {
  const std::optional<fs::path> path = parseCgroupPath(cgroups, controller);
  if (!path) return std::nullopt;
  // The leading slash must go: appending an absolute path to root would replace root instead of
  // extending it.
  fs::path relative = path->relative_path();
  std::optional<uint64_t> lowest;
  // For /a/b this reads a/b, then a, then the root itself. The empty path is tested after its
  // read, so the root is included before the loop ends.
  while (true) {
    const std::optional<uint64_t> limit =
        parseCgroupMemoryMax(readSmallFile(root / relative / file));
    if (limit && (!lowest || *limit < *lowest)) lowest = limit;
    if (relative.empty()) break;
    relative = relative.parent_path();
  }
  return lowest;
}

// Both cgroup layouts are tried, since a system can mount them side by side; the lower limit wins
// when both give one.
std::optional<uint64_t> cgroupLimit() {
  const std::string cgroups = readSmallFile("/proc/self/cgroup");
  const std::optional<uint64_t> unified = lowestLimit(cgroups, "", "/sys/fs/cgroup", "memory.max");
  const std::optional<uint64_t> legacy =
      lowestLimit(cgroups, "memory", "/sys/fs/cgroup/memory", "memory.limit_in_bytes");
  if (unified && legacy) return std::min(*unified, *legacy);
  return unified ? unified : legacy;
}

}  // namespace

int64_t memoryBudgetFor(uint64_t physicalBytes) {
  // Halving before the cast keeps even the largest uint64_t within int64_t. 8 GiB gives 4 GiB, and
  // 64 GiB is capped at 16 GiB.
  const auto half = int64_t(physicalBytes / 2);
  if (physicalBytes < smallMemoryBytes) return std::min(smallBudgetBytes, half);
  return std::min(half, largestBudgetBytes);
}

std::optional<uint64_t> parseCgroupMemoryMax(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number. "max", which stands for no limit, has no digits and gives
  // nothing, as do an empty text, trailing characters and a number too large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// An empty controller asks for the unified line: "0::/user" gives "/user". A named one is looked
// up in the lists: "memory" finds "/a" in "5:cpu,memory:/a".
std::optional<fs::path> parseCgroupPath(std::string_view text, std::string_view controller) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // "ID:LIST:PATH"; the path may itself hold colons.
    const size_t first = line.find(':');
    const size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
    // A line with fewer than two colons is skipped, not treated as an error.
    if (second == line.npos) continue;
    const std::string_view id = line.substr(0, first);
    std::string_view list = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (controller.empty()) {
      if (id == "0" && list.empty()) return fs::path(std::string(path));
      continue;
    }
    while (!list.empty()) {
      const size_t comma = std::min(list.find(','), list.size());
      // Whole list entries are compared, so a controller whose name merely contains the wanted one
      // does not match.
      if (list.substr(0, comma) == controller) return fs::path(std::string(path));
      list.remove_prefix(std::min(comma + 1, list.size()));
    }
  }
  return std::nullopt;
}

uint64_t effectiveMemory(uint64_t physicalBytes, std::optional<uint64_t> cgroupLimit) {
  // A physical size of 0 means unknown, so any limit is taken then; otherwise a limit counts only
  // when it is lower.
  if (cgroupLimit && (physicalBytes == 0 || *cgroupLimit < physicalBytes)) return *cgroupLimit;
  return physicalBytes;
}

uint64_t physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which must not reach the unsigned multiplication; 0 marks the
  // size as unknown.
  const uint64_t bytes = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
  return effectiveMemory(bytes, cgroupLimit());
}

namespace ModelConverter {

namespace {

std::atomic<int64_t>& budget() {
  // A function-local static is initialised exactly once, thread-safely.
  // The loads of the process reserve from the same amount.
  static std::atomic<int64_t> value{[] {
    const int64_t bytes = memoryBudgetFor(physicalMemoryBytes());
    mesh::setLoadMemoryCapacity(bytes);
    return bytes;
  }()};
  return value;
}

}  // namespace

// Relaxed order is enough because the number stands alone and publishes no other data.
int64_t memoryBudget() { return budget().load(std::memory_order_relaxed); }

void setMemoryBudget(int64_t bytes) {
  // budget() comes first on purpose: its first call sets the loader's capacity to the derived
  // figure, which would overwrite the caller's value if it ran after the line below.
  budget().store(bytes, std::memory_order_relaxed);
  mesh::setLoadMemoryCapacity(bytes);
}

}  // namespace ModelConverter

}  // namespace quenlo::core
