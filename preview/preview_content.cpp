/*
 * Shows one preview load as overlapping child widgets: a spinner, a title and message, or the 3D
 * view with its statistics and warning bands on top. PreviewState's contentChanged signal runs
 * updateContent, which chooses the visible children from the state's content kind and ends in
 * placeChildren, where positions are computed by hand because no layout is set. The view,
 * statistics line and bands are made on the first ready update and kept by later ones; a locale
 * change rewrites only the texts. Resizes lead to placeChildren too, which also tells the view how
 * much of its bottom edge the bands cover.
 */
#include "preview/preview_content.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QResizeEvent>

#include <algorithm>

#include "preview/preview_constants.h"
#include "mesh/read/load_warning_text.h"
#include "preview/stats_line.h"
#include "render/scene/scene_placement.h"

namespace quenlo::preview {

// The statistics line: white text at 85 % on a black capsule at 55 %.
class StatsBadge final : public QWidget {
 public:
  explicit StatsBadge(QWidget* parent) : QWidget(parent) {
    QFont f = font();
    f.setPixelSize(statsFontPixels);
    f.setWeight(QFont::Medium);
    setFont(f);
    // Mouse events pass through to the view beneath, so a drag can start on top of the statistics
    // line.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Does not resize the badge: the caller runs placeChildren afterwards, which reads the new
  // sizeHint. The text is painted by hand, so the accessible name is what gives it to a screen
  // reader.
  void setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
  }
  const QString& text() const { return text_; }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 2 * statsHorizontalPadding,
            metrics.height() + 2 * statsVerticalPadding};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    // Half the height as radius makes both ends semicircles: a box 24 pixels high gets a radius of
    // 12.
    const double radius = box.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
    painter.drawRoundedRect(box, radius, radius);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.85f));
    painter.drawText(box, Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

namespace {

// Space between the statistics line and the warning under it.
constexpr int kWarningGap = 4;

// The sentences of the model's load warnings, counts grouped in `locale`.
QStringList warningSentences(const mesh::LoadedModel& model, const QLocale& locale) {
  QStringList texts;
  for (const std::string& text : mesh::loadWarningTexts(
           model.warnings, model.format,
           [&locale](int64_t n) { return locale.toString(qlonglong(n)).toStdString(); }))
    texts << QString::fromStdString(text);
  return texts;
}

// A warning's band: the statistics line's white on a dark rounded band,
// wrapped when the window is too narrow for it.
QLabel* warningBand(const QString& text, QWidget* parent) {
  auto* band = new QLabel(text, parent);
  band->setObjectName(QStringLiteral("previewWarning"));
  // Without this QLabel would guess the format, and a text that looks like markup would be
  // rendered instead of shown as written.
  band->setTextFormat(Qt::PlainText);
  band->setWordWrap(true);
  band->setAlignment(Qt::AlignCenter);
  band->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont f = band->font();
  f.setPixelSize(statsFontPixels);
  band->setFont(f);
  // The alphas match the ones StatsBadge paints with: 217 / 255 is about 0.85 and 140 / 255 about
  // 0.55.
  band->setStyleSheet(QStringLiteral(
      "QLabel { color: rgba(255, 255, 255, 217); background: rgba(0, 0, 0, 140); "
      "border-radius: 6px; }"));
  band->setContentsMargins(statsHorizontalPadding, statsVerticalPadding, statsHorizontalPadding,
                           statsVerticalPadding);
  return band;
}

}  // namespace

render::ModelViewport previewViewport(const mesh::LoadedModel& model, const QString& name,
                                      std::shared_ptr<render::ViewportController> controller) {
  render::ModelViewport viewport;
  viewport.models = {render::SceneModel{model.mesh, previewModelColor(),
                                        render::ScenePlacement::onBed(model.mesh->bounds), true}};
  viewport.style = render::SceneStyle();
  viewport.controller = std::move(controller);
  // The bottom inset starts with room for the statistics line alone; placeChildren enlarges it
  // once the heights of the warning bands are known.
  viewport.contentInsets = render::ContentInsets{0, 0, viewportBottomInset, 0};
  viewport.labels = render::ViewportLabels{viewportLabelText(name).toStdString(),
                                           "Rotate left",
                                           "Rotate right",
                                           "Rotate up",
                                           "Rotate down",
                                           "Zoom in",
                                           "Zoom out",
                                           "Reset view",
                                           {}};
  viewport.allowsDoubleTapReset = true;
  return viewport;
}

PreviewContent::PreviewContent(PreviewState& state, QWidget* parent)
    : QWidget(parent), state_(&state) {
  const float grey = static_cast<float>(backgroundWhite);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor::fromRgbF(grey, grey, grey, 1));
  setPalette(p);
  // A plain child widget does not paint its palette's window colour by itself; this makes the grey
  // appear.
  setAutoFillBackground(true);

  spinner_ = new QProgressBar(this);
  spinner_->setRange(0, 0);  // indeterminate
  spinner_->setTextVisible(false);
  spinner_->setFixedWidth(120);
  spinner_->setAccessibleName(QStringLiteral("Loading"));

  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = title_->font();
  titleFont.setWeight(QFont::DemiBold);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
  title_->setFont(titleFont);
  QPalette tp = title_->palette();
  tp.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.9f));
  title_->setPalette(tp);
  title_->hide();

  message_ = new QLabel(this);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  QPalette mp = message_->palette();
  mp.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.8f));
  message_->setPalette(mp);
  message_->hide();

  // The signal reports only later changes, so the direct call after it shows whatever the state
  // already holds. The three children must exist by then, as updateContent uses them unchecked.
  connect(&state, &PreviewState::contentChanged, this, &PreviewContent::updateContent);
  updateContent();
}

