#pragma once
// Where the program's small windows go on the screen. A progress window is placed when it is shown
// (its texts set by then) and kept inside the screen's available area, frame included, as its texts
// make it grow and once the window manager has put its frame around it.
#include <Qt>

class QWidget;

namespace ov::desktop {

// Places `window` at `where` in the available area of its screen (the centre, or a side or corner
// such as Qt::AlignRight | Qt::AlignBottom) each time it is shown, and from then on keeps its frame
// inside that area. A window larger than the area shows its top left corner.
void PlaceOnScreen(QWidget* window, Qt::Alignment where = Qt::AlignCenter);

// Moves `window` so that its frame lies inside the available area of its screen; with `where`, to
// that place of the area. Nothing when it is already inside (and no place is asked for).
void MoveInsideScreen(QWidget* window, Qt::Alignment where = {});

} // namespace ov::desktop
