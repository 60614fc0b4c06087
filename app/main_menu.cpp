/*
 * Creates the application's actions once, places the same objects in the menu bar of each window
 * it is installed in, and keeps their state current. The constructor builds the actions, connects
 * their handlers and then ties change signals to refresh(), in that order, because looking up a
 * command that was not yet added throws. A trigger goes to the delegate, the focused text field,
 * the active window or the current document, looked up at that moment rather than stored. The
 * handlers do not touch the menus themselves: changes come back through refresh(), which works out
 * the state afresh.
 */
#include "app/main_menu.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include "app/app_delegate.h"
#include "app/base/app_settings.h"
#include "app/base/settings_changes.h"
#include "app/platform/clipboard.h"
#include "app/platform/desktop.h"
#include "app/platform/platform_services.h"
#include "app/viewer/document_controller.h"
#include "app/viewer/model_document.h"
#include "app/viewer/viewer_window.h"
#include "app/widgets/shifted_shortcut.h"
#include "core/report/product.h"
#include "render/viewport/reduce_motion.h"

namespace quenlo::app {
namespace {

constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kAlt = Qt::AltModifier;

// The character a key gives with Shift on the common (US) layout.
std::optional<Qt::Key> shiftedKey(Qt::Key key) {
  switch (key) {
    case Qt::Key_1: return Qt::Key_Exclam;
    case Qt::Key_2: return Qt::Key_At;
    case Qt::Key_3: return Qt::Key_NumberSign;
    case Qt::Key_4: return Qt::Key_Dollar;
    case Qt::Key_5: return Qt::Key_Percent;
    case Qt::Key_6: return Qt::Key_AsciiCircum;
    case Qt::Key_7: return Qt::Key_Ampersand;
    case Qt::Key_8: return Qt::Key_Asterisk;
    case Qt::Key_9: return Qt::Key_ParenLeft;
    case Qt::Key_0: return Qt::Key_ParenRight;
    case Qt::Key_Minus: return Qt::Key_Underscore;
    case Qt::Key_Equal: return Qt::Key_Plus;
    case Qt::Key_Comma: return Qt::Key_Less;
    case Qt::Key_Period: return Qt::Key_Greater;
    // Letters have no entry because Qt uses the same key code for them with and without Shift.
    default: return std::nullopt;
  }
}

ViewerWindow* activeViewer(DocumentController& documents) { return documents.keyWindow(); }

}  // namespace

QList<QKeySequence> MainMenu::shortcutsFor(Qt::KeyboardModifiers modifiers, Qt::Key key) {
  QList<QKeySequence> keys{QKeySequence(QKeyCombination(modifiers, key))};
  // The shifted character already implies Shift, so the second form drops it: Ctrl+Shift with
  // Key_1 gives two sequences, Ctrl+Shift with Key_E only one. Without Shift, as in Ctrl+Comma,
  // the table is not consulted.
  if (modifiers.testFlag(Qt::ShiftModifier))
    if (const std::optional<Qt::Key> shifted = shiftedKey(key))
      keys << QKeySequence(QKeyCombination(modifiers & ~Qt::ShiftModifier, *shifted));
  return keys;
}

MainMenu::MainMenu(AppDelegate& delegate, DocumentController& documents, AppSettings& settings,
                   QObject* parent)
    : QObject(parent), delegate_(&delegate), documents_(&documents), settings_(&settings) {
  build();
  connectCommands();
  // Has to be filled before the refresh() that ends the constructor: a new QAction is enabled, and
  // nothing else in refresh() touches these three.
  for (Command c : {Command::welcome, Command::settings, Command::batch})
    windowCommands_[c] = false;
  connect(documents_, &DocumentController::currentChanged, this, &MainMenu::refresh);
  // The marks for grid, axes, file colours and unit are read from the settings, so a change made
  // elsewhere has to reach the menus too.
  onAnySettingChanged(*settings_, this, [this] { refresh(); });
  // Focus moving between widgets decides whether the edit commands are enabled; the window signal
  // below covers a change of active window.
  connect(qApp, &QApplication::focusChanged, this, &MainMenu::refresh);
  connect(qApp, &QGuiApplication::focusWindowChanged, this, &MainMenu::refresh);
  refresh();
}

MainMenu::~MainMenu() = default;

// Registers the action under its command and in the menu order. This object owns it, so the
// windows and menus that show it do not delete it. Add a command once only: a second call would
// replace the map entry but leave the first action alive and list the command twice.
QAction* MainMenu::add(Command command, const QString& title, QList<QKeySequence> keys) {
  auto* action = new QAction(title, this);
  action->setShortcuts(keys);
  // One action sits in several windows; with this context its keys answer in whichever of them is
  // active.
  action->setShortcutContext(Qt::WindowShortcut);
  runOnOwnShortcutOverlap(action);
  actions_[command] = action;
  order_ << command;
  return action;
}

// Walks order_ because the map iterates by enum value, while this list follows the add() calls.
QList<QAction*> MainMenu::allActions() const {
  QList<QAction*> out;
  for (Command c : order_) out << actions_.at(c);
  return out;
}

// install() picks the titles by position, 0 for Quenlo to 6 for Help, so moving or inserting one
// shifts the numbers used there.
QStringList MainMenu::menuTitles() {
  // Each title's mnemonic (Alt and the underlined letter) is its own.
  return {tr("&Quenlo"), tr("&File"), tr("&Edit"), tr("&View"), tr("&Tools"), tr("&Window"),
          tr("&Help")};
}

// Every value of Command needs an add() here, since action() throws std::out_of_range for one that
// has none. The optional shortcut list stays empty for commands reached by menu alone.
void MainMenu::build() {
  const QString product = QString::fromUtf8(core::Product::name);
  add(Command::about, tr("About ") + product);
  add(Command::checkForUpdates, tr("Check for Updates…"));
  add(Command::settings, tr("Settings…"), shortcutsFor(kCtrl, Qt::Key_Comma));
  add(Command::quit, tr("Quit Quenlo"), shortcutsFor(kCtrl, Qt::Key_Q));

  add(Command::open, tr("Open…"), shortcutsFor(kCtrl, Qt::Key_O));
  add(Command::welcome, tr("Welcome Window"), shortcutsFor(kCtrl | kShift, Qt::Key_1));
  add(Command::close, tr("Close"), shortcutsFor(kCtrl, Qt::Key_W));
  add(Command::exportModel, tr("Export Model…"), shortcutsFor(kCtrl | kShift, Qt::Key_E));
  add(Command::saveImage, tr("Save Image…"), shortcutsFor(kCtrl | kAlt, Qt::Key_S));
  add(Command::copyReport, tr("Copy Print Report"), shortcutsFor(kCtrl | kShift, Qt::Key_C));
  add(Command::batch, tr("Batch Convert…"), shortcutsFor(kCtrl | kShift, Qt::Key_B));
  add(Command::showInFolder, tr("Show in Folder"), shortcutsFor(kCtrl | kShift, Qt::Key_R));

  add(Command::undo, tr("Undo"), shortcutsFor(kCtrl, Qt::Key_Z));
  add(Command::redo, tr("Redo"), shortcutsFor(kCtrl | kShift, Qt::Key_Z));
  add(Command::cut, tr("Cut"), shortcutsFor(kCtrl, Qt::Key_X));
  add(Command::copy, tr("Copy"), shortcutsFor(kCtrl, Qt::Key_C));
  add(Command::paste, tr("Paste"), shortcutsFor(kCtrl, Qt::Key_V));
  add(Command::selectAll, tr("Select All"), shortcutsFor(kCtrl, Qt::Key_A));

  // These differ from Welcome Window only by Shift, and that command also holds Ctrl+!. A new
  // shortcut must be distinct from both forms of the existing ones, or Qt finds the key ambiguous.
  add(Command::solid, tr("Solid"), shortcutsFor(kCtrl, Qt::Key_1));
  add(Command::wireframe, tr("Wireframe"), shortcutsFor(kCtrl, Qt::Key_2));
  add(Command::xray, tr("X-Ray"), shortcutsFor(kCtrl, Qt::Key_3));
  add(Command::showGrid, tr("Show Grid"), shortcutsFor(kCtrl | kAlt, Qt::Key_G));
  add(Command::showAxes, tr("Show Axes"));
  add(Command::useFileColors, tr("Use File Colors"));
  add(Command::millimeters, tr("Millimeters"));
  add(Command::inches, tr("Inches"));
  add(Command::resetView, tr("Reset View"), shortcutsFor(kCtrl, Qt::Key_0));
  add(Command::zoomIn, tr("Zoom In"), shortcutsFor(kCtrl, Qt::Key_Equal));
  add(Command::zoomOut, tr("Zoom Out"), shortcutsFor(kCtrl, Qt::Key_Minus));
  // This title and the full screen one are starting values; refresh() swaps them with the state.
  add(Command::toggleInspector, tr("Show Inspector"), shortcutsFor(kCtrl | kAlt, Qt::Key_I));
  add(Command::fullScreen, tr("Enter Full Screen"), {QKeySequence(Qt::Key_F11)});

  add(Command::measure, tr("Measure Distance"), shortcutsFor(kCtrl | kAlt, Qt::Key_M));
  add(Command::section, tr("Cross-Section"), shortcutsFor(kCtrl | kAlt, Qt::Key_X));
  add(Command::clearMeasurement, tr("Clear Measurement"));

  add(Command::minimize, tr("Minimize"), shortcutsFor(kCtrl, Qt::Key_M));
  add(Command::zoom, tr("Zoom"));
  add(Command::bringAllToFront, tr("Bring All to Front"));

  add(Command::website, product + tr(" Website"));
  add(Command::contactSupport, tr("Contact Support…"));

  // Qt flips a checkable action's mark by itself when it is triggered. The model and the settings
  // remain the source of the state, and refresh() sets the marks from them.
  for (Command c : {Command::solid, Command::wireframe, Command::xray, Command::showGrid,
                    Command::showAxes, Command::useFileColors, Command::millimeters,
                    Command::inches, Command::measure, Command::section})
    action(c)->setCheckable(true);
  // Where the platform has an application menu, Qt places actions there by role; without an
  // explicit role it would guess from the title text, which changes with the translation.
  action(Command::quit)->setMenuRole(QAction::QuitRole);
  action(Command::about)->setMenuRole(QAction::AboutRole);
}

// An action added to a widget answers its shortcut there without being shown. These are the shared
// actions, so refresh() governs their enabled state here as well.
void MainMenu::addApplicationCommands(QWidget& window) {
  for (Command c : {Command::about, Command::checkForUpdates, Command::settings, Command::quit,
                    Command::open, Command::welcome, Command::batch, Command::website,
                    Command::contactSupport})
    window.addAction(action(c));
}

// Call once per window, as each call appends another seven menus and another F10 action. The menus
// belong to the window's bar but the actions in them are shared, so a single refresh() updates the
// bars of all windows.
void MainMenu::install(QMainWindow& window) {
  QMenuBar* bar = window.menuBar();
  const QStringList titles = menuTitles();
  auto menu = [&](int index) { return bar->addMenu(titles[index]); };
  // Fills a menu from a list in which an empty optional stands for a separator.
  auto put = [this](QMenu* m, std::initializer_list<std::optional<Command>> items) {
    for (const std::optional<Command>& item : items) {
      if (item) {
        m->addAction(action(*item));
      } else {
        m->addSeparator();
      }
    }
  };
  constexpr std::nullopt_t sep = std::nullopt;
  put(menu(0), {Command::about, Command::checkForUpdates, sep, Command::settings, sep, Command::quit});
  put(menu(1), {Command::open, Command::welcome, sep, Command::close, sep, Command::exportModel,
                Command::saveImage, Command::copyReport, sep, Command::batch, sep,
                Command::showInFolder});
  put(menu(2), {Command::undo, Command::redo, sep, Command::cut, Command::copy, Command::paste,
                Command::selectAll});
  put(menu(3), {Command::solid, Command::wireframe, Command::xray, sep, Command::showGrid,
                Command::showAxes, Command::useFileColors, sep, Command::millimeters,
                Command::inches, sep, Command::resetView, Command::zoomIn, Command::zoomOut, sep,
                Command::toggleInspector, Command::fullScreen});
  put(menu(4), {Command::measure, Command::section, Command::clearMeasurement});
  QMenu* windowMenu = menu(5);
  // fillWindowMenu() counts these four entries, the separator included, as the fixed part; a
  // change to this list needs the same change to its number.
  put(windowMenu, {Command::minimize, Command::zoom, sep, Command::bringAllToFront});
  // The list is rebuilt each time the menu opens, so windows and tabs need not report their coming
  // and going, and what it holds while closed may be out of date.
  connect(windowMenu, &QMenu::aboutToShow, this, [this, windowMenu] { fillWindowMenu(windowMenu); });
  put(menu(6), {Command::website, Command::contactSupport});

  // F10 opens the first menu, as on other desktops.
  auto* firstMenu = new QAction(&window);
  // Made for each window, unlike the shared actions, because it must open that window's own bar.
  // The window is its parent and deletes it.
  firstMenu->setObjectName(QStringLiteral("openFirstMenu"));
  firstMenu->setShortcut(QKeySequence(Qt::Key_F10));
  firstMenu->setShortcutContext(Qt::WindowShortcut);
  // With the bar as context object, the connection ends when the bar is destroyed, so the captured
  // pointer is not used after that.
  connect(firstMenu, &QAction::triggered, bar, [bar] {
    const QList<QAction*> menus = bar->actions();
    if (menus.isEmpty() || !bar->isVisible()) return;
    bar->setActiveAction(menus.first());
    // On its first item, as Alt and a letter open a menu.
    if (QMenu* menu = menus.first()->menu(); menu && menu->isVisible())
      for (QAction* item : menu->actions())
        if (!item->isSeparator() && item->isVisible() && item->isEnabled()) {
          // Separators and hidden or disabled items are passed over; if no item qualifies, the
          // menu stays open with none selected by this loop.
          menu->setActiveAction(item);
          break;
        }
  });
  window.addAction(firstMenu);
}

void MainMenu::fillWindowMenu(QMenu* menu) {
  // The fixed items stay; the list of documents and windows is made anew.
  const QList<QAction*> items = menu->actions();
  // Minimize, Zoom, the separator and Bring All to Front hold positions 0 to 3, so whatever starts
  // at 4 came from the last fill. On the first opening there are 4 items and the loop does not
  // run.
  const qsizetype fixed = 4;
  for (qsizetype i = fixed; i < items.size(); ++i) {
    // The loop runs over a copy of the list, so removal does not shift the indices. Removing an
    // action does not delete it, hence the next step; its parent test spares the shared actions,
    // whose parent is this object and not the menu.
    menu->removeAction(items[i]);
    if (items[i]->parent() == menu) items[i]->deleteLater();
  }
  // The menu has to be the separator's parent, or the cleanup above would remove it without
  // deleting it.
  menu->addSeparator()->setParent(menu);
  ModelDocument* currentDoc = current();
  for (const QPointer<ViewerWindow>& window : documents_->windows()) {
    // The list holds guarded pointers, which read as null once a window is destroyed. A window on
    // its way out is not offered either.
    if (!window || window->isClosing()) continue;
    for (ModelDocument* document : window->documents()) {
      auto* entry = new QAction(document->model().fileName(), menu);
      entry->setCheckable(true);
      // Without a current document the pointer is null and no document entry is checked.
      entry->setChecked(document == currentDoc);
      QPointer<ViewerWindow> target = window;
      // The tab or its window may be gone by the time the entry is chosen. The window is guarded
      // by QPointer, and the plain document pointer is passed to selectDocument() only after the
      // window confirms that it still holds it.
      connect(entry, &QAction::triggered, this, [target, document] {
        if (!target || !target->contains(document)) return;
        target->selectDocument(document);
        target->showAndRaise();
      });
      menu->addAction(entry);
    }
  }
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Viewer windows are already listed through their documents. Menus and tooltips are top-level
    // widgets to Qt as well, and a window without a title would give an empty entry.
    if (!widget->isVisible() || qobject_cast<ViewerWindow*>(widget) || qobject_cast<QMenu*>(widget) ||
        widget->windowType() == Qt::ToolTip || widget->windowTitle().isEmpty())
      continue;
    auto* entry = new QAction(widget->windowTitle(), menu);
    entry->setCheckable(true);
    entry->setChecked(widget->isActiveWindow());
    QPointer<QWidget> target = widget;
    connect(entry, &QAction::triggered, this, [target] {
      if (!target) return;
      // show() covers a window hidden since the menu was filled. raise() changes only the stacking
      // order, so activateWindow() is needed to ask for the keyboard focus.
      target->show();
      target->raise();
      target->activateWindow();
    });
    menu->addAction(entry);
  }
}

