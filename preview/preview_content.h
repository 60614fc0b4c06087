// The widget tree of the preview: a grey area showing, by the state's
// content, the spinner, the too-large message, the failure's title and
// message (the application's texts for the error), or the 3D
// view of the model with the statistics line over its bottom edge.
// Messages and the spinner sit centred 280 pixels above the bottom edge;
// the statistics line sits centred 8 pixels above it, or, when the load
// found something amiss, above the sentences of the load's warnings, one
// band each in their order, the last one 8 pixels above the bottom edge.
#pragma once

#include <QPointer>
#include <QWidget>

#include "preview/preview_state.h"
#include "render/viewport/model_viewport.h"

class QLabel;
class QProgressBar;

namespace quenlo::preview {

class StatsBadge;

// The view of one model: the default style, the model colour, the model on
// the bed, 36 pixels kept free at the bottom, double-click resets.
render::ModelViewport previewViewport(const mesh::LoadedModel& model, const QString& name,
                                      std::shared_ptr<render::ViewportController> controller);

class PreviewContent final : public QWidget {
  Q_OBJECT

 public:
  explicit PreviewContent(PreviewState& state, QWidget* parent = nullptr);
  ~PreviewContent() override;

  // What is on show; for tests and accessibility.
  PreviewContentKind shownKind() const { return shown_; }
  QString messageText() const;
  // The failure's title while a failure shows; empty otherwise.
  QString titleText() const;
  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  QString statsText() const;
  // The load warnings' sentences under the statistics line, in order; none
  // when the model loaded without warnings.
  QStringList warningTexts() const;
  const QList<QLabel*>& warningLabels() const { return warnings_; }
  bool isSpinnerVisible() const;
  render::ModelViewportWidget* viewport() const { return viewport_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Rewrites the statistics line when the locale changes.
  void changeEvent(QEvent* event) override;

 private:
  void updateContent();
  void placeChildren();

  QPointer<PreviewState> state_;
  PreviewContentKind shown_ = PreviewContentKind::loading;
  QProgressBar* spinner_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  render::ModelViewportWidget* viewport_ = nullptr;
  StatsBadge* stats_ = nullptr;
  QList<QLabel*> warnings_;
};

}  // namespace quenlo::preview
