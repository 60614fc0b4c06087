#include "mesh/write/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

namespace {

// Closes the descriptor and removes the temporary file unless released.
struct TemporaryFile {
  std::string path;
  int fd = -1;
  bool keep = false;

  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!keep) ::unlink(path.c_str());
  }
};

[[noreturn]] void throwErrno(int error) { throw MeshLoadError::fromErrno(error); }

}  // namespace

std::string randomFileId() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::random_device device;
  std::uniform_int_distribution<unsigned> nibble(0, 15);
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id.push_back('-');
    unsigned value = nibble(device);
    if (i == 12) value = 4;                 // version 4: random
    if (i == 16) value = 8 | (value & 3);  // variant 10xx
    id.push_back(kHex[value]);
  }
  return id;
}

std::filesystem::path temporarySibling(const std::filesystem::path& target) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + string.
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  name += randomFileId();
  name += ".tmp";
  return target.parent_path() / name;
}

void writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  TemporaryFile temporary{temporarySibling(target).string()};
  temporary.fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (temporary.fd < 0) {
    temporary.keep = true;  // nothing was created
    throwErrno(errno);
  }

  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(temporary.fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno);
    }
    done += static_cast<size_t>(written);
  }
  if (::fsync(temporary.fd) != 0) throwErrno(errno);
  const int fd = temporary.fd;
  temporary.fd = -1;
  if (::close(fd) != 0) throwErrno(errno);

  if (::rename(temporary.path.c_str(), target.c_str()) != 0) throwErrno(errno);
  temporary.keep = true;

  // The rename is durable once the folder itself is on disk; a folder that
  // cannot be opened or flushed does not undo the completed write.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace quenlo::mesh
