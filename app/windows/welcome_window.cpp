#include "app/windows/welcome_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/base/path_bytes.h"
#include "app/base/shown_name.h"
#include "app/widgets/icons.h"
#include "app/widgets/secondary_text.h"
#include "app/windows/thumbnail_cache.h"
#include "core/report/product.h"
#include "render/viewport/screen_fit.h"

namespace quenlo::app {

namespace {

constexpr int kGridSpacing = 12;
constexpr int kGridPadding = 16;
constexpr int kIconPoints = 112;
constexpr int kButtonWidth = 200;
constexpr double kBodyPoints = 13;  // the text size the type scale below is relative to

// The window's type scale: sizes relative to the body text of the desktop.
double scaledPoints(double points) {
  return QApplication::font().pointSizeF() * points / kBodyPoints;
}

QFont scaledFont(double points, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPointSizeF(scaledPoints(points));
  font.setWeight(weight);
  return font;
}

QFont titleFont(QFont::Weight weight = QFont::Normal) { return scaledFont(28, weight); }
QFont title3Font() { return scaledFont(20); }
QFont headlineFont() { return scaledFont(13, QFont::DemiBold); }
QFont calloutFont() { return scaledFont(12); }
QFont captionFont() { return scaledFont(10); }

QColor secondaryColor(const QPalette& palette) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.6f);
  return color;
}

QLabel* label(const QString& text, const QFont& font, bool secondary) {
  auto* l = new QLabel(text);
  l->setFont(font);
  if (secondary) useSecondaryStyle(l);
  return l;
}

QPushButton* largeButton(const QString& text, Symbol symbol) {
  auto* button = new QPushButton(symbolIcon(symbol), text);
  button->setFixedWidth(kButtonWidth);
  button->setMinimumHeight(32);
  button->setIconSize(QSize(18, 18));
  return button;
}

}  // namespace

// --- RecentTile ------------------------------------------------------------

RecentTile::RecentTile(const QByteArray& path, ThumbnailCache& thumbnails, QWidget* parent)
    : QAbstractButton(parent), path_(path), thumbnails_(thumbnails) {
  setToolTip(pathText(path));
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(fileNameText(path));
  setFixedSize(sizeHint());
}

QSize RecentTile::tileSize() {
  return QSize(boxWidth, boxHeight + spacing + QFontMetrics(captionFont()).height());
}

void RecentTile::showEvent(QShowEvent* event) {
  // Every time the tile comes on screen; a cached thumbnail costs one file
  // status call.
  QPointer<RecentTile> self(this);
  thumbnails_.requestImage(path_, this, [self](std::optional<QImage> image) {
    if (!self) return;
    self->image_ = std::move(image);
    self->update();
    emit self->thumbnailArrived();
  });
  QAbstractButton::showEvent(event);
}

void RecentTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, boxWidth, boxHeight);
  QPainterPath rounded;
  rounded.addRoundedRect(box, 10, 10);
  painter.fillPath(rounded, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
  if (isDown()) painter.fillPath(rounded, QColor(255, 255, 255, 30));
  if (image_ && !image_->isNull()) {
    // 240 pixels show as 120 points: fitted inside the box less 6 a side.
    const QSizeF room = box.adjusted(6, 6, -6, -6).size();
    QSizeF shown = QSizeF(image_->size()) / 2.0;
    shown.scale(room.boundedTo(QSizeF(image_->size())), Qt::KeepAspectRatio);
    const QRectF target(box.center() - QPointF(shown.width(), shown.height()) / 2, shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *image_);
  } else {
    const int side = static_cast<int>(std::lround(scaledPoints(28) * logicalDpiY() / 72.0));
    // The box is dark in every colour scheme: the placeholder is a light
    // secondary grey on it, so it shows in light schemes too.
    const QPixmap cube = symbolPixmap(Symbol::cube, side * devicePixelRatio(),
                                      QColor(255, 255, 255, 140));
    const QRectF target(box.center() - QPointF(side, side) / 2, QSizeF(side, side));
    painter.drawPixmap(target, cube, cube.rect());
  }
  if (hasFocus()) {
    // The keyboard is on this tile: a ring in the highlight colour.
    QPen ring(palette().color(QPalette::Highlight), 3);
    painter.setPen(ring);
    painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 9, 9);
  }
  painter.setFont(captionFont());
  painter.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics metrics(captionFont());
  // Isolated, with its control characters shown: the name keeps its own
  // direction and breaks no line.
  const QString name = metrics.elidedText(shownName(fileNameText(path_)), Qt::ElideMiddle, boxWidth);
  painter.drawText(QRect(0, boxHeight + spacing, boxWidth, metrics.height()),
                   Qt::AlignHCenter | Qt::AlignVCenter, name);
}

