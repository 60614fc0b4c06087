// The toolbar of a viewer window. It always acts on the window's current
// tab: the view-mode picker (a radio group of three image segments "Solid",
// "Wireframe", "X-Ray", each triggering its action), then Measure and Section (checked while their tool
// is on), Reset View, Export (asks the tab's view for the export sheet) and
// Inspector (shows or hides the tab's inspector column; checked while it
// shows). Everything but
// Inspector is disabled until the tab's model is ready. Buttons carry their
// help text as tool tip and their title (or, for image-only buttons, their
// help text) as accessible name.
#pragma once

#include <QToolBar>

class QAction;
class QActionGroup;

namespace quenlo::app {

class ModelDocument;
class SegmentedPicker;
class ViewerWindow;

class ViewerToolbar final : public QToolBar {
  Q_OBJECT

 public:
  enum class Item { solid, wireframe, xray, measure, section, resetView, exportModel, inspector };

  explicit ViewerToolbar(ViewerWindow& window);

  QAction* action(Item item) const;
  SegmentedPicker* viewModePicker() const { return picker_; }
  // Enabling and check marks for the current tab.
  void refresh();

 private:
  QAction* add(Item item, const QString& title, const QString& help, bool checkable);
  ModelDocument* current() const;

  ViewerWindow* window_;
  QActionGroup* modes_ = nullptr;
  SegmentedPicker* picker_ = nullptr;
  QAction* actions_[8] = {};
};

}  // namespace quenlo::app
