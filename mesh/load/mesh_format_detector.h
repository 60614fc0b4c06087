// Format detection: what a MeshSource holds, decided before anything is
// parsed.
//
// Content decides first (the first 65,536 bytes: ZIP, PLY and binary magics,
// then text or binary tests); the file extension and the MIME type decide
// only when the content is inconclusive. UTF-16 and UTF-32 text, binary by
// its zero bytes, is named as text is and never taken for binary STL; a
// binary head named as STL is one only when its records look like records.
// A text head is never named a 3MF package or a ZIP archive (both begin
// with a binary signature), nor a PLY when the PLY reader could not take
// its first line and no line of it is a PLY header's (mayBePly).
// A ZIP archive is looked into for a model entry (mesh/archive_inspector.h). The answer carries the size of the
// data to read and the source to read it from.
//
// No state between calls; the tables are built once and only read, so
// detection may run on several threads at once.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mesh/read/load_options.h"
#include "mesh/mesh_format.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/mesh_source.h"
#include "mesh/unsupported_format.h"

namespace quenlo::mesh {

// The verdict of detection. Only the fields of its kind are meaningful; the
// others keep their defaults.
struct FormatDetection {
  enum class Kind { supported, unsupported, unknown, empty };

  // A readable model; for one inside a ZIP archive the entry's name as
  // stored and the number of model entries in the archive.
  static FormatDetection supported(MeshFormat format,
                                   std::optional<std::string> archiveEntry = std::nullopt,
                                   int64_t archiveModelCount = 0);
  // A recognised format that cannot be read (an archive without a usable
  // model is `archive`).
  static FormatDetection unsupported(UnsupportedFormat format);
  static FormatDetection unknown();
  static FormatDetection empty();

  Kind kind = Kind::unknown;
  MeshFormat format = MeshFormat::stlBinary;                      // supported
  std::optional<std::string> archiveEntry;                       // supported
  int64_t archiveModelCount = 0;                                 // supported
  UnsupportedFormat unsupportedFormat = UnsupportedFormat::dwg;  // unsupported

  friend bool operator==(const FormatDetection&, const FormatDetection&) = default;
};

// The full answer of an inspection.
struct Detected {
  FormatDetection detection;
  // Bytes of the data to read, when known.
  std::optional<int64_t> size;
  // What to read: the inspected source, or a chosen archive entry's own.
  MeshSource source;
};

// The error mapping of detection, loading and reading: a MeshLoadError
// passes unchanged, running out of memory becomes tooLarge (no count, the
// available bytes as limit), any other error corrupt "unexpected content: "
// followed by its description.
MeshLoadError loadErrorFrom(std::exception_ptr error) noexcept;

// A fresh stream over the source: errors of the opener converted by
// MeshLoadError::from; a source that yields no stream is an io error.
std::unique_ptr<ByteStream> openSource(const MeshSource& source);

namespace MeshFormatDetector {

// Detection with normalised options at archive depth 0. unsupported, unknown
// and empty are answers, not errors. Errors are MeshLoadError (a foreign
// error becomes corrupt "unexpected content: ...").
FormatDetection detect(const MeshSource& source, const LoadOptions& options);
// The same, polling isCancelled while counting bytes and inside archives
// (MeshLoadError::cancelled).
FormatDetection detect(const MeshSource& source, const LoadOptions& options,
                       const std::function<bool()>& isCancelled);

// The whole inspection. `options` are already normalised; depth is 0 for
// callers outside detection. Throws MeshLoadError.
Detected inspectCancellable(const MeshSource& source, const LoadOptions& options,
                            const std::function<bool()>& isCancelled, int depth = 0);
// The same without cancellation.
Detected inspect(const MeshSource& source, const LoadOptions& options, int depth = 0);

// The text before the first ";", without leading and trailing spaces and
// tabs, lowercased ("  Model/STL; x=1" -> "model/stl").
std::string normalizedMimeType(std::string_view mime);

}  // namespace MeshFormatDetector

}  // namespace quenlo::mesh
