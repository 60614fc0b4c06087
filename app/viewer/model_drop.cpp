/*
 * Takes the local paths out of dropped MIME data and hands them one by one to the shared document
 * controller, or does nothing without one.
 */
#include "app/viewer/model_drop.h"

#include <QMimeData>

#include "app/base/model_files.h"
#include "app/viewer/document_controller.h"

namespace quenlo::app {

bool handleModelDrop(const QMimeData& data) {
  for (const QByteArray& path : droppedLocalPaths(data)) openModelFile(path);
  return true;
}

void openModelFile(const QByteArray& path) {
  if (DocumentController* controller = DocumentController::shared())
    controller->openModelFile(path);
}

}  // namespace quenlo::app
