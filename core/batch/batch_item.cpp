/*
 * Carries out one planned batch item: reads the source for figures and a thumbnail picture,
 * converts it, then writes the thumbnail, and gathers the outcome in one result. process answers
 * at once when there is nothing to do, else ItemWork runs its phases in a fixed order. The phases
 * share the result, the list of error sentences and two flags, one for an unreadable and one for a
 * changed source, which decide whether later phases still act. Outputs are committed without
 * overwriting files that appeared after planning; a name found taken is skipped or exchanged for a
 * free one, depending on the policy.
 */
#include "core/batch/batch_item.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/batch/batch_input_listing.h"
#include "core/convert/conversion_error.h"
#include "core/convert/conversion_helpers.h"
#include "core/convert/model_converter.h"
#include "mesh/load/mesh_format_detector.h"
#include "mesh/load/mesh_loader.h"
#include "mesh/mesh_load_error.h"
#include "mesh/mesh_stats_collector.h"
#include "mesh/read/file_byte_stream.h"
#include "mesh/read/mesh_source.h"
#include "mesh/write/scaled_stl_exporter.h"
#include "mesh/write/stl_writers.h"
#include "render/gl/thumbnail_renderer.h"

namespace quenlo::core::BatchRunner {

namespace fs = std::filesystem;
using mesh::CommitMode;
using mesh::LoadOptions;
using mesh::MeshLoadError;

namespace {

// A no-replace commit that keeps finding new files gives up after this many
// names; only a process creating files on purpose gets there.
constexpr int kMaxNameAttempts = 64;

// The conversion's limits with another display budget: the thumbnail
// load keeps at most 1,000,000 triangles to draw.
LoadOptions loadOptions(int64_t maxDisplayTriangles, bool readColors) {
  LoadOptions o = ModelConverter::conversionLoadOptions(readColors);
  o.maxDisplayTriangles = maxDisplayTriangles;
  return o;
}

// Declared ahead because Sentences uses it before its definition.
bool isSourceChangedError(std::exception_ptr error);

// The sentences of one item, in the order met, without repeats.
class Sentences {
 public:
  // Repeats are found by exact text, so a cause that both the reading and the conversion run into
  // appears once in the item's error.
  void add(std::string sentence) {
    if (std::find(list_.begin(), list_.end(), sentence) == list_.end())
      list_.push_back(std::move(sentence));
  }
  void add(std::exception_ptr error) { add(ModelConverter::describe(error)); }
  // The flag is only ever raised here, so a change noticed by an earlier phase stays known to the
  // later ones.
  void add(const std::exception_ptr& error, bool& sourceChanged) {
    if (isSourceChangedError(error)) sourceChanged = true;
    add(error);
  }
  bool empty() const { return list_.empty(); }
  std::string joined() const {
    std::string out;
    for (const std::string& s : list_) out += out.empty() ? s : "; " + s;
    return out;
  }

 private:
  std::vector<std::string> list_;
};

// Compares text only, so both paths must already be resolved. The slash added to the base keeps
// "/out2/a" from passing as inside "/out", while "/out" itself and "/out/a" do pass.
bool isInside(const fs::path& path, const fs::path& folder) {
  const std::string& p = path.native();
  std::string base = folder.native();
  if (p == base) return true;
  if (base.empty() || base.back() != '/') base += '/';
  return p.size() > base.size() && p.compare(0, base.size(), base) == 0;
}

// Makes the folder of `target` with every missing parent and checks that
// the folder and the target, links followed, lie inside the output folder.
void prepareFolder(const fs::path& target, const BatchOutputNames& names) {
  const fs::path folder = target.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::error_code isFolderError;
  // is_directory gets its own error code so that it returns false instead of throwing, and the
  // first code still tells whether the creation failed.
  if (ec || !fs::is_directory(folder, isFolderError))
    throw ConversionError::folderUnavailable(folder);
  // Resolved only after the folders were made, so that links on the way are followed as they now
  // stand on disk.
  if (!isInside(resolvedFolder(folder), names.resolvedOutputFolder()))
    throw ConversionError::folderUnavailable(folder);
  // The folder is inside; the output name itself may be a link that leads
  // out of it.
  const fs::path resolved = resolvedFolder(target);
  // A target that does not exist yet keeps its name, and its parent is the folder checked above.
  // If "/out/a.stl" is a link to "/other/a.stl", the parent becomes "/other" and the item is
  // refused.
  if (!isInside(resolved.parent_path(), names.resolvedOutputFolder()))
    throw ConversionError::linkOutsideFolder(target);
}

// Rethrowing is the standard way to look at the type behind an exception_ptr. The pointer must not
// be null, which holds for what std::current_exception returns inside a handler; the same goes for
// the tests below.
bool isCancelledError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const MeshLoadError& e) {
    return e.kind == MeshLoadError::Kind::cancelled;
  } catch (...) {
    return false;
  }
}

