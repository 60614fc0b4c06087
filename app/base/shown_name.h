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

}  // namespace quenlo::app
