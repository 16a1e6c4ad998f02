/*
 * Plays a Class 1 fax modem and the fax machine at the far end of its call. One thread polls the
 * port and a 20 ms timer: client bytes go to spandsp's T.31 interpreter, whose replies gather in
 * out_pending, and each tick carries one audio block each way between the modem and a spandsp fax
 * terminal through two delay lines. Dialling, ringing and hang-ups are events counted in ticks,
 * dropped once the call they belong to is over. The outcome and the frames seen go into the result
 * under the mutex, since other threads wait for them.
 */
#include "tests/peers/class1/class1_peer.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace ov::test {

namespace {

constexpr int kSampleRate = 8000;
constexpr int kBlock = 160; // samples per 20 ms tick
constexpr int kTickMs = 20;
// Replies beyond this are dropped in AtTx, so a client that stops reading cannot make the buffer
// grow without end.
constexpr size_t kMaxPendingOut = 1 << 20;

// Noise bursts: the receiver must first train on a quiet carrier (a receiver that cannot train
// at all just waits for the sender to repeat DCS); then short bursts spoil the training check
// or the image lines that follow.
constexpr int kNoisePeriodTicks = 15; // 300 ms
constexpr int kNoiseBurstTicks = 3;   // 60 ms

// Ticks from the +FTM/+FRM command to the end of the modem's training sequence, with margin.
int TrainingTicks(int modulation) {
    // The codes are the numbers after +FTM= or +FRM=, and the results are ticks of 20 ms, so 70
    // means 1.4 s. Noise must not start before this time has passed.
    switch (modulation) {
    case 24:
        return 70; // V.27ter 2400
    case 48:
        return 55; // V.27ter 4800
    case 73:
    case 97:
    case 121:
    case 145:
        return 80; // V.17 long training
    default:
        return 20; // V.29, V.17 short training
    }
}

// Rounds down but never below one tick: 50 ms gives 2, and 5 ms gives 1.
int Ticks(std::chrono::milliseconds ms) {
    return int(std::max<long long>(1, ms.count() / kTickMs));
}

// Sound crosses the line only in Connected. Dialling is a call from the client waiting for its
// outcome, Ringing a call to the client waiting for an answer.
enum class LineState { OnHook, Dialling, Ringing, Connected };

} // namespace

// The delay lines are sized in samples: a line delay of 100 ms is 100 * 8000 / 1000 = 800 samples
// each way.
struct Class1Peer::Impl : ModemPeerState<Class1Peer::Result> {
    explicit Impl(Options o)
        : ModemPeerState(PeerLog("OV_CLASS1_PEER_LOG", "class1-peer")), opts(std::move(o)),
          to_far(size_t(opts.line_delay.count()) * kSampleRate / 1000),
          to_modem(size_t(opts.line_delay.count()) * kSampleRate / 1000) {}
    // The thread must stop first, because Run uses all the objects freed after it.
    ~Impl() override {
        StopThread();
        if (fax) fax_free(fax);
        if (t31) t31_free(t31);
        if (noise) awgn_free(noise);
        if (timer_fd >= 0) ::close(timer_fd);
    }

    Options opts;
    int timer_fd = -1;

    // Everything below is touched by the modem thread only, except where the mutex says.
    t31_state_t* t31 = nullptr;
    // Null while there is no far terminal, as on a muted line or after either end hangs up; the
    // audio code tests for this.
    fax_state_t* fax = nullptr;
    awgn_state_t* noise = nullptr;
    DelayLine to_far;
    DelayLine to_modem;
    LineState line = LineState::OnHook;
    bool far_done = false;  // the far terminal reached phase E
    int far_idle_ticks = 0; // ticks the far transmitter has been silent since phase E
    // The line stays connected but both directions carry silence.
    bool muted = false;
    int rings = 0;
    int64_t tick = 0;
    // Goes up when a call attempt, the ringing or a call ends. Events carry the value they were
    // made with and are dropped when it no longer matches.
    uint64_t call_generation = 0;
    struct Event {
        int64_t due;
        uint64_t generation;
        std::function<void()> fn;
    };
    std::vector<Event> events;
    bool holding = false; // the modem asked us to stop sending it data (CTS off)
    std::string held_in;  // bytes read before the hold took effect
    std::string command_line;
    // Set when a DCS frame is seen: the next +FTM or +FRM then carries the training check, and
    // later ones count as page data.
    bool expect_training = false;
    int noise_trainings_left = 0;
    int noise_pages_left = 0;
    bool noise_window = false;
    int noise_window_ticks = 0;
    int noise_start_ticks = 0;
    bool noise_continuous = false;
    int hangup_frames_seen = 0;
    bool far_hangup_requested = false;

