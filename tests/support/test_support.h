#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace ov::test {

// A fresh folder under the build tree's test-tmp (or the system temp folder), removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets the process's umask for the scope, and puts the old one back.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

struct RunResult {
    int exit_code = -1;
    std::string out; // stdout and stderr together
};

// Runs a program without a shell and collects its output.
RunResult Run(const std::vector<std::string>& argv);
// True when a program of that name is on PATH.
bool HaveProgram(const std::string& name);

// Handles the events that are due, first waiting up to `ms` for one when none is. Loops that
// wait for a condition call this: QCoreApplication::processEvents(flags, ms) never waits, so a
// loop around it spins and takes the processor from the real-time peers of the other tests.
void WaitForEvents(int ms);

// Handles events until `done` holds or `timeout_ms` has passed; false when the time is up.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms);

// The processor time the calling thread has used since the start: what a piece of work costs.
// Wall-clock time on a busy machine also counts the time other programs had the processor.
class ThreadCpuTimer {
public:
    ThreadCpuTimer() : start_(Now()) {}
    long long ElapsedMs() const { return (Now() - start_) / 1000000; }

private:
    static long long Now(); // nanoseconds
    long long start_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

} // namespace ov::test
