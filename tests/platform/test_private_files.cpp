// Files the platform layers write are private to the user, whatever the process's umask, and
// writing them never changes the umask (another thread's files would get its value meanwhile).
#include "platform/comm/dispatcher.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/imaging/tiff_document.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace ov::test {
namespace {
namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// The process's umask as the kernel reports it, read without changing it.
unsigned CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return unsigned(std::stoul(line.substr(6), nullptr, 8));
    return 0xFFFF;
}

imaging::PageRaster SmallPage() {
    imaging::PageRaster page;
    page.Allocate(imaging::PixelKind::Bilevel, 64, 8);
    page.pixels[3] = 0x5A;
    return page;
}

TEST(PrivateFiles, NewFilesAre0600AndReplacedFilesKeepTheirMode) {
    TempDir dir;
    const imaging::PageRaster page = SmallPage();
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> write;
    };
    const std::vector<Case> cases = {
        {"replaced whole file", [](const fs::path& f) { return platform::ReplaceFileContents(f, "bytes"); }},
        {"TIFF document",
         [&](const fs::path& f) {
             return imaging::WritePages(f, {imaging::PageSource::FromRaster(page)}) == imaging::kImagingOk;
         }},
        {"appended file",
         [](const fs::path& f) {
             std::FILE* out = platform::AppendToPrivateFile(f);
             return out && std::fputs("line\n", out) >= 0 && std::fclose(out) == 0;
         }},
        {"program log",
         [](const fs::path& f) {
             platform::SetLogFile(f);
             platform::LogInfo("a line");
             platform::SetLogFile({});
             return true;
         }},
        {"serial trace and dispatch log",
         [](const fs::path& f) {
             comm::ComDispatcher port;
             port.SetTracing(true, f.string());
             port.SetLogging(true, f.string() + ".log");
             return port.DumpTrace() == 0 && port.DumpDispatchLog() == 0 &&
                    ModeOf(f.string() + ".log") == 0600;
         }},
    };
    // The most open umask there is: the modes come from the code, not from the umask.
    UmaskScope open(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / (std::string(c.what) + ".out");
        ASSERT_TRUE(c.write(file));
        EXPECT_EQ(ModeOf(file), 0600u);
        // A file that exists keeps the mode it has.
        ::chmod(file.c_str(), 0640);
        ASSERT_TRUE(c.write(file));
        EXPECT_EQ(ModeOf(file), 0640u);
        ::unlink(file.c_str());
        ::unlink((file.string() + ".log").c_str());
    }
    EXPECT_EQ(CurrentUmask(), 0u);
    // Nothing but the files themselves was left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PrivateFiles, WritingNeverOpensTheUmaskForOtherThreads) {
    TempDir dir;
    UmaskScope mask(077);
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        const imaging::PageRaster page = SmallPage();
        for (int i = 0; !stop; ++i) {
            // New files each time: a replaced file takes its old mode and needs no umask.
            const fs::path file = dir / ("f" + std::to_string(i));
            platform::ReplaceFileContents(file, "x");
            imaging::WritePages(file.string() + ".tif", {imaging::PageSource::FromRaster(page)});
            fs::remove(file);
            fs::remove(file.string() + ".tif");
        }
    });
    unsigned seen = 077;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until && seen == 077)
        seen = CurrentUmask();
    stop = true;
    writer.join();
    EXPECT_EQ(seen, 077u) << "another thread saw the umask opened to " << std::oct << seen;
}

} // namespace
} // namespace ov::test
