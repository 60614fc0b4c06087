// Which files the viewer opens: local regular files whose extension is a
// model extension (stl, obj, ply, 3mf) in any letter case; nothing else.
// The command line, hand-overs, drops, recent files and the open dialog all
// ask here.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace quenlo::app {

// "stl", "obj", "ply", "3mf".
const QStringList& modelFileExtensions();

// The lower-cased text after the last "." of the file name is a model
// extension.
bool hasModelExtension(const QString& path);

// The canonical path of `path` when it names a regular file (after links)
// with a model extension; nothing for folders, FIFOs, devices, missing
// files and other extensions.
std::optional<QString> openableModelFile(const QString& path);

// The local file paths of a drop, in order; other URLs are left out.
QStringList droppedLocalPaths(const QMimeData& data);

}  // namespace quenlo::app
