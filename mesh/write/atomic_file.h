// Atomic file writes: a target holds either its old content or its complete
// new content, never a partial or empty file, even after a crash.
//
// Two steps, usable apart so that several files can be staged before any is
// committed:
// - stage: the bytes go to a new file in the target's folder, written
//   completely, given the permission bits of the regular file it will
//   replace, flushed (fsync) and closed with a checked close. Where the file
//   system allows it the file is made unnamed (O_TMPFILE), so that a process
//   killed while writing leaves nothing behind, and is linked under its
//   hidden temporary name "." + target name + "." + a random 36-character
//   id + ".tmp" only once it is complete; elsewhere it is created under that
//   name with O_CREAT | O_EXCL | O_NOFOLLOW. Staging a target first removes
//   the stale temporaries an earlier, killed write of that target left
//   (removeStaleTemporaries);
// - commit: the temporary file is renamed over the target (or, without
//   replacing, moved only where no target exists) and the folder is flushed.
// The target path itself is never opened: a target that is a symbolic link
// is replaced by the new file, and the file it pointed to is untouched.
// A staged file that is not committed is removed when it is destroyed.
//
// Failures throw std::system_error with the errno value (generic category);
// MeshLoadError::from turns it into io with the system's message. A
// no-replace commit onto an existing target throws TargetExists instead.
#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quenlo::mesh {

enum class CommitMode {
  // The target is replaced when it exists.
  replace,
  // The commit fails with TargetExists when the target exists (a file, a
  // folder or a link), and leaves it untouched.
  noReplace,
};

// Whether a commit flushes the target's folder itself, or leaves that to a
// caller that commits several files into one folder and flushes it once.
enum class FolderSync { now, byCaller };

// A no-replace commit found its target in place (EEXIST).
class TargetExists final : public std::system_error {
 public:
  explicit TargetExists(std::filesystem::path target);
  std::filesystem::path target;
};

// One file being written under its temporary name: created at construction,
// written through write() or fd(), flushed and closed by finish(), moved
// into place by commitFile(). The temporary file is removed on destruction
// unless it was committed. Movable, not copyable; one thread at a time.
class StagedFile {
 public:
  // Removes the stale temporaries of `target`, then creates a fresh
  // temporary sibling of it (temporarySibling).
  explicit StagedFile(std::filesystem::path target);
  // Creates `temporary` exclusively as the temporary file of `target`; for a
  // temporary file outside the target's folder, which cannot be renamed over
  // the target and is only read back.
  StagedFile(std::filesystem::path target, std::filesystem::path temporary);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Appends every byte, over EINTR and short writes.
  void write(std::span<const uint8_t> bytes);
  // write() in blocks of stagedWriteBlockBytes, asking `isCancelled` before
  // each block; a yes throws MeshLoadError::cancelled, with the blocks before
  // it written. Each block is handed to the disk while the next is written,
  // so that finish() has at most the last block to flush and a stop is not
  // held up by a long flush.
  void write(std::span<const uint8_t> bytes, const std::function<bool()>& isCancelled);
  // The open descriptor, for writers of their own; -1 after finish().
  int fd() const { return fd_; }
  // Gives the file the permission bits of the regular file now at the target
  // (links and other kinds are not followed), flushes it to disk, links an
  // unnamed file under its temporary name and closes it. Called once,
  // before commitFile; temporary() names the file from then on.
  void finish();
  // Removes the temporary file now unless committed; never throws.
  void discard() noexcept;

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  bool isCommitted() const { return committed_; }

 private:
  friend void commitFile(StagedFile& staged, CommitMode mode, FolderSync sync);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
  // Made with O_TMPFILE and not linked yet: temporary_ is the name it gets.
  bool unnamed_ = false;
};

// A finished staged file holding `bytes`: constructed, written, finished.
StagedFile stageFile(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// The block size of a cancellable write.
inline constexpr size_t stagedWriteBlockBytes = size_t{8} << 20;

// stageFile with the cancellable write, asking `isCancelled` once more
// before the file is finished. A stop throws MeshLoadError::cancelled and
// leaves no file: the temporary is removed (an unnamed one was never
// linked).
StagedFile stageFile(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                     const std::function<bool()>& isCancelled);

// Moves a finished staged file over its target and flushes the folder (a
// folder that cannot be flushed does not undo the commit). On failure the
// target is untouched and the staged file stays uncommitted.
void commitFile(StagedFile& staged, CommitMode mode = CommitMode::replace,
                FolderSync sync = FolderSync::now);

// Flushes a folder (fsync; "" is the current folder), making the renames
// into it durable; errors are ignored, as the renames are done either way.
void synchronizeFolder(const std::filesystem::path& folder) noexcept;

// stageFile and commitFile of one file; the target's folder must exist.
// Throws MeshLoadError::io with the system's message (an access problem for
// EPERM, ENOENT and EACCES), or TargetExists in no-replace mode.
void writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                         CommitMode mode = CommitMode::replace);

// The temporary sibling of `target` with a fresh random id, in the same
// folder. The copy of the target's name is cut, at a UTF-8 character
// boundary, so that the whole name fits 255 bytes; the id keeps it unique.
std::filesystem::path temporarySibling(const std::filesystem::path& target);

// The longest file name a folder entry may have, in bytes.
inline constexpr size_t maxFileNameBytes = 255;

// The first `limit` bytes of `name`, shortened further so that no UTF-8
// sequence is cut in two.
std::string_view cutAtCharacter(std::string_view name, size_t limit);

// Removes the hidden temporaries that writes of `target` left behind when
// they were killed: entries of the target's folder named exactly as
// temporarySibling names them (any id), that are regular files owned by
// this process's user and last modified before `before` (a time of the
// coarse real-time clock, which file times come from). Errors are ignored.
// A folder's entries are read once and again only after 30 seconds, so that
// a batch writing thousands of files into one folder does not read it for
// every file; a temporary that appears between two readings waits for the
// next. Thread-safe.
void removeStaleTemporaries(const std::filesystem::path& target, const timespec& before) noexcept;

// The current time of the coarse real-time clock, for removeStaleTemporaries.
timespec staleTemporariesCutoff() noexcept;

// A new random id in the 8-4-4-4-12 hexadecimal form (version 4, upper case).
std::string randomFileId();

// Writes every byte to `fd`, retrying after EINTR and short writes; 0, or
// the errno of the failure (EIO when a write takes no byte).
int writeAll(int fd, std::span<const uint8_t> bytes) noexcept;

namespace detail {

// The ways a no-replace commit is tried, in order: renameat2 with
// RENAME_NOREPLACE; where the file system refuses that flag, link then
// unlink; where links are refused too, an existence check right before
// rename. Returns 0 or the errno (EEXIST: the target exists). Tests start
// at a later way to reach the fallbacks on any file system.
enum class NoReplaceWay { renameNoReplace, linkThenUnlink, checkThenRename };
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                         NoReplaceWay first);

}  // namespace detail

}  // namespace quenlo::mesh
