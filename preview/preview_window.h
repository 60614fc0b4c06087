// The preview window: 800 × 600 (less on a smaller screen), titled with the file name, holding the
// preview content of one file. Escape or Space closes it; closing sets the
// load's cancel box, and destroying the window waits for the loader.
#pragma once

#include <QWidget>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "mesh/mesh_load_error.h"
#include "preview/preview_content.h"
#include "preview/preview_controller.h"

namespace quenlo::preview {

class PreviewWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit PreviewWindow(PreviewController::Loader loader = PreviewController::defaultLoader(),
                         QWidget* parent = nullptr);
  ~PreviewWindow() override;

  void setVisible(bool visible) override;

  // Once per window.
  void open(const std::filesystem::path& file);

  PreviewController& controller() { return *controller_; }
  PreviewContent& content() { return *content_; }

  // What the load reported, once it has; any thread.
  std::optional<std::optional<mesh::MeshLoadError>> outcome() const;
  // 1 when the load ended with an error other than cancellation, else 0.
  int exitStatus() const;
  // Cancels a running load and waits for the loader to end.
  void waitForLoader() { controller_->cancelAndWait(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  mutable std::mutex outcomeLock_;
  std::optional<std::optional<mesh::MeshLoadError>> outcome_;
  std::unique_ptr<PreviewController> controller_;
  PreviewContent* content_ = nullptr;
  bool placed_ = false;
};

}  // namespace quenlo::preview
