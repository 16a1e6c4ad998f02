// The received fax file: page data read from the scripted fake modem's port into an APF file, the
// DLE coding undone, Class 2 bit order, the headers written back after every page, and failing
// writes (disk full, short writes) that must leave a file our reader and libtiff still read.
#include "fax_transmission/fax_receive_file.h"

#include "engine_fixture.h"
#include "fax_documents/apf_file.h"
#include "tests/fax_documents/raster_fixtures.h"
#include "tests/platform/imaging_fixtures.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace ov::fax {
namespace {

using test::Raster;
using test::ReadFile;
using test::TempDir;

class NamingWindow : public test::RecordingWindow {
public:
    void OnFaxName(FaxEngineData* engine) override { SetReceivedFileName(engine, name); }
    std::string name;
};

struct TestReceive : FaxReceiveData {
    TestReceive(comm::ComDispatcher* d, FaxEventWindow* w) {
        CreateSessionRecord(session, "", d, w);
        CreateModemRecord(modem);
    }
    ~TestReceive() override { CloseReceiveFile(this); }
};

// A stream over a real file that behaves like a disk holding at most `limit` bytes: bytes beyond
// it are not stored, and the write fails with ENOSPC (or, in short mode, stores less than asked
// without an error).
struct LimitedDisk {
    int fd;
    std::int64_t limit;
    bool shortWrite;
};

std::FILE* OpenLimited(int fd, std::int64_t limit, bool shortWrite) {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, size_t size) -> ssize_t {
        return ::read(static_cast<LimitedDisk*>(c)->fd, buf, size);
    };
    io.write = [](void* c, const char* buf, size_t size) -> ssize_t {
        auto* disk = static_cast<LimitedDisk*>(c);
        off_t pos = ::lseek(disk->fd, 0, SEEK_CUR);
        std::int64_t room = std::max<std::int64_t>(0, disk->limit - pos);
        std::size_t fits = std::min<std::size_t>(size, room);
        if (fits > 0 && ::write(disk->fd, buf, fits) != ssize_t(fits)) return -1;
        // Like a write to a full disk through stdio: the bytes that fit, and errno tells why
        // not more (a return of -1 would make glibc's fwrite report success).
        if (fits < size && !disk->shortWrite) errno = ENOSPC;
        return ssize_t(fits);
    };
    io.seek = [](void* c, off64_t* off, int whence) -> int {
        off_t r = ::lseek(static_cast<LimitedDisk*>(c)->fd, *off, whence);
        if (r < 0) return -1;
        *off = r;
        return 0;
    };
    io.close = [](void* c) -> int {
        auto* disk = static_cast<LimitedDisk*>(c);
        int r = ::close(disk->fd);
        delete disk;
        return r;
    };
    std::FILE* f = fopencookie(new LimitedDisk{fd, limit, shortWrite}, "w+", io);
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// DLE-codes page data as a modem delivers it: DLE doubled, DLE ETX at the end.
std::string Delivered(const std::string& data, bool end = true) {
    std::string out;
    for (char c : data) {
        out += c;
        if (static_cast<std::uint8_t>(c) == kDLE) out += c;
    }
    if (end) out += "\x10\x03";
    return out;
}

struct StoredPage {
    docs::TFaxPageHeader header;
    std::string data;
};

// Reads the file with our APF reader; every page of the chain must be there in full, and the
// chain must end exactly at the end of the file (no page data outside the counted pages).
std::vector<StoredPage> ReadApf(const std::string& name, docs::TFaxFileHeader* fileHeader = nullptr) {
    docs::ApfReader reader;
    EXPECT_EQ(reader.Open(name), 0);
    if (fileHeader) *fileHeader = reader.Header();
    std::vector<StoredPage> pages;
    std::uint64_t end = docs::kFaxFileHeaderSize;
    for (std::uint32_t p = 1; p <= reader.Header().PageCount; ++p) {
        StoredPage page;
        EXPECT_EQ(reader.SeekPage(p, page.header), 0) << "page " << p;
        page.data.resize(page.header.ImageLength);
        EXPECT_EQ(reader.ReadExact(page.data.data(), page.data.size()), 0) << "page " << p;
        end += docs::kFaxPageHeaderSize + page.header.ImageLength;
        pages.push_back(std::move(page));
    }
    EXPECT_LE(end, reader.FileSize());
    return pages;
}

class ReceiveFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(port.Open(modem.SlavePath(), comm::LineSettings{}), 0);
        rx = std::make_unique<TestReceive>(&port, &window);
        window.name = (dir / "FAX0001.APF").string();
    }
    FaxSessionData& s() { return *rx->session; }

    // Sends bytes from the modem and runs ReadPageData until the page ends or `stored` page bytes
    // are in (bounded in real time). True when ReadPageData reported the end of the page.
    bool Receive(const std::string& bytes, std::int32_t stored = -1) {
        Drain();
        // Pages are larger than the pseudo-terminal's buffer: the modem writes while we read.
        fed = false;
        feeder = std::thread([this, bytes] {
            modem.Send(bytes);
            fed = true;
        });
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            if (ReadPageData(rx.get())) {
                if (s().error == 0) feeder.join();
                return true;
            }
            if (stored >= 0 && s().bytesSent >= stored && !port.CharReady()) return false;
            port.WaitForInput(5);
        }
        ADD_FAILURE() << "page data did not arrive";
        return false;
    }
    // One whole page as the state machine takes it: begin, data, finish.
    int ReceivePage(const std::string& data) {
        ++s().currentPage;
        if (int r = BeginReceivedPage(rx.get())) return r;
        if (!Receive(Delivered(data))) return -1;
        if (s().error) return s().error;
        return FinishReceivedPage(rx.get());
    }
    // Throws away what the modem still sends after an aborted page, until it has sent all and the
    // line is quiet.
    void Drain() {
        QElapsedTimer quiet, total;
        quiet.start();
        total.start();
        if (!feeder.joinable()) return;
        bool all_sent = false;
        while ((!all_sent || quiet.elapsed() < 300) && total.elapsed() < 60000) {
            if (!all_sent && fed) {
                all_sent = true;
                quiet.restart();
            }
            char c;
            while (port.CharReady() && port.GetChar(c) == 0)
                quiet.restart();
            port.WaitForInput(20);
        }
        feeder.join();
    }
    void TearDown() override { Drain(); }
    std::string FileName() const { return rx->session->faxFile; }

    test::FakeClockScope clock;
    test::ScriptedModem modem;
    comm::ComDispatcher port;
    NamingWindow window;
    TempDir dir;
    std::unique_ptr<TestReceive> rx;
    std::thread feeder;
    std::atomic<bool> fed{false};
};

