// The program's side of the fax printer, driven by a raw client written in Python.
#include "platform/print/fax_driver_interface.h"
#include "platform/print/fax_driver_protocol.h"
#include "tests/platform/raw_fax_printer.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <semaphore.h>
#include <sys/mman.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using ov::print::EFaxDriverInterface;
using ov::print::TFaxDriverInterface;

const std::string kClient = std::string(OV_SOURCE_DIR) + "/tests/platform/fax_driver_client.py";

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Message(int event, const std::string& text) {
    return std::string(1, char(event)) + char(text.size() > 255 ? 255 : text.size()) + text;
}

// Waits, without handling events, until `done` holds; false when the time is up.
template <class F> bool WaitWithoutEvents(F done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Connections made to the socket at `path`, taken by the program or still in its backlog.
int ConnectionsTo(const fs::path& path) {
    std::istringstream table(ReadFile("/proc/net/unix"));
    int n = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, name;
        fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> name;
        n += name == path.string() && flags != "00010000"; // not the listening socket
    }
    return n;
}

std::string RunClient(const fs::path& socket, const std::string& bytes, double wait = 20.0,
                      const std::string& end = "end") {
    RunResult r = Pumped([&] {
        return ov::test::Run(
            {"/usr/bin/python3", kClient, socket.string(), Hex(bytes), std::to_string(wait), end});
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

class FaxDriverInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(runtime.c_str(), 0700);
        driver = std::make_unique<TFaxDriverInterface>(nullptr, runtime);
        // A printer that connects early (or a client slow to start on a busy machine) is still
        // heard: no test waits for this time-out.
        driver->ReadTimeoutMs = 60000;
        driver->OnDocStart = [this](TFaxDriverInterface* sender) {
            starts.push_back(sender->DocName);
            if (next_file == "throw") throw std::runtime_error("handler failed");
            if (!next_file.empty()) sender->FileName = next_file;
        };
        driver->OnDocEnd = [this](TFaxDriverInterface* sender) {
            if (fail_end) throw std::runtime_error("end handler failed");
            ends.push_back(sender->FileName);
            end_names.push_back(sender->DocName);
            end_jobs.push_back(sender->JobId);
            // The document is whole under its name by the time its end is raised.
            end_contents.push_back(fs::exists(sender->FileName) ? ReadFile(sender->FileName) : "(none)");
        };
        driver->OnDocAnswered = [this](TFaxDriverInterface* sender) {
            answered.push_back(sender->FileName + " " + sender->DocName + " " + sender->JobId);
        };
    }
    // The answers raised so far, once `count` of them have come (they follow the printer's answer).
    const std::vector<std::string>& Answered(std::size_t count) {
        WaitUntil([&] { return answered.size() >= count; }, 30000);
        return answered;
    }

    TempDir tmp;
    fs::path runtime = tmp / "run";
    std::unique_ptr<TFaxDriverInterface> driver;
    std::vector<std::string> starts;
    // FileName, DocName, JobId and the file's contents as each end handler saw them.
    std::vector<std::string> ends, end_names, end_jobs, end_contents;
    // "FileName DocName JobId" of each document whose printer was told that it was taken.
    std::vector<std::string> answered;
    std::string next_file;
    bool fail_end = false;
};

TEST_F(FaxDriverInterfaceTest, ServesATableOfMessages) {
    const std::string long_name(300, 'N');
    const fs::path deep = tmp / std::string(100, 'a') / std::string(100, 'b');
    fs::create_directories(deep);
    const std::string long_file = (deep / (std::string(80, 'c') + ".apf")).string();
    ASSERT_GT(long_file.size(), 255u);
    const std::string out1 = (tmp / "Fax0001.apf").string();

    struct Case {
        const char* what;
        std::string bytes;
        std::string file;     // FileName the start handler sets ("" keeps it)
        std::string reply;    // the client's line, "" for a reply computed below
        std::string doc_name; // DocName seen by the handler (starts only)
    };
    const std::vector<Case> cases = {
        {"start", Message(1, "Letter to Bob"), out1, "", "Letter to Bob"},
        {"start, empty name", Message(1, ""), out1, "", ""},
        {"300-character name", Message(1, long_name), out1, "", std::string(255, 'N')},
        {"length beyond the bytes sent", std::string("\x01\xc8") + "0123456789", out1, "", "0123456789"},
        {"accents and ESC kept as bytes",
         Message(1, "R\xe9sum\xe9\x1b"
                    "x"),
         out1, "", "R\xe9sum\xe9\x1bx"},
        {"event byte only", std::string("\x01", 1), out1, "", ""},
        {"long file name cut to 255", Message(1, "doc"), long_file, "", "doc"},
        {"nothing", Message(0, "ignored"), "", "noreply", ""},
        {"end without its start", Message(2, ""), "", "noreply", ""},
        {"bad event byte", Message(9, "x"), "", "noreply", ""},
        {"handler fails", Message(1, "boom"), "throw", "noreply", "boom"},
        {"served again after the failures", Message(1, "again"), out1, "", "again"},
    };
    std::size_t expected_starts = 0, expected_ends = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        next_file = c.file;
        fs::remove(c.file);
        const std::string line = RunClient(driver->SocketPath(), c.bytes);
        const int event = static_cast<unsigned char>(c.bytes[0]);
        if (event == 1) {
            ++expected_starts;
            ASSERT_EQ(starts.size(), expected_starts);
            EXPECT_EQ(starts.back(), c.doc_name);
        }
        if (!c.reply.empty()) {
            EXPECT_EQ(line, c.reply);
            EXPECT_EQ(ends.size(), expected_ends);
            continue;
        }
        // The document end on the start's connection finishes this document, and the program
        // says so once its handler has run.
        const std::string sent = c.file.substr(0, 255);
        const std::string named = std::to_string(sent.size()) + " " + Hex(sent);
        EXPECT_EQ(line, "reply 3 " + named + " fd taken 3 " + named);
        ASSERT_EQ(ends.size(), ++expected_ends);
        EXPECT_EQ(ends.back(), c.file);
        EXPECT_EQ(end_names.back(), c.doc_name);
        // The program opened the file; the client wrote through the descriptor it was handed.
        EXPECT_EQ(ReadFile(c.file), "DATA");
        EXPECT_EQ(fs::status(c.file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(FaxDriverInterfaceTest, OverlappingDocumentsEachFinishTheirOwn) {
    // Three printers at once: every start names a new file, the ends come in another order, and
    // each end must finish the document that its own start opened.
    int n = 0;
    driver->OnDocStart = [&](TFaxDriverInterface* sender) {
        starts.push_back(sender->DocName);
        sender->FileName = (tmp / ("Fax" + std::to_string(++n) + ".apf")).string();
    };
    RawPrinter a(driver->SocketPath()), b(driver->SocketPath()), c(driver->SocketPath());
    const std::string fa = Pumped([&] { return a.Start("Letter A", "pages of A"); });
    const std::string fb = Pumped([&] { return b.Start("Letter B", "pages of B"); });
    const std::string fc = Pumped([&] { return c.Start("Letter C", "pages of C"); });
    EXPECT_EQ(Pumped([&] { return b.End(); }), fb);
    EXPECT_EQ(Pumped([&] { return a.End(); }), fa);
    EXPECT_EQ(Pumped([&] { return c.End(); }), fc);
    EXPECT_EQ(ends, (std::vector<std::string>{fb, fa, fc}));
    EXPECT_EQ(end_names, (std::vector<std::string>{"Letter B", "Letter A", "Letter C"}));
    EXPECT_EQ(ReadFile(fa), "pages of A");
    EXPECT_EQ(ReadFile(fb), "pages of B");
    EXPECT_EQ(ReadFile(fc), "pages of C");
}

TEST_F(FaxDriverInterfaceTest, UnfinishedDocumentsAreNotTaken) {
    // A printer that goes away after the start: no end is raised and its partial file goes.
    next_file = (tmp / "gone.apf").string();
    EXPECT_EQ(RunClient(driver->SocketPath(), Message(1, "gone"), 20, "noend").substr(0, 8), "reply 3 ");
    ASSERT_EQ(starts.size(), 1u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto left = [&] {
        for (const auto& e : fs::directory_iterator(tmp.path()))
            if (e.path().filename().string().find("gone.apf") != std::string::npos) return true;
        return false;
    };
    while (left() && std::chrono::steady_clock::now() < until)
        WaitForEvents(10);
    EXPECT_FALSE(left());
    EXPECT_TRUE(ends.empty());

    // An end handler that fails: the printer is not told that the document was taken.
    fail_end = true;
    next_file = (tmp / "refused.apf").string();
    EXPECT_NE(RunClient(driver->SocketPath(), Message(1, "refused")).find(" fd nottaken"), std::string::npos);
    EXPECT_TRUE(ends.empty());
    // Neither document was answered.
    fail_end = false;
    next_file = (tmp / "answered.apf").string();
    RawPrinter printer(driver->SocketPath());
    Pumped([&] { return printer.Start("answered", "pages"); });
    EXPECT_EQ(Pumped([&] { return printer.End("5"); }), next_file);
    EXPECT_EQ(Answered(1), std::vector<std::string>{next_file + " answered 5"});
}

// The printer writes beside the document's name: the name holds the whole document once its end
// has come, and never half of one before; the end names the job when it is one of digits.
TEST_F(FaxDriverInterfaceTest, TheDocumentTakesItsNameWholeAtItsEnd) {
    const auto files_in = [&](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        return names;
    };
    const fs::path folder = tmp / "SentFaxes";
    fs::create_directories(folder);
    struct Case {
        std::string job_sent, job_seen;
    };
    const std::vector<Case> cases = {{"42", "42"}, {"", ""}, {"4x2", ""}, {"12345678901", ""}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job_sent);
        next_file = (folder / ("Fax" + std::to_string(++n) + ".apf")).string();
        RawPrinter printer(driver->SocketPath());
        EXPECT_EQ(Pumped([&] { return printer.Start("Letter", "pages " + std::to_string(n)); }), next_file);
        // Written, not yet ended: no document under its name, one file beside it.
        EXPECT_FALSE(fs::exists(next_file));
        const std::vector<std::string> during = files_in(folder);
        ASSERT_EQ(during.size(), std::size_t(n));
        EXPECT_EQ(std::count_if(during.begin(), during.end(),
                                [&](const std::string& f) {
                                    return f.rfind("." + fs::path(next_file).filename().string() + ".", 0) ==
                                           0;
                                }),
                  1);
        EXPECT_EQ(Pumped([&] { return printer.End(c.job_sent); }), next_file);
        EXPECT_EQ(end_jobs.back(), c.job_seen);
        // Once the printer has been told, the document's answer is raised.
        EXPECT_EQ(Answered(n).back(), next_file + " Letter " + c.job_seen);
        EXPECT_EQ(end_contents.back(), "pages " + std::to_string(n));
        EXPECT_EQ(ReadFile(next_file), "pages " + std::to_string(n));
        EXPECT_EQ(files_in(folder).size(), std::size_t(n)); // nothing else left beside it
    }

    // A file that took the name meanwhile is not replaced: the document is not taken.
    next_file = (folder / "Taken.apf").string();
    RawPrinter printer(driver->SocketPath());
    Pumped([&] { return printer.Start("Late", "late pages"); });
    WriteFile(next_file, "someone else's");
    EXPECT_EQ(Pumped([&] { return printer.End("7"); }), "");
    EXPECT_EQ(ReadFile(next_file), "someone else's");
    EXPECT_EQ(files_in(folder).size(), cases.size() + 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(answered.size(), cases.size()); // not answered, so no answer raised
}

TEST_F(FaxDriverInterfaceTest, UnchangedDefaultNameIsRepliedButNotOpened) {
    // Nothing names a file: the reply carries the initial name, but a relative name is never
    // opened (it would land in whatever the current folder is).
    driver->OnDocStart = nullptr;
    const std::string def = "C:\\DEFAULT.APF";
    EXPECT_EQ(RunClient(driver->SocketPath(), Message(1, "doc")), "reply 3 14 " + Hex(def) + " nofd");
    EXPECT_EQ(driver->DocName, "doc");
    EXPECT_FALSE(fs::exists(def));
}

TEST_F(FaxDriverInterfaceTest, SilentClientsDoNotHoldUpOthers) {
    // Printers that connect and say nothing are given all the time there is; meanwhile another
    // user's print goes through, while they still wait.
    std::vector<std::future<RunResult>> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(std::async(std::launch::async, [&] {
            return ov::test::Run({"/usr/bin/python3", kClient, driver->SocketPath().string(), "", "60"});
        }));
    ASSERT_TRUE(
        WaitWithoutEvents([&] { return ConnectionsTo(driver->SocketPath()) >= 3; }, std::chrono::seconds(60)));
    next_file = (tmp / "after.apf").string();
    EXPECT_NE(RunClient(driver->SocketPath(), Message(1, "after")).find(" fd taken 3 "), std::string::npos);
    for (auto& s : silent)
        EXPECT_EQ(s.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the print waited for them";
    EXPECT_EQ(ReadFile(next_file), "DATA");
    driver.reset(); // the silent ones are let go
    for (auto& s : silent)
        EXPECT_NE(s.get().out.find("noreply"), std::string::npos);
}

TEST_F(FaxDriverInterfaceTest, SecondServerOnTheSameSocketFails) {
    try {
        TFaxDriverInterface second(nullptr, runtime);
        FAIL() << "a second server started";
    } catch (const EFaxDriverInterface& e) {
        EXPECT_STREQ(e.what(), "Unable to create named pipe. Error:98"); // EADDRINUSE
    }
    // The first one still serves.
    next_file = (tmp / "still.apf").string();
    EXPECT_EQ(RunClient(driver->SocketPath(), Message(1, "x")).substr(0, 8), "reply 3 ");
}

TEST_F(FaxDriverInterfaceTest, DestroyReturnsPromptly) {
    using namespace std::chrono;
    // Waiting for a client. Far less than any time-out it might wait for, and more than a busy
    // machine takes to stop a thread.
    const auto prompt = seconds(10);
    auto t0 = steady_clock::now();
    driver.reset();
    EXPECT_LT(steady_clock::now() - t0, prompt);

    // A document start whose handler never gets to run because the program is closing.
    driver = std::make_unique<TFaxDriverInterface>(nullptr, runtime);
    const fs::path socket = driver->SocketPath();
    const int client = ov::print::ConnectFaxDriver(socket, ::getuid());
    ASSERT_GE(client, 0);
    ASSERT_EQ(ov::print::SendFaxDriverMessage(client, {ov::print::fdeDocStart, "late"}), 0);
    // Once the program has read the start, the start waits for this thread.
    ASSERT_TRUE(WaitWithoutEvents(
        [&] {
            int unread = -1;
            return ::ioctl(client, TIOCOUTQ, &unread) == 0 && unread == 0;
        },
        seconds(60)));
    t0 = steady_clock::now();
    driver.reset();
    EXPECT_LT(steady_clock::now() - t0, prompt);
    QCoreApplication::processEvents(); // the dropped call must not run
    EXPECT_TRUE(starts.empty());
    ov::print::TFaxDriverMessage reply;
    // Closed (or reset, when it was never accepted) without a reply.
    EXPECT_LE(ov::print::ReceiveFaxDriverMessage(client, reply, 5000), 0);
    ::close(client);
    EXPECT_FALSE(fs::exists(socket));
}

TEST(FaxDriverInterfaceSetup, RefusesAFolderOthersCanEnter) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    try {
        TFaxDriverInterface driver(nullptr, tmp.path());
        FAIL() << "served from an open folder";
    } catch (const EFaxDriverInterface& e) {
        EXPECT_STREQ(e.what(), "Unable to create named pipe. Error:13");
    }
}

TEST(FaxDriverInterfaceSetup, ReplacesASocketLeftBehind) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0700);
    {
        const int fd = ov::print::ListenFaxDriver(tmp / "OvFaxCnv");
        ASSERT_GE(fd, 0);
        ::close(fd); // the file stays, nobody serves it
    }
    EXPECT_NO_THROW(TFaxDriverInterface driver(nullptr, tmp.path()));
}

// The semaphore's count as a printer that waits for the program would see it; -1 when the file
// holds no semaphore of the program's.
int SemaphoreValue(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size != off_t(sizeof(sem_t))) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    void* mapped = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return -1;
    int value = -1;
    ::sem_getvalue(static_cast<sem_t*>(mapped), &value);
    ::munmap(mapped, sizeof(sem_t));
    return value;
}

// The semaphore lives beside the socket in the user's private folder: made with count 0 at the
// first start, released by one at every later start, never above one; whatever else is found
// in its place (an empty or short file, a folder) is replaced, not used.
TEST(FaxDriverInterfaceSetup, TheSemaphoreIsThePrograms) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0700);
    const fs::path semaphore = tmp / ov::print::kFaxDriverSemaphoreName;
    { TFaxDriverInterface driver(nullptr, tmp.path()); }
    EXPECT_EQ(SemaphoreValue(semaphore), 0);
    struct stat st {};
    ASSERT_EQ(::stat(semaphore.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (int start = 0; start < 2; ++start) {
        TFaxDriverInterface driver(nullptr, tmp.path());
        EXPECT_EQ(SemaphoreValue(semaphore), 1);
    }
    const struct {
        const char* what;
        std::function<void()> plant;
    } rows[] = {
        {"an empty file", [&] { WriteFile(semaphore, ""); }},
        {"a short file", [&] { WriteFile(semaphore, "abc"); }},
        {"a folder", [&] { fs::create_directory(semaphore); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(semaphore);
        row.plant();
        if (fs::is_directory(semaphore)) {
            // Nothing to map; the printer is served all the same.
            EXPECT_NO_THROW(TFaxDriverInterface driver(nullptr, tmp.path()));
            continue;
        }
        { TFaxDriverInterface driver(nullptr, tmp.path()); }
        EXPECT_EQ(SemaphoreValue(semaphore), 0);
    }
}

TEST(FaxDriverInterfaceSetup, RefusesAnotherUsersProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0700);
    TFaxDriverInterface driver(nullptr, tmp.path());
    bool called = false;
    driver.OnDocStart = [&](TFaxDriverInterface*) { called = true; };
    // Open the folder and the socket to everybody, so that only the peer check stands in the way.
    ::chmod(tmp.path().c_str(), 0755);
    ::chmod(driver.SocketPath().c_str(), 0777);
    auto client = std::async(std::launch::async, [&] {
        return ov::test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              "/usr/bin/python3", kClient, driver.SocketPath().string(),
                              Hex(Message(1, "intruder")), "5"});
    });
    while (client.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const RunResult r = client.get();
    EXPECT_NE(r.out.find("noreply"), std::string::npos) << r.out;
    EXPECT_FALSE(called);
}

} // namespace
} // namespace ov::test
