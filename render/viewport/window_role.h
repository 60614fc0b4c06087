// Plain top-level widgets (neither main windows nor dialogs) are exposed to
// assistive technology as filler; exposeAsWindow gives such a window the
// window role, so readers announce it when it opens and name it by its
// title. The settings window and the preview window use it.
#pragma once

class QWidget;

namespace quenlo::render {

void exposeAsWindow(QWidget* window);

}  // namespace quenlo::render
