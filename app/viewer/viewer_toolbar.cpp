/*
 * Turns clicks on a tool bar into calls on the document in front, and mirrors that document's
 * state back as check marks and enabling. Handlers fetch the document through current() at the
 * moment of the click and hold no pointer to it, so a switch of tabs needs no reconnecting. State
 * flows the other way through refresh(), which runs at the end of construction, after each window
 * stateChanged and after a click on Measure or Section. The handlers listen to triggered, which
 * setChecked does not emit, so refresh() can set check marks without changing the model.
 */
#include "app/viewer/viewer_toolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QToolButton>

#include "app/viewer/model_document.h"
#include "app/viewer/viewer_model.h"
#include "app/viewer/viewer_window.h"
#include "app/widgets/icons.h"
#include "app/widgets/segmented_picker.h"
#include "render/viewport/reduce_motion.h"

namespace quenlo::app {
namespace {

// The switch has no default, so a compiler can warn when an Item is added without a symbol; the
// last return covers values outside the enumeration.
Symbol symbolOf(ViewerToolbar::Item item) {
  switch (item) {
    case ViewerToolbar::Item::solid: return Symbol::cubeFill;
    case ViewerToolbar::Item::wireframe: return Symbol::cube;
    case ViewerToolbar::Item::xray: return Symbol::cubeTransparent;
    case ViewerToolbar::Item::measure: return Symbol::ruler;
    case ViewerToolbar::Item::section: return Symbol::squareSplitDiagonal;
    case ViewerToolbar::Item::resetView: return Symbol::scope;
    case ViewerToolbar::Item::exportModel: return Symbol::squareAndArrowUp;
    case ViewerToolbar::Item::inspector: return Symbol::sidebarRight;
  }
  return Symbol::cube;
}

}  // namespace

ViewerToolbar::ViewerToolbar(ViewerWindow& window)
    : QToolBar(tr("Toolbar"), &window), window_(&window) {
  setObjectName(QStringLiteral("viewerToolbar"));
  setMovable(false);
  setFloatable(false);
  toggleViewAction()->setVisible(false);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  // The view-mode picker: image-only segments of a radio group, each
  // triggering its mode's action.
  modes_ = new QActionGroup(this);
  // Exclusive, so triggering the mode that is already checked leaves it checked.
  modes_->setExclusive(true);
  picker_ = new SegmentedPicker(tr("View"), this);
  // As wide as its segments: the spacer after it takes the room.
  picker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The order here fixes the segment indexes: Solid 0, Wireframe 1, X-Ray 2. The array in the
  // activated handler and the index computed in refresh() must keep the same order.
  const std::pair<Item, QString> modes[] = {
      {Item::solid, tr("Solid")}, {Item::wireframe, tr("Wireframe")}, {Item::xray, tr("X-Ray")}};
  for (const auto& [item, help] : modes) {
    // Only add() is called, without addAction(), so a mode gets no button of its own beside its
    // segment.
    QAction* a = add(item, help, help, true);
    modes_->addAction(a);
    QToolButton* segment = picker_->addSegment(help);
    segment->setIcon(a->icon());
    segment->setToolTip(help);
    segment->setToolButtonStyle(Qt::ToolButtonIconOnly);
    segment->setAutoRaise(true);
  }
  addWidget(picker_);
  connect(picker_, &SegmentedPicker::activated, this, [this](int index) {
    const Item items[] = {Item::solid, Item::wireframe, Item::xray};
    // Index 1, for example, triggers the wireframe action. A disabled action ignores trigger(), so
    // nothing happens before the model is ready.
    if (index >= 0 && index < 3) action(items[index])->trigger();
  });
  connect(actions_[int(Item::solid)], &QAction::triggered, this, [this] {
    if (ModelDocument* d = current()) d->model().setViewMode(render::ViewMode::solid);
  });
  connect(actions_[int(Item::wireframe)], &QAction::triggered, this, [this] {
    if (ModelDocument* d = current()) d->model().setViewMode(render::ViewMode::wireframe);
  });
  connect(actions_[int(Item::xray)], &QAction::triggered, this, [this] {
    if (ModelDocument* d = current()) d->model().setViewMode(render::ViewMode::xray);
  });

  auto* spacer = new QWidget(this);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(spacer);

  // Adds an action that has its own button. addAction() must come before widgetForAction(),
  // because the bar creates the button when the action is added.
  auto item = [this](Item i, const QString& title, const QString& help, bool checkable) {
    QAction* a = add(i, title, help, checkable);
    addAction(a);
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(a))) {
      button->setAccessibleName(title);
      // Tool bars leave their buttons out of the Tab order; these are reached with Tab.
      button->setFocusPolicy(Qt::TabFocus);
    }
    return a;
  };
  // The toggles read only the current tool: the check state handed to them
  // is not used.
  connect(item(Item::measure, tr("Measure"), tr("Measure the distance between two points (Ctrl+Alt+M)"), true),
          &QAction::triggered, this, [this] {
            if (ModelDocument* d = current()) {
              ViewerModel& m = d->model();
              m.setTool(m.tool() != ViewerTool::measure ? ViewerTool::measure : ViewerTool::none);
            }
            // The click has already flipped the check mark, so it is set again from the tool the
            // model really has, or cleared when there is no document.
            refresh();
          });
  connect(item(Item::section, tr("Section"), tr("Cut the model with a plane (Ctrl+Alt+X)"), true),
          &QAction::triggered, this, [this] {
            if (ModelDocument* d = current()) {
              ViewerModel& m = d->model();
              m.setTool(m.tool() == ViewerTool::section ? ViewerTool::none : ViewerTool::section);
            }
            refresh();
          });
  connect(item(Item::resetView, tr("Reset View"), tr("Reset view (Ctrl+0)"), false),
          &QAction::triggered, this, [this] {
            if (ModelDocument* d = current()) d->model().controller()->resetView(!render::reduceMotion());
          });
  connect(item(Item::exportModel, tr("Export"), tr("Scale, simplify or convert the model (Ctrl+Shift+E)"), false),
          &QAction::triggered, this, [this] {
            if (ModelDocument* d = current()) d->actions().setShowExport(true);
          });
  // A toggle, checked while the column shows, so its state is heard.
  connect(item(Item::inspector, tr("Inspector"), tr("Show or hide the inspector (Ctrl+Alt+I)"), true),
          &QAction::triggered, this, [this] {
            if (ModelDocument* d = current()) d->model().setShowInspector(!d->model().showInspector());
          });

  connect(window_, &ViewerWindow::stateChanged, this, &ViewerToolbar::refresh);
  // Comes last because refresh() dereferences the picker and the action of every Item.
  refresh();
}

