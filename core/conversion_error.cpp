/*
 * Creates the error values of a conversion, each with a kind, an optional payload and a finished
 * sentence for the user. A factory sets the kind, then the payload, and calls describe() last,
 * because the sentence is composed from the payload and stored. Changing a payload field
 * afterwards does not renew the sentence.
 */
#include "core/conversion_error.h"

#include <utility>

#include "core/display_text.h"

namespace quenlo::core {

ConversionError ConversionError::writeFailed(std::string text) {
  ConversionError e(Kind::writeFailed);
  e.text = std::move(text);
  // Must follow the assignment of text; called earlier, the sentence would end after the colon.
  e.describe();
  return e;
}

ConversionError ConversionError::folderUnavailable(std::filesystem::path folder) {
  ConversionError e(Kind::folderUnavailable);
  e.folder = std::move(folder);
  e.describe();
  return e;
}

ConversionError ConversionError::invalidScale() {
  ConversionError e(Kind::invalidScale);
  e.describe();
  return e;
}

ConversionError ConversionError::invalidTriangleBudget() {
  ConversionError e(Kind::invalidTriangleBudget);
  e.describe();
  return e;
}

ConversionError ConversionError::targetIsSource() {
  ConversionError e(Kind::targetIsSource);
  e.describe();
  return e;
}

ConversionError ConversionError::thumbnailUnavailable() {
  ConversionError e(Kind::thumbnailUnavailable);
  e.describe();
  return e;
}

ConversionError ConversionError::noOperations() {
  ConversionError e(Kind::noOperations);
  e.describe();
  return e;
}

// Compares the kind and then only the payload that kind uses; the stored sentence is not compared.
bool operator==(const ConversionError& a, const ConversionError& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ConversionError::Kind::writeFailed: return a.text == b.text;
    case ConversionError::Kind::folderUnavailable: return a.folder == b.folder;
    default: return true;
  }
}

// Has no default case, so a new kind needs its own case here or its description stays empty.
void ConversionError::describe() {
  switch (kind) {
    case Kind::writeFailed:
      // The whole sentence goes through displayText here, while the folder case below converts
      // only the path and puts it between fixed words.
      description_ = displayText("The file could not be saved: " + text);
      return;
    case Kind::folderUnavailable:
      description_ = "The folder \"" + displayPath(folder) + "\" can't be opened or created.";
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
  }
}

}  // namespace quenlo::core
