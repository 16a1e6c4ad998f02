#pragma once
// Where the program's windows go on the screen. A window is placed when it is shown (its texts set
// by then) and kept inside the screen's available area, frame included, as its texts make it grow
// and once the window manager has put its frame around it.
#include <Qt>

class QWidget;

namespace ov::desktop {

// Places `window` at `where` in the available area of its screen (the centre, or a side or corner
// such as Qt::AlignRight | Qt::AlignBottom; none: where it opened) each time it is shown, and from
// then on keeps its frame inside that area.
void PlaceOnScreen(QWidget* window, Qt::Alignment where = Qt::AlignCenter);

// Moves `window` so that its frame lies inside the available area of its screen; with `where`, to
// that place of the area. Nothing when it is already inside (and no place is asked for). A window
// larger than the area is made smaller to fit; one that cannot be made that small shows its top
// left corner. A maximised window is left as it is.
void MoveInsideScreen(QWidget* window, Qt::Alignment where = {});

// From now on every window of the program (main windows, dialogs, tool windows, also Qt's own
// dialogs) that has no place given by PlaceOnScreen opens where it would, moved and made smaller
// as far as needed to lie inside the screen's available area, frame included.
void KeepWindowsOnScreen();

} // namespace ov::desktop
