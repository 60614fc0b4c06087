// Prepares the preview of one file.
//
// preparePreview() answers a file of tooLargeFileSize bytes or more at once
// with the too-large message (the file is not opened) and calls the
// completion with no error before it returns. Otherwise it loads the model
// with the preview limits on a loader thread and returns at once; the
// result reaches the state on the GUI thread through a queued call that is
// dropped once the state is gone, and the completion is then called on the
// loader thread: with no error for a loaded model, else with the load's
// error (cancelled when the cancel box was set). The completion is called
// exactly once per prepared file.
//
// viewWillDisappear() and the destructor set the cancel box; the destructor
// then waits for the loader thread. The controller lives on the GUI thread.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "mesh/read/load_options.h"
#include "mesh/load/loaded_model.h"
#include "mesh/mesh_load_error.h"
#include "mesh/read/mesh_source.h"
#include "preview/cancel_box.h"
#include "preview/preview_state.h"

namespace quenlo::preview {

class PreviewController final : public QObject {
  Q_OBJECT

 public:
  // Called once per prepared file; no error means the preview is shown.
  using Completion = std::function<void(std::optional<mesh::MeshLoadError>)>;
  // The load behind a preview: (source, limits, isCancelled) -> model; throws.
  using Loader = std::function<std::shared_ptr<const mesh::LoadedModel>(
      const mesh::MeshSource&, const mesh::LoadOptions&, const std::function<bool()>&)>;

  // MeshLoader::load without progress.
  static Loader defaultLoader();

  explicit PreviewController(Loader loader = defaultLoader(), QObject* parent = nullptr);
  ~PreviewController() override;

  PreviewState& state() { return state_; }

  // Once per controller.
  void preparePreview(const std::filesystem::path& file, Completion completion);
  void viewWillDisappear();
  // Sets the cancel box and waits until the loader thread has ended (and
  // so has called the completion).
  void cancelAndWait();

  bool isCancelled() const { return cancelled_->isCancelled(); }

 private:
  PreviewState state_;
  std::shared_ptr<CancelBox> cancelled_ = std::make_shared<CancelBox>();
  Loader loader_;
  bool prepared_ = false;
  // Last member: joined before anything above goes away.
  std::jthread loadThread_;
};

// The name shown for a file: its last path component, decoded as a local
// file name.
QString displayName(const std::filesystem::path& file);

}  // namespace quenlo::preview
