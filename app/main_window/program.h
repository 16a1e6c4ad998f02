#pragma once
// Starting the program: one running copy per user, the main window and the message loop.

namespace ov::app {

// The name of the lock that keeps the program to one running copy.
inline constexpr const char* kProgramMutexName = "OV 2000 2.0 Mutex";

// Runs the program: single instance, main window, message loop. Returns the exit code.
int RunProgram(int argc, char** argv);

} // namespace ov::app
