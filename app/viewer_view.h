// The content of one viewer tab: a progress card while the file loads, a
// failure panel with "Try Again" when it fails, and the 3D viewport when the
// model is ready.
//
// The tab is a stage beside an inspector column. On the stage the viewport
// fills the whole area and the cards, the failure panel and the bottom bar
// lie over it. The viewport is made on the first turn of the event loop
// after the tab is shown, so the card's first frame does not wait for the
// OpenGL setup, and that setup happens behind the card while the file
// loads; until the model is ready the viewport shows only its background,
// and it is hidden while the failure panel shows. The stage has no toolbar or column over it, so the viewport's own
// insets are 0 and the framing keeps 8 points on every side (92 at the
// bottom while a tool's bar is up).
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "render/viewport/model_viewport.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace quenlo::app {

class ModelDocument;
class ViewerModel;

class ViewerView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double framingMargin = 8;
  static constexpr double toolBarInset = 92;
  static constexpr int bottomBarMargin = 12;
  static constexpr int progressWidth = 220;

  explicit ViewerView(ModelDocument& document, QWidget* parent = nullptr);
  ~ViewerView() override;

  ModelDocument& document() const { return *document_; }
  ViewerModel& model() const;

  // The record the viewport shows for the model's current state.
  render::ModelViewport viewportRecord() const;

  // Places for the tools of later windows: the inspector column at the
  // trailing side (shown while the model's showInspector is on) and the
  // tool bar at the bottom of the stage. Each takes one widget.
  void setInspector(QWidget* inspector);
  void setBottomBar(QWidget* bar);
  QWidget* stage() const { return stage_; }

  // For tests and tools.
  render::ModelViewportWidget* viewport() const { return viewport_; }
  bool isLoadingCardVisible() const;
  bool isFailurePanelVisible() const;
  QString loadingText() const;
  QString failureTitle() const;
  QString failureMessage() const;
  QPushButton* retryButton() const { return retry_; }
  QProgressBar* progressBar() const { return progress_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeViewport();
  void refresh();
  void placeOverlays();

  QPointer<ModelDocument> document_;
  QHBoxLayout* layout_ = nullptr;
  QWidget* stage_ = nullptr;
  QWidget* inspectorSlot_ = nullptr;
  QWidget* inspector_ = nullptr;
  QWidget* bottomBar_ = nullptr;
  render::ModelViewportWidget* viewport_ = nullptr;
  QFrame* loadingCard_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* loadingLabel_ = nullptr;
  QWidget* failurePanel_ = nullptr;
  QLabel* failureIcon_ = nullptr;
  QLabel* failureTitle_ = nullptr;
  QLabel* failureMessage_ = nullptr;
  QPushButton* retry_ = nullptr;
  bool viewportScheduled_ = false;
  bool viewportShownEmpty_ = false;
};

}  // namespace quenlo::app