bool isConversionError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ConversionError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A conversion that ran out of the memory it was given (not a file beyond
// the source triangle cap, nor an archive past the reader's limits, which
// more memory does not help).
bool isOverBudget(std::exception_ptr error, const LoadOptions& options) {
  try {
    std::rethrow_exception(error);
  } catch (const MeshLoadError& e) {
    // The kind tooLarge covers several limits, so the limit carried by the error is compared with
    // the triangle cap to tell them apart.
    return e.kind == MeshLoadError::Kind::tooLarge && e.limit != options.maxSourceTriangles &&
           !ModelConverter::isArchiveLimit(e);
  } catch (...) {
    return false;
  }
}

// What a commit found in its way: a file that appeared after planning.
bool isTargetExists(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const mesh::TargetExists&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isSourceChangedError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const MeshLoadError& e) {
    return e.kind == MeshLoadError::Kind::sourceChanged;
  } catch (...) {
    return false;
  }
}

// The file as the item first found it: which file sits at the path, its
// size and its modification time.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileState of(const struct stat& st) {
    return FileState{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
  // Device and inode are left out because an open descriptor stays on the same file; only its size
  // and time can move.
  bool sameContent(const struct stat& st) const {
    return st.st_size == size && st.st_mtim.tv_sec == modified.tv_sec &&
           st.st_mtim.tv_nsec == modified.tv_nsec;
  }
  // Used when the path is opened anew: a file renamed into its place can have the same size and
  // time but has another inode.
  bool sameFile(const struct stat& st) const {
    return st.st_dev == device && st.st_ino == inode && sameContent(st);
  }
  // Only the sizes go into the error, and they are equal when just the modification time differs.
  MeshLoadError changed(const struct stat& st) const {
    return MeshLoadError::sourceChanged(int64_t(size), int64_t(st.st_size));
  }
};

// A stream over the item's file that fails with sourceChanged as soon as
// the file's size or modification time differs from the item's first look,
// checked after every read: every pass over the file (statistics,
// thumbnail, conversion) then reads the one content the others read.
class WatchedFileStream final : public mesh::ByteStream {
 public:
  WatchedFileStream(const fs::path& path, const FileState& expected)
      : file_(path), expected_(expected) {
    struct stat st {};
    // Asks the open descriptor and not the path, so the file checked is the one that will be read.
    // When fstat fails, the stream goes on without the check.
    if (::fstat(file_.descriptor(), &st) == 0 && !expected_.sameFile(st))
      throw expected_.changed(st);
  }
  size_t read(uint8_t* buffer, size_t size) override {
    const size_t n = file_.read(buffer, size);
    struct stat st {};
    // Checking after the read means that bytes changed before or during it are never handed on.
    // The read that returns 0 at the end is checked too, so a file cut short counts as changed and
    // not just as ended.
    if (::fstat(file_.descriptor(), &st) == 0 && !expected_.sameContent(st))
      throw expected_.changed(st);
    return n;
  }
  void close() override { file_.close(); }
  std::optional<std::string> identity() const override { return file_.identity(); }

 private:
  mesh::FileByteStream file_;
  FileState expected_;
};