// --- WelcomeDropZone -------------------------------------------------------

namespace {

// The dashed accent border of a drag over the drop area: a rounded
// rectangle (radius 14) stroked inside its edge, 3 wide, dashes and gaps of
// 8, 10 inside the area.
class DropBorder final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double lineWidth = 3;
    QPen pen(palette().color(QPalette::Highlight), lineWidth);
    // Dash lengths are in units of the line width.
    pen.setDashPattern({8 / lineWidth, 8 / lineWidth});
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double inset = WelcomeDropZone::borderInset + lineWidth / 2;
    const double radius = 14 - lineWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
  }
};

}  // namespace

WelcomeDropZone::WelcomeDropZone(std::function<bool(const QMimeData&)> drop, QWidget* parent)
    : QWidget(parent), drop_(std::move(drop)) {
  setAcceptDrops(true);
  border_ = new DropBorder(this);
  border_->setAttribute(Qt::WA_TransparentForMouseEvents);
  border_->hide();
}

void WelcomeDropZone::resizeEvent(QResizeEvent* event) {
  border_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void WelcomeDropZone::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  setTargeted(true);
}

void WelcomeDropZone::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void WelcomeDropZone::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void WelcomeDropZone::dropEvent(QDropEvent* event) {
  setTargeted(false);
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  if (drop_) drop_(*event->mimeData());
}

void WelcomeDropZone::setTargeted(bool on) {
  if (targeted_ == on) return;
  targeted_ = on;
  border_->setVisible(on);
  border_->raise();
}

// --- WelcomeWindow ---------------------------------------------------------

WelcomeWindow::WelcomeWindow(WelcomeServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
  thumbnails_ = services_.thumbnails ? services_.thumbnails : &ThumbnailCache::shared();
  setWindowTitle(QString::fromUtf8(core::Product::name));

  auto* content = new QWidget;
  content->setFixedSize(contentWidth, contentHeight);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildHeader());

  dropZone_ = new WelcomeDropZone(services_.drop);
  pages_ = new QStackedLayout(dropZone_);
  pages_->addWidget(buildEmptyHint());
  pages_->addWidget(buildRecentSection());
  row->addWidget(dropZone_, 1);
  setCentralWidget(content);

  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
    if (window) loadRecents();
  });
  followBatchAction();
  loadRecents();
}

