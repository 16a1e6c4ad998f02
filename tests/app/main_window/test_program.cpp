// The program as a real process: one running copy per user.
#include "tests/support/test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProgramProcess : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_ / "data");
        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
        ::setenv("ORVANEFAX_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("ORVANEFAX_RESOURCES", OV_RESOURCE_DIR, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The start-up adds the fax printer to CUPS: the computer's own CUPS stays out of this.
        ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);
    }
    // Starts the program; its standard error goes into `errors` when one is named. `as`: the user
    // id it runs as (through setpriv), with `home` as its home folder.
    pid_t Start(const fs::path& errors = {}, uid_t as = 0, const fs::path& home = {}) {
        const std::string id = std::to_string(as);
        const std::string uid = "--reuid=" + id, gid = "--regid=" + id;
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(errors.empty() ? null : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            if (as != 0) {
                ::setenv("HOME", home.c_str(), 1);
                ::execl("/usr/bin/setpriv", "setpriv", uid.c_str(), gid.c_str(), "--clear-groups",
                        OV2K2_BINARY, "-ns", static_cast<char*>(nullptr));
            }
            ::execl(OV2K2_BINARY, OV2K2_BINARY, "-ns", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // Waits up to a minute for `done`; false at once when the process `pid` has ended.
    static bool WaitFor(pid_t pid, const std::function<bool()>& done) {
        for (int i = 0; i < 1200; ++i) {
            if (done()) return true;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    static void Stop(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    static std::string TextOf(const fs::path& file) {
        std::error_code ec;
        return fs::exists(file, ec) ? ReadFile(file) : std::string();
    }
    // The lock lives in the data root itself.
    fs::path LockFile() const { return home_ / "data" / "OV 2000 2.0 Mutex.lock"; }
    // True once some process holds the program's lock.
    bool LockHeld() const {
        int fd = ::open(LockFile().c_str(), O_RDWR);
        if (fd < 0) return false;
        bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!held) ::flock(fd, LOCK_UN);
        ::close(fd);
        return held;
    }
    bool WaitForLock(pid_t pid) {
        return WaitFor(pid, [this] { return LockHeld(); });
    }
    // True once the copy `pid` takes connections on its fax printer socket: it is up and serving.
    // (A socket left by a killed copy refuses them.) The connection says nothing and goes.
    bool WaitForPrinterSocket(pid_t pid) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (home_ / "run" / "orvanefax" / "OvFaxCnv").string();
        if (path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return WaitFor(pid, [&address] {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (taken) {
                const char nothing[2] = {0, 0};
                static_cast<void>(::send(fd, nothing, sizeof nothing, MSG_NOSIGNAL));
            }
            ::close(fd);
            return taken;
        });
    }
    // The exit code once the process has ended within `seconds`; -1 when it still runs (then it
    // is killed).
    static int ExitWithin(pid_t pid, int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    TempDir dir_;
    fs::path home_ = dir_.path();
};

TEST_F(ProgramProcess, SecondStartEndsAtOnceAndAStartAfterACrashWorks) {
    pid_t first = Start();
    ASSERT_TRUE(WaitForLock(first)) << "the first copy did not start";

    auto t0 = std::chrono::steady_clock::now();
    RunResult second = test::Run({OV2K2_BINARY, "-ns"});
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s); // it never gets as far as a window
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first copy was disturbed";

    ::kill(first, SIGKILL);
    ::waitpid(first, &status, 0);
    pid_t third = Start();
    ASSERT_TRUE(WaitForLock(third)) << "no start after the first copy died";
    EXPECT_TRUE(WaitForPrinterSocket(third)) << "the new copy does not serve the fax printer";
    EXPECT_EQ(::waitpid(third, &status, WNOHANG), 0) << "the new copy ended";
    ::kill(third, SIGKILL);
    ::waitpid(third, &status, 0);
}

// With no usable runtime folder (its variable names a file) two programs still never share one
// data root; the lock file is private to the user.
TEST_F(ProgramProcess, OneCopyPerDataRootAlsoWithoutARuntimeFolder) {
    WriteFile(home_ / "not-a-folder", "");
    ::setenv("XDG_RUNTIME_DIR", (home_ / "not-a-folder").c_str(), 1);
    pid_t first = Start();
    ASSERT_TRUE(WaitForLock(first)) << "the first copy did not start";
    struct stat st {};
    ASSERT_EQ(::stat(LockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ExitWithin(Start(), 30), 0) << "a second copy ran on the same data root";
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first copy was disturbed";
    ::kill(first, SIGKILL);
    ::waitpid(first, &status, 0);
}

// A data root that another user made first (in a folder open to all, as the temporary folder the
// data root falls back to without a home folder) is not used: the program says why and ends.
TEST_F(ProgramProcess, ADataRootAnotherUserMadeIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path planted = home_ / "planted";
    fs::create_directories(planted);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    ::setenv("ORVANEFAX_HOME", planted.c_str(), 1);
    const fs::path errors = home_ / "errors.txt";
    const pid_t pid = Start(errors);
    // Said in a window (the program waits there for OK), and in its log.
    const std::string said = "Orvane Fax 2000 cannot use its data folder " + planted.string() + ": " +
                             planted.string() + " belongs to another user (nobody).";
    EXPECT_TRUE(WaitFor(pid, [&] { return TextOf(errors).find(said) != std::string::npos; }))
        << TextOf(errors);
    EXPECT_TRUE(fs::is_empty(planted)) << "the program used the folder";
    Stop(pid);
}

// Another user's empty file where the semaphore of the program's fax printer used to be, in the
// shared memory folder open to all, made before the user's first start: the program neither
// dies of it nor uses it.
TEST_F(ProgramProcess, ASemaphoreAnotherUserPlantedNeitherStopsTheProgramNorIsUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    constexpr uid_t kUser = 61234; // nobody else's
    const fs::path planted = "/dev/shm/sem.OvFaxCnvSem." + std::to_string(kUser);
    const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ::close(fd);
    ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
    for (const char* name : {"data", "run", "config", "home"}) {
        fs::create_directories(home_ / name);
        ASSERT_EQ(::chown((home_ / name).c_str(), kUser, kUser), 0);
        ASSERT_EQ(::chmod((home_ / name).c_str(), 0700), 0);
    }
    const fs::path errors = home_ / "errors.txt";
    const pid_t pid = Start(errors, kUser, home_ / "home");
    const fs::path runtime = home_ / "run" / "orvanefax";
    EXPECT_TRUE(
        WaitFor(pid, [&] { return fs::exists(runtime / "OvFaxCnv") && fs::exists(runtime / "OvFaxCnvSem"); }))
        << "the fax printer is not served: " << TextOf(errors);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program ended: " << TextOf(errors);
    struct stat st {};
    ASSERT_EQ(::stat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the planted file was used";
    Stop(pid);
    ::unlink(planted.c_str());
}

} // namespace
} // namespace ov::test
