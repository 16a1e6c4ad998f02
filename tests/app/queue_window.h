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

protected:
    void ProcessQueueItem(const std::string& file) override {
        processed.push_back(file);
        process(file);
    }
};

} // namespace ov::test
