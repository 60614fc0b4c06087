#include "mesh/write/scaled_stl_exporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "mesh/formats/three_mf_scene.h"
#include "mesh/write/atomic_file.h"
#include "mesh/read/guard_sink.h"
#include "mesh/load/mesh_format_detector.h"
#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/progress_tracker.h"

namespace quenlo::mesh::ScaledStlExporter {

namespace fs = std::filesystem;

namespace {

constexpr size_t copyChunkBytes = 1'048'576;

// A file this export created: closed and removed on every exit unless it
// was renamed into place.
struct OwnedFile {
  fs::path path;
  int fd = -1;
  bool moved = false;

  OwnedFile() = default;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() {
    closeQuietly();
    if (!moved && !path.empty()) ::unlink(path.c_str());
  }

  void closeQuietly() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Closes the descriptor; a failing close (a delayed write error) throws.
  void close() {
    const int descriptor = fd;
    fd = -1;
    if (::close(descriptor) != 0) throw MeshLoadError::fromErrno(errno);
  }
};

// Creates `path` exclusively; the errno on failure.
int createExclusive(OwnedFile& file, const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  file.path = path;
  file.fd = fd;
  return 0;
}

bool sameInode(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The absolute path with "." and ".." removed and symbolic links of its
// existing part resolved; the lexical form when that cannot be done.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, error);
  if (error) return absolute.lexically_normal();
  return canonical;
}

void refuseSourceAsTarget(const MeshSource& source, const fs::path& target) {
  if (!source.fileURL) return;
  // Paths catch links and dot parts even when the target does not exist yet;
  // device and inode catch hard links.
  if (resolved(*source.fileURL) == resolved(target) || sameInode(*source.fileURL, target))
    throw MeshLoadError::io("the export target is the source file", false);
}

// The temporary file beside the target, else in the temporary directory.
// Returns whether it lies beside the target.
bool createTemporary(OwnedFile& file, const fs::path& target) {
  if (createExclusive(file, temporarySibling(target)) == 0) return true;
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  std::string name = "stl-export-";
  name += randomFileId();
  name += ".stl";
  if (!error && createExclusive(file, folder / name) == 0) return false;
  throw MeshLoadError::io("cannot create a temporary file", false);
}

void synchronizeFolder(const fs::path& target) {
  // The rename is durable once the folder is on disk; a folder that cannot
  // be opened or flushed does not undo the completed rename.
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void renameInto(OwnedFile& file, const fs::path& target) {
  if (::rename(file.path.c_str(), target.c_str()) != 0) throw MeshLoadError::fromErrno(errno);
  file.moved = true;
  synchronizeFolder(target);
}

// The output to write `file` through: the hook's wrapper, or the file.
OutputHandle& outputFor(FileOutputHandle& file, std::unique_ptr<OutputHandle>& wrapper,
                        const ExportHooks& hooks) {
  if (hooks.wrapOutput) wrapper = hooks.wrapOutput(file);
  return wrapper ? *wrapper : file;
}

// Commit from the temporary directory: the bytes are copied into a second
// temporary file beside the target, flushed and renamed over it, so the
// target never holds a partial copy. A failed copy removes the second file.
void copyIntoPlace(const fs::path& from, const fs::path& target, const ExportHooks& hooks) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) throw MeshLoadError::fromErrno(errno);
  OwnedFile source;  // closes `in`; never removes: the caller owns the path
  source.fd = in;

  // A target name long enough to make the usual sibling name too long for
  // the folder still gets a hidden temporary beside it.
  OwnedFile copy;
  int error = createExclusive(copy, temporarySibling(target));
  if (error != 0) {
    const fs::path folder = target.parent_path();
    std::string shortName = ".";
    shortName += randomFileId();
    shortName += ".tmp";
    error = createExclusive(copy, folder / shortName);
  }
  if (error != 0) throw MeshLoadError::fromErrno(error);

