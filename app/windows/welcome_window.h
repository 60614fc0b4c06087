// The welcome window: what the user sees when no model is open. A header
// column with the icon, name and version and the buttons "Open Model…" and
// "Batch Convert…", and a main area that shows the recent files as
// thumbnail tiles (or, with none, a drop hint) and takes dropped model
// files anywhere in it.
//
// The window is made once by the application and kept; closing only hides
// it. It has the application's menu bar, so Ctrl+O reaches File › Open…
// (the button has no shortcut of its own: two equal shortcuts in one window
// cancel each other out). The recents are read again whenever a window of
// the application is activated. The background drags the window.
//
// Tab goes from "Open Model…" and "Batch Convert…" to the tiles in the order
// they show (newest first, row by row); Return and Enter press the focused
// button or tile, as in every window (app/widgets/return_presses_button.h).
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QByteArray>
#include <QList>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace quenlo::app {

class ThumbnailCache;

// What the welcome window asks of the application. Paths are the bytes the
// file system names the files by (app/base/path_bytes.h).
struct WelcomeServices {
  std::function<QList<QByteArray>()> recentFiles;  // newest first
  QPointer<QAction> openAction;  // File › Open…
  QPointer<QAction> batchAction;  // Batch Convert…: the button follows its enabling
  std::function<void(const QByteArray& path)> openFile;
  std::function<bool(const QMimeData& data)> drop;
  ThumbnailCache* thumbnails = nullptr;  // the shared cache when null
  QString version;  // shown after "Version "
};

// One recent file: its thumbnail (or the cube placeholder) over its name
// (fileNameText), with the whole path (pathText) as its tooltip.
class RecentTile final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int boxWidth = 120;
  static constexpr int boxHeight = 96;
  static constexpr int spacing = 6;

  RecentTile(const QByteArray& path, ThumbnailCache& thumbnails, QWidget* parent = nullptr);

  const QByteArray& path() const { return path_; }
  bool hasThumbnail() const { return image_.has_value(); }
  QSize sizeHint() const override { return tileSize(); }
  // The box and the name line below it.
  static QSize tileSize();

 signals:
  void thumbnailArrived();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QByteArray path_;
  ThumbnailCache& thumbnails_;
  std::optional<QImage> image_;
};

// The main area: the recents or the drop hint, and the drop target.
class WelcomeDropZone final : public QWidget {
  Q_OBJECT

 public:
  explicit WelcomeDropZone(std::function<bool(const QMimeData&)> drop, QWidget* parent = nullptr);
  bool isTargeted() const { return targeted_; }
  // The dashed border, 10 inside the area's edges.
  static constexpr int borderInset = 10;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setTargeted(bool on);

  std::function<bool(const QMimeData&)> drop_;
  bool targeted_ = false;
  QWidget* border_ = nullptr;  // drawn over the content, blind to the mouse
};

class WelcomeWindow final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int contentWidth = 720;
  static constexpr int contentHeight = 460;
  static constexpr int headerWidth = 300;

  explicit WelcomeWindow(WelcomeServices services, QWidget* parent = nullptr);

  // Reads the recent files again; tiles of files that stay keep their state.
  void loadRecents();

  void setVisible(bool visible) override;

  const QList<QByteArray>& recents() const { return recents_; }
  QList<RecentTile*> tiles() const;
  WelcomeDropZone* dropZone() const { return dropZone_; }
  QPushButton* openButton() const { return openButton_; }
  QPushButton* batchButton() const { return batchButton_; }
  QLabel* versionLabel() const { return version_; }
  // The hint shown without recents: the arrow, its line and the tip.
  QWidget* emptyHint() const { return emptyPage_; }
  QWidget* recentSection() const { return recentPage_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildEmptyHint();
  QWidget* buildRecentSection();
  void layoutTiles();
  void followBatchAction();

  WelcomeServices services_;
  ThumbnailCache* thumbnails_;
  QList<QByteArray> recents_;
  std::map<QByteArray, RecentTile*> tilesByPath_;
  QLabel* version_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QPushButton* batchButton_ = nullptr;
  WelcomeDropZone* dropZone_ = nullptr;
  QStackedLayout* pages_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QWidget* recentPage_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* grid_ = nullptr;
  bool loaded_ = false;
  QPoint dragOffset_;
  bool dragging_ = false;
};

}  // namespace quenlo::app
