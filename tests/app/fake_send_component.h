#pragma once
// A send fax component that plays a script of events per session instead of faxing, and records
// what the send manager set on it.
#include "app/sending/send_manager.h"

#include <QElapsedTimer>
#include <QTimer>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::test {

// Runs `act` once, as soon as `ready` holds (checked every 10 ms while events are handled): a
// user's click that waits for what is on screen, not for a fixed time. Returns the poll, which
// goes once it has acted; a caller whose `act` refers to its locals deletes it when it never did.
template <class Ready, class Act> QTimer* WhenReady(Ready ready, Act act) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, ready, act] {
        if (!ready()) return;
        poll->stop();
        poll->deleteLater();
        act();
    });
    poll->start();
    return poll;
}

class FakeSendComponent : public app::FaxSendComponent {
public:
    struct Event {
        enum Kind { Status, Log, Error, Finish } kind;
        int code = 0;      // log, error or finish code; status code for Status
        int after_ms = 10; // after the previous event of the session
        bool first = false, last = false;
        std::uint32_t session = 0; // 0: the session being started; else that session's number
    };
    struct Session {
        bool start_throws = false;
        std::vector<Event> events;
        // After the scripted events, keep sending status events until cancelled, then finish with
        // this code.
        bool until_cancelled = false;
    };
    std::deque<Session> script;

    // What each started session was given.
    struct Started {
        std::string phone, prefix, header_line, header_recipient, cover;
        std::vector<std::string> files;
        qint64 at_ms;
    };
    std::vector<Started> started;
    int cancels = 0;
    std::vector<std::string> port_names, port_writes;
    std::vector<std::string> lines_opened;
    bool tapi_mode = false, auto_open = false;
    int port_closes = 0, calls_dropped = 0;
    bool line_opens = true;

    std::uint32_t NextSessionNumber() const override { return next_; }

    void StartTransmit() override {
        std::uint32_t session = next_++;
        Session s = script.empty() ? Session{} : script.front();
        if (!script.empty()) script.pop_front();
        started.push_back({PhoneNumber, DialPrefix, HeaderLine, HeaderRecipient, CoverFile, FaxFiles, Now()});
        if (s.start_throws) throw std::runtime_error("port cannot be opened");
        running_ = session;
        Play(session, s);
    }
    void CancelFax() override {
        ++cancels;
        if (running_ && waiting_cancel_) {
            std::uint32_t s = running_;
            waiting_cancel_ = false;
            QTimer::singleShot(5, &context_, [this, s] { Raise({Event::Finish, -6005}, s); });
        }
        running_ = 0;
    }
    app::SendProgress Progress() override {
        app::SendProgress p;
        p.Status = status_;
        p.PhoneNumber = PhoneNumber;
        p.HeaderRecipient = HeaderRecipient;
        p.FaxFile = FaxFiles.empty() ? std::string() : FaxFiles.front();
        return p;
    }
    bool SessionResolutionHigh() override { return false; }
    void SetPortName(const std::string& name) override { port_names.push_back(name); }
    void ClosePort() override { ++port_closes; }
    void SetAutoOpen(bool on) override { auto_open = on; }
    bool PortWrite(const std::string& bytes) override {
        port_writes.push_back(bytes);
        return true;
    }
    void PortFlushInput() override {}
    void SetPortBaud(int) override {}
    void SetTapiMode(bool on) override { tapi_mode = on; }
    void OpenLine(const std::string& device) override {
        lines_opened.push_back(device);
        if (events.line) events.line(line_opens);
    }
    void DropCall() override { ++calls_dropped; }

    // Milliseconds on one clock for the whole test program.
    static qint64 Now() {
        static QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return clock.elapsed();
    }

private:
    void Raise(const Event& e, std::uint32_t session) {
        switch (e.kind) {
        case Event::Status:
            status_ = e.code;
            if (events.status) events.status(session, e.first, e.last);
            break;
        case Event::Log:
            if (events.log) events.log(session, e.code);
            break;
        case Event::Error:
            if (events.error) events.error(session, e.code);
            break;
        case Event::Finish:
            if (running_ == session) running_ = 0;
            if (events.finish) events.finish(session, e.code);
            break;
        }
    }
    void Play(std::uint32_t session, const Session& s) {
        int at = 0;
        for (const Event& e : s.events) {
            at += e.after_ms;
            std::uint32_t target = e.session ? e.session : session;
            QTimer::singleShot(at, &context_, [this, e, target] { Raise(e, target); });
        }
        if (s.until_cancelled) {
            waiting_cancel_ = true;
            auto* tick = new QTimer(&context_);
            QObject::connect(tick, &QTimer::timeout, [this, tick, session] {
                if (running_ != session) {
                    tick->deleteLater();
                    return;
                }
                Raise({Event::Status, 2}, session);
            });
            tick->start(20);
        }
    }

    // Owns the pending timers: they go with the component.
    QObject context_;
    std::uint32_t next_ = 1;
    std::uint32_t running_ = 0;
    bool waiting_cancel_ = false;
    int status_ = 0;
};

} // namespace ov::test
