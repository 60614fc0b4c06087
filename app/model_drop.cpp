/*
 * Hands the local paths of dropped data one by one to the shared document controller; without a
 * controller, opening a path does nothing.
 */
#include "app/model_drop.h"

#include <QMimeData>

#include "app/document_controller.h"
#include "app/model_files.h"

namespace quenlo::app {

bool handleModelDrop(const QMimeData& data) {
  for (const QString& path : droppedLocalPaths(data)) openModelFile(path);
  return true;
}

void openModelFile(const QString& path) {
  if (DocumentController* controller = DocumentController::shared())
    controller->openModelFile(path);
}

}  // namespace quenlo::app
