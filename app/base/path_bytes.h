// File paths as the bytes the file system knows them by.
//
// A Linux file name is any bytes but "/" and NUL, UTF-8 or not. A QString
// cannot hold every such name (a byte that is not UTF-8 turns into U+FFFD,
// and the name no longer opens), so the roads that open files carry the
// bytes and make text of them only to show it. Keeps no state; any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quenlo::app {

// `path` when it is absolute, else `path` under the working folder, both as
// bytes; `path` unchanged when the working folder cannot be read.
QByteArray absolutePathBytes(const QByteArray& path);

// The bytes of paths given as text (an open dialog's answer, a test).
QList<QByteArray> pathBytes(const QStringList& paths);

// A path as the user reads it: UTF-8, with every byte that is not part of
// UTF-8 shown as U+FFFD and a NUL byte as "\0".
QString pathText(const QByteArray& path);

// The file name of pathText(path): the text after the last "/". With a NUL
// byte in the path, the name runs from the last "/" before the NUL to the
// end, so "/m/big.ply\0/x" shows as "big.ply\0/x".
QString fileNameText(const QByteArray& path);

// Whether the path is UTF-8 text that a QString carries unchanged.
bool isTextPath(const QByteArray& path);

// A path kept in a text setting: a text path as it is, any other as a
// "file://" address with its bytes percent-encoded. Stored paths are
// absolute, so no text path starts that way.
QString storedPathText(const QByteArray& path);
// The bytes of a path kept by storedPathText.
QByteArray pathFromStoredText(const QString& text);

}  // namespace quenlo::app