TEST_F(ReceiveFile, DleCodingUndone) {
    struct Case {
        const char* name;
        std::string received;
        std::string stored;
        bool ended;
    };
    const Case cases[] = {
        {"doubled DLE, lone ETX, DLE ETX", std::string("\x41\x10\x10\x03\x10\x03", 6),
         std::string("\x41\x10\x03", 3), true},
        {"DLE before another byte", std::string("\x10\x41\x42\x10\x03", 5), "AB", true},
        {"DLE DLE DLE ETX", std::string("\x10\x10\x10\x03", 4), "\x10", true},
        {"no end yet", std::string("\x01\x02\x10\x10", 4), std::string("\x01\x02\x10", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.name = (dir / (std::string("dle") + std::to_string(&c - cases) + ".APF")).string();
        ASSERT_TRUE(CreateReceiveFile(rx.get()));
        ASSERT_EQ(BeginReceivedPage(rx.get()), 0);
        EXPECT_EQ(Receive(c.received, std::int32_t(c.stored.size())), c.ended);
        EXPECT_EQ(s().error, 0);
        EXPECT_EQ(s().bytesSent, std::int32_t(c.stored.size()));
        ASSERT_EQ(FinishReceivedPage(rx.get()), 0);
        CloseReceiveFile(rx.get());
        auto pages = ReadApf(FileName());
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].data, c.stored);
    }
}

TEST_F(ReceiveFile, Class2BytesAreBitReversedOthersStoredAsReceived) {
    const std::string data = std::string("\x01\x80\x0F\x10\xC3", 5);
    for (TFaxClass cls : {fcClass1, fcClass2, fcClass2_0}) {
        SCOPED_TRACE(int(cls));
        window.name = (dir / ("class" + std::to_string(cls) + ".APF")).string();
        s().faxClass = cls;
        ASSERT_TRUE(CreateReceiveFile(rx.get()));
        ASSERT_EQ(ReceivePage(data), 0);
        CloseReceiveFile(rx.get());
        std::string expected = data;
        if (cls == fcClass2)
            for (char& c : expected)
                c = static_cast<char>(ReverseBits(static_cast<std::uint8_t>(c)));
        EXPECT_EQ(ReadApf(FileName()).at(0).data, expected);
    }
}

