// The application's menus: one QAction per command, shared by the menu bar
// of every window, in seven menus (the application menu "Quenlo", File,
// Edit, View, Tools, Window, Help).
//
// The menu titles have mnemonics (Alt+F opens File) and F10 opens the first
// menu. Ctrl stands for the Command key and Alt for Option; a key typed with
// Shift also answers to its shifted character (Ctrl+Shift+1 and Ctrl+!);
// full screen is F11. Application commands go to the AppDelegate; viewer
// commands act on the current tab of the active viewer window, and edit
// commands on the focused text field. refresh() sets every action's enabled
// state, check mark and title; it runs at every change of the active
// window, its tab, that tab's model state and the settings, so a disabled
// command's shortcut never fires.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

class QMainWindow;
class QMenu;
class QMenuBar;
class QWidget;

namespace quenlo::app {

class AppDelegate;
class AppSettings;
class DocumentController;
class ModelDocument;

enum class Command {
  // Quenlo
  about, checkForUpdates, settings, quit,
  // File
  open, welcome, close, exportModel, saveImage, copyReport, batch, showInFolder,
  // Edit
  undo, redo, cut, copy, paste, selectAll,
  // View
  solid, wireframe, xray, showGrid, showAxes, useFileColors, millimeters, inches,
  resetView, zoomIn, zoomOut, toggleInspector, fullScreen,
  // Tools
  measure, section, clearMeasurement,
  // Window
  minimize, zoom, bringAllToFront,
  // Help
  website, contactSupport,
};

class MainMenu final : public QObject {
  Q_OBJECT

 public:
  MainMenu(AppDelegate& delegate, DocumentController& documents, AppSettings& settings,
           QObject* parent = nullptr);
  ~MainMenu() override;

  QAction* action(Command command) const { return actions_.at(command); }
  // Every command's action in menu order.
  QList<QAction*> allActions() const;

  // Builds the seven menus into the window's menu bar.
  void install(QMainWindow& window);
  // For a window without a menu bar: the application's commands (the
  // Quenlo and Help items, Open… and Welcome Window, Batch Convert…) answer
  // their keys in it too.
  void addApplicationCommands(QWidget& window);
  // The titles of the seven menus, in order, each with its mnemonic ("&File").
  static QStringList menuTitles();

  // Welcome Window, Settings… and Batch Convert… stay disabled until their
  // window exists.
  void setWindowCommandAvailable(Command command, bool available);

  void refresh();

  // The key sequences of a key pressed with `modifiers`: the key itself and,
  // when Shift is held and the key has a shifted character, that character
  // with the other modifiers.
  static QList<QKeySequence> shortcutsFor(Qt::KeyboardModifiers modifiers, Qt::Key key);

 private:
  QAction* add(Command command, const QString& title, QList<QKeySequence> keys = {});
  void build();
  void connectCommands();
  void fillWindowMenu(QMenu* menu);
  ModelDocument* current() const;
  QWidget* focusedTextField() const;
  void editCommand(Command command);

  AppDelegate* delegate_;
  DocumentController* documents_;
  AppSettings* settings_;
  std::map<Command, QAction*> actions_;
  QList<Command> order_;
  std::map<Command, bool> windowCommands_;
};

}  // namespace quenlo::app
