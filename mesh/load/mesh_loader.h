// The two public load entry points.
//
// load() detects the format, reads the source once into a statistics
// collector and a mesh builder behind a guard, and, when the model has more
// triangles than the display budget, reads it a second time through a
// ClusterSimplifier, so that the mesh fits the budget while the statistics
// still describe the whole model. read() streams every triangle of a source
// into the caller's sink with the same detection, limits, guard and verdicts,
// and builds nothing.
//
// Both read on the caller's thread; progress (a fraction rising from 0 to 1
// in steps of at least 0.005, ending with exactly one 1.0) and isCancelled
// are called on that thread only. When LoadThreads::limit() allows more than
// one thread, load() runs the statistics (and the closed check) and the
// simplifier on threads of its own, fed in the reader's order through a
// TrianglePipeline: figures, verdicts, meshes, warnings and errors are
// exactly those of a one-thread load, and no thread outlives the call.
// Every failure is a MeshLoadError; cancellation is MeshLoadError::cancelled.
#pragma once

#include <functional>
#include <memory>

#include "mesh/read/guard_sink.h"
#include "mesh/read/load_options.h"
#include "mesh/load/loaded_model.h"
#include "mesh/mesh_format.h"
#include "mesh/read/mesh_source.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/read_result.h"
#include "mesh/triangle_sink.h"

namespace quenlo::mesh {
class ThreeMfScene;
}

namespace quenlo::mesh::MeshLoader {

using ProgressCallback = std::function<void(double)>;

// Raises unsupported(format) for a recognised unreadable format,
// unsupported() for an unrecognised one (also for a text named as an ASCII
// STL or an OBJ in which its reader finds nothing of that format), empty(0)
// for an empty source, the
// readers' and the guard's errors, and sourceChanged(expected, actual) when
// the reducing pass meets a different number of triangles than the first.
std::shared_ptr<const LoadedModel> load(const MeshSource& source, const LoadOptions& options = {},
                                        const ProgressCallback& progress = {},
                                        const std::function<bool()>& isCancelled = {});

// ReadResult::triangleCount is the number of triangles `sink` received.
ReadResult read(const MeshSource& source, TriangleSink& sink, const LoadOptions& options = {},
                const ProgressCallback& progress = {},
                const std::function<bool()>& isCancelled = {});

// One read pass of a detected format over session.source into `guard`. The
// source is opened here and closed afterwards in every outcome. A 3MF scene
// is emitted into `guard` alone (shown parts only when the model has no
// model triangles).
void readFormat(MeshFormat format, ParseSession& session, GuardSink& guard);

// Reads the 3MF package of session.source into its scene; the source is
// opened here and closed in every outcome.
std::unique_ptr<ThreeMfScene> openThreeMf(ParseSession& session);

}  // namespace quenlo::mesh::MeshLoader
