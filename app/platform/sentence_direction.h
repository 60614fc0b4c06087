// Labels whose sentence holds a file name keep the sentence's direction.
//
// A file name inside a sentence is isolated (mesh::shownName wraps it in
// U+2068 ... U+2069), and a plain label finds its paragraph direction past
// such isolates, as the bidirectional algorithm says. A label whose text
// can be selected lays its text out as a rich-text document instead, and a
// document takes its direction from the first strong letter, isolated or
// not: a name that starts with Arabic or Hebrew letters turns the whole
// line right to left and aligns it to the right. keepSentenceDirection
// gives such a label's document the direction of the sentence itself (its
// first strong letter outside isolates; left to right when it has none),
// whatever text the label is given later.
#pragma once

class QLabel;

namespace quenlo::app {

void keepSentenceDirection(QLabel* label);

}  // namespace quenlo::app
