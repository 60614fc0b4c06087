/*
 * Turns one file into a preview: it checks the size first, then runs the loader on its own thread
 * and sends the result to the state as a queued call on the GUI thread. The thread works on copies
 * of its inputs and shares just the cancel box and a guarded pointer to the state. Cancelling sets
 * the box, which the loader can poll; joining the thread is a separate step.
 */
#include "preview/preview_controller.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <utility>

#include "mesh/load/mesh_loader.h"
#include "mesh/precondition.h"
#include "preview/file_size.h"
#include "preview/preview_constants.h"

namespace quenlo::preview {
namespace {

// Runs `apply` on the GUI thread while `state` exists; dropped otherwise.
template <class F>
void postToState(QPointer<PreviewState> state, F apply) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [state = std::move(state), apply = std::move(apply)]() mutable {
        // Tested when the queued call runs, not when it is posted, so a state destroyed in between
        // is noticed.
        if (state) apply(*state);
      },
      Qt::QueuedConnection);
}

}  // namespace

QString displayName(const std::filesystem::path& file) {
  const std::string text = file.string();
  // A path without a last piece is shown whole.
  const std::string piece = mesh::lastPathPiece(text).value_or(text);
  return QFile::decodeName(QByteArray::fromStdString(piece));
}

PreviewController::Loader PreviewController::defaultLoader() {
  return [](const mesh::MeshSource& source, const mesh::LoadOptions& options,
            const std::function<bool()>& isCancelled) {
    return mesh::MeshLoader::load(source, options, {}, isCancelled);
  };
}

PreviewController::PreviewController(Loader loader, QObject* parent)
    : QObject(parent), loader_(std::move(loader)) {}

PreviewController::~PreviewController() { cancelAndWait(); }

void PreviewController::viewWillDisappear() { cancelled_->cancel(); }

void PreviewController::cancelAndWait() {
  cancelled_->cancel();
  if (loadThread_.joinable()) loadThread_.join();
}

void PreviewController::preparePreview(const std::filesystem::path& file, Completion completion) {
  QUENLO_PRECONDITION(!prepared_);
  prepared_ = true;
  const QString name = displayName(file);
  if (fileSize(file) >= tooLargeFileSize) {
    state_.setName(name);
    state_.setTooLarge();
    // Runs on the caller's thread, unlike the completion at the end of the loader thread.
    if (completion) completion(std::nullopt);
    return;
  }
  loadThread_ = std::jthread([file, name, box = cancelled_, loader = loader_,
                              completion = std::move(completion),
                              state = QPointer<PreviewState>(&state_)]() mutable {
    std::optional<mesh::MeshLoadError> outcome;
    try {
      const mesh::MeshSource source = mesh::MeshSource::file(file);
      std::shared_ptr<const mesh::LoadedModel> model =
          loader(source, previewLoadOptions(), [box] { return box->isCancelled(); });
      postToState(std::move(state), [name, model = std::move(model)](PreviewState& s) mutable {
        s.setName(name);
        s.setModel(std::move(model));
      });
    } catch (...) {
      // Has to run inside the handler, since it reads the exception being handled.
      outcome = mesh::MeshLoadError::fromCurrentException();
      // A cancelled load belongs to a window that is going away.
      if (outcome->kind != mesh::MeshLoadError::Kind::cancelled) {
        postToState(std::move(state), [name, error = *outcome](PreviewState& s) {
          s.setName(name);
          s.setFailure(failureText(error, name));
        });
      }
    }
    // The state's update has merely been queued by now, so the completion can run before the
    // window shows the result.
    if (completion) completion(std::move(outcome));
  });
}

}  // namespace quenlo::preview
