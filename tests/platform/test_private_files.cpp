// Files the platform layers write are private to the user, whatever the process's umask, and
// writing them never changes the umask (another thread's files would get its value meanwhile).
#include "platform/comm/dispatcher.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/imaging/tiff_document.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
    TempDir dir, sources;
    const imaging::PageRaster page = SmallPage();
    const fs::path source = sources / "installed.txt";
    WriteFile(source, "installed with the program");
    ::chmod(source.c_str(), 0644);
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
        {"opened file",
         [](const fs::path& f) {
             const int fd = platform::OpenPrivateFile(f, O_WRONLY | O_CREAT | O_TRUNC);
             return fd >= 0 && ::write(fd, "x", 1) == 1 && ::close(fd) == 0;
         }},
        {"copied file",
         [&](const fs::path& f) {
             std::error_code ec;
             return platform::CopyToPrivateFile(source, f, true, ec) && ReadFile(f) == ReadFile(source);
         }},
        {"file of a Qt writer",
         [](const fs::path& f) {
             QFile out;
             return platform::OpenPrivateFileForWriting(out, f) && out.write("pdf", 3) == 3 && out.flush();
         }},
    };
    // The most open umask there is, and one that would take the owner's own write access: the
    // modes come from the code, not from the umask.
    for (const mode_t mask : {mode_t(0), mode_t(0277)}) {
        UmaskScope scope(mask);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", umask " + std::to_string(mask));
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
        EXPECT_EQ(CurrentUmask(), unsigned(mask));
    }
    // Nothing but the files themselves was left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PrivateFiles, NewFoldersAre0700AndFoldersThatExistStayAsTheyAre) {
    TempDir dir;
    const fs::path mine = dir / "mine";
    fs::create_directory(mine);
    ::chmod(mine.c_str(), 0755);
    for (const mode_t mask : {mode_t(0), mode_t(0277)}) {
        UmaskScope scope(mask);
        const fs::path made = mine / ("a" + std::to_string(mask)) / "b" / "c";
        std::error_code ec;
        ASSERT_TRUE(platform::CreatePrivateDirectories(made, ec)) << ec.message();
        for (fs::path p = made; p != mine; p = p.parent_path())
            EXPECT_EQ(ModeOf(p), 0700u) << p << " under umask " << std::oct << mask;
        EXPECT_EQ(ModeOf(mine), 0755u);
        // Made again: no error, nothing changed.
        ::chmod(made.c_str(), 0750);
        EXPECT_TRUE(platform::CreatePrivateDirectories(made, ec)) << ec.message();
        EXPECT_EQ(ModeOf(made), 0750u);
    }
}

TEST(PrivateFiles, ACopyIsWholeOrAbsent) {
    TempDir dir;
    // Larger than one read: the copy goes through in pieces.
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    const fs::path source = dir / "source.bin";
    WriteFile(source, bytes);
    ::chmod(source.c_str(), 0644);
    std::error_code ec;
    ASSERT_TRUE(platform::CopyToPrivateFile(source, dir / "copy.bin", false, ec)) << ec.message();
    EXPECT_TRUE(ReadFile(dir / "copy.bin") == bytes);
    EXPECT_EQ(ModeOf(dir / "copy.bin"), 0600u) << "not the source's mode";

    // Without `replace`, a file of that name is kept as it is.
    WriteFile(dir / "kept.bin", "the user's own");
    EXPECT_FALSE(platform::CopyToPrivateFile(source, dir / "kept.bin", false, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(ReadFile(dir / "kept.bin"), "the user's own");
    // A link in the copy's place is not followed.
    const fs::path outside = dir / "outside.txt";
    WriteFile(outside, "elsewhere");
    fs::create_symlink(outside, dir / "link.bin");
    EXPECT_FALSE(platform::CopyToPrivateFile(source, dir / "link.bin", false, ec));
    EXPECT_EQ(ReadFile(outside), "elsewhere");

    // Nothing to copy from: no copy at all.
    struct Case {
        const char* what;
        fs::path from;
    } cases[] = {{"missing", dir / "missing.bin"}, {"folder", dir.path()}, {"device", "/dev/zero"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path to = dir / (std::string(c.what) + ".copy");
        EXPECT_FALSE(platform::CopyToPrivateFile(c.from, to, true, ec));
        EXPECT_TRUE(ec);
        EXPECT_FALSE(fs::exists(to));
    }
}

TEST(PrivateFiles, WritingNeverOpensTheUmaskForOtherThreads) {
    TempDir dir;
    UmaskScope mask(077);
    std::atomic<bool> stop = false;
    std::atomic<int> written = 0;
    std::thread writer([&] {
        const imaging::PageRaster page = SmallPage();
        for (int i = 0; !stop; ++i, ++written) {
            // New files each time: a replaced file takes its old mode and needs no umask.
            const fs::path file = dir / ("f" + std::to_string(i));
            platform::ReplaceFileContents(file, "x");
            imaging::WritePages(file.string() + ".tif", {imaging::PageSource::FromRaster(page)});
            fs::remove(file);
            fs::remove(file.string() + ".tif");
        }
    });
    // Watched while the writer goes through its files a number of times, however busy the machine.
    unsigned seen = 077;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (written < 50 && std::chrono::steady_clock::now() < until && seen == 077)
        seen = CurrentUmask();
    stop = true;
    writer.join();
    EXPECT_EQ(seen, 077u) << "another thread saw the umask opened to " << std::oct << seen;
}

} // namespace
} // namespace ov::test
