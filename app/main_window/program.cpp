#include "app/main_window/program.h"

#include "app/main_window/main_window.h"
#include "app/main_window/tray_icon.h"
#include "app/prompts.h"
#include "app_core/sound_effects.h"
#include "platform/core/atomic_file.h"
#include "platform/core/data_root.h"
#include "platform/core/log.h"
#include "platform/core/named_mutex.h"

#include <QApplication>
#include <exception>
#include <filesystem>
#include <sys/stat.h>

namespace ov::app {

namespace {

// Exceptions never leave an event handler: they are logged and dropped there.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            platform::LogError(std::string("Unhandled exception: ") + e.what());
        } catch (...) {
            platform::LogError("Unhandled exception");
        }
        return false;
    }
};

} // namespace

int RunProgram(int argc, char** argv) {
    // What the program writes is private to the user, also the files libraries make for it. Set
    // once, before any thread exists.
    ::umask(077);
    // One copy per data root: a second start ends at once, before any window exists. The lock
    // file lives in the data root itself, so no state of the runtime folder lets two programs
    // share one data root. A data root that others could change (made first by another user in
    // a shared folder) is not used at all.
    const std::filesystem::path root = platform::DataRoot();
    std::error_code ec;
    std::string foreign = platform::ForeignFolderReason(root);
    if (foreign.empty()) {
        platform::CreatePrivateDirectories(root, ec);
        foreign = platform::ForeignFolderReason(root);
    }
    bool unavailable = !foreign.empty();
    std::unique_ptr<platform::NamedMutex> mutex;
    if (!unavailable) mutex = platform::NamedMutex::TryAcquire(kProgramMutexName, &unavailable, root);
    if (!mutex && !unavailable) return 0;

    Application app(argc, argv);
    if (!mutex) {
        // Nothing could be kept in a data folder that takes no lock file.
        const std::string why = !foreign.empty() ? foreign : ec ? ec.message() : std::string();
        const std::string text = "Orvane Fax 2000 cannot use its data folder " + root.string() +
                                 (why.empty() ? std::string() : ": " + why) + ".";
        platform::LogError(text);
        QApplication::setApplicationName("Orvane Fax 2000");
        DialogPrompts(nullptr).Error(QString::fromStdString(text) + "\n\nThe program will now end.");
        return 1;
    }
    QApplication::setApplicationName("Orvane Fax 2000");
    SetBeepFunction([] { QApplication::beep(); });
    // The window may live in the tray: the program ends when the main window closes, not before.
    QApplication::setQuitOnLastWindowClosed(false);

    TfmOV2Main window(QApplication::arguments().mid(1));
    QObject::connect(&window, &TfmOV2Main::Closed, &app, &QApplication::quit);
    try {
        window.FormCreate();
    } catch (const ProgramEnd& end) {
        return end.exit_code;
    }
    if (window.MinimiseRequested() && window.CoolTrayIcon1->Available()) {
        // Straight into the tray.
    } else if (window.MinimiseRequested()) {
        window.showMinimized();
    } else {
        window.show();
    }
    return QApplication::exec();
}

} // namespace ov::app
