/*
 * Converts a mesh source into a scaled STL file and gives it the target's name only once it is
 * fully written. exportDetailed stages a temporary file, and runPasses detects the format, counts
 * the triangles when no count was given, and streams them through a GuardSink into a
 * StlRecordWriter. The finished file is then committed, by way of a second staged copy if the
 * first had to lie in the temporary directory. TargetOutput tells failures at the target from
 * failures at the source, and TargetExists reaches the caller unchanged.
 */
#include "mesh/write/scaled_stl_exporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "mesh/write/same_file.h"
#include "mesh/read/guard_sink.h"
#include "mesh/load/mesh_format_detector.h"
#include "mesh/mesh_load_error.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/progress_tracker.h"

namespace quenlo::mesh {

// Built on an io error, so a handler for MeshLoadError catches it too, while a handler for this
// type singles out failures at the target.
ExportWriteFailed::ExportWriteFailed(std::string reason)
    : MeshLoadError(MeshLoadError::io(std::move(reason), false)) {}

}  // namespace quenlo::mesh

namespace quenlo::mesh::ScaledStlExporter {

namespace fs = std::filesystem;

namespace {

// The copy holds one chunk of this size in memory, however large the file is.
constexpr size_t copyChunkBytes = 1'048'576;

// A source without a file URL has no path to compare and passes.
void refuseSourceAsTarget(const MeshSource& source, const fs::path& target) {
  if (source.fileURL && sameFile(*source.fileURL, target))
    throw MeshLoadError::io("the export target is the source file", false);
}

// The reason of a failure at the target, for ExportWriteFailed.
std::string reasonOf(std::exception_ptr error) {
  // An io error gives its bare message; other kinds give their what() text.
  const MeshLoadError e = MeshLoadError::from(error);
  return e.kind == MeshLoadError::Kind::io ? e.message : std::string(e.what());
}

// A folder that refuses us files now refuses the staged copy beside the
// target too: fail before the whole export rather than after it. (A missing
// folder may still appear, so that case takes the temporary directory.)
bool refusesFiles(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The temporary file beside the target, else in the temporary directory.
// Returns whether it lies beside the target.
bool createTemporary(std::optional<StagedFile>& file, const fs::path& target) {
  // EACCES, EPERM and EROFS end the export here. Another system error, such as ENOENT for a
  // missing folder, falls through to the temporary directory.
  try {
    file.emplace(target);
    return true;
  } catch (const std::system_error& e) {
    if (refusesFiles(e.code().value()))
      throw ExportWriteFailed(reasonOf(std::current_exception()));
  }
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  std::string name = "stl-export-";
  // The random part keeps exports running at the same time from choosing the same name in the
  // shared folder.
  name += randomFileId();
  name += ".stl";
  try {
    if (!error) {
      file.emplace(target, folder / name);
      return false;
    }
  } catch (const std::system_error&) {
  }
  // Reached when there is no temporary directory or when staging a file in it failed too.
  throw ExportWriteFailed("cannot create a temporary file");
}

// The file side of an export: remembers whether a write or a flush failed,
// so that the failure is reported as one at the target.
class TargetOutput final : public OutputHandle {
 public:
  // Keeps a reference, so the output passed in must outlive this object.
  explicit TargetOutput(OutputHandle& out) : out_(out) {}
  void write(std::span<const uint8_t> bytes) override { guarded([&] { out_.write(bytes); }); }
  void synchronize() override { guarded([&] { out_.synchronize(); }); }
  std::exception_ptr failure;

 private:
  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (...) {
      // The first failure is kept, since later ones may merely follow from it. The exception still
      // travels on, which ends the write that caused it.
      if (!failure) failure = std::current_exception();
      throw;
    }
  }
  OutputHandle& out_;
};

// The output to write `file` through: the hook's wrapper, or the file.
OutputHandle& outputFor(FileOutputHandle& file, std::unique_ptr<OutputHandle>& wrapper,
                        const ExportHooks& hooks) {
  // The caller owns the wrapper and must keep both it and the file alive while the returned
  // reference is in use. A hook that returns null leaves the file itself in use.
  if (hooks.wrapOutput) wrapper = hooks.wrapOutput(file);
  return wrapper ? *wrapper : file;
}

// Commit from the temporary directory: the bytes are copied into a staged
// file beside the target, which is committed as usual, so the target never
// holds a partial copy. A failed copy removes the staged file.
void copyIntoPlace(const fs::path& from, const fs::path& target, CommitMode mode,
                   const ExportHooks& hooks) {
  // Closes the descriptor on every way out, exceptions included.
  struct Input {
    int fd;
    ~Input() {
      if (fd >= 0) ::close(fd);
    }
  };
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so what is
  // read is not a file that a link points to.
  const Input input{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (input.fd < 0) throw MeshLoadError::fromErrno(errno);
  try {
    StagedFile copy(target);
    FileOutputHandle file(copy.fd());
    std::unique_ptr<OutputHandle> wrapper;
    OutputHandle& out = outputFor(file, wrapper, hooks);
    std::vector<uint8_t> chunk(copyChunkBytes);
    while (true) {
      // A read may return less than a full chunk, so exactly the bytes received are passed on.
      // EINTR means no data was read and the call is repeated; 0 is the end of the file.
      const ssize_t got = ::read(input.fd, chunk.data(), chunk.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        throw MeshLoadError::fromErrno(errno);
      }
      if (got == 0) break;
      out.write({chunk.data(), size_t(got)});
    }
    // The order matters: the bytes are flushed and the staged file finished before the commit
    // gives it the target's name.
    out.synchronize();
    copy.finish();
    commitFile(copy, mode);
  } catch (const TargetExists&) {
    // Passed on unchanged, because the catch-all below would turn it into a general load error and
    // exportDetailed could no longer tell it apart.
    throw;
  } catch (...) {
    throw MeshLoadError::fromCurrentException();
  }
}

// Stops at the largest int64_t instead of overflowing, which is undefined for signed integers.
int64_t doubled(int64_t size) {
  return size > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max()
                                                        : 2 * size;
}

// The largest coordinate magnitude of the triangles passed in.
struct LargestCoordinate final : TriangleSink {
  // Starting at 0 lets a mesh without triangles go through check with a magnitude of 0.
  float magnitude = 0;
  void triangle(Vec3 a, Vec3 b, Vec3 c, uint32_t) override {
    for (const Vec3& p : {a, b, c})
      magnitude = std::max({magnitude, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  void check(double scale) const {
    if (!scaledWithinReadLimit(magnitude, scale))
      throw MeshLoadError::corrupt(std::string(scaledCoordinateTooLarge));
  }
};

// Mostly references, so it must not outlive the call it is built for.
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
  // Both passes read the source that detection handed back, not in.source.
  const MeshSource& source = detected.source;
  std::optional<int64_t> size;
  // A size of 0 is treated as unknown, so progress never runs against a total of 0.
  if (detected.size && *detected.size > 0) size = detected.size;

  // The counting pass also finds the largest coordinate, so a scale beyond
  // the readers' limit is refused before any record is written.
  const bool counting = format != MeshFormat::threeMF && !in.expectedTriangles;
  ProgressTracker tracker(in.progress);
  std::optional<int64_t> total;
  // Counting reads the source twice, so a 1,000-byte file has a total of 2,000 and its write pass
  // starts at offset 1,000. A 3MF scene is opened once and counts once.
  if (size) total = counting ? doubled(*size) : *size;
  tracker.begin(0, total);

  const int64_t maxTriangles = in.options.maxSourceTriangles;
  // Held outside the branch because the write pass emits the same scene again after the counting
  // pass.
  std::unique_ptr<ThreeMfScene> scene;
  int64_t count = in.expectedTriangles.value_or(0);
  if (format == MeshFormat::threeMF) {
    ParseSession session(source, in.options, in.isCancelled, &tracker, 0, size);
    scene = MeshLoader::openThreeMf(session);
    if (!in.expectedTriangles) {
      LargestCoordinate largest;
      GuardSink guard(largest, maxTriangles, false, in.isCancelled);
      scene->emit(guard, nullptr);
      count = guard.accepted;
      largest.check(in.scale);
    }
  } else if (counting) {
    ParseSession session(source, in.options, in.isCancelled, &tracker, 0, size);
    LargestCoordinate largest;
    GuardSink guard(largest, maxTriangles, false, in.isCancelled);
    MeshLoader::readFormat(format, session, guard);
    count = guard.accepted;
    largest.check(in.scale);
  }

  // The writer needs the count before it sees a triangle, which is why an unknown count costs a
  // pass of its own.
  StlRecordWriter writer(out, count, in.scale);
  writer.writeHeader(in.header);
  // The limit and flag match those of the counting pass, so both passes accept triangles by the
  // same rules.
  GuardSink guard(writer, maxTriangles, false, in.isCancelled);
  // Shows the guard the failure that the writer stores in a field. The lambda refers to writer,
  // which is declared first and so outlives the guard.
  guard.failureCheck = [&writer] { return writer.failure; };
  if (scene) {
    scene->emit(guard, nullptr);
  } else {
    const int64_t offset = counting ? size.value_or(0) : 0;
    ParseSession session(source, in.options, in.isCancelled, &tracker, offset, size);
    MeshLoader::readFormat(format, session, guard);
  }
  writer.finish();

  // Catches a source that changed between the passes as well as a wrong expectedTriangles. With a
  // count of 12, reading 10 triangles reports 12 and 10.
  if (writer.written != count || writer.extra > 0)
    throw MeshLoadError::sourceChanged(count, writer.written + writer.extra);
  tracker.complete();

  ExportResult result;
  result.triangleCount = count;
  // Without triangles the writer's corners describe nothing, so the bounds stay unset.
  if (count > 0) result.bounds = Bounds(writer.lo, writer.hi);
  return result;
}

}  // namespace

ExportResult exportDetailed(const MeshSource& source, double scale, const fs::path& target,
                            const LoadOptions& options, std::optional<int64_t> expectedTriangles,
                            std::string_view header, const ProgressCallback& progress,
                            const std::function<bool()>& isCancelled, CommitMode mode,
                            const ExportHooks& hooks) {
  // Written as !(scale > 0) so that NaN is refused as well, since each comparison with NaN is
  // false.
  if (!(scale > 0) || !std::isfinite(scale))
    throw MeshLoadError::corrupt("scale must be finite and > 0");
  if (expectedTriangles && *expectedTriangles < 0)
    throw MeshLoadError::corrupt("expectedTriangles must be >= 0");
  const LoadOptions normalized = options.normalized();
  // Comes before a temporary file is created, so a refused export leaves nothing behind.
  refuseSourceAsTarget(source, target);

  // Declared before the handles that use its descriptor, so it is destroyed after them.
  std::optional<StagedFile> temporary;
  const bool beside = createTemporary(temporary, target);

  ExportResult result;
  FileOutputHandle file(temporary->fd());
  std::unique_ptr<OutputHandle> wrapper;
  // Placed around the hook's wrapper, so a failure raised by the wrapper also counts as one at the
  // target.
  TargetOutput out(outputFor(file, wrapper, hooks));
  try {
    result = runPasses(
        {source, scale, normalized, expectedTriangles, header, progress, isCancelled}, out);
  } catch (...) {
    // The recorded failure decides, not the exception in flight, which the reading code may have
    // changed on its way up.
    if (out.failure) throw ExportWriteFailed(reasonOf(out.failure));
    throw loadErrorFrom(std::current_exception());
  }

  try {
    temporary->finish();
    if (beside) {
      commitFile(*temporary, mode);
    } else {
      copyIntoPlace(temporary->temporary(), target, mode, hooks);
    }
  } catch (const TargetExists&) {
    throw;
  } catch (...) {
    // Reading is over by now, so whatever fails here is reported as a failure at the target.
    throw ExportWriteFailed(reasonOf(std::current_exception()));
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

// With a file unit of 10 mm and an output unit of 1 mm, 50 percent gives 50 / 100 * 10 / 1 = 5.
// The range is not checked here; exportDetailed refuses a factor that is not finite and above 0.
double scaleFactor(double percent, LengthUnit fileUnit, LengthUnit outputUnit) {
  return percent / 100 * millimeters(fileUnit) / millimeters(outputUnit);
}

}  // namespace quenlo::mesh::ScaledStlExporter