PreviewContent::~PreviewContent() = default;

// isVisibleTo asks whether the label would show if this widget did, so the answer is right even
// before the window is on screen, and text left in a hidden label is not reported.
QString PreviewContent::messageText() const {
  return message_->isVisibleTo(this) ? message_->text() : QString();
}

QString PreviewContent::titleText() const {
  return title_->isVisibleTo(this) ? title_->text() : QString();
}

QStringList PreviewContent::warningTexts() const {
  QStringList texts;
  for (const QLabel* band : warnings_)
    if (band->isVisibleTo(this)) texts << band->text();
  return texts;
}

QString PreviewContent::statsText() const {
  return stats_ && stats_->isVisibleTo(this) ? stats_->text() : QString();
}

bool PreviewContent::isSpinnerVisible() const { return spinner_->isVisibleTo(this); }

void PreviewContent::updateContent() {
  if (!state_) return;
  const PreviewContentKind kind = state_->contentKind();
  shown_ = kind;
  spinner_->setVisible(kind == PreviewContentKind::loading);
  message_->setVisible(kind == PreviewContentKind::tooLarge || kind == PreviewContentKind::failed);
  if (kind == PreviewContentKind::tooLarge) message_->setText(tooLargeText(state_->name()));
  title_->setVisible(kind == PreviewContentKind::failed);
  // This kind must come with a failure set, since it is dereferenced unchecked. An empty message
  // hides its label again, and placeChildren then moves the title down into the free place.
  if (kind == PreviewContentKind::failed) {
    title_->setText(state_->failure()->title);
    message_->setText(state_->failure()->message);
    message_->setVisible(!state_->failure()->message.isEmpty());
    // The failure takes the keyboard, so a screen reader reads it out: the
    // title as its name, the message as its description.
    title_->setAccessibleName(state_->failure()->title);
    title_->setAccessibleDescription(state_->failure()->message);
    title_->setFocusPolicy(Qt::TabFocus);
    title_->setFocus(Qt::OtherFocusReason);
  }
  // The null viewport_ lets this run once; a repeated ready signal neither rebuilds the view nor
  // adds the bands a second time.
  if (kind == PreviewContentKind::ready && !viewport_) {
    const mesh::LoadedModel& model = *state_->model();
    // The load's warnings sit under the statistics line; placeChildren
    // keeps their bands free in the view as well.
    for (const QString& text : warningSentences(model, locale())) warnings_ << warningBand(text, this);
    viewport_ = new render::ModelViewportWidget(previewViewport(model, state_->name(), state_->controller()),
                                                this);
    stats_ = new StatsBadge(this);
    stats_->setText(statsLine(model, locale()));
    // Children added to a parent that is already visible stay hidden until shown. The bands were
    // created before the view and would lie beneath it, hence the raise calls.
    viewport_->show();
    stats_->show();
    stats_->raise();
    for (QLabel* band : warnings_) {
      band->show();
      band->raise();
    }
  }
  placeChildren();
}

