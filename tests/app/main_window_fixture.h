#pragma once
// The main window on a private program folder, with scripted answers to its questions and the
// seams of later features recorded instead of run.
#include "app/main_window/main_window.h"
#include "tests/app/app_test_env.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace ov::test {

struct ScriptedPrompts : app::Prompts {
    std::vector<QString> asked, informed, warned, errors;
    std::vector<std::string> sounds;
    std::deque<Answer> answers;
    Answer fallback = Answer::No;
    Answer Ask(const QString& text, Buttons) override {
        asked.push_back(text);
        if (answers.empty()) return fallback;
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void Inform(const QString& text) override { informed.push_back(text); }
    void Warn(const QString& text) override { warned.push_back(text); }
    void Error(const QString& text) override { errors.push_back(text); }
    void Sound(const std::string& name) override { sounds.push_back(name); }
};

// The window with stand-ins for the features that reach the system (printers, CUPS) or are not
// under test (settings dialog, archives, diagnostics): each counts or records its calls.
class TestMainWindow : public app::TfmOV2Main {
public:
    TestMainWindow(const QStringList& args, app::Prompts* prompts) : TfmOV2Main(args, prompts) {
        Services().printing = std::make_unique<Printing>(*this);
        Services().fax_printer = std::make_unique<FaxPrinter>(*this);
        Services().settings_dialog = std::make_unique<SettingsDialog>(*this);
        Services().diagnostics = std::make_unique<Diagnostics>(*this);
        Services().archives = std::make_unique<Archives>(*this);
    }
    QStringList printers{"Office Laser"};
    QString current_printer = "Office Laser";
    bool driver_installs = true;
    bool imaging_fails = false;
    int monitor_calls = 0, options_calls = 0, diagnostics = 0;
    int moved_to_archive = 0, recovered = 0, deleted_from_archive = 0;
    int held_job_releases = 0;
    // Ask CUPS for held fax jobs, as the program does.
    bool release_held_jobs = false;
    // Received faxes printed.
    std::vector<std::string> printed;
    using TfmOV2Main::Ask;

