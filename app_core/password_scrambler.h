#pragma once
// The light scrambling of the passwords kept in the program INI file ("poppassword",
// "vf_PopPassword", "vf_FtpPassword"). It only keeps them from being read at a glance; the file
// itself is private to the user (mode 0600). The table is fixed: files written earlier stay readable.
#include <string>

namespace ov::app {

// Both change the text in place. Characters outside the codes 32..127 pass through unchanged,
// every other character stays within 32..127; UnscramblePassword(ScramblePassword(t)) == t.
void ScramblePassword(std::string& text);
void UnscramblePassword(std::string& text);

} // namespace ov::app
