// The title and message a viewer window shows when a model cannot be
// loaded.
//
// A MeshLoadError takes the texts of mesh::loadErrorMessage (shared with the
// preview), with counts grouped by the current locale (QLocale()). Any other
// error gets a title naming the file and its own description as the message.
// Keeps no state; any thread.
#pragma once

#include <QString>

#include <exception>

namespace quenlo::mesh {
class MeshLoadError;
}

namespace quenlo::app {

struct LoadErrorText {
  QString title;
  QString message;

  friend bool operator==(const LoadErrorText&, const LoadErrorText&) = default;
};

// `fileName` is the last path component of the file.
LoadErrorText loadErrorText(const std::exception_ptr& error, const QString& fileName);
LoadErrorText loadErrorText(const mesh::MeshLoadError& error, const QString& fileName);

}  // namespace quenlo::app
