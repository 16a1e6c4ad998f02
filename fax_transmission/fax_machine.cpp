/*
 * Gives the fax state machines their common steps: changing and logging the state, reporting
 * status, and arming the session's timers and output triggers. A machine works on the engine's
 * session and modem records and holds its state by reference, so a change is seen at once by the
 * state's owner. SetStatus only marks a report as due; ReportStatusWhenDue delivers it. Helpers
 * that use the session's dispatcher first check that it is live, and so do nothing once it is
 * gone.
 */
#include "fax_transmission/fax_machine.h"

#include "fax_transmission/fax_modem.h"

#include <string>

namespace ov::fax {

using ov::comm::ComDispatcher;

// Logs before assigning, while the old state's name can still be looked up; staying in the same
// state logs nothing.
void SetState(FaxEngineData* engine, const FaxStateTable& table, std::uint8_t& state, std::uint8_t to) {
    if (state == to) return;
    ComDispatcher* d = engine->session->dispatcher;
    if (ComDispatcher::IsLive(d) && d->Logging()) {
        std::string text(table.Name(state));
        text += " -> ";
        text += table.Name(to);
        d->AddDispatchLogEntry(ov::comm::dltFax, table.logBase + to, state, text);
    }
    state = to;
}

FaxMachine::FaxMachine(FaxEngineData* engine, std::uint8_t& state, const FaxStateTable& table)
    : engine_(engine), s_(engine->session), m_(engine->modem), state_(state), table_(table) {}

void FaxMachine::LogStep(std::uint32_t data) const {
    ComDispatcher* d = s_->dispatcher;
    if (ComDispatcher::IsLive(d) && d->Logging())
        d->AddDispatchLogEntry(ov::comm::dltFax, table_.logBase + state_, data, table_.Name(state_));
}

ComDispatcher* FaxMachine::Port() const {
    return ModemPort(engine_);
}

bool FaxMachine::KnownTrigger(std::uint32_t trigger) const {
    return trigger == 0 || IsMainTimer(trigger) || IsStatusTimer(trigger) || IsOutputFree(trigger) ||
           IsOutputUsed(trigger);
}

void FaxMachine::SetStatus(TFaxStatusCode code, bool report) {
    s_->status = code;
    if (report) m_->forceStatus = 1;
}

// Returns true only for the status timer, whose trigger is then used up. A forced report made
// during another trigger returns false, so the caller still handles that trigger.
bool FaxMachine::ReportStatusWhenDue(std::uint32_t trigger) {
    const bool statusTimer = IsStatusTimer(trigger);
    if (!statusTimer && !m_->forceStatus) return false;
    // Cleared before the report, so a request made by a handler during it is kept.
    m_->forceStatus = 0;
    ReportFaxStatus(engine_, false, false);
    // Fetched after the report, whose handlers may have closed the port.
    ComDispatcher* d = s_->dispatcher;
    if (s_->statusTimer > 0 && ComDispatcher::IsLive(d))
        d->SetTimerTrigger(s_->statusTimer, ov::comm::SecsToTicks(s_->statusInterval), true);
    return statusTimer;
}

// Status and error are set first so that the report already shows the abort.
void FaxMachine::Cancel(std::uint8_t abortState) {
    s_->status = fsUserAbort;
    s_->error = ecCancelRequested;
    SetState(abortState);
    ReportFaxStatus(engine_, false, false);
}

void FaxMachine::SetMainTimer(std::int64_t ticks) {
    ComDispatcher* d = s_->dispatcher;
    if (s_->mainTimer > 0 && ComDispatcher::IsLive(d)) d->SetTimerTrigger(s_->mainTimer, ticks, true);
}

void FaxMachine::MainTimerOff() {
    ComDispatcher* d = s_->dispatcher;
    if (s_->mainTimer > 0 && ComDispatcher::IsLive(d)) d->SetTimerTrigger(s_->mainTimer, 0, false);
}

void FaxMachine::ArmOutputFree() {
    ComDispatcher* d = s_->dispatcher;
    if (s_->outputFreeTrigger > 0 && ComDispatcher::IsLive(d))
        d->SetStatusTrigger(s_->outputFreeTrigger, kOutputFreeLevel, true);
}

void FaxMachine::ArmOutputUsed() {
    ComDispatcher* d = s_->dispatcher;
    if (s_->outputUsedTrigger > 0 && ComDispatcher::IsLive(d))
        d->SetStatusTrigger(s_->outputUsedTrigger, 0, true);
}

// Without the option, flow control is left untouched in both directions.
void FaxMachine::SoftwareFlow(bool on) {
    if (!(s_->options & foSoftwareFlow)) return;
    if (ComDispatcher* d = Port()) on ? d->EnableSWFlow() : d->DisableSWFlow();
}

void FaxMachine::Rearm() {
    ArmReplyTimer(engine_);
}

} // namespace ov::fax
