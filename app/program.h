#pragma once

namespace ov::app {

// Runs the program: single instance, main window, message loop. Returns the exit code.
int RunProgram(int argc, char** argv);

} // namespace ov::app
