#pragma once
// A fax printer speaking the program's socket protocol step by step over its own connection, as
// our CUPS backend speaks it, and a way to run its blocking steps while the program's
// user-interface thread (the test's) serves events.
#include "platform/print/fax_driver_protocol.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <unistd.h>

namespace ov::test {

// Runs `step` on another thread while this (the user-interface) thread serves events.
template <class F> auto Pumped(F step) {
    auto result = std::async(std::launch::async, step);
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result.get();
}

// Each step waits up to a minute for the program's reply: on a busy machine it converts and queues
// the document meanwhile.
class RawPrinter {
public:
    explicit RawPrinter(const std::filesystem::path& socket)
        : fd_(ov::print::ConnectFaxDriver(socket, ::getuid())) {}
    ~RawPrinter() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawPrinter(const RawPrinter&) = delete;
    RawPrinter& operator=(const RawPrinter&) = delete;
    // The document start; the program's file gets `data`. Returns the file name replied.
    std::string Start(const std::string& doc_name, const std::string& data) {
        EXPECT_EQ(ov::print::SendFaxDriverMessage(fd_, {ov::print::fdeDocStart, doc_name}), 0);
        ov::print::TFaxDriverMessage reply;
        int out = -1;
        EXPECT_GT(ov::print::ReceiveFaxDriverMessage(fd_, reply, 60000, -1, &out), 0);
        EXPECT_GE(out, 0);
        if (out >= 0) {
            EXPECT_EQ(::write(out, data.data(), data.size()), ssize_t(data.size()));
            ::close(out);
        }
        return reply.Text;
    }
    // The document end, naming the job; returns the file name in the program's answer ("" without
    // one).
    std::string End(const std::string& job = {}) {
        if (ov::print::SendFaxDriverMessage(fd_, {ov::print::fdeDocEnd, job}) != 0) return {};
        ov::print::TFaxDriverMessage taken;
        if (ov::print::ReceiveFaxDriverMessage(fd_, taken, 60000) <= 0 || taken.Event != ov::print::fdeReply)
            return {};
        return taken.Text;
    }

private:
    int fd_;
};

} // namespace ov::test
