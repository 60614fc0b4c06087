#include "mesh/load/mesh_loader.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mesh/formats/ascii_stl_reader.h"
#include "mesh/formats/binary_stl_reader.h"
#include "mesh/formats/obj_reader.h"
#include "mesh/formats/ply_reader.h"
#include "mesh/formats/three_mf_package.h"
#include "mesh/formats/three_mf_scene.h"
#include "mesh/simplify/cluster_simplifier.h"
#include "mesh/mesh_builder.h"
#include "mesh/load_threads.h"
#include "mesh/load/mesh_format_detector.h"
#include "mesh/load/triangle_pipeline.h"
#include "mesh/memory.h"
#include "mesh/mesh_load_error.h"
#include "mesh/mesh_stats_collector.h"
#include "mesh/read/progress_tracker.h"
#include "mesh/read/source_stream.h"

namespace quenlo::mesh::MeshLoader {

namespace {

// Builder sizing: about 40 bytes per OBJ triangle and 220 per ASCII STL one.
constexpr int64_t objBytesPerTriangle = 40;
constexpr int64_t asciiStlBytesPerTriangle = 220;
constexpr int64_t defaultFirstCapacity = 65'536;

int64_t addSaturating(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// What a load or read works on after detection.
struct Plan {
  MeshFormat format = MeshFormat::stlBinary;
  std::optional<int64_t> size;  // known only when at least 1
  MeshSource source;            // an archive entry's own source for a model in a ZIP
  std::optional<std::string> archiveEntry;
  int64_t archiveModelCount = 0;
};

Plan detectForReading(const MeshSource& source, const LoadOptions& options,
                      const std::function<bool()>& isCancelled) {
  Detected detected = MeshFormatDetector::inspectCancellable(source, options, isCancelled, 0);
  const FormatDetection& d = detected.detection;
  switch (d.kind) {
    case FormatDetection::Kind::unsupported: throw MeshLoadError::unsupported(d.unsupportedFormat);
    case FormatDetection::Kind::unknown: throw MeshLoadError::unsupported();
    case FormatDetection::Kind::empty: throw MeshLoadError::empty(0);
    case FormatDetection::Kind::supported: break;
  }
  Plan plan;
  plan.format = d.format;
  if (detected.size && *detected.size >= 1) plan.size = detected.size;
  plan.source = std::move(detected.source);
  plan.archiveEntry = d.archiveEntry;
  plan.archiveModelCount = d.archiveModelCount;
  return plan;
}

// The work of two passes over `size` bytes, saturated (a caller may state
// any size).
int64_t twoPassWork(int64_t size) {
  return size > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max()
                                                          : 2 * size;
}

std::vector<LoadWarning> warningsOf(const Plan& plan, const ParseSession& session) {
  std::vector<LoadWarning> warnings;
  if (plan.archiveEntry)
    warnings.push_back(LoadWarning::openedFromArchive(*plan.archiveEntry, plan.archiveModelCount));
  warnings.insert(warnings.end(), session.warnings.begin(), session.warnings.end());
  return warnings;
}

int64_t initialCapacity(MeshFormat format, std::optional<int64_t> size, int64_t budget) {
  if (!size) return std::min(budget, defaultFirstCapacity);
  int64_t perTriangle = 0;
  if (format == MeshFormat::obj) perTriangle = objBytesPerTriangle;
  if (format == MeshFormat::stlAscii) perTriangle = asciiStlBytesPerTriangle;
  if (perTriangle == 0) return std::min(budget, defaultFirstCapacity);
  if (budget < 1024) return budget;
  return std::max<int64_t>(1024, std::min(budget, *size / perTriangle));
}

// The first pass's receiver when the statistics run on other threads: the
// builder stays on the reading thread (its overflow re-plans the progress
// there), and the triangles go to the statistics through the pipeline,
// which keeps their order. The hint reaches the statistics only before the
// first triangle, as it would take effect only then.
class PipelinedLoadSink final : public TriangleSink {
 public:
  PipelinedLoadSink(MeshStatsCollector& stats, MeshBuilder& builder, TrianglePipeline& pipeline)
      : stats_(stats), builder_(builder), pipeline_(pipeline) {}

  void expectTriangles(int64_t count) override {
    if (pipeline_.pushed() == 0) stats_.expectTriangles(count);
    builder_.expectTriangles(count);
  }
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override {
    pipeline_.push(p, q, r, argb);
    builder_.triangle(p, q, r, argb);
  }

 private:
  MeshStatsCollector& stats_;
  MeshBuilder& builder_;
  TrianglePipeline& pipeline_;
};

// The simplifier as a pipeline consumer: it stores its failure instead of
// raising it; here it is raised at the triangle that caused it, and the
// pipeline reports it where the guard's poll would have.
class SimplifierSink final : public TriangleSink {
 public:
  explicit SimplifierSink(ClusterSimplifier& simplifier) : simplifier_(simplifier) {}
  void triangle(Vec3 p, Vec3 q, Vec3 r, uint32_t argb) override {
    simplifier_.triangle(p, q, r, argb);
    if (const std::optional<MeshLoadError>& failure = simplifier_.failure()) throw *failure;
  }

 private:
  ClusterSimplifier& simplifier_;
};

// Runs `read`; with a pipeline, its consumers' failures and the reader's
// come out in the order a one-thread read would have raised them, and no
// consumer thread is left running.
template <typename Read>
void readThrough(TrianglePipeline* pipeline, Read&& read) {
  if (!pipeline) {
    read();
    return;
  }
  try {
    read();
  } catch (...) {
    pipeline->finishAfter(std::current_exception());
  }
  pipeline->finish();
}

std::shared_ptr<const LoadedModel> loadModel(const MeshSource& source, const LoadOptions& given,
                                             const ProgressCallback& progress,
                                             const std::function<bool()>& isCancelled) {
  const LoadOptions options = given.normalized();
  ProgressTracker tracker(progress);
  const Plan plan = detectForReading(source, options, isCancelled);
  const int64_t budget = options.maxDisplayTriangles;

  MeshBuilder builder(initialCapacity(plan.format, plan.size, budget), budget);
  MeshStatsCollector collector(options.closedCheckMaxTriangles);

  // A binary STL with more records than the budget certainly needs the
  // reducing pass: plan both passes from the start. Otherwise re-plan at the
  // moment the builder overflows, so the bar slows down instead of jumping.
  const bool twoPasses =
      plan.format == MeshFormat::stlBinary && plan.size && budget < (*plan.size - 84) / 50;
  if (twoPasses) {
    tracker.begin(0, twoPassWork(*plan.size));
  } else {
    tracker.begin(0, plan.size);
    if (plan.format != MeshFormat::threeMF && plan.size) {
      const int64_t total = twoPassWork(*plan.size);
      builder.onOverflow = [&tracker, total] { tracker.begin(tracker.lastWork, total); };
    }
  }

  // With more than one thread the statistics run beside the reader: the
  // measures and the closed check on threads of their own when there are
  // three, together on one otherwise.
  const int threads = LoadThreads::limit();
  StatsMeasuresSink measures(collector);
  StatsEdgesSink edges(collector);
  std::optional<TrianglePipeline> firstPipeline;
  if (threads >= 3 && options.closedCheckMaxTriangles > 0) {
    firstPipeline.emplace(std::vector<TrianglePipeline::Consumer>{{&measures}, {&edges}}, guardPollInterval);
  } else if (threads >= 2) {
    firstPipeline.emplace(std::vector<TrianglePipeline::Consumer>{{&collector}}, guardPollInterval);
  }

  ParseSession first(plan.source, options, isCancelled, &tracker, 0, plan.size);
  LoadSink loadSink(collector, builder);
  std::optional<PipelinedLoadSink> pipelinedSink;
  if (firstPipeline) pipelinedSink.emplace(collector, builder, *firstPipeline);
  TriangleSink& firstSink = pipelinedSink ? static_cast<TriangleSink&>(*pipelinedSink) : loadSink;
  GuardSink guard(firstSink, options.maxSourceTriangles, options.readColors, isCancelled);
  // A 3MF scene stays in memory for the reducing pass. Its shown parts are
  // drawn (into the same builder) but counted by a collector of their own,
  // which is left out of the statistics.
  std::unique_ptr<ThreeMfScene> scene;
  std::optional<MeshStatsCollector> shownCollector;
  std::optional<LoadSink> shownSink;
  std::optional<GuardSink> shownGuard;
  int64_t sceneTriangles = 0;
  if (plan.format == MeshFormat::threeMF) {
    scene = openThreeMf(first);
    const ThreeMfScene::Totals totals = scene->totals();
    if (totals.model != 0 && totals.shown >= 1) {
      shownCollector.emplace(0);
      shownSink.emplace(*shownCollector, builder);
      shownGuard.emplace(*shownSink, options.maxSourceTriangles, options.readColors, isCancelled);
    }
    sceneTriangles = addSaturating(totals.model, totals.shown);
    builder.expectTriangles(sceneTriangles);
    readThrough(firstPipeline ? &*firstPipeline : nullptr,
                [&] { scene->emit(guard, shownGuard ? &*shownGuard : nullptr); });
  } else {
    readThrough(firstPipeline ? &*firstPipeline : nullptr, [&] { readFormat(plan.format, first, guard); });
  }
  firstPipeline.reset();
  first.addSkipWarnings(guard);
  guard.finish();
  const int64_t drawn = guard.accepted + (shownGuard ? shownGuard->accepted : 0);

  std::shared_ptr<const Mesh> mesh = builder.build();
  const bool simplified = mesh == nullptr;
  if (simplified) {
    Bounds box = collector.bounds();
    double area = collector.surfaceArea();
    if (shownCollector) {
      box = box.united(shownCollector->bounds());
      area += shownCollector->surfaceArea();
    }
    // With more than one thread the simplifier runs beside the reader. It
    // must not call the caller's isCancelled from its thread: it stops when
    // the reader has seen a cancellation instead (the reader's guard polls
    // as often as the simplifier would).
    std::atomic<bool> readerCancelled{false};
    std::function<bool()> simplifierCancelled = isCancelled;
    if (threads >= 2) simplifierCancelled = [&readerCancelled] { return readerCancelled.load(); };
    // A reduction that leaves (almost) nothing of a model with triangles is
    // run again on a finer grid.
    mesh = reduceRefining(budget, simplifierCancelled, box.min, box.max, area, [&](ClusterSimplifier& simplifier) {
      SimplifierSink simplifierSink(simplifier);
      std::optional<TrianglePipeline> secondPipeline;
      if (threads >= 2) {
        secondPipeline.emplace(
            std::vector<TrianglePipeline::Consumer>{{&simplifierSink, TrianglePipeline::Timing::polled}},
            guardPollInterval);
      }
      std::optional<PipelineSink> pipelineSink;
      if (secondPipeline) pipelineSink.emplace(*secondPipeline);
      TriangleSink& reducingSink =
          pipelineSink ? static_cast<TriangleSink&>(*pipelineSink) : static_cast<TriangleSink&>(simplifier);
      // The scene offers exactly its counted triangles again, so a 3MF model
      // that loaded in the first pass cannot exceed this limit here.
      GuardSink reducing(reducingSink, scene ? sceneTriangles : options.maxSourceTriangles,
                         options.readColors, isCancelled);
      if (secondPipeline) {
        reducing.failureCheck = [&secondPipeline] { return secondPipeline->polledFailure(); };
      } else {
        reducing.failureCheck = [&simplifier] { return simplifier.failure(); };
      }
      const auto readAgain = [&] {
        if (scene) {
          // Shown parts reach the reduced mesh too.
          scene->emit(reducing, &reducing);
        } else {
          // The second pass's warnings are dropped and it gets no verdict.
          ParseSession second(plan.source, options, isCancelled, &tracker, plan.size.value_or(0), plan.size);
          readFormat(plan.format, second, reducing);
        }
      };
      readThrough(secondPipeline ? &*secondPipeline : nullptr, [&] {
        try {
          readAgain();
        } catch (const MeshLoadError& error) {
          if (error.kind == MeshLoadError::Kind::cancelled) readerCancelled = true;
          throw;
        }
      });
      secondPipeline.reset();
      // A source that changed between the passes must not yield a mesh that
      // contradicts its statistics.
      if (reducing.accepted != drawn) {
        throw MeshLoadError::sourceChanged(drawn, reducing.accepted);
      }
      return reducing.accepted;
    });
    if (mesh->triangleCount == 0) throw MeshLoadError::corrupt("no triangle is left after the reduction");
  }

  const MeshStats stats = collector.stats(first.objectCount, isCancelled);
  tracker.complete();
  return std::make_shared<const LoadedModel>(std::move(mesh), stats, plan.format, first.unit,
                                             simplified, warningsOf(plan, first),
                                             plan.archiveEntry, drawn);
}

ReadResult readInto(const MeshSource& source, TriangleSink& sink, const LoadOptions& given,
                    const ProgressCallback& progress, const std::function<bool()>& isCancelled) {
  const LoadOptions options = given.normalized();
  const Plan plan = detectForReading(source, options, isCancelled);
  ProgressTracker tracker(progress);
  tracker.begin(0, plan.size);

  ParseSession session(plan.source, options, isCancelled, &tracker, 0, plan.size);
  GuardSink guard(sink, options.maxSourceTriangles, options.readColors, isCancelled);
  readFormat(plan.format, session, guard);
  session.addSkipWarnings(guard);
  guard.finish();
  tracker.complete();

  ReadResult result;
  result.format = plan.format;
  result.unit = session.unit;
  result.objectCount = session.objectCount;
  result.triangleCount = guard.accepted;
  result.warnings = warningsOf(plan, session);
  result.archiveEntry = plan.archiveEntry;
  return result;
}

}  // namespace

std::unique_ptr<ThreeMfScene> openThreeMf(ParseSession& session) {
  SourceStream stream(openSource(session.source));
  std::unique_ptr<ThreeMfScene> scene = readThreeMfPackage(session, stream);
  stream.close();  // on failure the stream's destructor closes it
  return scene;
}

void readFormat(MeshFormat format, ParseSession& session, GuardSink& guard) {
  if (format == MeshFormat::threeMF) {
    openThreeMf(session)->emit(guard, nullptr);
    return;
  }
  SourceStream stream(openSource(session.source));
  if (format == MeshFormat::stlBinary) {
    readBinaryStl(session, stream, guard);
  } else if (format == MeshFormat::obj) {
    readObj(session, stream, guard);
  } else if (format == MeshFormat::ply) {
    readPly(session, stream, guard);
  } else {
    readAsciiStl(session, stream, guard);
  }
  stream.close();  // on failure the stream's destructor closes it
}

std::shared_ptr<const LoadedModel> load(const MeshSource& source, const LoadOptions& options,
                                        const ProgressCallback& progress,
                                        const std::function<bool()>& isCancelled) {
  try {
    const LoadMemoryScope memory(isCancelled);
    return loadModel(source, options, progress, isCancelled);
  } catch (...) {
    throw loadErrorFrom(std::current_exception());
  }
}

ReadResult read(const MeshSource& source, TriangleSink& sink, const LoadOptions& options,
                const ProgressCallback& progress, const std::function<bool()>& isCancelled) {
  try {
    const LoadMemoryScope memory(isCancelled);
    return readInto(source, sink, options, progress, isCancelled);
  } catch (...) {
    throw loadErrorFrom(std::current_exception());
  }
}

}  // namespace quenlo::mesh::MeshLoader