    struct Printing : app::PrintingService {
        explicit Printing(TestMainWindow& w) : w(w) {}
        TestMainWindow& w;
        QStringList InstalledPrinterNames() const override { return w.printers; }
        QString CurrentPrinterName() const override { return w.current_printer; }
        void PrintReceivedFax(const std::string& file) override { w.printed.push_back(file); }
    };
    struct FaxPrinter : app::FaxPrinterService {
        explicit FaxPrinter(TestMainWindow& w) : w(w) {}
        TestMainWindow& w;
        bool InstallFaxPrinter() override { return w.driver_installs; }
        // The system's CUPS stays out of unit tests.
        void ReleaseHeldFaxJobs() override {
            if (w.release_held_jobs)
                FaxPrinterService::ReleaseHeldFaxJobs();
            else
                ++w.held_job_releases;
        }
    };
    struct SettingsDialog : app::SettingsDialogService {
        explicit SettingsDialog(TestMainWindow& w) : w(w) {}
        TestMainWindow& w;
        void ShowSettings() override { ++w.options_calls; }
    };
    struct Diagnostics : app::DiagnosticsService {
        explicit Diagnostics(TestMainWindow& w) : w(w) {}
        TestMainWindow& w;
        void WriteDiagnostics() override { ++w.diagnostics; }
    };
    struct Archives : app::ArchiveService {
        explicit Archives(TestMainWindow& w) : w(w) {}
        TestMainWindow& w;
        void MoveToArchive(app::HistoryList&) override { ++w.moved_to_archive; }
        void RecoverSelectedFromArchive(app::HistoryList&) override { ++w.recovered; }
        void DeleteFromArchive(app::HistoryList&) override { ++w.deleted_from_archive; }
    };

protected:
    void FaxMonitor1Click() override {
        ++monitor_calls;
        TfmOV2Main::FaxMonitor1Click();
    }
    void NewImagingControls() override {
        if (imaging_fails) throw std::runtime_error("no imaging");
        TfmOV2Main::NewImagingControls();
    }
};

#ifdef OV_SCREENSHOT_DIR
// Writes a PNG of the widget into the build's screenshot folder.
inline void Screenshot(QWidget* w, const char* name) {
    QDir().mkpath(OV_SCREENSHOT_DIR);
    w->grab().save(QString(OV_SCREENSHOT_DIR) + "/" + name + ".png");
}
#endif

// The recipient dialog as the user answers it: `act` picks, then OK (when enabled) or Cancel; an
// `act` that closes the dialog answers it itself.
inline void AnswerRecipients(app::TFmSelect* dialog, std::function<void(app::TFmSelect&)> act) {
    dialog->Execute = [act](app::TFmSelect& d) {
        d.show();
        act(d);
        if (d.isVisible() && d.Button1->isEnabled()) d.Button1Click();
        if (d.isVisible()) d.reject();
        return d.result();
    };
}
// The recipient dialog answered by typing one recipient, with a cover page when `cover`, then OK.
inline void TypeRecipient(app::TFmSelect* dialog, const QString& name, const QString& number,
                          bool cover = false) {
    AnswerRecipients(dialog, [name, number, cover](app::TFmSelect& d) {
        d.Edit1->setText(name);
        d.Edit2->setText(number);
        if (cover) d.btnSelectCoverClick();
    });
}
inline void SelectAllRows(app::TFmSelect& d) {
    for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i)
        d.ListView1->topLevelItem(i)->setSelected(true);
}
// The status column of the queue row of this job; "(no row)" when there is none.
inline QString QueueRowStatus(QTreeWidget* queue, const std::string& apf) {
    QString name = QString::fromStdString(std::filesystem::path(apf).filename().string());
    for (int i = 0; i < queue->topLevelItemCount(); ++i)
        if (queue->topLevelItem(i)->text(0) == name) return queue->topLevelItem(i)->text(2);
    return "(no row)";
}

// What in `root` (itself included) is open to others or not the owner's to use: one "path mode"
// a line for every folder not 0700 and every file not 0600. Links are not followed.
inline std::string NotPrivate(const std::filesystem::path& root) {
    std::string out;
    const auto check = [&out](const std::filesystem::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        const unsigned mode = st.st_mode & 07777;
        if (mode == (S_ISDIR(st.st_mode) ? 0700u : 0600u)) return;
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        out += path.string() + " " + octal + "\n";
    };
    check(root);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        check(it->path());
    if (ec) out += root.string() + ": " + ec.message() + "\n";
    return out;
}

class MainWindowTest : public AppCoreTest {
protected:
    void SetUp() override {
        AppCoreTest::SetUp();
        // The data root as the program's start makes it: the window leaves its mode to the user.
        ::chmod(Root().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", (home_.path() / "run").c_str(), 1);
        std::filesystem::create_directories(home_.path() / "run");
        if (const char* cups = std::getenv("CUPS_SERVER")) cups_server_ = cups;
    }
    // A test that takes CUPS away (CUPS_SERVER at a socket nobody serves) leaves it for the next.
    void TearDown() override {
        if (cups_server_)
            ::setenv("CUPS_SERVER", cups_server_->c_str(), 1);
        else
            ::unsetenv("CUPS_SERVER");
        AppCoreTest::TearDown();
    }
    void WriteIni(const std::string& settings_lines) {
        WriteFile(IniPath(), "[settings]\n" + settings_lines);
    }
    std::unique_ptr<TestMainWindow> Make(const QStringList& args = {}) {
        auto w = std::make_unique<TestMainWindow>(args, &prompts_);
        return w;
    }
    // Creation as the program runs it, then the posted events.
    void Create(TestMainWindow& w) {
        w.FormCreate();
        QApplication::processEvents();
    }
    ScriptedPrompts prompts_;
    std::optional<std::string> cups_server_;
};

} // namespace ov::test
