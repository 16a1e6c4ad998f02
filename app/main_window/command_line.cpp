/*
 * Turns the argument list into start-up flags: "-NS" alone clears SplashWanted but also sets
 * StartMinimized and StartedWithFile, since any parameter does that.
 */
#include "app/main_window/command_line.h"

namespace ov::app {

CommandLine ParseCommandLine(const QStringList& args) {
    CommandLine c;
    c.ParamCount = int(args.size());
    // value() gives an empty string past the end of the list, so short lists need no check.
    c.CommandLineParam1 = args.value(0);
    c.CommandLineParam2 = args.value(1);
    c.CommandLineParam3 = args.value(2);
    auto is = [&](const QString& switch_text) {
        return c.CommandLineParam1.toLower() == switch_text || c.CommandLineParam2.toLower() == switch_text;
    };
    c.SplashWanted = !is("-ns");
    c.StartMinimized = is("-sm") || c.ParamCount >= 1;
    c.StartedWithFile = c.ParamCount >= 1;
    return c;
}

} // namespace ov::app
