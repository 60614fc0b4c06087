// The process-wide byte budget of in-memory conversions, from which the
// converter and the batch derive how many triangles they may hold.
//
// Physical memory P is sysconf(_SC_PHYS_PAGES) x the page size, or the
// memory limit of this process's cgroup (or of any cgroup above it) when
// that is lower: "memory.max" under cgroup v2, "memory.limit_in_bytes" of
// the memory controller under v1. The budget is min(P / 2, 16 GiB) from 1 GiB + 2 bytes up, and
// min(512 MiB, P / 2) below: in a small container a conversion then fails
// as too large instead of the process being killed.
//
// Computed once, on first use, in a thread-safe way; held in an atomic, so
// a later setMemoryBudget races with no reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quenlo::core {

// The budget rule above for P bytes of memory.
int64_t memoryBudgetFor(uint64_t physicalBytes);

// The byte limit of a cgroup "memory.max" (or v1 "memory.limit_in_bytes")
// text: a decimal number with an optional line feed; nothing for "max" (no
// limit) or anything unreadable.
std::optional<uint64_t> parseCgroupMemoryMax(std::string_view text);

// The cgroup path in a "/proc/self/cgroup" text: of the v2 line "0::PATH"
// when `controller` is empty, else of the v1 line "N:LIST:PATH" whose
// comma-separated LIST names `controller`. Nothing when there is none.
std::optional<std::filesystem::path> parseCgroupPath(std::string_view text,
                                                     std::string_view controller);

// The smaller of the machine's memory and a cgroup limit (when there is
// one); the limit alone when the machine's size is unknown (0).
uint64_t effectiveMemory(uint64_t physicalBytes, std::optional<uint64_t> cgroupLimit);

// P as above, read from the system now.
uint64_t physicalMemoryBytes();

namespace ModelConverter {

// The budget in bytes: memoryBudgetFor(physicalMemoryBytes()) on first use,
// or the last value set. Both also set the capacity of the process's load
// memory budget (mesh/memory.h), so that every load reserves from the same
// amount.
int64_t memoryBudget();
void setMemoryBudget(int64_t bytes);

}  // namespace ModelConverter

}  // namespace quenlo::core
