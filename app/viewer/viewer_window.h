// A viewer window: one closable tab per document (the tab bar is hidden
// while there is one), titled with the current tab's file name, with the
// model's size as the subtitle in the status bar. Beside it, while the
// current tab's file was read only in part (InspectorModel::leavesDataOut),
// "Read in part: see the inspector": a button that opens the inspector
// scrolled to the warnings that say what was left out, whose accessible
// description holds those warnings. 1100 × 720 at first, at
// least 640 × 440; the geometry is kept under "geometry/ViewerWindow" and
// further windows cascade from the last active one. Every first frame,
// remembered or cascaded too, lies on its screen (render/viewport/
// screen_fit.h), shrunk when the screen is smaller. Dropped model files
// open as new tabs. Closing a tab or the window cancels the work of its
// documents; nothing asks to save.
//
// Ctrl+Tab and Ctrl+Shift+Tab choose the next and the previous tab from
// anywhere in the window. Whatever chooses a tab (those keys, a click on
// the tab, the Window menu) puts the keyboard on what the tab shows (the 3D
// view, or the failure panel of a file that failed).
//
// Tab names share the bar evenly: every name wider than a common limit is
// shortened to that limit, the limit being as wide as the bar allows (at
// most maximumTabTextWidth, at least as wide as minimumTabTextCharacters
// letters x). Once the tabs do not fit even then, the bar scrolls, with
// arrows, and every tab shows its whole name up to maximumTabTextWidth. A
// shortened name keeps the part that tells it apart from the names of the
// other tabs (app/widgets/shared_text_limit.h).
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <vector>

class QAction;
class QLabel;
class QTabWidget;
class QToolButton;

namespace quenlo::app {

class DocumentController;
class ModelDocument;
class ViewerToolbar;
class ViewerView;

class ViewerWindow final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int defaultWidth = 1100;
  static constexpr int defaultHeight = 720;
  // The least minimum width; the window is never narrower than the stage and
  // the inspector column need side by side (minimumSize() has the figure).
  static constexpr int minimumWidth = 640;
  static constexpr int minimumHeight = 440;
  static constexpr int cascadeOffset = 24;
  // A tab shows at most this many pixels of its file name, and at least
  // about this many characters of it.
  static constexpr int maximumTabTextWidth = 240;
  static constexpr int minimumTabTextCharacters = 10;
  static constexpr const char* geometryKey = "geometry/ViewerWindow";

  explicit ViewerWindow(DocumentController& controller, QWidget* parent = nullptr);
  ~ViewerWindow() override;

  // A new tab for the document, made current, or else put behind the
  // current one (a tab never shown makes no 3D view).
  void addDocument(ModelDocument* document, bool makeCurrent = true);
  // While deferred, added and removed tabs leave their names as they are;
  // ending the deferral fits them once (opening many files at once).
  void setTabFitDeferred(bool deferred);
  void selectDocument(ModelDocument* document);
  // Removes the document's tab; the window closes with its last tab.
  void removeDocument(ModelDocument* document);
  // The window is closing: every tab's view is deleted with the next
  // deferred deletions (before the documents the controller releases), the
  // tabs going with them, unlaid while the window is hidden.
  void releaseViews();
  bool contains(const ModelDocument* document) const;
  std::vector<ModelDocument*> documents() const;
  ModelDocument* currentDocument() const;
  // The document's view; a tab that never came to the front makes it now.
  ViewerView* viewOf(const ModelDocument* document) const;
  QTabWidget* tabs() const { return tabs_; }
  ViewerToolbar* toolbar() const { return toolbar_; }
  // The settings command that every tab's "Filament Defaults…" runs.
  void setSettingsCommand(QAction* command);

  // The subtitle: the model's size in the display unit, empty without a
  // model.
  QString subtitle() const;
  // The read-in-part button of the status bar; hidden while the current
  // tab's model holds all its file has.
  QToolButton* readInPartButton() const { return readInPart_; }
  // What the button does: the current tab's inspector comes up, scrolled to
  // the warnings of what the file left out.
  void revealReadInPart();
  void showAndRaise();
  void toggleFullScreen();
  void zoom();
  bool isClosing() const { return closing_; }
  // The controller is going away before the window.
  void detachController() { controller_ = nullptr; }

 signals:
  // Title, subtitle, full screen or the current tab changed.
  void stateChanged();

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TabBar;
  class TabWidget;
  class TabPage;

  TabPage* pageOf(const ModelDocument* document) const;
  // The current tab's view, when it has one.
  ViewerView* currentView() const;
  void refreshTitle();
  void refreshReadInPart();
  // Shortens the tab names to share the bar's width (see above).
  void fitTabTexts();
  // The next (step 1) or previous (step -1) tab, wrapping.
  void stepTab(int step);
  // The widgets Tab visits, in reading order: the 3D view, the toolbar, the
  // open tool bar, the inspector, then anything else.
  QList<QWidget*> tabStops() const;
  void placeFirstTime();

  DocumentController* controller_;
  QTabWidget* tabs_ = nullptr;
  ViewerToolbar* toolbar_ = nullptr;
  QPointer<QAction> settingsCommand_;
  QLabel* subtitle_ = nullptr;
  QToolButton* readInPart_ = nullptr;
  QMetaObject::Connection currentConnection_;
  bool closing_ = false;
  bool placed_ = false;
  bool tabFitDeferred_ = false;
};

}  // namespace quenlo::app