ModelDocument* MainMenu::current() const { return documents_->currentDocument(); }

// With no focus widget the casts yield null, so the result is null just as for focus in another
// kind of widget. QPlainTextEdit needs its own test because it does not derive from QTextEdit.
QWidget* MainMenu::focusedTextField() const {
  QWidget* focus = QApplication::focusWidget();
  if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
      qobject_cast<QPlainTextEdit*>(focus))
    return focus;
  return nullptr;
}

// Looks up the field at the time of the trigger. The three editor classes share method names but
// no base class that declares them, so the calls are written once for QLineEdit and once as a
// generic lambda for the other two. With no field, all casts fail and nothing happens.
void MainMenu::editCommand(Command command) {
  QWidget* field = focusedTextField();
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    switch (command) {
      case Command::undo: line->undo(); break;
      case Command::redo: line->redo(); break;
      case Command::cut: line->cut(); break;
      case Command::copy: line->copy(); break;
      case Command::paste: line->paste(); break;
      case Command::selectAll: line->selectAll(); break;
      default: break;
    }
    return;
  }
  auto apply = [command](auto* text) {
    switch (command) {
      case Command::undo: text->undo(); break;
      case Command::redo: text->redo(); break;
      case Command::cut: text->cut(); break;
      case Command::copy: text->copy(); break;
      case Command::paste: text->paste(); break;
      case Command::selectAll: text->selectAll(); break;
      default: break;
    }
  };
  // At most one of these two casts succeeds, so the command is applied once.
  if (auto* text = qobject_cast<QTextEdit*>(field)) apply(text);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) apply(plain);
}

