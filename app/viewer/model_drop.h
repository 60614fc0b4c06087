// Opening dropped files, shared by the viewer and welcome windows.
#pragma once

#include <QByteArray>

class QMimeData;

namespace quenlo::app {

// Opens every local model file of a drop, in the order of its URLs, through
// the application's document controller; anything else is ignored without
// a message. Always accepts the drop.
bool handleModelDrop(const QMimeData& data);

// Opens the file (its path as bytes) as a document when it is a local
// regular file with a model extension (any letter case); otherwise does
// nothing.
void openModelFile(const QByteArray& path);

}  // namespace quenlo::app
