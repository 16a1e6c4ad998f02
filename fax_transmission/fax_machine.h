#pragma once
// What the send and receive machines are made of. Each machine is a class over its engine record
// with one table of its states (the names the dispatch log shows, and the kind that decides how a
// step takes a call and goes on after a state's action), a handler for every group of states, and
// SetState, the one way it changes state: every change is written to the port's dispatch log by
// the states' names, so that a protocol log reads as the story of the call.
#include "fax_transmission/fax_session.h"
#include "fax_transmission/fax_status.h"
#include "platform/comm/dispatcher.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace ov::fax {

struct FaxModemData;

enum class StateKind : std::uint8_t {
    Immediate, // acts on any call; the step goes on at once
    Response,  // acts on a complete modem line or frame, or on its reply timer running out; the
               // step goes on while input waits
    Data,      // acts on any call; the step goes on while input waits
    Trigger,   // acts on any call; the step ends and the state waits for its next trigger
};

struct FaxStateInfo {
    std::string_view name;
    StateKind kind;
};

// A machine's states, in the order of their numbers. State n of a machine logs as dispatch log
// subtype logBase + n.
struct FaxStateTable {
    std::span<const FaxStateInfo> states;
    int logBase;

    std::string_view Name(std::uint8_t state) const {
        return state < states.size() ? states[state].name : std::string_view("unknown");
    }
    StateKind Kind(std::uint8_t state) const {
        return state < states.size() ? states[state].kind : StateKind::Trigger;
    }
};

// The one way the machines change state: the port's dispatch log gets an entry "from -> to" (of
// the fax kind, subtype of the new state, the old state as data) for every change.
void SetState(FaxEngineData* engine, const FaxStateTable& table, std::uint8_t& state, std::uint8_t to);

// The part both machine classes share.
class FaxMachine {
public:
    FaxMachine(FaxEngineData* engine, std::uint8_t& state, const FaxStateTable& table);
    FaxMachine(const FaxMachine&) = delete;
    FaxMachine& operator=(const FaxMachine&) = delete;

    std::uint8_t State() const { return state_; }
    void SetState(std::uint8_t to) { fax::SetState(engine_, table_, state_, to); }

protected:
    StateKind Kind() const { return table_.Kind(state_); }
    // The dispatch log entry of one pass of a step: the state's name, with `data`.
    void LogStep(std::uint32_t data) const;

    // The session's port while it is open, else nullptr.
    ov::comm::ComDispatcher* Port() const;
    // The calls a machine acts on: data (0) and the session's timer and output triggers.
    bool KnownTrigger(std::uint32_t trigger) const;
    bool IsMainTimer(std::uint32_t trigger) const { return Is(trigger, s_->mainTimer); }
    bool IsStatusTimer(std::uint32_t trigger) const { return Is(trigger, s_->statusTimer); }
    bool IsOutputFree(std::uint32_t trigger) const { return Is(trigger, s_->outputFreeTrigger); }
    bool IsOutputUsed(std::uint32_t trigger) const { return Is(trigger, s_->outputUsedTrigger); }

    // The status code of the session; with `report` the next pass reports it.
    void SetStatus(TFaxStatusCode code, bool report = true);
    // Reports the status when the status timer ran out or a state asked for a report, and arms
    // the status timer again. True when the call was the status timer's.
    bool ReportStatusWhenDue(std::uint32_t trigger);
    // The user's cancel: status 42 and error -6005 (no error message goes out for it), the state
    // `abortState`, and a status report.
    void Cancel(std::uint8_t abortState);

    void SetMainTimer(std::int64_t ticks);
    void MainTimerOff();
    void ArmOutputFree();
    void ArmOutputUsed();
    // XON/XOFF flow control on the port, when the session asks for software flow control.
    void SoftwareFlow(bool on);
    // Empties the response and waits another reply wait (ArmReplyTimer).
    void Rearm();

    FaxEngineData* engine_;
    FaxSessionData* s_;
    FaxModemData* m_;

private:
    static bool Is(std::uint32_t trigger, std::int32_t handle) {
        return handle > 0 && trigger == static_cast<std::uint32_t>(handle);
    }

    std::uint8_t& state_;
    const FaxStateTable& table_;
};

} // namespace ov::fax
