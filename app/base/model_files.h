// Which files the viewer opens. Drops take local regular files whose
// extension is a model extension (stl, obj, ply, 3mf, and zip for archives
// holding a model) in any letter case and nothing else; explicit opens take
// any local regular file.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace quenlo::app {

// "stl", "obj", "ply", "3mf", "zip": what the loader opens by name. An
// archive goes to the loader like a model file, which opens the model in it
// or tells what it holds instead.
const QStringList& modelFileExtensions();

// The lower-cased text after the last "." of the file name is a model
// extension.
bool hasModelExtension(const QString& path);

// The canonical path of `path` when it names a regular file (after links)
// with a model extension; nothing for folders, FIFOs, devices, missing
// files and other extensions.
std::optional<QString> openableModelFile(const QString& path);

// What an explicit open (command line, hand-over, open dialog, recent file)
// finds at a path: the canonical path of any regular file (after links),
// whatever its extension, for the loader to tell what it is; otherwise why
// it cannot be opened: the system's message for a missing or inaccessible
// path, or that it is a folder or not a regular file.
struct ExplicitOpen {
  std::optional<QString> canonicalPath;
  QString reason;
};
ExplicitOpen explicitlyOpenableFile(const QString& path);

// The local file paths of a drop, in order; other URLs are left out.
QStringList droppedLocalPaths(const QMimeData& data);

}  // namespace quenlo::app