// The item's source: the file as it is now, watched for changes.
mesh::MeshSource watchedSource(const fs::path& path) {
  mesh::MeshSource source = mesh::MeshSource::file(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return source;  // opening reports the failure
  // Size and expected state come from the same stat call and so describe the same moment.
  source.sizeBytes = int64_t(st.st_size);
  // Path and state are captured by value because the source is opened again for later passes,
  // after this function has returned. Each pass gets a new stream held to the same first look.
  source.open = [path, expected = FileState::of(st)]() -> std::unique_ptr<mesh::ByteStream> {
    return std::make_unique<WatchedFileStream>(path, expected);
  };
  return source;
}

// Replacing needs both the policy and a file that was already there at planning. A file that
// appeared since is therefore not overwritten even under the replace policy; the commit fails with
// TargetExists and the caller picks another name.
CommitMode commitMode(const BatchOutputNames& names, const PlannedOutput& output) {
  return names.policy() == OverwritePolicy::replace && output.existed ? CommitMode::replace
                                                                      : CommitMode::noReplace;
}

// A rendered thumbnail waiting to be written.
struct PendingThumbnail {
  QByteArray png;
  PlannedOutput target;
};

// The work of one item, used once: run moves the result out. It keeps references to the plan,
// context and callbacks, which must outlive it.
class ItemWork {
 public:
  ItemWork(const ItemPlan& plan, const ItemContext& context, const ItemProgress& progress,
           const std::function<bool()>& isCancelled)
      : plan_(plan),
        context_(context),
        ops_(context.operations),
        progress_(progress),
        isCancelled_(isCancelled),
        source_(watchedSource(plan.input)) {
    result_.input = plan.input;
    result_.relativePath = plan.relativePath;
    skippedOutputs_ = plan.skippedOutputs;
    // The part of the progress given to reading. With a conversion, reading covers 0 to 0.4 and
    // the conversion the rest, so a conversion half done reports 0.4 + 0.5 x 0.6 = 0.7.
    loadShare_ = plan.convert ? 0.4 : 1.0;
  }

  BatchItemResult run() {
    // Reading comes first because it decides whether a conversion is worth trying; the thumbnail
    // is committed last because the conversion may still find the source changed.
    readingPhase();
    report(loadShare_);
    conversionPhase();
    thumbnailCommitPhase();
    // Figures of a content the file no longer holds describe nothing.
    if (sourceChanged_) result_.stats.reset();
    // A failed item carries no warnings or format, but it keeps the outputs already written and,
    // for an unchanged source, its statistics.
    if (!errors_.empty()) {
      result_.warnings.clear();
      result_.sourceFormat.reset();
    }
    report(1.0);
    if (!errors_.empty()) {
      result_.error = errors_.joined();
      result_.skipped = false;
    } else {
      // An item counts as skipped only when it wrote nothing: one output written and another
      // skipped makes it a finished item.
      result_.skipped = result_.outputs.empty() && skippedOutputs_ > 0;
    }
    return std::move(result_);
  }

 private:
  bool cancelled() const { return isCancelled_ && isCancelled_(); }
  void report(double f) const {
    if (progress_) progress_(f);
  }
  void keepWarnings(const std::vector<mesh::LoadWarning>& warnings, mesh::MeshFormat format) {
    result_.warnings = warnings;
    result_.sourceFormat = format;
  }
  mesh::LengthUnit unitOr(std::optional<mesh::LengthUnit> unit) const {
    return unit.value_or(ops_.sourceUnit);
  }

  void readingPhase() {
    // Loading for the thumbnail yields the statistics as well, so the separate pass for the report
    // runs only when no thumbnail is made.
    const bool thumbnail = plan_.thumbnail && ops_.thumbnail;
    if (!thumbnail) {
      if (ops_.writeReport) readStatistics();
      return;
    }
    try {
      thumbnailPhase();
    } catch (...) {
      const std::exception_ptr error =
          ModelConverter::sourceFailure(std::current_exception(), source_);
      // A ConversionError here concerns the output folder or the drawing and says nothing against
      // the file, so the conversion still runs. Other failures except a cancellation mark the file
      // unreadable, which spares a second read.
      unreadable_ = !isCancelledError(error) && !isConversionError(error);
      errors_.add(error, sourceChanged_);
    }
  }

  void readStatistics() {
    try {
      mesh::MeshStatsCollector collector(2'000'000);
      const double share = loadShare_;
      const mesh::ReadResult read = mesh::MeshLoader::read(
          source_, collector, loadOptions(2'000'000, false),
          [&](double f) { report(f * share); }, isCancelled_);
      result_.stats = itemStats(collector.stats(read.objectCount), unitOr(read.unit));
      keepWarnings(read.warnings, read.format);
    } catch (...) {
      const std::exception_ptr error =
          ModelConverter::sourceFailure(std::current_exception(), source_);
      unreadable_ = !isCancelledError(error);
      errors_.add(error, sourceChanged_);
    }
  }

  void thumbnailPhase() {
    const ThumbnailOptions& options = *ops_.thumbnail;
    const double share = loadShare_;
    const auto loaded = mesh::MeshLoader::load(
        source_, loadOptions(1'000'000, options.useFileColors),
        [&](double f) { report(f * share * 0.8); }, isCancelled_);
    // Stored before the folder is prepared and the picture drawn, so the figures survive a failure
    // of either.
    result_.stats = itemStats(loaded->stats, unitOr(loaded->unit));
    keepWarnings(loaded->warnings, loaded->format);
    if (cancelled()) throw MeshLoadError::cancelled();
    PlannedOutput target = *plan_.thumbnail;
    prepareFolder(target.url, context_.names);
    const render::RGBA background =
        options.transparent ? render::RGBA{0, 0, 0, 0}
                            : render::RGBA{options.background.r, options.background.g,
                                           options.background.b, 1};
    std::optional<QImage> image;
    if (context_.thumbnail)
      image = context_.thumbnail(*loaded->mesh, options.modelColor, background, options.sizePixels,
                                 options.useFileColors, options.viewMode);
    // A missing drawing function and an empty picture end the same way, and the conversion goes on
    // after both.
    if (!image || image->isNull()) throw ConversionError::thumbnailUnavailable();
    // Written after the conversion, which may find the file changed since
    // this read: then neither output is kept.
    pendingThumbnail_ = PendingThumbnail{encodePNG(*image), target};
  }

  void thumbnailCommitPhase() {
    if (!pendingThumbnail_) return;
    PendingThumbnail pending = std::move(*pendingThumbnail_);
    pendingThumbnail_.reset();
    // Only a changed source drops the picture here; after any other conversion error, or a
    // cancellation, it is still written.
    if (sourceChanged_) return;
    try {
      commitThumbnail(pending);
    } catch (...) {
      errors_.add(std::current_exception());
    }
  }

  void commitThumbnail(PendingThumbnail& pending) {
    PlannedOutput& target = pending.target;
    CommitMode mode = commitMode(context_.names, target);
    // Tries the planned name, then free ones. The 64th name found taken ends the loop, and the
    // TargetExists rethrown there becomes the item's error.
    for (int attempt = 1;; ++attempt) {
      try {
        writePNGBytes(pending.png, target.url, mode);
        // Put in front so that the thumbnail is listed before the converted files although it is
        // written after them.
        result_.outputs.insert(result_.outputs.begin(), target.url);
        return;
      } catch (const mesh::TargetExists&) {
        if (context_.names.policy() == OverwritePolicy::skip) {
          ++skippedOutputs_;
          return;
        }
        if (attempt >= kMaxNameAttempts) throw;
        target.url = context_.names.claimNextFree(plan_.relativeFolder, plan_.baseName, "png",
                                                  std::nullopt);
        // A newly claimed name holds nothing that was meant to be replaced, so a file showing up
        // there must win as well.
        mode = CommitMode::noReplace;
      }
    }
  }

  void conversionPhase() {
    // An unreadable file adds no sentence here because the reading phase has already recorded why.
    // A cancellation does, so that an item stopped before its conversion does not pass as done.
    if (!plan_.convert || !ops_.convert || unreadable_ || cancelled()) {
      if (plan_.convert && cancelled()) errors_.add(ModelConverter::describe(MeshLoadError::cancelled()));
      return;
    }
    try {
      convert();
    } catch (...) {
      errors_.add(std::current_exception(), sourceChanged_);
    }
  }

  void convert() {
    const ConversionOptions& options = *ops_.convert;
    PlannedOutput target = *plan_.convert;
    prepareFolder(target.url, context_.names);
    // Written as a negation so that NaN, which fails every comparison, is refused along with zero
    // and negative values; isfinite then refuses infinity.
    if (!(options.scale > 0) || !std::isfinite(options.scale)) throw ConversionError::invalidScale();
    if (options.maxTriangles && *options.maxTriangles < 4)
      throw ConversionError::invalidTriangleBudget();
    if (source_.fileURL) {
      if (ModelConverter::sameFile(*source_.fileURL, target.url)) throw ConversionError::targetIsSource();
      // An OBJ conversion also has a material library beside the target, so that path must not be
      // the source either.
      if (options.format == OutputFormat::obj &&
          ModelConverter::sameFile(*source_.fileURL, ModelConverter::materialLibraryURL(target.url)))
        throw ConversionError::targetIsSource();
    }
    if (cancelled()) throw MeshLoadError::cancelled();

    // The second extension handed to claimNextFree, since the OBJ and its material library belong
    // together under one name.
    const std::optional<std::string_view> companion =
        options.format == OutputFormat::obj ? std::optional<std::string_view>("mtl") : std::nullopt;
    CommitMode mode = commitMode(context_.names, target);
    for (int attempt = 1;; ++attempt) {
      try {
        // Converts and commits in one call, so each new name repeats the whole conversion and the
        // progress starts again at the reading share.
        const ConversionResult converted = convertTo(target.url, mode);
        result_.writtenTriangleCount = converted.triangleCount;
        // The first read's warnings, when there was one, are of the same
        // content (a change would have failed the item).
        if (converted.sourceFormat && !result_.sourceFormat)
          keepWarnings(converted.warnings, *converted.sourceFormat);
        // Recorded only after convertTo has returned, so a failed attempt leaves no path in the
        // outputs.
        result_.outputs.push_back(converted.outputURL);
        for (const fs::path& p : converted.additionalURLs) result_.outputs.push_back(p);
        return;
      } catch (...) {
        if (!isTargetExists(std::current_exception())) throw;
        if (context_.names.policy() == OverwritePolicy::skip) {
          ++skippedOutputs_;
          return;
        }
        if (attempt >= kMaxNameAttempts) throw;
        target.url = context_.names.claimNextFree(plan_.relativeFolder, plan_.baseName,
                                                  fileExtension(options.format), companion);
        mode = CommitMode::noReplace;
      }
    }
  }

  ConversionResult convertTo(const fs::path& target, CommitMode mode) {
    const ConversionOptions& options = *ops_.convert;
    // Colors are not read for ASCII STL, a format that has no place for them.
    const LoadOptions load =
        loadOptions(2'000'000, options.keepColors && options.format != OutputFormat::stlAscii);
    const double share = loadShare_;
    const auto progress = [&](double f) { report(share + f * (1 - share)); };
    // Streaming writes triangles as they are read, which works only while none of them depends on
    // the rest. A triangle budget or placing on the bed needs the whole mesh, and colors take the
    // in-memory route too.
    const bool streaming = options.format == OutputFormat::stlBinary && !options.maxTriangles &&
                           !options.placeOnBed && !load.readColors;
    if (streaming) {
      double scale = options.scale;
      bool general = false;
      if (options.convertsUnits) {
        const mesh::FormatDetection detected =
            mesh::MeshFormatDetector::detect(source_, load, isCancelled_);
        // A 3MF file states its own unit, so the batch's source unit cannot be multiplied into the
        // scale up front; such a file is converted in memory. Without unit conversion it can still
        // be streamed.
        general = detected.kind == mesh::FormatDetection::Kind::supported &&
                  detected.format == mesh::MeshFormat::threeMF;
        if (!general) scale *= ModelConverter::unitScale(ops_.sourceUnit, options.outputUnit);
      }
      if (!general) {
        const mesh::ExportResult exported = ModelConverter::exportStreaming(
            source_, scale, target, load, progress, isCancelled_, mode);
        std::error_code ec;
        const uintmax_t size = fs::file_size(target, ec);
        // Neither source format nor warnings are filled in here, so for a streamed file they come
        // from the reading phase, if it ran.
        ConversionResult r;
        r.triangleCount = exported.triangleCount;
        r.sourceTriangleCount = exported.triangleCount;
        r.bounds = exported.bounds;
        r.outputURL = target;
        // When the size cannot be read it is computed from the binary STL layout, 84 bytes ahead
        // of the triangles and 50 for each: 12 triangles make 684.
        r.bytesWritten = ec ? 84 + 50 * exported.triangleCount : int64_t(size);
        r.appliedScale = scale;
        return r;
      }
    }
    int64_t budget = context_.conversionBudget;
    try {
      return ModelConverter::convertInMemory(source_, ops_.sourceUnit, target, options, load,
                                             progress, isCancelled_, budget, mode);
    } catch (...) {
      // Only running out of budget leads to the second try. Everything else, TargetExists
      // included, goes up to convert, which deals with taken names.
      if (!context_.holdWholeBudget || !isOverBudget(std::current_exception(), load)) throw;
    }
    // Called after the handler has ended, so the first failure's exception is no longer held
    // during the retry. There is one retry; if that fails too, its error is the item's.
    budget = context_.holdWholeBudget();
    return ModelConverter::convertInMemory(source_, ops_.sourceUnit, target, options, load,
                                           progress, isCancelled_, budget, mode);
  }

  const ItemPlan& plan_;
  const ItemContext& context_;
  const BatchOperations& ops_;
  const ItemProgress& progress_;
  const std::function<bool()>& isCancelled_;
  const mesh::MeshSource source_;
  BatchItemResult result_;
  Sentences errors_;
  // Starts from the outputs the plan already skipped and grows when a commit finds its name taken
  // under the skip policy.
  int skippedOutputs_ = 0;
  double loadShare_ = 1.0;
  // Set when reading failed because of the file itself; the conversion is then not tried.
  bool unreadable_ = false;
  // A read found the file different from the item's first look.
  bool sourceChanged_ = false;
  std::optional<PendingThumbnail> pendingThumbnail_;
};

}  // namespace

