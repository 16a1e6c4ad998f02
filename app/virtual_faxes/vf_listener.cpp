#include "app/virtual_faxes/vf_listener.h"

#include "app_core/virtual_fax_files.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/net/ftp_client.h"
#include "platform/net/pop3_client.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace ov::app {

namespace fs = std::filesystem;

bool VirtualFaxSettings::KnownClient(const std::string& machine) const {
    return !machine.empty() &&
           std::find(known_clients.begin(), known_clients.end(), machine) != known_clients.end();
}

bool VirtualFaxSettings::TakesFile(const std::string& name) const {
    const auto sender = SenderOfFileName(machine_id, name);
    return sender && KnownClient(*sender) && !refused.count(name);
}

bool VirtualFaxSettings::TakesSubject(const std::string& subject) const {
    const auto sender = SenderOfSubject(machine_id, subject);
    return sender && KnownClient(*sender);
}

TVFListener::TVFListener(VirtualFaxSettings settings, QObject* parent)
    : QThread(parent), settings_(std::move(settings)) {}

void TVFListener::Terminate() {
    requestInterruption();
    std::lock_guard lock(mutex_);
    end_ = true;
    control_.Cancel();
    wake_.notify_all();
}

void TVFListener::TerminateAndJoin() {
    Terminate();
    wait();
}

void TVFListener::Suspend() {
    std::unique_lock lock(mutex_);
    hold_ = true;
    control_.Cancel();
    wake_.notify_all();
    // A cancelled transfer ends within about a second; a thread body of another kind may never
    // come to a safe point, so the wait has a bound.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!held_ && isRunning() && std::chrono::steady_clock::now() < give_up)
        wake_.wait_for(lock, std::chrono::milliseconds(50));
}

void TVFListener::Resume(VirtualFaxSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    hold_ = false;
    wake_.notify_all();
}

int TVFListener::Cycles() const {
    std::lock_guard lock(mutex_);
    return cycles_;
}

bool TVFListener::SafePoint(std::unique_lock<std::mutex>& lock) {
    while (hold_ && !end_) {
        held_ = true;
        wake_.notify_all();
        wake_.wait(lock);
    }
    held_ = false;
    return !end_;
}

void TVFListener::run() {
    std::string last_failure;
    std::unique_lock lock(mutex_);
    while (SafePoint(lock)) {
        // A cancel meant for the previous cycle must not end this one; one asked for from here on
        // comes after this reset, under the same lock.
        control_.Reset();
        const VirtualFaxSettings s = settings_;
        lock.unlock();
        bool waiting = false;
        try {
            waiting = Poll(s);
            last_failure.clear();
        } catch (const std::exception& e) {
            // A server that cannot be reached now may be back at the next cycle. Each new failure
            // is logged once; a cancel is no failure.
            const auto* net = dynamic_cast<const net::NetError*>(&e);
            if (!(net && net->kind() == net::NetErrorKind::Cancelled) && last_failure != e.what()) {
                last_failure = e.what();
                platform::LogWarning("Virtual-fax listener: " + last_failure);
            }
        }
        lock.lock();
        ++cycles_;
        if (end_) break;
        // A poll cut short by a hold runs again once the hold is over.
        if (control_.Cancelled()) continue;
        if (waiting && !hold_) emit VirtualFaxWaiting();
        // The sleep; a hold during it pauses the sleep, which then goes on.
        auto left = std::chrono::milliseconds(std::int64_t(s.delay_seconds) * 1000);
        while (left.count() > 0 && !end_) {
            if (hold_ && !SafePoint(lock)) break;
            const auto from = std::chrono::steady_clock::now();
            wake_.wait_for(lock, left);
            if (!hold_)
                left -= std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - from);
        }
    }
}

bool TVFListener::Poll(const VirtualFaxSettings& s) {
    if (s.use_pop) {
        net::Pop3Client pop(s.pop, &control_);
        pop.Login();
        bool waiting = false;
        for (int i = 0; i < pop.MessageCount() && !waiting; ++i)
            waiting = s.TakesSubject(pop.RetrieveHeaders(i).subject);
        pop.Logout();
        return waiting;
    }
    if (s.use_ftp) {
        net::FtpClient ftp(s.ftp, &control_);
        ftp.Login();
        std::vector<std::string> names;
        ftp.ChangeDir(s.ftp_directory);
        try {
            names = ftp.NameList();
        } catch (const net::NetError& e) {
            if (e.kind() != net::NetErrorKind::Protocol) throw;
        }
        ftp.Logout();
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& name) { return s.TakesFile(name); });
    }
    if (s.use_lan) {
        std::error_code ec;
        for (fs::directory_iterator it(s.lan_path, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // The retrieval takes only zips, and no links: anything else would be announced at
            // every cycle.
            if (fs::is_regular_file(it->symlink_status(ec)) && platform::EndsWithNoCase(name, ".zip") &&
                s.TakesFile(name))
                return true;
        }
        if (ec)
            throw net::NetError(net::NetErrorKind::File, "Cannot read " + s.lan_path + ": " + ec.message());
    }
    return false;
}

} // namespace ov::app
