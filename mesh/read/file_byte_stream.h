// ByteStream over a regular file.
#pragma once

#include <filesystem>

#include "mesh/read/byte_stream.h"

namespace quenlo::mesh {

class FileByteStream final : public ByteStream {
 public:
  // Opens the file with O_RDONLY | O_CLOEXEC | O_NONBLOCK and refuses
  // anything that is not a regular file (a FIFO, a directory, a device) with
  // MeshLoadError::io, so that opening never blocks; then reads blocking.
  // Open failures are thrown as MeshLoadError::fromErrno gives them.
  explicit FileByteStream(const std::filesystem::path& path);
  ~FileByteStream() override;
  FileByteStream(const FileByteStream&) = delete;
  FileByteStream& operator=(const FileByteStream&) = delete;

  // An empty buffer returns 0 without a system call; otherwise one read(2)
  // for the whole buffer (repeated only on EINTR). A failure throws
  // MeshLoadError::io with the system's text and isAccessProblem false.
  size_t read(uint8_t* buffer, size_t size) override;
  void close() override;
  // "file:<device>:<inode>" of the open file.
  std::optional<std::string> identity() const override;

  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  std::string identity_;
};

}  // namespace quenlo::mesh
