#pragma once
// The program's command line: "-ns" (no splash window) and "-sm" (start minimised), in any case,
// as the first or second parameter; any parameter at all makes a start "with a file".
#include <QString>
#include <QStringList>

namespace ov::app {

struct CommandLine {
    QString CommandLineParam1, CommandLineParam2, CommandLineParam3; // unchanged; empty when absent
    int ParamCount = 0;
    bool SplashWanted = true;
    bool StartMinimized = false;  // "-sm", or any parameter at all
    bool StartedWithFile = false; // at least one parameter, whatever it is
};

// `arguments` without the program name.
CommandLine ParseCommandLine(const QStringList& arguments);

} // namespace ov::app