    // --- modem side -------------------------------------------------------------------------

    static int AtTx(at_state_t*, void* user, const uint8_t* buf, size_t len) {
        auto* self = static_cast<Impl*>(user);
        // The full length is reported even when the bytes are dropped for lack of room.
        if (self->out_pending.size() + len <= kMaxPendingOut)
            self->out_pending.append(reinterpret_cast<const char*>(buf), len);
        // Written once the current input or audio block is processed, so that a reply leaves
        // in one burst as from a real modem.
        return int(len);
    }

    static int ModemControl(t31_state_t*, void* user, int op, const char* num) {
        return static_cast<Impl*>(user)->OnModemControl(op, num);
    }

    int OnModemControl(int op, const char* num) {
        switch (op) {
        case AT_MODEM_CONTROL_CALL:
            OnDial(num ? num : "");
            break;
        case AT_MODEM_CONTROL_ANSWER:
            OnAnswer();
            break;
        case AT_MODEM_CONTROL_HANGUP:
        case AT_MODEM_CONTROL_ONHOOK:
            OnHangUp();
            break;
        case AT_MODEM_CONTROL_CTS:
            // A null argument means CTS off. Run then stops reading the port, and FeedModem puts
            // aside what it has already read.
            holding = (num == nullptr);
            break;
        default:
            break;
        }
        return 0;
    }

    // With 0 ticks the event runs on the next tick, not inside the caller. That lets a modem
    // control callback return before the interpreter is called again.
    void Schedule(int ticks_from_now, std::function<void()> fn) {
        events.push_back({tick + ticks_from_now, call_generation, std::move(fn)});
    }

