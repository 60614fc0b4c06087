// The errors of conversion and batch that are not load errors. Each case
// has one sentence for the user (errorDescription(), also what()).
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace quenlo::core {

class ConversionError : public std::exception {
 public:
  enum class Kind {
    writeFailed,
    folderUnavailable,
    invalidScale,
    invalidTriangleBudget,
    targetIsSource,
    thumbnailUnavailable,
    noOperations,
    noTrianglesWithArea,
    linkOutsideFolder,
    placementTooLarge,
  };

  // "The file could not be saved: " + text.
  static ConversionError writeFailed(std::string text);
  // The folder "PATH" can't be opened or created. The path is shown with
  // mesh::shownPath (mesh/display_text.h): invalid bytes as U+FFFD,
  // control characters visible, isolated from the sentence's direction.
  static ConversionError folderUnavailable(std::filesystem::path folder);
  // "The scale must be a positive number."
  static ConversionError invalidScale();
  // "The triangle limit must be at least 4."
  static ConversionError invalidTriangleBudget();
  // "The output file would replace the file being converted. Choose another
  // name or folder."
  static ConversionError targetIsSource();
  // "A thumbnail could not be rendered (no OpenGL graphics available)."
  static ConversionError thumbnailUnavailable();
  // "Choose at least one batch operation (convert, thumbnail or report)."
  static ConversionError noOperations();
  // "The model has no triangles with an area, so no 3MF file was written."
  // A 3MF triangle needs three distinct corners; none of the model's has.
  static ConversionError noTrianglesWithArea();

  // The output file "PATH" is a link to a place outside the output folder,
  // so it was not written. The path is shown as in folderUnavailable.
  static ConversionError linkOutsideFolder(std::filesystem::path file);
  // "Placing the model on the bed moves it beyond the largest coordinate a
  // model file can hold. Convert it without "Place on the bed"." The scaled
  // model fits; its placement on the bed does not.
  static ConversionError placementTooLarge();

  // The sentence shown to the user.
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  Kind kind = Kind::writeFailed;
  std::string text;              // writeFailed
  std::filesystem::path folder;  // folderUnavailable; the file of linkOutsideFolder

  // Equal cases with equal payloads.
  friend bool operator==(const ConversionError& a, const ConversionError& b);

 private:
  explicit ConversionError(Kind kind, std::string text = {}, std::filesystem::path folder = {});

  std::string description_;
};

}  // namespace quenlo::core
