/*
 * Creates conversion errors whose sentence is ready as soon as the object exists. The factories
 * pass a kind and at most one payload to the private constructor, which stores them and composes
 * the sentence from the stored members. Nothing recomposes it later, so a payload changed through
 * the public fields no longer matches the description.
 */
#include "core/convert/conversion_error.h"

#include <utility>

#include "mesh/display_text.h"

namespace quenlo::core {

ConversionError ConversionError::writeFailed(std::string text) {
  return ConversionError(Kind::writeFailed, std::move(text));
}

ConversionError ConversionError::folderUnavailable(std::filesystem::path folder) {
  // The empty braces fill the unused text parameter so that the path reaches the third one.
  return ConversionError(Kind::folderUnavailable, {}, std::move(folder));
}

ConversionError ConversionError::invalidScale() { return ConversionError(Kind::invalidScale); }

ConversionError ConversionError::invalidTriangleBudget() {
  return ConversionError(Kind::invalidTriangleBudget);
}

ConversionError ConversionError::targetIsSource() { return ConversionError(Kind::targetIsSource); }

ConversionError ConversionError::thumbnailUnavailable() {
  return ConversionError(Kind::thumbnailUnavailable);
}

ConversionError ConversionError::noOperations() { return ConversionError(Kind::noOperations); }

ConversionError ConversionError::noTrianglesWithArea() {
  return ConversionError(Kind::noTrianglesWithArea);
}

ConversionError ConversionError::linkOutsideFolder(std::filesystem::path file) {
  // The file's path travels in the folder member, which this kind shares with folderUnavailable;
  // the kind tells which of the two it is.
  return ConversionError(Kind::linkOutsideFolder, {}, std::move(file));
}

ConversionError ConversionError::placementTooLarge() {
  return ConversionError(Kind::placementTooLarge);
}

// The kind decides which payload counts, so a field the kind does not use cannot make two errors
// differ. A new kind with a payload needs a case here, or the default treats all its values as
// equal.
bool operator==(const ConversionError& a, const ConversionError& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ConversionError::Kind::writeFailed: return a.text == b.text;
    case ConversionError::Kind::folderUnavailable:
    case ConversionError::Kind::linkOutsideFolder: return a.folder == b.folder;
    default: return true;
  }
}

ConversionError::ConversionError(Kind errorKind, std::string errorText,
                                 std::filesystem::path errorFolder)
    : kind(errorKind), text(std::move(errorText)), folder(std::move(errorFolder)) {
  // From here on the members are read, not the parameters: errorText and errorFolder have been
  // moved from. A kind without a case would keep an empty description.
  switch (kind) {
    case Kind::writeFailed:
      description_ = mesh::displayText("The file could not be saved: " + text);
      return;
    case Kind::folderUnavailable:
      description_ = "The folder \"" + mesh::shownPath(folder) + "\" can't be opened or created.";
      return;
    case Kind::invalidScale: description_ = "The scale must be a positive number."; return;
    case Kind::invalidTriangleBudget:
      description_ = "The triangle limit must be at least 4.";
      return;
    case Kind::targetIsSource:
      description_ =
          "The output file would replace the file being converted. Choose another name or folder.";
      return;
    case Kind::thumbnailUnavailable:
      description_ = "A thumbnail could not be rendered (no OpenGL graphics available).";
      return;
    case Kind::noOperations:
      description_ = "Choose at least one batch operation (convert, thumbnail or report).";
      return;
    case Kind::noTrianglesWithArea:
      description_ = "The model has no triangles with an area, so no 3MF file was written.";
      return;
    case Kind::linkOutsideFolder:
      // Only the path is converted for display; the fixed words around it need no conversion.
      description_ = "The output file \"" + mesh::shownPath(folder) +
                     "\" is a link to a place outside the output folder, so it was not written.";
      return;
    case Kind::placementTooLarge:
      description_ =
          "Placing the model on the bed moves it beyond the largest coordinate a model file can "
          "hold. Convert it without \"Place on the bed\".";
      return;
  }
}

}  // namespace quenlo::core
