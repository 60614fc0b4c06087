// Which files the viewer opens. Drops take local regular files whose
// extension is a model extension (stl, obj, ply, 3mf, and zip for archives
// holding a model) in any letter case and nothing else; explicit opens take
// any local regular file.
//
// Paths are the bytes the file system names them by (app/base/path_bytes.h):
// a name that is not UTF-8 opens like any other. A path with a NUL byte is
// no path and opens nothing.
#pragma once

#include <QByteArray>
#include <QList>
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
std::optional<QByteArray> openableModelFile(const QByteArray& path);

// What an explicit open (command line, hand-over, open dialog, recent file)
// finds at a path: the canonical path of any regular file (after links),
// whatever its extension, for the loader to tell what it is; otherwise why
// it cannot be opened: the system's message for a missing or inaccessible
// path, that it is a folder or not a regular file, or that it is no path
// at all (a NUL byte in it).
struct ExplicitOpen {
  std::optional<QByteArray> canonicalPath;
  QString reason;
};
ExplicitOpen explicitlyOpenableFile(const QByteArray& path);

// The local file paths of a drop, in order, as the bytes its addresses
// encode; other URLs are left out.
QList<QByteArray> droppedLocalPaths(const QMimeData& data);

}  // namespace quenlo::app
