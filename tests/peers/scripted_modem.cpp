/*
 * Plays the modem's side of a serial line from a table of replies. One thread polls the
 * pseudo-terminal master and sorts each byte by mode: page data goes to DataByte(), the rest
 * gathers in pending_ until a CR, DLE ETX or "+++" hands it to HandleLine(). HandleLine() may
 * switch to data mode, and a page end character switches back. The test sets replies and reads the
 * records meanwhile, so both sides take mutex_ for the shared state, while pending_ belongs to the
 * modem thread alone.
 */
#include "tests/peers/scripted_modem.h"

#include <cstdio>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace ov::test {
namespace {

std::string Upper(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// speed_t values are codes that need not equal the rate, hence the table; a rate outside it gives
// 0.
int SpeedToInt(speed_t s) {
    switch (s) {
    case B300:
        return 300;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

} // namespace

ScriptedModem::ScriptedModem() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("scripted modem: no pseudo-terminal");
    slavePath_ = ::ptsname(master_);
    // Keep one slave side open so that the master never sees a hang-up when the program
    // closes and reopens the port.
    slaveKeep_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep_ < 0) throw std::runtime_error("scripted modem: cannot open " + slavePath_);
    termios tio{};
    ::tcgetattr(slaveKeep_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slaveKeep_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

ScriptedModem::~ScriptedModem() {
    {
        // The lock ends before join(): Run() needs mutex_ to see stop_, and would wait forever for
        // a lock held here.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    thread_.join();
    ::close(slaveKeep_);
    ::close(master_);
}

void ScriptedModem::SetEcho(bool on) {
    std::lock_guard lock(mutex_);
    echo_ = on;
}

void ScriptedModem::On(const std::string& command, std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    auto& queue = table_[Upper(command)];
    // A last reply that has been used stays only until a new one comes. With A queued and used,
    // adding B leaves just B; with A still unused, the queue is A, B.
    if (!queue.empty() && queue.back().used) queue.clear();
    queue.push_back(Reply{false, std::move(lines)});
}

void ScriptedModem::Silent(const std::string& command) {
    std::lock_guard lock(mutex_);
    auto& queue = table_[Upper(command)];
    if (!queue.empty() && queue.back().used) queue.clear();
    queue.push_back(Reply{true, {}});
}

void ScriptedModem::SetDefaultReply(std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    default_ = Reply{false, std::move(lines)};
}

void ScriptedModem::Send(const std::string& bytes) {
    Write(bytes);
}

void ScriptedModem::DataModeAfter(const std::string& command, std::vector<std::string> afterData) {
    std::lock_guard lock(mutex_);
    dataAfter_[Upper(command)] = std::move(afterData);
}

std::vector<std::string> ScriptedModem::DataBlocks() {
    std::lock_guard lock(mutex_);
    return dataBlocks_;
}

std::string ScriptedModem::DataEnds() {
    std::lock_guard lock(mutex_);
    return dataEnds_;
}

// Undoes the DLE doubling, with dataDle_ remembering a DLE just seen, even across two reads. The
// bytes a DLE DLE b DLE ETX store "a", one DLE and "b" in the block, and ETX in dataEnds_.
void ScriptedModem::DataByte(char c) {
    std::vector<std::string> reply;
    {
        std::lock_guard lock(mutex_);
        if (!dataDle_) {
            if (c == '\x10')
                dataDle_ = true;
            else
                dataBlocks_.back() += c;
            return;
        }
        dataDle_ = false;
        if (c == '\x10') {
            dataBlocks_.back() += c;
            return;
        }
        // DLE before another character is dropped with it, and the data goes on.
        if (c != '\x03' && c != ',' && c != ';' && c != '.') return;
        dataEnds_ += c;
        inData_ = false;
        // Copied under the lock and sent after it, since Write() can wait for room and would hold
        // up the test's calls.
        reply = afterData_;
    }
    std::string out;
    for (const std::string& l : reply)
        out += "\r\n" + l + "\r\n";
    if (!out.empty()) Write(out);
    changed_.notify_all();
}

std::vector<std::string> ScriptedModem::Commands() {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::string ScriptedModem::RawInput() {
    std::lock_guard lock(mutex_);
    return raw_;
}

bool ScriptedModem::WaitForCommands(std::size_t count, int ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return commands_.size() >= count; });
}

int ScriptedModem::Baud() {
    termios tio{};
    // Terminal settings belong to the pseudo-terminal, not to one descriptor, so slaveKeep_ shows
    // what the program has set through its own.
    if (::tcgetattr(slaveKeep_, &tio) != 0) return 0;
    return SpeedToInt(::cfgetospeed(&tio));
}

void ScriptedModem::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            // The master does not block, so a full buffer ends up here: wait up to 10 ms for room
            // and try again.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

void ScriptedModem::Run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
        }
        pollfd p{master_, POLLIN, 0};
        // The 10 ms limit lets the loop look at stop_ even when nothing arrives.
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
        char buf[512];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            bool data;
            {
                std::lock_guard lock(mutex_);
                raw_ += c;
                // Asked again for each byte, as a command and the page data behind it can arrive
                // in one read.
                data = inData_;
            }
            if (data) {
                DataByte(c);
                continue;
            }
            // Class 1 frames (written after AT+FTH=3) end in DLE ETX, not CR: each is a line of
            // its own, "<frame XX>" with its control field in hex. DC2 (a Class 2 host's go-ahead
            // for page data) comes alone.
            if (c == '\x03' && !pending_.empty() && pending_.back() == '\x10') {
                char name[16];
                // The third byte names the frame: FF 13 84 10 in pending_, then 03, gives "<frame
                // 84>". A shorter frame gives "<frame 00>".
                const unsigned fcf = pending_.size() >= 3 ? static_cast<unsigned char>(pending_[2]) : 0;
                std::snprintf(name, sizeof name, "<frame %02X>", fcf);
                pending_.clear();
                HandleLine(name);
                continue;
            }
            if (c == '\x12' && pending_.empty()) {
                std::lock_guard lock(mutex_);
                commands_.push_back("<DC2>");
                continue;
            }
            if (c == '\r') {
                std::string line = pending_;
                pending_.clear();
                if (!line.empty()) HandleLine(line);
            } else if (c != '\n') {
                pending_ += c;
                // The escape sequence comes without a CR.
                if (pending_ == "+++") {
                    pending_.clear();
                    HandleLine("+++");
                }
            }
        }
    }
}