    void RunDueEvents() {
        // Due events are moved out before any runs, because their functions may call Schedule and
        // so change the vector being walked. The generation is checked again at the call, since an
        // earlier event of the same batch may have ended the call.
        std::vector<Event> due;
        for (auto it = events.begin(); it != events.end();) {
            if (it->due <= tick) {
                if (it->generation == call_generation) due.push_back(std::move(*it));
                it = events.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& e : due)
            if (e.generation == call_generation) e.fn();
    }

    void OnDial(const std::string& number) {
        RecordNumber(number);
        line = LineState::Dialling;
        switch (opts.failure) {
        case CallFailure::Busy:
            Schedule(Ticks(opts.answer_after), [this] { EndCallAttempt(AT_CALL_EVENT_BUSY); });
            break;
        case CallFailure::NoDialtone:
            Schedule(Ticks(opts.answer_after), [this] { EndCallAttempt(AT_CALL_EVENT_NO_DIALTONE); });
            break;
        case CallFailure::NoAnswer:
            Schedule(Ticks(opts.no_answer_after), [this] { EndCallAttempt(AT_CALL_EVENT_NO_ANSWER); });
            break;
        case CallFailure::MutedLine:
            // The call is answered but no far terminal is started, so the client gets a connection
            // and hears nothing.
            Schedule(Ticks(opts.answer_after), [this] {
                muted = true;
                line = LineState::Connected;
                t31_call_event(t31, AT_CALL_EVENT_CONNECTED);
            });
            break;
        case CallFailure::None:
            Schedule(Ticks(opts.answer_after), [this] {
                // The far terminal is the called party here. It starts before the interpreter is
                // told of the connection, so it is there from the first connected audio block.
                StartFarTerminal(false);
                line = LineState::Connected;
                t31_call_event(t31, AT_CALL_EVENT_CONNECTED);
            });
            break;
        }
    }

    void EndCallAttempt(int event) {
        // The state changes before the interpreter is told, so a hang-up it asks for in response
        // finds the line already on hook.
        line = LineState::OnHook;
        ++call_generation;
        t31_call_event(t31, event);
    }

    void OnAnswer() {
        // Taken before line is overwritten, as it decides whether anyone is at the far end.
        const bool was_ringing = line == LineState::Ringing;
        line = LineState::Connected;
        ++call_generation; // no more RING lines
        // Scheduled after the generation changes, otherwise the event would be dropped together
        // with the pending rings. The far terminal is the calling party here.
        Schedule(0, [this, was_ringing] {
            if (was_ringing)
                StartFarTerminal(true);
            else
                muted = true; // answering a silent line
            t31_call_event(t31, AT_CALL_EVENT_ANSWERED);
        });
    }

    void OnHangUp() {
        // A reset or ATH while the line rings does not stop the caller ringing.
        if (line == LineState::Ringing || (line == LineState::OnHook && !fax)) return;
        line = LineState::OnHook;
        // Drops events still pending for this call, such as the late notice that the far end has
        // hung up.
        ++call_generation;
        StopFarTerminal();
        muted = false;
        noise_window = false;
        // Emptied so that sound still travelling from this call is not heard in the next one.
        to_far.Reset();
        to_modem.Reset();
    }

    void RingOnce() {
        if (line != LineState::Ringing) return;
        // With max_rings at 3 the client gets three alerts, and the caller gives up one interval
        // after the third.
        if (rings >= opts.max_rings) {
            line = LineState::OnHook; // the caller gives up
            ++call_generation;
            return;
        }
        ++rings;
        t31_call_event(t31, AT_CALL_EVENT_ALERTING);
        // The line is tested again because the interpreter may answer during the alert, and
        // OnAnswer has then changed the state.
        if (line == LineState::Ringing) Schedule(Ticks(opts.ring_interval), [this] { RingOnce(); });
    }

    void StartRinging() {
        // A ring request that comes during a call, or while the line already rings, is ignored.
        if (line != LineState::OnHook) return;
        line = LineState::Ringing;
        rings = 0;
        RingOnce();
    }

    // Bytes from the client: command lines are logged and watched (they open and close the
    // windows for line noise); everything goes to the T.31 interpreter one byte at a time so
    // that the mode is known for each byte.
    void FeedModem(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // Tested for each byte, since the byte just fed may have turned CTS off. The rest is
            // kept in order for FeedHeld.
            if (holding) {
                held_in.append(data + i, n - i);
                return;
            }
            const char c = data[i];
            // The mode is read before the byte goes in, because a carriage return can switch the
            // modem from commands to data.
            const int mode = t31->at_state.at_rx_mode;
            if (mode == AT_MODE_ONHOOK_COMMAND || mode == AT_MODE_OFFHOOK_COMMAND) {
                if (c == '\r') {
                    std::string cmd = command_line;
                    command_line.clear();
                    size_t start = cmd.find_first_not_of(" \t\n");
                    // The command is handled before the interpreter gets its carriage return, so
                    // the noise window is set up before the modem acts on it.
                    if (start != std::string::npos) OnCommandLine(cmd.substr(start));
                } else if (c == '\b' || c == 0x7F) {
                    if (!command_line.empty()) command_line.pop_back();
                } else if (c != '\n' && command_line.size() < 256) {
                    command_line.push_back(c);
                }
            } else {
                // Data bytes must not be taken for the start of the next command line.
                command_line.clear();
            }
            t31_at_rx(t31, &c, 1);
        }
    }

    void FeedHeld() {
        if (holding || held_in.empty()) return;
        std::string bytes;
        // Swapped out first, because FeedModem appends to held_in again if the hold returns
        // halfway.
        bytes.swap(held_in);
        FeedModem(bytes.data(), bytes.size());
    }

