// The error of every load, reader, writer and geometry tool.
//
// A C++ exception with a case and its payload. Only the payload fields of
// the case are meaningful; the others keep their defaults. what() gives a
// plain English description for logs and tests; user-facing texts are made
// from the case and payload by the callers.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "mesh/unsupported_format.h"

namespace quenlo::mesh {

class MeshLoadError : public std::exception {
 public:
  enum class Kind { unsupported, corrupt, truncated, empty, tooLarge, io, sourceChanged, cancelled };

  // What a tooLarge error exceeded; `count` and `limit` are in its unit.
  enum class Limit {
    triangles,       // triangles of the source (or of an output format)
    vertices,        // vertices a reader holds (three per allowed triangle)
    archiveEntries,  // entries walked in a ZIP archive
    bytes,           // bytes inflated from an archive, by total or by ratio
    memory,          // an allocation failed; limit = the bytes then available
    objects,         // objects, components and build items a 3MF package stores
  };

  // A recognised unreadable format; nothing when not recognised at all.
  static MeshLoadError unsupported(std::optional<UnsupportedFormat> format = std::nullopt);
  // The content breaks its format (a fixed English reason).
  static MeshLoadError corrupt(std::string reason);
  // The data ends inside a structure that must be complete.
  static MeshLoadError truncated(std::string reason);
  // No triangle: 0 for an empty source, else the vertices read.
  static MeshLoadError empty(int64_t vertexCount);
  // The triangle limit was exceeded; the count reached and the limit, where
  // known.
  static MeshLoadError tooLarge(std::optional<int64_t> triangleCount, std::optional<int64_t> limit);
  // Another limit was exceeded: what, the amount reached and the limit in
  // its unit, where known. Only Limit::triangles sets triangleCount.
  static MeshLoadError tooLarge(Limit exceeded, std::optional<int64_t> count, std::optional<int64_t> limit);
  // Reading failed; isAccessProblem marks permission and missing-file errors.
  static MeshLoadError io(std::string message, bool isAccessProblem);
  // A second pass found a different triangle count.
  static MeshLoadError sourceChanged(int64_t expected, int64_t actual);
  // The caller's isCancelled answered true.
  static MeshLoadError cancelled();

  // io with the strerror_r text of `errorNumber`; isAccessProblem for EPERM,
  // ENOENT and EACCES.
  static MeshLoadError fromErrno(int errorNumber);

  // Converts any thrown error; never throws. A MeshLoadError passes
  // unchanged; MemoryPressure and std::bad_alloc become tooLarge of memory
  // with no count and the available bytes as limit; a std::system_error becomes io
  // (access problem for EPERM, ENOENT, EACCES of the generic or system
  // category); any other exception becomes io with its what() text.
  static MeshLoadError from(std::exception_ptr error) noexcept;
  // from(std::current_exception()); for use inside catch blocks.
  static MeshLoadError fromCurrentException() noexcept;

  const char* what() const noexcept override { return text_.c_str(); }

  Kind kind = Kind::cancelled;
  std::optional<UnsupportedFormat> format;  // unsupported
  std::string reason;                       // corrupt, truncated
  int64_t vertexCount = 0;                  // empty
  Limit exceeded = Limit::triangles;        // tooLarge: what was exceeded
  std::optional<int64_t> count;             // tooLarge: amount reached, in the unit of `exceeded`
  std::optional<int64_t> triangleCount;     // tooLarge of triangles: the same as count
  std::optional<int64_t> limit;             // tooLarge: in the unit of `exceeded`
  std::string message;                      // io
  bool isAccessProblem = false;             // io
  int64_t expected = 0;                     // sourceChanged
  int64_t actual = 0;                       // sourceChanged

  // Equal cases with equal payloads.
  friend bool operator==(const MeshLoadError& a, const MeshLoadError& b);

 private:
  MeshLoadError() = default;
  void describe();

  std::string text_;
};

// "unsupported", "corrupt", ... (the case name).
const char* kindName(MeshLoadError::Kind kind);

// "triangles", "vertices", "archive entries", "bytes", "memory",
// "objects and parts".
const char* limitName(MeshLoadError::Limit limit);

}  // namespace quenlo::mesh
