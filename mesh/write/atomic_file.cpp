#include "mesh/write/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "mesh/precondition.h"

namespace quenlo::mesh {

namespace fs = std::filesystem;

namespace {

// "." + name + "." + 36-character id + ".tmp" within a 255-byte file name.
constexpr size_t temporaryExtraBytes = 1 + 1 + 36 + 4;

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

int createExclusive(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// An unnamed file is linked into its folder through /proc/self/fd (linkat
// with AT_EMPTY_PATH needs a capability); without /proc it is not made.
bool canLinkUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// An unnamed file in `folder`, or -1 where the file system has none.
int createUnnamed(const fs::path& folder) {
  if (!canLinkUnnamedFiles()) return -1;
  return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// "." + the target name as temporarySibling cuts it + ".".
std::string temporaryPrefix(const fs::path& target) {
  std::string prefix = ".";
  prefix += cutAtCharacter(target.filename().native(), maxFileNameBytes - temporaryExtraBytes);
  prefix += '.';
  return prefix;
}

// The 36 characters of randomFileId: upper-case hexadecimal digits with
// hyphens after the 8th, 12th, 16th and 20th.
bool isFileId(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool isBefore(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The target, once the stale temporaries of earlier writes are removed.
fs::path withoutStaleTemporaries(const fs::path& target) {
  removeStaleTemporaries(target, staleTemporariesCutoff());
  return target;
}

bool refusesFlag(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

bool refusesLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

// A cut never lands on a continuation byte (10xxxxxx).
std::string_view cutAtCharacter(std::string_view name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t end = limit;
  while (end > 0 && (uint8_t(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

TargetExists::TargetExists(fs::path target)
    : std::system_error(std::make_error_code(std::errc::file_exists)), target(std::move(target)) {}

std::string randomFileId() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // 16 bytes from the kernel in one call; std::random_device as a fallback
  // where getrandom is refused.
  std::array<uint8_t, 16> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
    std::random_device device;
    for (uint8_t& byte : bytes) byte = uint8_t(device());
  }
  bytes[6] = uint8_t(0x40 | (bytes[6] & 0x0F));  // version 4: random
  bytes[8] = uint8_t(0x80 | (bytes[8] & 0x3F));  // variant 10xx
  std::string id;
  id.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0x0F]);
  }
  return id;
}

fs::path temporarySibling(const fs::path& target) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + string.
  std::string name = temporaryPrefix(target);
  name += randomFileId();
  name += ".tmp";
  return target.parent_path() / name;
}

int writeAll(int fd, std::span<const uint8_t> bytes) noexcept {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A regular file that takes no byte makes no progress: report it rather
    // than spin.
    if (written == 0) return EIO;
    done += size_t(written);
  }
  return 0;
}

timespec staleTemporariesCutoff() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

namespace {

// The hidden names in a folder that look like temporaries of any target,
// as read at `scanned`.
struct FolderCandidates {
  std::chrono::steady_clock::time_point scanned;
  std::vector<std::string> names;
};

// A batch writes thousands of files into one folder, and reading a large
// folder for each of them costs more than the writes: each folder is read
// once, and again only when its last reading is older than this. A writer
// killed meanwhile is found at the next reading.
constexpr auto kRescanAfter = std::chrono::seconds(30);
constexpr size_t kMaxFolders = 256;
constexpr size_t kMaxCandidatesPerFolder = 4096;

// "." + at least one byte + "." + id + ".tmp".
bool looksLikeTemporary(std::string_view name) {
  return name.size() > 1 + 1 + 1 + 36 + 4 && name.front() == '.' && name.ends_with(".tmp") &&
         name[name.size() - 4 - 36 - 1] == '.' && isFileId(name.substr(name.size() - 4 - 36, 36));
}

std::optional<std::vector<std::string>> readCandidates(int dirFd) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (looksLikeTemporary(name) && names.size() < kMaxCandidatesPerFolder)
      names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

void removeStaleTemporaries(const fs::path& target, const timespec& before) noexcept {
  static std::mutex mutex;
  static std::unordered_map<std::string, FolderCandidates> folders;

  const std::string prefix = temporaryPrefix(target);
  const fs::path folder = target.parent_path();
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  const uid_t user = ::geteuid();
  try {
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    auto it = folders.find(folder.native());
    if (it == folders.end() || now - it->second.scanned > kRescanAfter) {
      std::optional<std::vector<std::string>> names = readCandidates(dirFd);
      if (names) {
        if (folders.size() >= kMaxFolders) folders.clear();
        it = folders.insert_or_assign(folder.native(), FolderCandidates{now, std::move(*names)})
                 .first;
      }
    }
    if (it != folders.end()) {
      std::vector<std::string>& names = it->second.names;
      for (size_t i = 0; i < names.size();) {
        const std::string& name = names[i];
        if (name.size() != prefix.size() + 36 + 4 || !name.starts_with(prefix)) {
          ++i;
          continue;
        }
        // Looked at once: removed, or kept for good reason (another user's,
        // not a file, in use since the write began).
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == user && isBefore(st.st_mtim, before))
          ::unlinkat(dirFd, name.c_str(), 0);
        names[i] = std::move(names.back());
        names.pop_back();
      }
    }
  } catch (...) {
    // Out of memory: the temporaries stay for a later write.
  }
  ::close(dirFd);
}

StagedFile::StagedFile(fs::path target)
    : StagedFile(withoutStaleTemporaries(target), temporarySibling(target)) {}

StagedFile::StagedFile(fs::path target, fs::path temporary)
    : target_(std::move(target)), temporary_(std::move(temporary)) {
  fd_ = createUnnamed(temporary_.parent_path());
  if (fd_ >= 0) {
    unnamed_ = true;
    return;
  }
  fd_ = createExclusive(temporary_);
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();  // nothing was created
    throwErrno(error);
  }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1)),
      committed_(other.committed_),
      unnamed_(std::exchange(other.unnamed_, false)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this == &other) return *this;
  discard();
  target_ = std::move(other.target_);
  temporary_ = std::exchange(other.temporary_, {});
  fd_ = std::exchange(other.fd_, -1);
  committed_ = other.committed_;
  unnamed_ = std::exchange(other.unnamed_, false);
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::write(std::span<const uint8_t> bytes) {
  QUENLO_PRECONDITION(fd_ >= 0);
  if (const int error = writeAll(fd_, bytes)) throwErrno(error);
}

void StagedFile::write(std::span<const uint8_t> bytes, const std::function<bool()>& isCancelled) {
  QUENLO_PRECONDITION(fd_ >= 0);
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  for (size_t at = 0; at < bytes.size(); at += stagedWriteBlockBytes) {
    if (isCancelled && isCancelled()) throw MeshLoadError::cancelled();
    const size_t length = std::min(stagedWriteBlockBytes, bytes.size() - at);
    if (const int error = writeAll(fd_, bytes.subspan(at, length))) throwErrno(error);
    if (start < 0) continue;
    // Start writing this block out and wait for the one before it. Where
    // this is refused the flush in finish() does all of it; its errors
    // are reported there.
    const off_t offset = start + off_t(at);
    ::sync_file_range(fd_, offset, off_t(length), SYNC_FILE_RANGE_WRITE);
    if (at > 0)
      ::sync_file_range(fd_, offset - off_t(stagedWriteBlockBytes), off_t(stagedWriteBlockBytes),
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                            SYNC_FILE_RANGE_WAIT_AFTER);
  }
}

void StagedFile::finish() {
  QUENLO_PRECONDITION(fd_ >= 0);
  // A replaced file keeps its permission bits: a private file stays private.
  struct stat old {};
  if (::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd_, old.st_mode & 0777) != 0)
    throwErrno(errno);
  if (::fsync(fd_) != 0) throwErrno(errno);
  if (unnamed_) {
    // The complete file gets its name only now.
    if (::linkat(AT_FDCWD, procPath(fd_).c_str(), AT_FDCWD, temporary_.c_str(),
                 AT_SYMLINK_FOLLOW) != 0)
      throwErrno(errno);
    unnamed_ = false;
  }
  // A failing close can carry a delayed write error.
  if (::close(std::exchange(fd_, -1)) != 0) throwErrno(errno);
}

void StagedFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // An unnamed file is gone with its descriptor.
  if (!committed_ && !unnamed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  unnamed_ = false;
  temporary_.clear();
}

void synchronizeFolder(const fs::path& folder) noexcept {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

StagedFile stageFile(const fs::path& target, std::span<const uint8_t> bytes) {
  StagedFile staged(target);
  staged.write(bytes);
  staged.finish();
  return staged;
}

StagedFile stageFile(const fs::path& target, std::span<const uint8_t> bytes,
                     const std::function<bool()>& isCancelled) {
  StagedFile staged(target);
  staged.write(bytes, isCancelled);
  if (isCancelled && isCancelled()) throw MeshLoadError::cancelled();
  staged.finish();
  return staged;
}

void commitFile(StagedFile& staged, CommitMode mode, FolderSync sync) {
  QUENLO_PRECONDITION(staged.fd_ < 0 && !staged.temporary_.empty() && !staged.committed_);
  if (mode == CommitMode::replace) {
    if (::rename(staged.temporary_.c_str(), staged.target_.c_str()) != 0) throwErrno(errno);
  } else {
    const int error = detail::moveWithoutReplacing(staged.temporary_, staged.target_,
                                                   detail::NoReplaceWay::renameNoReplace);
    if (error == EEXIST) throw TargetExists(staged.target_);
    if (error != 0) throwErrno(error);
  }
  staged.committed_ = true;
  staged.temporary_.clear();
  if (sync == FolderSync::now) synchronizeFolder(staged.target_.parent_path());
}

void writeFileAtomically(const fs::path& target, std::span<const uint8_t> bytes, CommitMode mode) {
  try {
    StagedFile staged = stageFile(target, bytes);
    commitFile(staged, mode);
  } catch (const TargetExists&) {
    throw;
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
}

namespace detail {

int moveWithoutReplacing(const fs::path& from, const fs::path& to, NoReplaceWay first) {
  if (first == NoReplaceWay::renameNoReplace) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!refusesFlag(errno)) return errno;
    first = NoReplaceWay::linkThenUnlink;
  }
  if (first == NoReplaceWay::linkThenUnlink) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      // The target holds the new file; the temporary name is only a second
      // link to it now.
      ::unlink(from.c_str());
      return 0;
    }
    if (!refusesLinks(errno)) return errno;
  }
  // Not atomic: a file created between the check and the rename is replaced.
  // Only file systems without both ways above get here.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

}  // namespace detail

}  // namespace quenlo::mesh
