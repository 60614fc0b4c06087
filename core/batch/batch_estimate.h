// The memory a batch item reserves in the ByteBudget before it starts: a
// rough measure of loading and converting a file of its kind.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quenlo::core::BatchRunner {

// size x factor, where size is the file's size from stat (0 when it cannot
// be read) and the factor follows the lower-cased extension: "zip" 10,
// "3mf" 6, "stl" 3, any other 2. The product is raised to at least 1 MiB and
// then lowered to at most `capacity` (the capacity wins below 1 MiB); a
// product beyond 64 bits is the capacity.
int64_t estimatedBytes(const std::filesystem::path& file, int64_t capacity);

// The same estimate for a file of `size` bytes (negative counts as 0) named
// like `file`, without looking at the file.
int64_t estimatedBytes(int64_t size, const std::filesystem::path& file, int64_t capacity);

}  // namespace quenlo::core::BatchRunner