void MainMenu::connectCommands() {
  // Handlers listen to triggered and not toggled: refresh() calls setChecked(), which emits
  // toggled, and would otherwise run the commands itself.
  auto on = [this](Command c, auto handler) {
    connect(action(c), &QAction::triggered, this, handler);
  };
  // Application commands.
  on(Command::about, [this] { delegate_->showAbout(); });
  on(Command::checkForUpdates, [this] { delegate_->checkForUpdates(); });
  on(Command::settings, [this] { delegate_->showSettings(); });
  on(Command::quit, [this] { delegate_->quit(); });
  on(Command::open, [this] { delegate_->openDocument(); });
  on(Command::welcome, [this] { delegate_->showWelcome(); });
  on(Command::batch, [this] { delegate_->showBatch(); });
  on(Command::website, [this] { delegate_->openWebsite(); });
  on(Command::contactSupport, [this] { delegate_->contactSupport(); });
  // The command is captured by value, so each of the six connections keeps its own.
  for (Command c : {Command::undo, Command::redo, Command::cut, Command::copy, Command::paste,
                    Command::selectAll})
    on(c, [this, c] { editCommand(c); });

  // Window commands act on the active window.
  // Close ends the current tab (the window goes with its last one); other
  // windows close.
  on(Command::close, [this] {
    if (ModelDocument* document = current()) {
      documents_->closeDocument(document);
      return;
    }
    if (QWidget* window = QApplication::activeWindow()) window->close();
  });
  on(Command::minimize, [] {
    if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
  });
  on(Command::zoom, [this] {
    if (ViewerWindow* window = activeViewer(*documents_)) window->zoom();
  });
  on(Command::fullScreen, [this] {
    if (ViewerWindow* window = activeViewer(*documents_)) window->toggleFullScreen();
  });
  on(Command::bringAllToFront, [this] {
    QWidget* active = QApplication::activeWindow();
    // Hidden windows stay hidden. The active window is left out here and raised after the loop, so
    // it ends up on top whatever order the list has.
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && !qobject_cast<QMenu*>(widget) && widget != active) widget->raise();
    if (active) active->raise();
  });

  // Viewer commands act on the current tab of the active viewer window.
  auto viewer = [this](Command c, std::function<void(ModelDocument&, QWidget*)> handler) {
    // The document is looked up at each trigger, so one connection serves whichever tab is current
    // then; without one the trigger does nothing. The handler also receives the key window, which
    // Save Image passes on to the model.
    connect(action(c), &QAction::triggered, this, [this, handler = std::move(handler)] {
      ModelDocument* document = current();
      if (document) handler(*document, documents_->keyWindow());
    });
  };
  viewer(Command::exportModel, [](ModelDocument& d, QWidget*) { d.actions().setShowExport(true); });
  viewer(Command::saveImage, [](ModelDocument& d, QWidget* window) { d.model().saveImage(window); });
  viewer(Command::copyReport, [this](ModelDocument& d, QWidget*) {
    const std::optional<core::PrintReport> report = d.model().printReport();
    // Without a report the clipboard keeps its contents and no confirmation is given.
    if (!report) return;
    platformServices().clipboard->setText(
        report->reportText(settings_->displayUnit(), QLocale::system()));
    d.model().confirm(tr("Print report copied"));
  });
  viewer(Command::showInFolder,
         [](ModelDocument& d, QWidget*) { platformServices().desktop->revealInFolder(d.filePath()); });
  viewer(Command::solid, [](ModelDocument& d, QWidget*) { d.model().setViewMode(render::ViewMode::solid); });
  viewer(Command::wireframe,
         [](ModelDocument& d, QWidget*) { d.model().setViewMode(render::ViewMode::wireframe); });
  viewer(Command::xray, [](ModelDocument& d, QWidget*) { d.model().setViewMode(render::ViewMode::xray); });
  // Grid, axes, file colours and unit are application settings, not properties of the document, so
  // these handlers ignore it. It still has to exist for them to run.
  viewer(Command::showGrid, [this](ModelDocument&, QWidget*) { settings_->setShowGrid(!settings_->showGrid()); });
  viewer(Command::showAxes, [this](ModelDocument&, QWidget*) { settings_->setShowAxes(!settings_->showAxes()); });
  viewer(Command::useFileColors,
         [this](ModelDocument&, QWidget*) { settings_->setUseFileColors(!settings_->useFileColors()); });
  viewer(Command::millimeters,
         [this](ModelDocument&, QWidget*) { settings_->setDisplayUnit(core::DisplayUnit::millimeter); });
  viewer(Command::inches, [this](ModelDocument&, QWidget*) { settings_->setDisplayUnit(core::DisplayUnit::inch); });
  viewer(Command::resetView, [](ModelDocument& d, QWidget*) { d.model().controller()->resetView(!render::reduceMotion()); });
  // The factors of Zoom In and Zoom Out are reciprocals, 1.25 × 0.8 = 1; change them together so
  // that a step in and a step out cancel.
  viewer(Command::zoomIn, [](ModelDocument& d, QWidget*) { d.model().controller()->zoomBy(1.25f); });
  viewer(Command::zoomOut, [](ModelDocument& d, QWidget*) { d.model().controller()->zoomBy(0.8f); });
  viewer(Command::toggleInspector,
         [](ModelDocument& d, QWidget*) { d.model().setShowInspector(!d.model().showInspector()); });
  viewer(Command::measure, [](ModelDocument& d, QWidget*) {
    // Choosing the active tool again turns it off. The model holds a single tool, so choosing
    // Measure while Cross-Section is active replaces it, and the other way round.
    ViewerModel& m = d.model();
    m.setTool(m.tool() == ViewerTool::measure ? ViewerTool::none : ViewerTool::measure);
  });
  viewer(Command::section, [](ModelDocument& d, QWidget*) {
    ViewerModel& m = d.model();
    m.setTool(m.tool() == ViewerTool::section ? ViewerTool::none : ViewerTool::section);
  });
  viewer(Command::clearMeasurement, [](ModelDocument& d, QWidget*) { d.model().clearMeasurement(); });
}

