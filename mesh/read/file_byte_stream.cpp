/*
 * Reads a regular file through a POSIX descriptor that the object owns. The constructor checks the
 * file type and takes the identity from the open descriptor, not from the path, so both describe
 * the file that is really read. A descriptor of -1 marks the closed state, which read() and
 * close() test first.
 */
#include "mesh/read/file_byte_stream.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {

FileByteStream::FileByteStream(const std::filesystem::path& path) {
  // Non-blocking open: a FIFO without a writer would otherwise hang here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw MeshLoadError::fromErrno(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close() may overwrite errno, so the value is saved before it.
    const int error = errno;
    ::close(fd);
    throw MeshLoadError::fromErrno(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) throw MeshLoadError::io(MeshLoadError::fromErrno(EISDIR).message, false);
    throw MeshLoadError::io("Not a regular file", false);
  }
  // Regular files never block; clear the flag so reads behave as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Ownership starts here. A constructor that throws does not run the destructor, which is why the
  // failing branches above close fd themselves.
  fd_ = fd;
  identity_ = "file:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::optional<std::string> FileByteStream::identity() const { return identity_; }

FileByteStream::~FileByteStream() { close(); }

size_t FileByteStream::read(uint8_t* buffer, size_t size) {
  if (size == 0) return 0;
  if (fd_ < 0) throw MeshLoadError::io(MeshLoadError::fromErrno(EBADF).message, false);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    // This can be less than size, and 0 marks the end of the file.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    throw MeshLoadError::io(MeshLoadError::fromErrno(errno).message, false);
  }
}

void FileByteStream::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Makes a second close() return early instead of closing a descriptor number the system may have
  // handed out again.
  fd_ = -1;
}

}  // namespace quenlo::mesh
