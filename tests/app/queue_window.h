#pragma once
// The main window with job processing replaced by a recorder.
#include "tests/app/main_window_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace ov::test {

class QueueWindow : public TestMainWindow {
public:
    using TestMainWindow::TestMainWindow;
    std::vector<std::string> processed;
    // What processing does; the timer may tick while a test runs, so by default nothing.
    std::function<void(const std::string&)> process = [](const std::string&) {};
    // Ask CUPS for held fax jobs, as the program does.
    bool release_held_jobs = false;

protected:
    void ProcessQueueItem(const std::string& file) override {
        processed.push_back(file);
        process(file);
    }
    void ReleaseHeldFaxJobs() override {
        if (release_held_jobs)
            app::TfmOV2Main::ReleaseHeldFaxJobs();
        else
            TestMainWindow::ReleaseHeldFaxJobs();
    }
};

} // namespace ov::test