QWidget* WelcomeWindow::buildHeader() {
  auto* header = new QWidget;
  header->setFixedWidth(headerWidth);
  header->setAutoFillBackground(true);
  QPalette shade = header->palette();
  const QColor window = shade.color(QPalette::Window);
  shade.setColor(QPalette::Window, window.lightness() > 128 ? window.darker(106) : window.lighter(125));
  header->setPalette(shade);

  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(20, 0, 20, 0);
  column->setSpacing(14);
  column->addStretch(1);

  auto* icon = new QLabel;
  icon->setPixmap(appIcon().pixmap(QSize(kIconPoints, kIconPoints)));
  icon->setFixedSize(kIconPoints, kIconPoints);
  icon->setScaledContents(true);
  column->addWidget(icon, 0, Qt::AlignHCenter);

  auto* name = label(QString::fromUtf8(core::Product::name), titleFont(QFont::DemiBold), false);
  column->addWidget(name, 0, Qt::AlignHCenter);
  version_ = label(tr("Version ") + services_.version, calloutFont(), true);
  column->addWidget(version_, 0, Qt::AlignHCenter);
  column->addStretch(1);

  openButton_ = largeButton(tr("Open Model…"), Symbol::folder);
  // The prominent button: filled with the accent colour.
  QPalette prominent = openButton_->palette();
  prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
  prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
  openButton_->setPalette(prominent);
  openButton_->setIcon(symbolIcon(Symbol::folder, prominent.color(QPalette::HighlightedText)));
  connect(openButton_, &QPushButton::clicked, this, [this] {
    if (services_.openAction) services_.openAction->trigger();
  });
  column->addWidget(openButton_, 0, Qt::AlignHCenter);

  batchButton_ = largeButton(tr("Batch Convert…"), Symbol::squareStack3dDownRight);
  connect(batchButton_, &QPushButton::clicked, this, [this] {
    if (services_.batchAction && services_.batchAction->isEnabled()) services_.batchAction->trigger();
  });
  column->addWidget(batchButton_, 0, Qt::AlignHCenter);
  column->addSpacing(18);
  return header;
}

QWidget* WelcomeWindow::buildEmptyHint() {
  emptyPage_ = new QWidget;
  auto* column = new QVBoxLayout(emptyPage_);
  column->setContentsMargins(30, 30, 30, 30);
  column->setSpacing(10);
  column->addStretch(1);
  auto* arrow = new QLabel;
  const int side = static_cast<int>(std::lround(40 * logicalDpiY() / 72.0 *
                                                QApplication::font().pointSizeF() / kBodyPoints));
  arrow->setPixmap(symbolPixmap(Symbol::arrowDownDoc, side * 2, secondaryColor(palette())));
  arrow->setFixedSize(side, side);
  arrow->setScaledContents(true);
  column->addWidget(arrow, 0, Qt::AlignHCenter);
  column->addWidget(label(tr("Drop STL, OBJ, PLY or 3MF files here"), title3Font(), false), 0,
                    Qt::AlignHCenter);
  auto* tip = label(tr("Tip: to preview a model from the file manager, open it with Quenlo Preview."),
                    calloutFont(), true);
  tip->setAlignment(Qt::AlignHCenter);
  tip->setWordWrap(true);
  column->addWidget(tip);
  column->addStretch(1);
  return emptyPage_;
}

