// The converter's multi-file write: every file is staged (written and
// flushed under a hidden temporary sibling, mesh/write/atomic_file.h) before
// any is committed over its target, one after the other, in list order.
//
// A failure while staging, or a stop between the phases, leaves every
// target untouched; a failed k-th commit leaves targets 1 to k - 1 new and
// the others untouched. No temporary file outlives a call. Failures are
// ConversionError::writeFailed with fileErrorText of the cause; a stop is
// MeshLoadError::cancelled; a no-replace commit onto an existing target
// throws mesh::TargetExists, so callers can tell it from other failures.
// Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "mesh/write/atomic_file.h"

namespace quenlo::core {

// One file of a write: its target and its complete content, which the
// caller keeps alive during the call.
struct FileWrite {
  std::filesystem::path target;
  std::span<const uint8_t> bytes;
};

namespace ModelConverter {

// Writes every file; returns the sum of their byte counts.
int64_t writeFiles(std::span<const FileWrite> files,
                   mesh::CommitMode mode = mesh::CommitMode::replace);

// writeFiles that asks isCancelled while staging, before every block of
// 8 MiB of every file and before each file is flushed, and once more
// between staging and commit.
int64_t writeFilesCancellable(std::span<const FileWrite> files,
                              const std::function<bool()>& isCancelled,
                              mesh::CommitMode mode = mesh::CommitMode::replace);

// The hidden temporary sibling of a target (a fresh random id every call).
std::filesystem::path temporaryURL(const std::filesystem::path& target);

// Removes every staged temporary file that was not committed; never throws.
void removeTemporaries(std::vector<mesh::StagedFile>& staged) noexcept;

// The readable reason of a write failure: the strerror_r text of the error
// number of a system error (and of an io MeshLoadError, its message), else
// the error's own description.
std::string fileErrorText(std::exception_ptr error);

}  // namespace ModelConverter

}  // namespace quenlo::core