void MainMenu::setWindowCommandAvailable(Command command, bool available) {
  // Kept in the map because each later refresh() applies it again.
  windowCommands_[command] = available;
  refresh();
}

// Derives every state from the document, settings and focus of the moment, so it can be called
// repeatedly and in any situation once the actions exist.
void MainMenu::refresh() {
  ModelDocument* document = current();
  const ViewerModel* model = document ? &document->model() : nullptr;
  // Two levels follow: commands that work on the loaded view wait until the model is ready, while
  // the unit, inspector and folder commands need only an open document.
  const bool ready = model && model->isReady();
  ViewerWindow* key = documents_->keyWindow();
  QWidget* activeWindow = QApplication::activeWindow();

  for (Command c : {Command::exportModel, Command::saveImage, Command::copyReport, Command::solid,
                    Command::wireframe, Command::xray, Command::showGrid, Command::showAxes,
                    Command::resetView, Command::zoomIn, Command::zoomOut, Command::measure,
                    Command::section})
    action(c)->setEnabled(ready);
  for (Command c : {Command::millimeters, Command::inches, Command::toggleInspector,
                    Command::showInFolder})
    action(c)->setEnabled(model != nullptr);
  // Offered only for a loaded mesh that carries colours. The check mark below still shows the
  // setting while the command is disabled.
  action(Command::useFileColors)
      ->setEnabled(model && model->loaded() && model->loaded()->mesh->hasFileColors());
  // Needs the measure tool active and at least one point placed.
  action(Command::clearMeasurement)
      ->setEnabled(model && model->tool() == ViewerTool::measure && !model->measurePoints().empty());

  // The fallback only gives the variable a value; the test of model in the next lines keeps Solid
  // unchecked when no document is open.
  const render::ViewMode mode = model ? model->viewMode() : render::ViewMode::solid;
  action(Command::solid)->setChecked(model && mode == render::ViewMode::solid);
  action(Command::wireframe)->setChecked(model && mode == render::ViewMode::wireframe);
  action(Command::xray)->setChecked(model && mode == render::ViewMode::xray);
  action(Command::showGrid)->setChecked(settings_->showGrid());
  action(Command::showAxes)->setChecked(settings_->showAxes());
  action(Command::useFileColors)->setChecked(settings_->useFileColors());
  // One flag drives both marks, so exactly one of the two units is checked.
  const bool inch = settings_->displayUnit() == core::DisplayUnit::inch;
  action(Command::inches)->setChecked(inch);
  action(Command::millimeters)->setChecked(!inch);
  action(Command::measure)->setChecked(model && model->tool() == ViewerTool::measure);
  action(Command::section)->setChecked(model && model->tool() == ViewerTool::section);
  // The title names what the next trigger will do; without a document it reads Show Inspector.
  action(Command::toggleInspector)
      ->setText(model && model->showInspector() ? tr("Hide Inspector") : tr("Show Inspector"));

  // Close and Minimize work on any active window of the application, Zoom and full screen only on
  // a viewer window, hence the two different tests.
  action(Command::close)->setEnabled(activeWindow != nullptr);
  action(Command::minimize)->setEnabled(activeWindow != nullptr);
  action(Command::zoom)->setEnabled(key != nullptr);
  action(Command::fullScreen)->setEnabled(key != nullptr);
  action(Command::fullScreen)
      ->setText(key && key->isFullScreen() ? tr("Exit Full Screen") : tr("Enter Full Screen"));

  // The edit actions are enabled only while a text field has the focus, which is also the
  // condition under which editCommand() has something to act on.
  const bool editable = focusedTextField() != nullptr;
  for (Command c : {Command::undo, Command::redo, Command::cut, Command::copy, Command::paste,
                    Command::selectAll})
    action(c)->setEnabled(editable);
  // Comes last, so an entry in this map would override the state set above for the same command.
  for (const auto& [c, available] : windowCommands_) action(c)->setEnabled(available);
}

}  // namespace quenlo::app
