#pragma once
// Lets the user interface breathe during long conversions.
#include <functional>

namespace ov::docs {

// Handles waiting events once. Returns 0, or -1003 when a quit request was met (it stays
// pending for the caller's event loop). Calls the hook installed with SetYieldHook, else the
// Qt event loop of the running application (nothing when there is none).
int YieldToMessages();

using TYieldHook = std::function<int()>;
// Replaces the hook (an empty hook restores the Qt one); returns the previous hook.
TYieldHook SetYieldHook(TYieldHook hook);

// The Qt form: processes the posted events of the current thread; a quit event met meanwhile is
// posted again and gives -1003.
int QtYieldToMessages();

} // namespace ov::docs