    void OnCommandLine(const std::string& cmd) {
        RecordCommand(cmd);
        std::string upper;
        for (char c : cmd)
            upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        // Any new command line closes the window left by the one before.
        noise_window = false;
        for (const char* hs : {"+FTM=", "+FRM="}) {
            size_t at = upper.find(hs);
            if (at == std::string::npos) continue;
            size_t v = at + 5;
            // A query such as +FTM=? has no digit after the sign, so it uses up neither the
            // training flag nor a noise count.
            if (v >= upper.size() || !std::isdigit(static_cast<unsigned char>(upper[v]))) continue;
            const int modulation = std::atoi(upper.c_str() + v);
            const bool training = expect_training;
            expect_training = false;
            // Each count is the number of commands to spoil, not of bursts. After a DCS, +FTM=96
            // draws on the training count; the next +FTM=96 draws on the page count.
            int& left = training ? noise_trainings_left : noise_pages_left;
            if (left > 0) {
                --left;
                noise_window = true;
                noise_window_ticks = 0;
                noise_start_ticks = TrainingTicks(modulation);
                // Page data gets unbroken noise once its start time is reached; a training check
                // gets bursts.
                noise_continuous = !training;
            }
        }
    }

    // --- far terminal ------------------------------------------------------------------------

    static void PhaseE(t30_state_t* t30, void* user, int code) {
        static_cast<Impl*>(user)->OnPhaseE(t30, code);
    }

    void OnPhaseE(t30_state_t* t30, int code) {
        {
            std::lock_guard lock(mu);
            // The statistics are read here because the terminal that holds them is freed when the
            // call ends. Pages are counted from the far end's side: received when it receives,
            // sent when it sends.
            if (result.RecordPhaseE(t30, code)) {
                t30_stats_t stats{};
                t30_get_transfer_statistics(t30, &stats);
                result.pages_transferred = opts.role == FarRole::Receive ? stats.pages_rx : stats.pages_tx;
                result.bit_rate = stats.bit_rate;
                result.ecm_used = stats.error_correcting_mode != 0;
                result.rx_tiff = opts.role == FarRole::Receive ? opts.rx_tiff : std::filesystem::path();
            }
        }
        cv.notify_all();
        far_done = true;
        far_idle_ticks = 0;
    }

    static void FrameSeen(t30_state_t*, void* user, int incoming, const uint8_t* msg, int len) {
        static_cast<Impl*>(user)->OnFrame(incoming != 0, msg, len);
    }

    void OnFrame(bool incoming, const uint8_t* msg, int len) {
        // The frame type is the third byte, after address and control, so shorter frames have
        // none.
        if (len < 3) return;
        // The lowest bit tells which end sent the frame and is masked off: 0x83 and 0x82 both give
        // 0x82.
        const int fcf = msg[2] & 0xFE;
        {
            std::lock_guard lock(mu);
            result.frames.push_back({!incoming, fcf});
        }
        if (fcf == T30_DCS) expect_training = true;
        // Equality makes this happen once per call: with a count of 2, the second matching frame
        // triggers it and a third does not. A negative fcf turns it off.
        if (incoming && opts.hang_up.fcf >= 0 && fcf == (opts.hang_up.fcf & 0xFE) &&
            ++hangup_frames_seen == opts.hang_up.count) {
            muted = true;                // nothing the far end queues from now on is heard
            far_hangup_requested = true; // the rest between audio blocks, outside spandsp
        }
    }

