// Test helper for the text and binary model readers: runs one reader over
// bytes handed out in small pieces, through a ParseSession and a GuardSink
// into a recording sink, and keeps everything the read left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/mesh/chunking_stream.h"
#include "mesh/read/guard_sink.h"
#include "mesh/read/load_options.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/mesh_source.h"
#include "mesh/read/parse_session.h"
#include "mesh/read/raw_input.h"
#include "mesh/read/source_stream.h"
#include "tests/mesh/test_meshes.h"

namespace quenlo::mesh::testing {

using ReaderFunction = void (*)(ParseSession&, RawInput&, GuardSink&);

struct ReadOutcome {
  test::RecordingSink sink;
  std::vector<LoadWarning> warnings;
  std::optional<MeshLoadError> error;
  int64_t objectCount = 0;
  int64_t invalidFaces = 0;
  int64_t nonFinite = 0;

  // The error's reason ("" without a corrupt or truncated error).
  std::string reason() const { return error ? error->reason : std::string(); }
};

struct ReadSetup {
  MeshSource source;            // its siblings serve material libraries
  LoadOptions options;
  bool sizeKnown = true;
  size_t maxChunk = 7;          // bytes per read: 1...maxChunk
  std::function<bool()> isCancelled;
};

inline ReadOutcome readBytes(ReaderFunction reader, const std::vector<uint8_t>& bytes,
                             ReadSetup setup = {}) {
  ReadOutcome out;
  std::optional<int64_t> size;
  if (setup.sizeKnown) size = int64_t(bytes.size());
  ParseSession session(setup.source, setup.options, setup.isCancelled, nullptr, 0, size);
  GuardSink guard(out.sink, session.options.maxSourceTriangles, session.options.readColors,
                  session.isCancelled);
  SourceStream input(chunking(bytes, setup.maxChunk));
  try {
    reader(session, input, guard);
  } catch (const MeshLoadError& error) {
    out.error = error;
  }
  out.warnings = session.warnings;
  out.objectCount = session.objectCount;
  out.invalidFaces = session.invalidFaces;
  out.nonFinite = guard.nonFinite;
  return out;
}

inline ReadOutcome readText(ReaderFunction reader, std::string_view text, ReadSetup setup = {}) {
  return readBytes(reader, bytesOf(text), std::move(setup));
}

}  // namespace quenlo::mesh::testing
