// The title and message shown to the user when a model cannot be loaded,
// for every MeshLoadError case. The application's viewer and the preview
// both take their texts from here, so one error reads the same in both.
//
// Texts are UTF-8. The file name is set in curly quotation marks where a
// text names it; counts of triangles, vertices, entries and bytes are written
// by the caller's `groupedNumber` (the current locale's grouping), a vertex
// count of points-only files with plain digits. Texts from data (the file
// name, a reason, a system message) are kept as they are. Keeps no state;
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quenlo::mesh {

class MeshLoadError;

struct LoadErrorMessage {
  std::string title;
  std::string message;

  friend bool operator==(const LoadErrorMessage&, const LoadErrorMessage&) = default;
};

// Writes a count with the grouping separators of the caller's locale.
using GroupedNumber = std::function<std::string(int64_t)>;

// Plain digits with a comma every three digits (the English grouping).
std::string englishGroupedNumber(int64_t value);

// An archive that holds no model the loader reads: a ZIP archive that is
// not a 3MF package and whose entries include no STL, OBJ, PLY or 3MF file
// (an empty archive, one of other files, one of nested archives). The
// loader reports it as an unsupported archive; every text made for a
// failed load or conversion tells it apart by this test.
bool isArchiveWithoutModel(const MeshLoadError& error);
// The sentence for that case.
inline constexpr std::string_view archiveWithoutModelSentence =
    "The ZIP archive contains no STL, OBJ, PLY or 3MF model.";

// `fileName` is the last path component of the file.
LoadErrorMessage loadErrorMessage(const MeshLoadError& error, std::string_view fileName,
                                  const GroupedNumber& groupedNumber = englishGroupedNumber);

}  // namespace quenlo::mesh