    void StartFarTerminal(bool calling_party) {
        // Must come before the result is cleared, because stopping an unfinished terminal records
        // a dropped call that belongs to the old result.
        StopFarTerminal();
        muted = false;
        far_done = false;
        far_idle_ticks = 0;
        expect_training = false;
        hangup_frames_seen = 0;
        far_hangup_requested = false;
        noise_trainings_left = opts.noise.trainings;
        noise_pages_left = opts.noise.pages;
        {
            std::lock_guard lock(mu);
            result = Result{};
        }
        to_far.Reset();
        to_modem.Reset();
        fax = fax_init(nullptr, calling_party);
        // Without a terminal the call still goes on, with silence from the far end.
        if (!fax) return;
        log.SetUp(fax_get_logging_state(fax), "far-fax");
        // With this off, fax_tx gives no samples when the terminal has nothing to send, which is
        // how Tick measures its silence.
        fax_set_transmit_on_idle(fax, 0);
        fax_set_tep_mode(fax, 0);
        t30_state_t* t30 = fax_get_t30_state(fax);
        log.SetUp(t30_get_logging_state(t30), "far-t30");
        t30_set_tx_ident(t30, opts.far_ident.c_str());
        if (opts.role == FarRole::Receive)
            t30_set_rx_file(t30, opts.rx_tiff.c_str(), -1);
        else
            t30_set_tx_file(t30, opts.tx_tiff.c_str(), -1, -1);
        t30_set_ecm_capability(t30, opts.ecm ? 1 : 0);
        if (opts.resolutions) t30_set_supported_resolutions(t30, opts.resolutions);
        t30_set_phase_e_handler(t30, PhaseE, this);
        t30_set_real_time_frame_handler(t30, FrameSeen, this);
    }

    void StopFarTerminal() {
        if (!fax) return;
        if (!far_done) {
            t30_state_t* t30 = fax_get_t30_state(fax);
            t30_terminate(t30); // reports phase E for a call cut short
            // Reports the end by hand if terminating did not do so, so that whoever waits for the
            // result is woken.
            if (!far_done) OnPhaseE(t30, T30_ERR_CALLDROPPED);
        }
        fax_free(fax);
        fax = nullptr;
    }

    // The far end puts its receiver down; the modem notices the dead line a little later.
    void FarHangsUp() {
        // The terminal goes at once, but line stays Connected and silent until the notice is due,
        // as the modem cannot yet know.
        StopFarTerminal();
        muted = true;
        Schedule(Ticks(opts.hangup_notice_after), [this] {
            if (line != LineState::Connected) return;
            line = LineState::OnHook;
            ++call_generation;
            muted = false;
            t31_call_event(t31, AT_CALL_EVENT_HANGUP);
        });
    }

    // --- the line --------------------------------------------------------------------------

    void Tick() {
        ++tick;
        // Events run before the audio, so the whole block is handled in one call state.
        RunDueEvents();
        if (ring_request.exchange(false)) StartRinging();

        int16_t modem_out[kBlock];
        int16_t far_out[kBlock];
        int16_t in[kBlock];
        // The block may come back short, so the rest is filled with silence.
        int n = t31_tx(t31, modem_out, kBlock);
        std::fill(modem_out + std::max(n, 0), modem_out + kBlock, 0);
        std::fill(far_out, far_out + kBlock, 0);
        if (fax) {
            int m = fax_tx(fax, far_out, kBlock);
            if (far_done) far_idle_ticks = m > 0 ? 0 : far_idle_ticks + 1;
        }
        // Both ends are still asked for their samples, which keeps their timing running; only the
        // sound is replaced.
        if (line != LineState::Connected || muted) {
            std::fill(modem_out, modem_out + kBlock, 0);
            std::fill(far_out, far_out + kBlock, 0);
        }
        if (noise_window) {
            const int t = noise_window_ticks++;
            // With a start of 20, training noise is on in ticks 20 to 22, 35 to 37 and so on; page
            // noise is on from 20 onward.
            const bool on =
                t >= noise_start_ticks &&
                (noise_continuous || (t - noise_start_ticks) % kNoisePeriodTicks < kNoiseBurstTicks);
            if (on) {
                for (int i = 0; i < kBlock; ++i) {
                    // Added in 32 bits and then clipped, since a 16-bit sum could wrap around.
                    modem_out[i] = saturate(int32_t(modem_out[i]) + awgn(noise));
                    far_out[i] = saturate(int32_t(far_out[i]) + awgn(noise));
                }
            }
        }
        // Both directions share the buffer in, so the far terminal must take its block before the
        // second Pass overwrites it.
        to_far.Pass(modem_out, in, kBlock);
        if (fax) fax_rx(fax, in, kBlock);
        to_modem.Pass(far_out, in, kBlock);
        t31_rx(t31, in, kBlock);

        // Done here because FarHangsUp frees the terminal, which must not happen inside its own
        // callback. Otherwise the far end leaves after 25 silent ticks, or 500 ms, past phase E.
        if (fax && far_hangup_requested) {
            far_hangup_requested = false;
            FarHangsUp();
        } else if (fax && far_done && far_idle_ticks >= 25) {
            // Its last frame has gone out: the far end hangs up.
            FarHangsUp();
        }
    }

