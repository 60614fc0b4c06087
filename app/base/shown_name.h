// A file name as it stands inside a sentence or a list line: the name with
// its control characters made visible, isolated from the text around it
// (mesh::shownName), so that neither its letters' direction nor a break
// in it reaches the sentence.
#pragma once

#include <QString>

#include "mesh/display_text.h"

namespace quenlo::app {

inline QString shownName(const QString& name) {
  return QString::fromStdString(mesh::shownName(name.toStdString()));
}

// A file name as a window title: the window system adds " — Quenlo for
// Linux" after it, so a name with right-to-left letters is isolated (or the
// whole title would be laid out right to left); any other name stands as
// it is, which is what window lists and title searches expect.
inline QString titleName(const QString& name) {
  for (const QChar c : name) {
    switch (c.direction()) {
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirRLE:
      case QChar::DirRLO:
      case QChar::DirRLI:
        return shownName(name);
      default:
        break;
    }
  }
  return name;
}

}  // namespace quenlo::app
