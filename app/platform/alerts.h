// Message boxes, behind an interface that tests replace. With a parent
// window they are window-modal; neither call waits for the user.
#pragma once

#include <QString>

class QWidget;

namespace quenlo::app {

class Alerts {
 public:
  virtual ~Alerts() = default;
  // An error: `text` in bold, `details` below it (may be empty).
  virtual void showError(QWidget* parent, const QString& text, const QString& details) = 0;
  // An error shown as showError whose texts may change while it is open:
  // returns a number (never 0) by which updateError finds it.
  virtual quint64 showUpdatableError(QWidget* parent, const QString& text, const QString& details) = 0;
  // Replaces the texts of that alert; false, and nothing shown, once it
  // is closed.
  virtual bool updateError(quint64 alert, const QString& text, const QString& details) = 0;
  // The about box: the title and rich text with links.
  virtual void showAbout(QWidget* parent, const QString& title, const QString& richText) = 0;
};

}  // namespace quenlo::app