ThumbnailFunction defaultThumbnailFunction() {
  return [](const mesh::Mesh& mesh, const render::RGBA& color, const render::RGBA& background,
            int sizePixels, bool useFileColors, render::ViewMode viewMode) {
    return render::ThumbnailRenderer::render(mesh, color, background, sizePixels, useFileColors,
                                             viewMode);
  };
}

BatchItemResult process(const ItemPlan& plan, const ItemContext& context,
                        const ItemProgress& progress, const std::function<bool()>& isCancelled) {
  // With no output left to make and no report to fill, the file is not even looked at. When a
  // report is wanted the item goes on, since its statistics still have to be read.
  if (!plan.convert && !plan.thumbnail && plan.skippedOutputs >= 1 &&
      !context.operations.writeReport) {
    BatchItemResult result;
    result.input = plan.input;
    result.relativePath = plan.relativePath;
    result.skipped = true;
    return result;
  }
  return ItemWork(plan, context, progress, isCancelled).run();
}

BatchItemStats itemStats(const mesh::MeshStats& stats, mesh::LengthUnit unit) {
  const double k = mesh::millimeters(unit);
  const mesh::Vec3 size = stats.bounds.size();
  BatchItemStats out;
  out.triangleCount = stats.triangleCount;
  // Multiplied as double and narrowed once at the end, to keep rounding small.
  out.sizeMillimeters = {float(double(size.x) * k), float(double(size.y) * k),
                         float(double(size.z) * k)};
  // Lengths scale by k and volumes by its cube; 1000 cubic millimeters make one cubic centimeter.
  // For inches k is 25.4, so a volume of 1 becomes 16387.064 / 1000, about 16.39. An isClosed
  // equal to false leaves the volume unset.
  if (stats.isClosed != false) out.volumeCm3 = stats.volume * k * k * k / 1000;
  out.isClosed = stats.isClosed;
  out.unit = unit;
  return out;
}