// Creates the action, owned by the bar, and files it under the Item's numeric value. The array has
// eight slots for eight Items, so a new Item needs a larger array. action() returns null for an
// Item until this has run for it.
QAction* ViewerToolbar::add(Item item, const QString& title, const QString& help, bool checkable) {
  auto* a = new QAction(symbolIcon(symbolOf(item)), title, this);
  a->setToolTip(help);
  a->setStatusTip(help);
  a->setCheckable(checkable);
  actions_[static_cast<int>(item)] = a;
  return a;
}

QAction* ViewerToolbar::action(Item item) const { return actions_[static_cast<int>(item)]; }

ModelDocument* ViewerToolbar::current() const { return window_->currentDocument(); }

void ViewerToolbar::refresh() {
  ModelDocument* document = current();
  const ViewerModel* model = document ? &document->model() : nullptr;
  const bool ready = model && model->isReady();
  for (Item i : {Item::solid, Item::wireframe, Item::xray, Item::measure, Item::section,
                 Item::resetView, Item::exportModel})
    action(i)->setEnabled(ready);
  action(Item::inspector)->setEnabled(true);
  // Without a document the picker falls back to Solid, shown disabled.
  const render::ViewMode mode = model ? model->viewMode() : render::ViewMode::solid;
  action(Item::solid)->setChecked(mode == render::ViewMode::solid);
  action(Item::wireframe)->setChecked(mode == render::ViewMode::wireframe);
  action(Item::xray)->setChecked(mode == render::ViewMode::xray);
  picker_->setEnabled(ready);
  // Any mode other than solid or wireframe selects index 2.
  picker_->setSelectedIndex(mode == render::ViewMode::solid ? 0 : mode == render::ViewMode::wireframe ? 1 : 2);
  // The model holds one tool at a time, so Measure and Section are never both checked here.
  action(Item::measure)->setChecked(model && model->tool() == ViewerTool::measure);
  action(Item::section)->setChecked(model && model->tool() == ViewerTool::section);
  action(Item::inspector)->setChecked(model && model->showInspector());
}

}  // namespace quenlo::app