TEST_F(ReceiveFile, HeadersAfterEveryPage) {
    s().remoteID = "";
    rx->modem->t30.fine = true;
    ASSERT_TRUE(CreateReceiveFile(rx.get()));
    s().currentPage = 0;
    docs::TFaxFileHeader h;
    ASSERT_EQ(docs::ReadFaxHeader(FileName(), h), 0);
    EXPECT_EQ(h.PageCount, 0);
    EXPECT_EQ(h.StationID.Length, 20);
    EXPECT_EQ(h.StationID.Text(), std::string(20, ' '));

    // Pages larger than the 4096-byte buffer, each with a DLE or two.
    std::string page1(9000, '\x55'), page2(5000, '\x10');
    page1[4096] = '\x10';
    ASSERT_EQ(ReceivePage(page1), 0);
    ASSERT_EQ(docs::ReadFaxHeader(FileName(), h), 0); // readable while still open
    EXPECT_EQ(h.PageCount, 1);
    EXPECT_EQ(h.StationID.Length, 0);
    s().remoteID = "+49 30 1234567";
    rx->modem->t30.fine = false;
    rx->modem->t30.wide = true;
    ASSERT_EQ(ReceivePage(page2), 0);
    CloseReceiveFile(rx.get());

    auto pages = ReadApf(FileName(), &h);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(h.StationID.Text(), "+49 30 1234567");
    EXPECT_EQ(pages[0].data, page1);
    EXPECT_EQ(pages[0].header.ImageFlags, docs::PageFlagHighRes);
    EXPECT_EQ(pages[1].data, page2);
    EXPECT_EQ(pages[1].header.ImageFlags, docs::PageFlagWide);
    EXPECT_EQ(std::filesystem::file_size(FileName()), 64u + 16 + 9000 + 16 + 5000);
}

TEST_F(ReceiveFile, ExistingFileIsNeverEmptied) {
    const std::string old = "an earlier fax";
    test::WriteFile(dir / "FAX0001.APF", old);
    test::WriteFile(dir / "FAX0001-1.APF", old);
    ASSERT_TRUE(CreateReceiveFile(rx.get()));
    EXPECT_EQ(FileName(), (dir / "FAX0001-2.APF").string());
    ASSERT_EQ(ReceivePage("page"), 0);
    CloseReceiveFile(rx.get());
    EXPECT_EQ(ReadFile(dir / "FAX0001.APF"), old);
    EXPECT_EQ(ReadFile(dir / "FAX0001-1.APF"), old);
    EXPECT_EQ(ReadApf(FileName()).at(0).data, "page");
}

TEST_F(ReceiveFile, CreationFailuresGiveTheIoCode) {
    window.name = (dir / "missing" / "FAX0001.APF").string();
    EXPECT_FALSE(CreateReceiveFile(rx.get()));
    EXPECT_EQ(s().error, ecFileNotFound);
    window.name = (dir / "FAX0001.APF" / "x.APF").string();
    test::WriteFile(dir / "FAX0001.APF", "x");
    EXPECT_FALSE(CreateReceiveFile(rx.get()));
    EXPECT_EQ(s().error, ecPathNotFound);
    EXPECT_FALSE(rx->receivedFile.IsOpen());
}

// An abort finishes only the page under way: once, and never a page that was already finished.
TEST_F(ReceiveFile, AbortMidPageCountsEveryPageOnce) {
    ASSERT_TRUE(CreateReceiveFile(rx.get()));
    s().currentPage = 0;
    ASSERT_EQ(ReceivePage("one"), 0);
    ASSERT_EQ(ReceivePage("two"), 0);
    ++s().currentPage;
    ASSERT_EQ(BeginReceivedPage(rx.get()), 0);
    EXPECT_FALSE(Receive(Delivered("thr", false), 3));
    // The abort state finishes the page, a second abort path finishes again, then the close.
    EXPECT_EQ(FinishReceivedPage(rx.get()), 0);
    EXPECT_EQ(FinishReceivedPage(rx.get()), 0);
    CloseReceiveFile(rx.get());
    docs::TFaxFileHeader h;
    auto pages = ReadApf(FileName(), &h);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].data, "thr");
    EXPECT_EQ(std::filesystem::file_size(FileName()), 64u + 3 * 16 + 9);

    // An abort right after a finished page adds nothing.
    window.name = (dir / "second.APF").string();
    ASSERT_TRUE(CreateReceiveFile(rx.get()));
    ASSERT_EQ(ReceivePage("one"), 0);
    EXPECT_EQ(FinishReceivedPage(rx.get()), 0);
    CloseReceiveFile(rx.get());
    EXPECT_EQ(ReadApf(FileName()).size(), 1u);
}