// Encodes into memory, so an encoding failure shows before any file is touched and a retry under
// another name writes the same bytes again.
QByteArray encodePNG(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) throw ConversionError::writeFailed("cannot create the PNG file");
  QImageWriter writer(&buffer, "png");
  // Quality 80 is zlib level 1: thumbnails are mostly flat background, and
  // the default level spent more time compressing than the GPU drawing.
  writer.setQuality(80);
  if (!writer.canWrite()) throw ConversionError::writeFailed("cannot create the PNG file");
  if (!writer.write(image)) throw ConversionError::writeFailed("cannot encode the PNG file");
  return bytes;
}

void writePNGBytes(const QByteArray& bytes, const fs::path& target, CommitMode mode) {
  try {
    mesh::StagedFile staged = mesh::stageFile(
        target, {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())});
    // The bytes are staged in full before the commit gives them the target's name, so a failure
    // while staging leaves the target as it was.
    mesh::commitFile(staged, mode);
  } catch (const mesh::TargetExists&) {
    // Passed on unchanged because commitThumbnail catches this type to choose another name; the
    // other failures turn into a ConversionError with a readable text.
    throw;
  } catch (...) {
    throw ConversionError::writeFailed(ModelConverter::fileErrorText(std::current_exception()));
  }
}

void writePNG(const QImage& image, const fs::path& target, CommitMode mode) {
  writePNGBytes(encodePNG(image), target, mode);
}

}  // namespace quenlo::core::BatchRunner