    void Run() {
        int64_t pending_ticks = 0;
        while (!stop.load()) {
            pollfd fds[2] = {{timer_fd, POLLIN, 0}, {master_fd, 0, 0}};
            // While the modem holds, bytes stay unread in the port, so the client is slowed
            // instead of held_in growing.
            if (!holding) fds[1].events |= POLLIN;
            if (!out_pending.empty()) fds[1].events |= POLLOUT;
            // The 100 ms limit lets the loop notice stop even if neither descriptor is ready.
            if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                char buf[256];
                ssize_t n = ::read(master_fd, buf, sizeof buf);
                if (n > 0) {
                    log.Bytes("dte->modem", buf, size_t(n));
                    FeedModem(buf, size_t(n));
                }
                FlushOut();
            }
            if (fds[1].revents & POLLOUT) FlushOut();
            if (fds[0].revents & POLLIN) {
                uint64_t expirations = 0;
                // The timer gives the number of periods since the last read, so ticks missed
                // during a delay are made up.
                if (::read(timer_fd, &expirations, sizeof expirations) == sizeof expirations)
                    pending_ticks += int64_t(expirations);
                // After a long stall, catch up at most a second's worth rather than flooding.
                pending_ticks = std::min<int64_t>(pending_ticks, 50);
                while (pending_ticks > 0) {
                    --pending_ticks;
                    Tick();
                    // A tick can lift the hold, so bytes put aside go in before the next audio
                    // block.
                    FeedHeld();
                }
                FlushOut();
            }
        }
    }
};

Class1Peer::Class1Peer(Options options) : ModemPeer(std::make_unique<Impl>(std::move(options))) {}

Class1Peer::~Class1Peer() = default;

Class1Peer::Impl& Class1Peer::impl() const {
    // The constructor always puts an Impl in state_, so the cast holds.
    return static_cast<Impl&>(*state_);
}

// Returns 0 or a negative errno value. What was created before a failure is released by the
// destructor.
int Class1Peer::Start() {
    Impl& d = impl();
    if (d.running()) return -EBUSY;
    if (int rc = d.OpenPort(); rc < 0) return rc;

    d.timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (d.timer_fd < 0) return -errno;
    itimerspec spec{};
    spec.it_interval.tv_nsec = kTickMs * 1000000L;
    spec.it_value.tv_nsec = kTickMs * 1000000L;
    if (::timerfd_settime(d.timer_fd, 0, &spec, nullptr) != 0) return -errno;

    d.t31 = t31_init(nullptr, Impl::AtTx, &d, Impl::ModemControl, &d, nullptr, nullptr);
    if (!d.t31) return -ENOMEM;
    // Unlike the far terminal, the modem keeps giving samples when it has nothing to send.
    t31_set_transmit_on_idle(d.t31, 1);
    d.log.SetUp(t31_get_logging_state(d.t31), "t31");
    // The fixed seed gives the same noise sequence on each run.
    d.noise = awgn_init_dbm0(nullptr, 1234567, d.opts.noise.level_dbm0);
    if (!d.noise) return -ENOMEM;
    // Started last, because Run uses the timer, the interpreter and the noise source without
    // locks.
    d.StartThread([&d] { d.Run(); });
    return 0;
}

} // namespace ov::test
