/*
 * SetUp opens the port on the scripted modem's slave path, then builds an engine holding pointers
 * to that port and to the window. The window turns each engine callback into a short string, so a
 * test checks the order of calls by comparing one list. TearDown destroys the engine while the
 * port and window it points to still exist.
 */
#pragma once
// An engine record on a dispatcher opened on the scripted fake modem, with a fake clock and an
// event window that records what the engine tells it.
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_session.h"
#include "tests/peers/fake_clock.h"
#include "tests/peers/scripted_modem.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {

struct TestEngine : fax::FaxEngineData {
    explicit TestEngine(comm::ComDispatcher* d = nullptr, fax::FaxEventWindow* w = nullptr,
                        bool* destroyed = nullptr)
        : destroyed(destroyed) {
        fax::CreateSessionRecord(session, "", d, w);
        fax::CreateModemRecord(modem);
    }
    ~TestEngine() override {
        if (destroyed) *destroyed = true;
    }
    // Owned by the caller and must outlive the engine; null means the destruction goes unreported.
    bool* destroyed;
};

class RecordingWindow : public fax::FaxEventWindow {
public:
    bool OnFaxNextFile(fax::FaxEngineData*) override {
        events.push_back("next");
        // False tells the engine that no entry was supplied.
        return false;
    }
    void OnFaxStatus(fax::FaxEngineData*, bool first, bool last) override {
        // Both flags set gives "status first last"; neither gives plain "status".
        events.push_back(std::string("status") + (first ? " first" : "") + (last ? " last" : ""));
    }
    void OnFaxLog(fax::FaxEngineData*, fax::TFaxLogCode code) override {
        events.push_back("log " + std::to_string(code));
    }
    void OnFaxError(int code) override { events.push_back("error " + std::to_string(code)); }
    void OnFaxFinish(fax::FaxEngineData* engine, int error) override {
        events.push_back("finish " + std::to_string(error));
        // Sampled inside the callback, since the registration may change once it returns.
        finishedWhileRegistered = engine->session->handlerRegistered != 0;
    }
    std::vector<std::string> events;
    bool finishedWhileRegistered = false;
};

class ModemFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed open leaves SetUp here with engine null, which TearDown's reset accepts.
        ASSERT_EQ(port.Open(modem.SlavePath(), comm::LineSettings{}), 0);
        engine = std::make_unique<TestEngine>(&port, &window);
    }
    void TearDown() override { engine.reset(); }
    fax::FaxModemData& m() { return *engine->modem; }

    FakeClockScope clock{10}; // 10 s of reply wait pass in about 2 s of real waiting
    ScriptedModem modem;
    comm::ComDispatcher port;
    RecordingWindow window;
    std::unique_ptr<TestEngine> engine;
};

} // namespace ov::test
