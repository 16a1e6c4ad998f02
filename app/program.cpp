/*
 * Builds the Qt application and a window with five empty tab pages, then runs the event loop,
 * whose result is the exit code. The window is declared after the application and so is destroyed
 * before it.
 */
#include "app/program.h"

#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>
#include <QWidget>

namespace ov::app {

int RunProgram(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Orvane Fax 2000");
    QMainWindow window;
    window.setWindowTitle("Orvane Fax 2000");
    auto* tabs = new QTabWidget(&window);
    for (const char* caption :
         {"Image ( F5 )", "Faxes Sent ( F6 )", "Faxes Received ( F7 )", "Fax Queue ( F8 )", "Virtual Fax ( F9 )"})
        tabs->addTab(new QWidget(tabs), caption);
    window.setCentralWidget(tabs);
    window.resize(900, 640);
    window.show();
    return app.exec();
}

} // namespace ov::app
