/*
 * Wraps the controller and its content widget in a window and keeps the load's outcome for a later
 * exit status. open() starts the load; its completion may run on the loader thread, so a mutex
 * guards the outcome. Closing cancels without waiting, while destruction cancels and joins.
 */
#include "preview/preview_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include "preview/preview_constants.h"
#include "render/viewport/screen_fit.h"
#include "render/viewport/window_role.h"

namespace quenlo::preview {

PreviewWindow::PreviewWindow(PreviewController::Loader loader, QWidget* parent)
    : QWidget(parent), controller_(std::make_unique<PreviewController>(std::move(loader))) {
  render::exposeAsWindow(this);
  setWindowIcon(QIcon(QString::fromLatin1(appIconResource)));
  content_ = new PreviewContent(controller_->state(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
  resize(contentWidth, contentHeight);
}

PreviewWindow::~PreviewWindow() {
  controller_->viewWillDisappear();
  // The content reads the controller's state: it goes first.
  delete content_;
  content_ = nullptr;
  // Joins the loader here, while the mutex and the outcome that its completion writes through
  // `this` still exist.
  controller_.reset();
}

void PreviewWindow::open(const std::filesystem::path& file) {
  setWindowTitle(displayName(file));
  controller_->preparePreview(file, [this](std::optional<mesh::MeshLoadError> error) {
    std::lock_guard guard(outcomeLock_);
    outcome_ = std::move(error);
  });
}

std::optional<std::optional<mesh::MeshLoadError>> PreviewWindow::outcome() const {
  std::lock_guard guard(outcomeLock_);
  return outcome_;
}

int PreviewWindow::exitStatus() const {
  std::lock_guard guard(outcomeLock_);
  // The outer optional is empty until the load reports, the inner one when it reported no error;
  // both give 0.
  if (!outcome_ || !*outcome_) return 0;
  return (*outcome_)->kind == mesh::MeshLoadError::Kind::cancelled ? 0 : 1;
}

void PreviewWindow::setVisible(bool visible) {
  // 800 × 600, or less on a smaller screen, centred on it; placed before
  // the window system shows it.
  if (visible && !placed_) {
    // Set on the first showing, so showing the window again after hiding it leaves its size and
    // position alone.
    placed_ = true;
    render::fitToScreen(*this, render::ScreenPlacement::centred);
  }
  QWidget::setVisible(visible);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
  controller_->viewWillDisappear();
  event->accept();
}

}  // namespace quenlo::preview
