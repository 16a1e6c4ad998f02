#pragma once
// The main window on a private program folder, with scripted answers to its questions and the
// seams of later features recorded instead of run.
#include "app/main_window.h"
#include "tests/app/app_test_env.h"

#include <QApplication>
#include <deque>
#include <stdexcept>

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

class TestMainWindow : public app::TfmOV2Main {
public:
    using TfmOV2Main::TfmOV2Main;
    QStringList printers{"Office Laser"};
    QString current_printer = "Office Laser";
    bool driver_installs = true;
    bool imaging_fails = false;
    int monitor_calls = 0, options_calls = 0, diagnostics = 0;
    int recovered = 0, deleted_from_archive = 0;
    int held_job_releases = 0;
    using TfmOV2Main::Ask;

protected:
    QStringList InstalledPrinterNames() const override { return printers; }
    QString CurrentPrinterName() const override { return current_printer; }
    bool InstallFaxPrinter() override { return driver_installs; }
    void FaxMonitor1Click() override {
        ++monitor_calls;
        TfmOV2Main::FaxMonitor1Click();
    }
    void btnOptionsClick() override { ++options_calls; }
    void WriteDiagnostics() override { ++diagnostics; }
    void RecoverSelectedFromArchive(app::HistoryList&) override { ++recovered; }
    void DeleteFromArchive(app::HistoryList&) override { ++deleted_from_archive; }
    // The system's CUPS stays out of unit tests.
    void ReleaseHeldFaxJobs() override { ++held_job_releases; }
    void NewImagingControls() override {
        if (imaging_fails) throw std::runtime_error("no imaging");
        TfmOV2Main::NewImagingControls();
    }
};

class MainWindowTest : public AppCoreTest {
protected:
    void SetUp() override {
        AppCoreTest::SetUp();
        ::setenv("XDG_RUNTIME_DIR", (home_.path() / "run").c_str(), 1);
        std::filesystem::create_directories(home_.path() / "run");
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
};

} // namespace ov::test