QWidget* WelcomeWindow::buildRecentSection() {
  recentPage_ = new QWidget;
  auto* column = new QVBoxLayout(recentPage_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* title = label(tr("Recent"), headlineFont(), false);
  title->setContentsMargins(16, 18, 16, 0);
  column->addWidget(title);

  scroll_ = new QScrollArea;
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  grid_ = new QWidget;
  grid_->setAutoFillBackground(false);
  scroll_->setWidget(grid_);
  scroll_->viewport()->installEventFilter(this);
  column->addWidget(scroll_, 1);

  auto* hint = label(tr("Drop files anywhere to open them."), captionFont(), true);
  hint->setContentsMargins(16, 0, 16, 12);
  column->addWidget(hint);
  return recentPage_;
}

void WelcomeWindow::followBatchAction() {
  QAction* action = services_.batchAction;
  batchButton_->setEnabled(action && action->isEnabled());
  if (!action) return;
  connect(action, &QAction::changed, batchButton_,
          [this, action] { batchButton_->setEnabled(action->isEnabled()); });
}

void WelcomeWindow::loadRecents() {
  const QList<QByteArray> files = services_.recentFiles ? services_.recentFiles() : QList<QByteArray>{};
  if (loaded_ && files == recents_) return;
  loaded_ = true;
  recents_ = files;
  const std::set<QByteArray> wanted(files.begin(), files.end());
  for (auto it = tilesByPath_.begin(); it != tilesByPath_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    it->second->deleteLater();
    it = tilesByPath_.erase(it);
  }
  for (const QByteArray& path : files) {
    if (tilesByPath_.count(path)) continue;
    auto* tile = new RecentTile(path, *thumbnails_, grid_);
    connect(tile, &QAbstractButton::clicked, this, [this, path] {
      if (services_.openFile) services_.openFile(path);
    });
    tilesByPath_.emplace(path, tile);
  }
  pages_->setCurrentWidget(files.isEmpty() ? emptyPage_ : recentPage_);
  layoutTiles();
}

QList<RecentTile*> WelcomeWindow::tiles() const {
  QList<RecentTile*> list;
  for (const QByteArray& path : recents_) {
    const auto found = tilesByPath_.find(path);
    if (found != tilesByPath_.end()) list.push_back(found->second);
  }
  return list;
}

// Adaptive columns of at least a tile's width, 12 apart, each tile centred
// in its column, with 16 around the grid.
void WelcomeWindow::layoutTiles() {
  const int width = scroll_->viewport()->width();
  const QSize tile = RecentTile::tileSize();
  const int room = std::max(tile.width(), width - 2 * kGridPadding);
  const int columns = std::max(1, (room + kGridSpacing) / (tile.width() + kGridSpacing));
  const int columnWidth = (room - kGridSpacing * (columns - 1)) / columns;
  int index = 0;
  for (RecentTile* t : tiles()) {
    const int c = index % columns;
    const int r = index / columns;
    t->move(kGridPadding + c * (columnWidth + kGridSpacing) + (columnWidth - tile.width()) / 2,
            kGridPadding + r * (tile.height() + kGridSpacing));
    t->show();
    ++index;
  }
  // Tab walks the tiles as they show, newest first, row by row, after the
  // header's buttons.
  QWidget* previous = batchButton_;
  for (RecentTile* t : tiles()) {
    QWidget::setTabOrder(previous, t);
    previous = t;
  }
  const int rows = (index + columns - 1) / columns;
  const int height =
      2 * kGridPadding + rows * tile.height() + std::max(0, rows - 1) * kGridSpacing;
  grid_->resize(std::max(width, tile.width() + 2 * kGridPadding), height);
}

void WelcomeWindow::setVisible(bool visible) {
  if (visible && !isVisible()) {
    // Centred at every showing, at its final size: the menu bar joins the
    // window after it is made, so the size is settled here. Placed before
    // the window system shows it, which then puts the frame where asked.
    adjustSize();
    render::fitToScreen(*this, render::ScreenPlacement::centred, screen());
  }
  // A hidden welcome window takes no keyboard. The window system may hand
  // it the focus after it has gone (the Open dialog over it closes just
  // before the model it opened hides the window), and Qt would then focus
  // one of its hidden buttons and tell assistive technology so. Only its
  // own content goes out of use: a dialog it owns keeps its state.
  if (visible) centralWidget()->setEnabled(true);
  QMainWindow::setVisible(visible);
  if (!visible) centralWidget()->setEnabled(false);
}

void WelcomeWindow::showEvent(QShowEvent* event) {
  loadRecents();
  QMainWindow::showEvent(event);
}

bool WelcomeWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) layoutTiles();
  return QMainWindow::eventFilter(watched, event);
}

// The background moves the window: the window manager's own move where
// there is one, else by hand.
void WelcomeWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QMainWindow::mousePressEvent(event);
  event->accept();
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  dragging_ = true;
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void WelcomeWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QMainWindow::mouseMoveEvent(event);
  move(event->globalPosition().toPoint() - dragOffset_);
}

void WelcomeWindow::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QMainWindow::mouseReleaseEvent(event);
}

}  // namespace quenlo::app
