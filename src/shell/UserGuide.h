#pragma once

class QWidget;

namespace zlt {

// F1 anywhere in the program (the frame, a device window, a dialog) opens the
// user guide, built into the program from docs/user-guide.md, in a window of
// its own beside the frame; polling goes on meanwhile. The menus stay as they are.
void installUserGuide(QWidget &frame);
// Opens the guide (or brings it forward) and returns its window.
QWidget *openUserGuide(QWidget &frame);

} // namespace zlt
