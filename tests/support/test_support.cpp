/*
 * Gives the tests temporary folders, child processes, whole-file reading and writing, a CPU clock
 * and waits that keep the Qt event loop running. Most helpers report trouble through their result,
 * while a temporary folder that cannot be made throws. The waits build on each other: WaitUntil
 * checks its condition between short calls of WaitForEvents, which need a QCoreApplication.
 */
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace ov::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("OV_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    // mkdtemp replaces the X characters in place, so the string holds the real name afterwards.
    std::string pattern = (root / "ovtest-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

RunResult Run(const std::vector<std::string>& argv) {
    RunResult result;
    int fds[2];
    // Close-on-exec drops the child's original pipe ends at exec, while the dup2 copies on 1 and 2
    // stay open. An early return leaves exit_code at -1.
    if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return result;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    // Read to the end before waiting: a child that fills the pipe would otherwise block and never
    // exit.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveProgram(const std::string& name) {
    // The name is passed as $0 and not pasted into the script, so the shell does not interpret its
    // characters.
    return Run({"sh", "-c", "command -v \"$0\" >/dev/null", name}).exit_code == 0;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

long long ThreadCpuTimer::Now() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void WaitForEvents(int ms) {
    QTimer wake; // ends the wait when nothing else happens
    wake.setSingleShot(true);
    wake.start(ms);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Short waits let a change that comes without a Qt event be noticed within about 20 ms.
        WaitForEvents(20);
    }
    return true;
}

} // namespace ov::test