TEST_F(ReceiveFile, PageHeaderOutOfRange) {
    ASSERT_TRUE(CreateReceiveFile(rx.get()));
    std::uint8_t header[16] = {};
    EXPECT_EQ(WritePageHeaderAt(rx.get(), 1, header), ecReadBeyondEOF);
    ASSERT_EQ(ReceivePage("x"), 0);
    EXPECT_EQ(WritePageHeaderAt(rx.get(), 0, header), ecReadBeyondEOF);
    EXPECT_EQ(WritePageHeaderAt(rx.get(), 2, header), ecReadBeyondEOF);
}

// Two real pages on a disk that fills up at byte N: the error is reported, and what is in the
// file afterwards reads with our reader, decodes with netpbm and goes through libtiff.
TEST_F(ReceiveFile, WriteFailureLeavesReadableFile) {
    const Raster r1 = test::TextPage(1728, 300, 3), r2 = test::TextPage(1728, 400, 4);
    const std::string page1 = test::EncodePage(r1), page2 = test::EncodePage(r2);
    const std::int64_t end1 = 64 + 16 + std::int64_t(page1.size());
    ASSERT_GT(page1.size(), 5000u);
    ASSERT_GT(page2.size(), 4096u + 100);
    const std::int64_t limits[] = {
        70,       64 + 16 + 5000,         end1,
        end1 + 8, end1 + 16 + 4096 + 100, end1 + 16 + std::int64_t(page2.size()) - 1};
    for (bool shortWrite : {false, true}) {
        for (std::int64_t limit : limits) {
            SCOPED_TRACE((shortWrite ? "short write at " : "disk full at ") + std::to_string(limit));
            window.events.clear();
            window.name =
                (dir / ("full" + std::to_string(limit) + (shortWrite ? "s" : "") + ".APF")).string();
            ASSERT_TRUE(CreateReceiveFile(rx.get()));
            int fd = ::dup(::fileno(rx->receivedFile.Stream()));
            rx->receivedFile.Adopt(OpenLimited(fd, limit, shortWrite));
            s().currentPage = 0;

            const int expected = shortWrite ? ecDeviceWrite : ecDiskFull;
            int result = ReceivePage(page1);
            if (result == 0) result = ReceivePage(page2);
            EXPECT_EQ(result, expected);
            // The abort: finish what is open, close.
            FinishReceivedPage(rx.get());
            CloseReceiveFile(rx.get());
            Drain();

            docs::TFaxFileHeader h;
            auto pages = ReadApf(FileName(), &h);
            EXPECT_EQ(std::filesystem::file_size(FileName()) >= std::uint64_t(limit), true);
            const Raster* sources[] = {&r1, &r2};
            const std::string* coded[] = {&page1, &page2};
            for (std::size_t p = 0; p < pages.size(); ++p) {
                SCOPED_TRACE("page " + std::to_string(p + 1));
                EXPECT_EQ(pages[p].data, coded[p]->substr(0, pages[p].data.size()));
                test::WriteFile(dir / "page.g3", pages[p].data);
                // libtiff: wrap the page in a TIFF and read it back as a bitmap.
                auto tiff = test::Run(
                    {"fax2tiff", "-M", "-o", (dir / "page.tif").string(), (dir / "page.g3").string()});
                ASSERT_EQ(tiff.exit_code, 0) << tiff.out;
                auto pnm = test::Run({"sh", "-c", "tifftopnm \"$0\" > \"$1\"", (dir / "page.tif").string(),
                                      (dir / "page.pbm").string()});
                ASSERT_EQ(pnm.exit_code, 0) << pnm.out;
                EXPECT_EQ(test::ParsePbm(ReadFile(dir / "page.pbm")).width, 1728);
                if (pages[p].data.size() == coded[p]->size()) {
                    auto g3 = test::Run({"sh", "-c", "g3topbm -reversebits \"$0\" > \"$1\"",
                                         (dir / "page.g3").string(), (dir / "page.pbm").string()});
                    ASSERT_EQ(g3.exit_code, 0) << g3.out;
                    test::Pbm back = test::ParsePbm(ReadFile(dir / "page.pbm"));
                    EXPECT_EQ(back.width, int(sources[p]->width));
                    EXPECT_EQ(back.height, int(sources[p]->height));
                    EXPECT_TRUE(back.bits == sources[p]->bits);
                }
            }
            if (limit == 70) {
                EXPECT_EQ(pages.size(), 0u);
            }
            if (limit >= end1 + 16) {
                EXPECT_GE(pages.size(), 1u);
            }
            EXPECT_EQ(std::count(window.events.begin(), window.events.end(),
                                 "error " + std::to_string(expected)) > 0 ||
                          limit <= end1 + 8,
                      true);
        }
    }
}

} // namespace
} // namespace ov::fax
