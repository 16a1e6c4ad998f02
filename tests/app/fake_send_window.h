#pragma once
// The main window sending through the fake send component, and the sent log as the tests read it.
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "tests/app/fake_send_component.h"
#include "tests/app/main_window_fixture.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ov::test {

class FakeSendWindow : public TestMainWindow {
public:
    using TestMainWindow::TestMainWindow;
    using TfmOV2Main::ProcessQueueItem;
    FakeSendComponent* fake = nullptr;

protected:
    std::unique_ptr<app::FaxSendComponent> NewSendFaxComponent() override {
        auto c = std::make_unique<FakeSendComponent>();
        fake = c.get();
        return c;
    }
};

// "sent.dat" as (name, result word) pairs; empty when there is none.
inline std::vector<std::pair<std::string, std::string>> SentLogEntries() {
    std::vector<std::pair<std::string, std::string>> out;
    if (!std::filesystem::exists(app::Globals().SentLogFile)) return out;
    for (const auto& r : app::ReadRecordFile<app::FaxLogRecord>(app::Globals().SentLogFile))
        out.emplace_back(r.name, r.status);
    return out;
}

} // namespace ov::test
