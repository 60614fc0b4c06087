// The content of one viewer tab: a progress card while the file loads, a
// failure panel with "Try Again" when it fails, and the 3D viewport when the
// model is ready.
//
// The tab is a splitter: a stage and the inspector column (260 to 420 px,
// 300 at first), shown while the model's showInspector is on; collapsing
// the column by its handle turns the flag off. On the stage the viewport
// fills the whole area and the cards, the failure panel and the tool bars
// lie over it; the bar of the active tool sits 12 px from the stage's
// bottom, left and right edges, centred, at most its own maximum wide. The
// distance label is a child of the viewport. The viewport is made on the
// first turn of the event loop after the tab is shown, so the card's first
// frame does not wait for the OpenGL setup, and that setup happens behind
// the card while the file loads; until the model is ready the viewport
// shows only its background, and it is hidden while the failure panel
// shows. A file name too long for the card or the panel is elided in the
// middle, with the whole text as tooltip and accessible name. The stage
// has no toolbar or column over it, so the viewport's own insets are 0 and
// the framing keeps 8 points on every side (92 at the bottom while a tool's
// bar is up).
//
// The keyboard belongs on what the tab shows: the 3D view, or after a
// failed load the failure panel, which takes the focus (with a focus ring)
// and carries its title as accessible name and its message as description.
// When the one replaces the other, the focus moves along; while the file
// loads (at first, or again after Try Again) nothing in the tab holds it,
// and it comes to what the tab shows once the load ends. Nothing out of
// sight keeps the focus or is handed it, so a screen reader hears only
// what is on the screen (a tab coming back to the front puts the keyboard
// on what it shows before anything hidden could take it).
//
// Confirmations of commands without a result on the screen (the print
// report copied, an image saved) show for a moment over the top of the
// stage and are read out by screen readers.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "render/viewport/model_viewport.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QAction;
class QTimer;
class QSplitter;

namespace quenlo::app {

class DistanceLabel;
class InspectorView;
class MeasureBar;
class ModelDocument;
class SectionBar;
class ViewerModel;

class ViewerView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double framingMargin = 8;
  static constexpr double toolBarInset = 92;
  static constexpr int bottomBarMargin = 12;
  static constexpr int progressWidth = 220;
  static constexpr int stageMinimumWidth = 420;
  static constexpr int stageMinimumHeight = 320;

  // The narrowest tab that shows the stage and the inspector column side by
  // side at their minimum widths, with the splitter's handle between them.
  static int minimumWidthWithInspector();

  explicit ViewerView(ModelDocument& document, QWidget* parent = nullptr);
  ~ViewerView() override;

  ModelDocument& document() const { return *document_; }
  ViewerModel& model() const;

  // The record the viewport shows for the model's current state.
  render::ModelViewport viewportRecord() const;

  // The command "Filament Defaults…" of the inspector runs.
  void setSettingsCommand(QAction* command);
  QWidget* stage() const { return stage_; }
  QSplitter* splitter() const { return splitter_; }
  InspectorView* inspector() const { return inspector_; }
  MeasureBar* measureBar() const { return measureBar_; }
  SectionBar* sectionBar() const { return sectionBar_; }
  DistanceLabel* distanceLabel() const { return distanceLabel_; }

  // Where the keyboard goes when the tab comes up: the failure panel after
  // a failed load, else the 3D view (none until it exists).
  QWidget* focusTarget() const;

  // For tests and tools.
  render::ModelViewportWidget* viewport() const { return viewport_; }
  QWidget* failurePanel() const { return failurePanel_; }
  bool isLoadingCardVisible() const;
  bool isFailurePanelVisible() const;
  // The whole texts; the labels may show the file name elided.
  QString loadingText() const;
  QString failureTitle() const;
  QString failureMessage() const;
  QLabel* loadingLabel() const { return loadingLabel_; }
  QLabel* failureTitleLabel() const { return failureTitle_; }
  QLabel* failureMessageLabel() const { return failureMessage_; }
  QPushButton* retryButton() const { return retry_; }
  // The confirmation on show; empty when none is.
  QString confirmationText() const;
  QProgressBar* progressBar() const { return progress_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeViewport();
  void refresh();
  void placeOverlays();
  void showInspector(bool show);
  // Moves the focus from what went out of sight to what the tab shows.
  void routeFocus();
  // Whether `widget` is one of the tab's focus holders that is not shown in
  // the current state.
  bool isStale(const QWidget* widget) const;
  void showConfirmation(const QString& message);

  QPointer<ModelDocument> document_;
  QSplitter* splitter_ = nullptr;
  QWidget* stage_ = nullptr;
  InspectorView* inspector_ = nullptr;
  int inspectorWidth_ = 0;
  MeasureBar* measureBar_ = nullptr;
  SectionBar* sectionBar_ = nullptr;
  DistanceLabel* distanceLabel_ = nullptr;
  render::ModelViewportWidget* viewport_ = nullptr;
  QFrame* loadingCard_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* loadingLabel_ = nullptr;
  QString loadingText_;
  QString failureTitleText_;
  QString failureMessageText_;
  QWidget* failurePanel_ = nullptr;
  QLabel* failureIcon_ = nullptr;
  QLabel* failureTitle_ = nullptr;
  QLabel* failureMessage_ = nullptr;
  QPushButton* retry_ = nullptr;
  QLabel* confirmation_ = nullptr;
  QTimer* confirmationTimer_ = nullptr;
  bool focusPending_ = false;
  bool viewportScheduled_ = false;
  bool viewportShownEmpty_ = false;
};

}  // namespace quenlo::app