void PreviewContent::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Locale changes can arrive before a model is shown; there are no texts to rewrite then, and
  // updateContent will use the new locale anyway.
  if (event->type() != QEvent::LocaleChange || !stats_ || !state_ || !state_->model()) return;
  stats_->setText(statsLine(*state_->model(), locale()));
  const QStringList texts = warningSentences(*state_->model(), locale());
  // Sentences and bands are paired by position, which holds because both come from the same
  // model's warnings. New texts may wrap differently, so everything is placed again afterwards.
  for (qsizetype i = 0; i < warnings_.size() && i < texts.size(); ++i) warnings_[i]->setText(texts[i]);
  placeChildren();
}

void PreviewContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

void PreviewContent::placeChildren() {
  const int w = width();
  const int h = height();
  const int spinnerHeight = spinner_->sizeHint().height();
  // The spinner's bottom edge lies messageBottomPadding above the window's: at a height of 600 it
  // is at 320.
  spinner_->setGeometry((w - spinner_->width()) / 2, h - messageBottomPadding - spinnerHeight,
                        spinner_->width(), spinnerHeight);
  const int messageWidth = std::max(0, w - 40);
  const int messageHeight = message_->heightForWidth(messageWidth);
  message_->setGeometry(20, h - messageBottomPadding - messageHeight, messageWidth, messageHeight);
  // The failure's title sits above its message.
  const int titleHeight = title_->heightForWidth(messageWidth);
  // isHidden looks at the label's own flag, so this works before the window is shown. With a
  // visible message the title ends 8 pixels above it, otherwise at the message's bottom line.
  const int messageTop = message_->isHidden() ? h - messageBottomPadding : message_->y() - 8;
  title_->setGeometry(20, messageTop - titleHeight, messageWidth, titleHeight);
  if (viewport_) viewport_->setGeometry(0, 0, w, h);
  // The warnings take the bottom places, the last one lowest, and the
  // statistics line sits just above them.
  int statsBottom = h - statsBottomPadding;
  const int widest = std::max(0, w - 40);
  double bandsHeight = 0;
  // Works upwards from the last band. With a height of 600 and two bands of 25 pixels, the last
  // spans 567 to 592 and the one before it 538 to 563; the statistics line then ends at 534 and
  // bandsHeight is 58.
  for (auto band = warnings_.crbegin(); band != warnings_.crend(); ++band) {
    QLabel* warning = *band;
    // One line when the window is wide enough, else wrapped at its width.
    const int oneLine = QFontMetrics(warning->font()).horizontalAdvance(warning->text()) +
                        2 * statsHorizontalPadding + 2;
    const int warningWidth = std::min(oneLine, widest);
    const int warningHeight = warning->heightForWidth(warningWidth);
    warning->setGeometry((w - warningWidth) / 2, statsBottom - warningHeight, warningWidth, warningHeight);
    statsBottom = warning->y() - kWarningGap;
    bandsHeight += warningHeight + kWarningGap;
  }
  // The model stays clear of the bands as they are wrapped now.
  if (viewport_ && viewport_->viewport().contentInsets.bottom != viewportBottomInset + bandsHeight) {
    // Only the inset changes in the copied record, 36 + 58 = 94 in the example above. The
    // comparison keeps resizes that leave the wrapping alone from handing the view a new record.
    render::ModelViewport record = viewport_->viewport();
    record.contentInsets.bottom = viewportBottomInset + bandsHeight;
    viewport_->setViewport(std::move(record));
  }
  if (stats_) {
    // In a window smaller than the text needs, the badge is cut to the window's size rather than
    // reaching past its edges.
    const QSize size = stats_->sizeHint().boundedTo(QSize(w, h));
    stats_->setGeometry((w - size.width()) / 2, statsBottom - size.height(), size.width(),
                        size.height());
  }
}

}  // namespace quenlo::preview
