// The clipboard, behind an interface that tests replace.
#pragma once

#include <QString>

namespace quenlo::app {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with plain text.
  virtual void setText(const QString& text) = 0;
};

}  // namespace quenlo::app