void ScriptedModem::HandleLine(const std::string& line) {
    Reply reply;
    bool echo;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply goes out, so a client that has its answer finds the command in
        // Commands().
        commands_.push_back(line);
        echo = echo_ && line != "+++";

        auto it = table_.find(Upper(line));
        if (it == table_.end() || it->second.empty()) {
            reply = default_;
        } else {
            reply = it->second.front();
            if (it->second.size() > 1)
                it->second.pop_front();
            else
                it->second.front().used = true;
        }
        // A command left unanswered starts no data.
        auto data = dataAfter_.find(Upper(line));
        if (data != dataAfter_.end() && !reply.silent) {
            inData_ = true;
            dataDle_ = false;
            afterData_ = data->second;
            // DataByte() appends to the last block, so one must exist before the first data byte;
            // a page without data leaves it empty.
            dataBlocks_.emplace_back();
        }
    }
    std::string out;
    if (echo) out += line + "\r";
    if (!reply.silent) {
        for (const std::string& l : reply.lines) {
            if (l == kPause) {
                // The echo and the lines gathered so far go out before the wait, during which this
                // thread reads no input.
                Write(out);
                out.clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            out += "\r\n" + l + "\r\n";
        }
    }
    if (!out.empty()) Write(out);
    changed_.notify_all();
}

} // namespace ov::test
