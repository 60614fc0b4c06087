/*
 * Turns a MeshLoadError into the title and message the user reads. loadErrorMessage first singles
 * out archives without a model, then picks the texts by error kind, calling quoted for the file
 * name and tooLargeDetail for the figures of an exceeded limit. Those figures go through the
 * caller's number formatter, or through englishGroupedNumber when that formatter is empty. Nothing
 * is stored between calls.
 */
#include "mesh/load_error_text.h"

#include <optional>

#include "mesh/mesh_load_error.h"
#include "mesh/unsupported_format.h"

namespace quenlo::mesh {

namespace {

constexpr std::string_view openQuote = "\u201C";
constexpr std::string_view closeQuote = "\u201D";

std::string quoted(std::string_view name) {
  std::string text;
  text.reserve(name.size() + openQuote.size() + closeQuote.size());
  text.append(openQuote).append(name).append(closeQuote);
  return text;
}

// What the too-large message says in parentheses about the limit that was
// exceeded, in that limit's own unit: nothing without a count, and nothing
// for a failed allocation (its figure is the memory then free, not the model).
std::string tooLargeDetail(const MeshLoadError& error, const GroupedNumber& grouped) {
  using Limit = MeshLoadError::Limit;
  // A triangle limit has its count in triangleCount, the other limits in count.
  const std::optional<int64_t> count =
      error.exceeded == Limit::triangles ? error.triangleCount : error.count;
  if (!count || error.exceeded == Limit::memory) return {};
  const std::string reached = grouped(*count);
  const bool hasLimit = error.limit.has_value();
  const std::string limit = hasLimit ? grouped(*error.limit) : std::string();
  // With 1200 triangles, a limit of 1000 and English grouping the result is " (1,200 triangles,
  // limit 1,000)"; without a limit it is " (1,200 triangles)". The leading space lets the caller
  // append it straight after a word.
  switch (error.exceeded) {
    case Limit::triangles:
      return hasLimit ? " (" + reached + " triangles, limit " + limit + ")" : " (" + reached + " triangles)";
    case Limit::vertices:
      return hasLimit ? " (" + reached + " vertices, limit " + limit + ")" : " (" + reached + " vertices)";
    case Limit::archiveEntries:
      return hasLimit ? " (" + reached + " files in the archive, limit " + limit + ")"
                      : " (" + reached + " files in the archive)";
    case Limit::bytes:
      return hasLimit ? " (" + reached + " bytes unpacked, limit " + limit + ")"
                      : " (" + reached + " bytes unpacked)";
    case Limit::objects:
      return hasLimit ? " (" + reached + " objects and parts, limit " + limit + ")"
                      : " (" + reached + " objects and parts)";
    // Memory has already returned above and never gets here.
    case Limit::memory:
      break;
  }
  return {};
}

}  // namespace

// Builds the text from the last digit to the first. A comma goes in only when another digit
// follows a full group of three, so 999 stays 999 and 1234567 becomes 1,234,567.
std::string englishGroupedNumber(int64_t value) {
  const bool negative = value < 0;
  // Through the unsigned magnitude, so the smallest value has one too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits;
  int inGroup = 0;
  // Runs at least once, so that zero gives "0" and not an empty text.
  do {
    if (inGroup == 3) {
      digits.insert(digits.begin(), ',');
      inGroup = 0;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
    ++inGroup;
  } while (magnitude != 0);
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

bool isArchiveWithoutModel(const MeshLoadError& error) {
  return error.kind == MeshLoadError::Kind::unsupported && error.format == UnsupportedFormat::archive;
}

LoadErrorMessage loadErrorMessage(const MeshLoadError& error, std::string_view fileName,
                                  const GroupedNumber& groupedNumber) {
  // Calling an empty std::function would throw std::bad_function_call, so English grouping
  // replaces it. The conditional yields a temporary, which this reference keeps alive to the end
  // of the function.
  const GroupedNumber& grouped = groupedNumber ? groupedNumber : GroupedNumber(englishGroupedNumber);
  // Must come before the switch: this error is also of kind unsupported with a format set, so it
  // would otherwise get the advice to export the model again.
  if (isArchiveWithoutModel(error)) return {"No model in this ZIP archive", std::string(archiveWithoutModelSentence)};
  switch (error.kind) {
    case MeshLoadError::Kind::unsupported:
      if (!error.format) return {"Not a 3D model Quenlo can open", "Quenlo opens STL, OBJ, PLY and 3MF files."};
      return {std::string(label(*error.format)) + " files aren't supported",
              "Export the model as STL, OBJ or 3MF from the app that made it, then open that file."};
    case MeshLoadError::Kind::corrupt:
      return {quoted(fileName) + " is damaged", "The file could not be read (" + error.reason + ")."};
    case MeshLoadError::Kind::truncated:
      return {quoted(fileName) + " is incomplete",
              "The file ends early (" + error.reason + "). Download or export it again."};
    case MeshLoadError::Kind::empty:
      if (error.vertexCount <= 0) return {"No surfaces to show", "The file contains no triangles."};
      return {"No surfaces to show", "The file has only points or lines (" + std::to_string(error.vertexCount) +
                                         " vertices), no triangles."};
    case MeshLoadError::Kind::tooLarge:
      return {"Model too large", "This model is too large to open" + tooLargeDetail(error, grouped) + "."};
    case MeshLoadError::Kind::io:
      return {"Can't read " + quoted(fileName), error.message};
    case MeshLoadError::Kind::sourceChanged:
      return {"The file changed", quoted(fileName) + " changed while it was being read. Try again."};
    case MeshLoadError::Kind::cancelled:
      return {"Cancelled", {}};
  }
  // Reached only if kind holds a value that no case names.
  return {"Cancelled", {}};
}

}  // namespace quenlo::mesh
