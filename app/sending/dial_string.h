#pragma once
// What may reach the modem's dial command. Fax numbers come from the recipient dialog, the address
// book and imported files: whatever they hold, only dial characters go to the modem.
#include <string>
#include <string_view>

namespace ov::app {

// Characters the modem dials: digits, "*", "#", "+", the pause ",", and the modifiers "W" (wait
// for dial tone), "P" / "T" (pulse / tone), "!" (flash) and "@" (wait for quiet), in either case.
bool IsDialCharacter(char c);

// Writes `number` with its layout characters (spaces, "-", "(", ")", ".", "/") taken out into
// `dialled`. Returns an empty text when the rest is all dial characters, else a message for the
// user naming the first character that cannot be dialled; `dialled` is then empty. `what` names
// the text in the message ("fax number", "dial prefix").
std::string CleanDialString(std::string_view number, std::string& dialled,
                            std::string_view what = "fax number");

} // namespace ov::app
