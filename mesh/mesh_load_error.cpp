/*
 * Builds load errors and turns other exceptions into them. Each factory sets the kind, then the
 * payload, and calls describe last, which renders both into the text that what() returns.
 * Exceptions from elsewhere enter through from, which rethrows them to learn their type and picks
 * the matching factory; errno values take the path through fromErrno to io. Equality looks at the
 * kind and its payload, not at the rendered text.
 */
#include "mesh/mesh_load_error.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string.h>
#include <system_error>
#include <utility>

#include "mesh/memory.h"

namespace quenlo::mesh {

namespace {

// strerror_r comes in a GNU flavour (returns the text) and a POSIX flavour
// (fills the buffer); both are handled.
[[maybe_unused]] std::string errnoText(char* result, const char*) { return result; }
// Used when strerror_r returns an int: zero means the buffer was filled, and any other value means
// its content is not relied on.
[[maybe_unused]] std::string errnoText(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string("Unknown error");
}

std::string textOfErrno(int errorNumber) {
  char buffer[256] = {};
  // The return type of strerror_r selects the errnoText overload at compile time. The GNU version
  // may return a pointer to a fixed string and leave the buffer untouched, so its result has to be
  // read rather than the buffer.
  return errnoText(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
}

bool isAccessErrno(int errorNumber) {
  return errorNumber == EPERM || errorNumber == ENOENT || errorNumber == EACCES;
}

// Keeps an absent value distinct from zero in the message: nullopt reads "unknown", 0 reads "0".
std::string optionalText(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : std::string("unknown");
}

}  // namespace

const char* kindName(MeshLoadError::Kind kind) {
  switch (kind) {
    case MeshLoadError::Kind::unsupported: return "unsupported";
    case MeshLoadError::Kind::corrupt: return "corrupt";
    case MeshLoadError::Kind::truncated: return "truncated";
    case MeshLoadError::Kind::empty: return "empty";
    case MeshLoadError::Kind::tooLarge: return "tooLarge";
    case MeshLoadError::Kind::io: return "io";
    case MeshLoadError::Kind::sourceChanged: return "sourceChanged";
    case MeshLoadError::Kind::cancelled: return "cancelled";
  }
  return "unknown";
}

const char* limitName(MeshLoadError::Limit limit) {
  switch (limit) {
    case MeshLoadError::Limit::triangles: return "triangles";
    case MeshLoadError::Limit::vertices: return "vertices";
    case MeshLoadError::Limit::archiveEntries: return "archive entries";
    case MeshLoadError::Limit::bytes: return "bytes";
    case MeshLoadError::Limit::memory: return "memory";
    case MeshLoadError::Limit::objects: return "objects and parts";
  }
  return "unknown";
}

MeshLoadError MeshLoadError::unsupported(std::optional<UnsupportedFormat> format) {
  MeshLoadError e;
  e.kind = Kind::unsupported;
  e.format = format;
  e.describe();
  return e;
}

MeshLoadError MeshLoadError::corrupt(std::string reason) {
  MeshLoadError e;
  e.kind = Kind::corrupt;
  e.reason = std::move(reason);
  e.describe();
  return e;
}

MeshLoadError MeshLoadError::truncated(std::string reason) {
  MeshLoadError e;
  e.kind = Kind::truncated;
  e.reason = std::move(reason);
  e.describe();
  return e;
}

MeshLoadError MeshLoadError::empty(int64_t vertexCount) {
  MeshLoadError e;
  e.kind = Kind::empty;
  e.vertexCount = vertexCount;
  e.describe();
  return e;
}

// Short form for the triangle limit: tooLarge(500, 400) becomes tooLarge(Limit::triangles, 500,
// 400), which sets both count and triangleCount to 500.
MeshLoadError MeshLoadError::tooLarge(std::optional<int64_t> triangleCount,
                                      std::optional<int64_t> limit) {
  MeshLoadError e = tooLarge(Limit::triangles, triangleCount, limit);
  return e;
}

MeshLoadError MeshLoadError::tooLarge(Limit exceeded, std::optional<int64_t> count,
                                      std::optional<int64_t> limit) {
  MeshLoadError e;
  e.kind = Kind::tooLarge;
  e.exceeded = exceeded;
  e.count = count;
  // For any other limit triangleCount stays empty, so a count of vertices or bytes cannot be
  // mistaken for triangles.
  if (exceeded == Limit::triangles) e.triangleCount = count;
  e.limit = limit;
  e.describe();
  return e;
}

MeshLoadError MeshLoadError::io(std::string message, bool isAccessProblem) {
  MeshLoadError e;
  e.kind = Kind::io;
  e.message = std::move(message);
  e.isAccessProblem = isAccessProblem;
  e.describe();
  return e;
}

MeshLoadError MeshLoadError::sourceChanged(int64_t expected, int64_t actual) {
  MeshLoadError e;
  e.kind = Kind::sourceChanged;
  e.expected = expected;
  e.actual = actual;
  e.describe();
  return e;
}

MeshLoadError MeshLoadError::cancelled() {
  MeshLoadError e;
  e.kind = Kind::cancelled;
  e.describe();
  return e;
}

MeshLoadError MeshLoadError::fromErrno(int errorNumber) {
  return io(textOfErrno(errorNumber), isAccessErrno(errorNumber));
}

MeshLoadError MeshLoadError::from(std::exception_ptr error) noexcept {
  // std::rethrow_exception must not be given a null pointer. std::current_exception returns null
  // when no exception is being handled, so fromCurrentException called outside a catch block ends
  // here.
  if (!error) return io("Unknown error", false);
  try {
    // Rethrowing recovers the concrete type behind the pointer. Handlers are tried in order, so
    // the specific types have to stand before std::exception, their common base, or it would catch
    // them all and reduce them to io.
    std::rethrow_exception(error);
  } catch (const MeshLoadError& e) {
    return e;
  } catch (const MemoryPressure& e) {
    // The limit is the amount recorded when the exception was made; the std::bad_alloc case
    // carries no such figure and measures the memory now.
    return tooLarge(Limit::memory, std::nullopt, e.available);
  } catch (const std::bad_alloc&) {
    return tooLarge(Limit::memory, std::nullopt, availableMemoryBytes());
  } catch (const std::system_error& e) {
    const std::error_code& code = e.code();
    // Only codes of these two categories are treated as errno values. The same number in another
    // category, such as the one for iostream errors, means something else, so that case keeps the
    // what() text and is not marked as an access problem.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
      return fromErrno(code.value());
    return io(e.what(), false);
  } catch (const std::exception& e) {
    return io(e.what(), false);
  } catch (...) {
    return io("Unknown error", false);
  }
}

MeshLoadError MeshLoadError::fromCurrentException() noexcept {
  return from(std::current_exception());
}

// Compares only the fields that belong to the shared kind. Two corrupt errors with different
// reasons differ, while two cancelled errors are always equal.
bool operator==(const MeshLoadError& a, const MeshLoadError& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case MeshLoadError::Kind::unsupported: return a.format == b.format;
    case MeshLoadError::Kind::corrupt:
    case MeshLoadError::Kind::truncated: return a.reason == b.reason;
    case MeshLoadError::Kind::empty: return a.vertexCount == b.vertexCount;
    case MeshLoadError::Kind::tooLarge:
      // triangleCount needs no comparison of its own, since the factory derives it from exceeded
      // and count.
      return a.exceeded == b.exceeded && a.count == b.count && a.limit == b.limit;
    case MeshLoadError::Kind::io:
      return a.message == b.message && a.isAccessProblem == b.isAccessProblem;
    case MeshLoadError::Kind::sourceChanged:
      return a.expected == b.expected && a.actual == b.actual;
    case MeshLoadError::Kind::cancelled: return true;
  }
  return false;
}

// Must run after the payload is set, because the text is stored and not rebuilt when a public
// field changes later.
void MeshLoadError::describe() {
  switch (kind) {
    case Kind::unsupported:
      text_ = format ? "unsupported format: " + std::string(label(*format))
                     : std::string("unrecognised format");
      return;
    case Kind::corrupt: text_ = "corrupt: " + reason; return;
    case Kind::truncated: text_ = "truncated: " + reason; return;
    case Kind::empty:
      text_ = "no triangles (" + std::to_string(vertexCount) + " vertices read)";
      return;
    case Kind::tooLarge:
      // The triangle limit is left unnamed in the text: count 500 and limit 400 give "too large
      // (count 500, limit 400)". A memory error without a count and with limit 1024 gives "too
      // large: memory (count unknown, limit 1024)".
      text_ = exceeded == Limit::triangles
                  ? "too large (count " + optionalText(count) + ", limit " + optionalText(limit) + ")"
                  : "too large: " + std::string(limitName(exceeded)) + " (count " + optionalText(count) +
                        ", limit " + optionalText(limit) + ")";
      return;
    case Kind::io:
      text_ = "read error: " + message + (isAccessProblem ? " (access problem)" : "");
      return;
    case Kind::sourceChanged:
      text_ = "source changed: expected " + std::to_string(expected) + " triangles, found " +
              std::to_string(actual);
      return;
    case Kind::cancelled: text_ = "cancelled"; return;
  }
}

}  // namespace quenlo::mesh
