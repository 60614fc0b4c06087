// The title and message a viewer window shows when a model cannot be
// loaded.
//
// Every MeshLoadError case has its own texts; the file name is set in
// curly quotation marks where a text names it. Counts of triangles are
// grouped by the current locale (QLocale()), a vertex count is written with
// plain digits. Texts from data (the file name, a reason, a system message)
// are kept as they are. Any other error gets a title naming the file and
// its own description as the message. Keeps no state; any thread.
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