  try {
    FileOutputHandle file(copy.fd);
    std::unique_ptr<OutputHandle> wrapper;
    OutputHandle& out = outputFor(file, wrapper, hooks);
    std::vector<uint8_t> chunk(copyChunkBytes);
    while (true) {
      const ssize_t got = ::read(in, chunk.data(), chunk.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        throw MeshLoadError::fromErrno(errno);
      }
      if (got == 0) break;
      out.write({chunk.data(), size_t(got)});
    }
    out.synchronize();
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
  copy.close();
  renameInto(copy, target);
}

int64_t doubled(int64_t size) {
  return size > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max()
                                                        : 2 * size;
}

struct PassInput {
  const MeshSource& source;
  double scale;
  const LoadOptions& options;
  std::optional<int64_t> expectedTriangles;
  std::string_view header;
  const ProgressCallback& progress;
  const std::function<bool()>& isCancelled;
};

// Detection, the counting pass when needed, and the write pass into `out`.
ExportResult runPasses(const PassInput& in, OutputHandle& out) {
  Detected detected = MeshFormatDetector::inspectCancellable(in.source, in.options, in.isCancelled);
  const FormatDetection& detection = detected.detection;
  switch (detection.kind) {
    case FormatDetection::Kind::unsupported:
      throw MeshLoadError::unsupported(detection.unsupportedFormat);
    case FormatDetection::Kind::unknown:
      throw MeshLoadError::unsupported();
    case FormatDetection::Kind::empty:
      throw MeshLoadError::empty(0);
    case FormatDetection::Kind::supported:
      break;
  }
  const MeshFormat format = detection.format;
  const MeshSource& source = detected.source;
  std::optional<int64_t> size;
  if (detected.size && *detected.size > 0) size = detected.size;

  const bool counting = format != MeshFormat::threeMF && !in.expectedTriangles;
  ProgressTracker tracker(in.progress);
  std::optional<int64_t> total;
  if (size) total = counting ? doubled(*size) : *size;
  tracker.begin(0, total);

  const int64_t maxTriangles = in.options.maxSourceTriangles;
  std::unique_ptr<ThreeMfScene> scene;
  int64_t count = in.expectedTriangles.value_or(0);
  if (format == MeshFormat::threeMF) {
    ParseSession session(source, in.options, in.isCancelled, &tracker, 0, size);
    scene = MeshLoader::openThreeMf(session);
    if (!in.expectedTriangles) {
      NullSink discard;
      GuardSink guard(discard, maxTriangles, false, in.isCancelled);
      scene->emit(guard, nullptr);
      count = guard.accepted;
    }
  } else if (counting) {
    ParseSession session(source, in.options, in.isCancelled, &tracker, 0, size);
    NullSink discard;
    GuardSink guard(discard, maxTriangles, false, in.isCancelled);
    MeshLoader::readFormat(format, session, guard);
    count = guard.accepted;
  }

  StlRecordWriter writer(out, count, in.scale);
  writer.writeHeader(in.header);
  GuardSink guard(writer, maxTriangles, false, in.isCancelled);
  guard.failureCheck = [&writer] { return writer.failure; };
  if (scene) {
    scene->emit(guard, nullptr);
  } else {
    const int64_t offset = counting ? size.value_or(0) : 0;
    ParseSession session(source, in.options, in.isCancelled, &tracker, offset, size);
    MeshLoader::readFormat(format, session, guard);
  }
  writer.finish();

  if (writer.written != count || writer.extra > 0)
    throw MeshLoadError::sourceChanged(count, writer.written + writer.extra);
  tracker.complete();

  ExportResult result;
  result.triangleCount = count;
  if (count > 0) result.bounds = Bounds(writer.lo, writer.hi);
  return result;
}

}  // namespace

ExportResult exportDetailed(const MeshSource& source, double scale, const fs::path& target,
                            const LoadOptions& options, std::optional<int64_t> expectedTriangles,
                            std::string_view header, const ProgressCallback& progress,
                            const std::function<bool()>& isCancelled, const ExportHooks& hooks) {
  if (!(scale > 0) || !std::isfinite(scale))
    throw MeshLoadError::corrupt("scale must be finite and > 0");
  if (expectedTriangles && *expectedTriangles < 0)
    throw MeshLoadError::corrupt("expectedTriangles must be >= 0");
  const LoadOptions normalized = options.normalized();
  refuseSourceAsTarget(source, target);

  OwnedFile temporary;
  const bool beside = createTemporary(temporary, target);

  ExportResult result;
  try {
    FileOutputHandle file(temporary.fd);
    std::unique_ptr<OutputHandle> wrapper;
    OutputHandle& out = outputFor(file, wrapper, hooks);
    result = runPasses(
        {source, scale, normalized, expectedTriangles, header, progress, isCancelled}, out);
  } catch (...) {
    throw loadErrorFrom(std::current_exception());
  }
  temporary.close();

  if (beside) {
    renameInto(temporary, target);
  } else {
    copyIntoPlace(temporary.path, target, hooks);
  }
  return result;
}

int64_t exportFile(const MeshSource& source, double scale, const fs::path& target,
                   const LoadOptions& options, std::optional<int64_t> expectedTriangles,
                   std::string_view header, const ProgressCallback& progress,
                   const std::function<bool()>& isCancelled) {
  return exportDetailed(source, scale, target, options, expectedTriangles, header, progress,
                        isCancelled)
      .triangleCount;
}

double scaleFactor(double percent, LengthUnit fileUnit, LengthUnit outputUnit) {
  return percent / 100 * millimeters(fileUnit) / millimeters(outputUnit);
}

}  // namespace quenlo::mesh::ScaledStlExporter
