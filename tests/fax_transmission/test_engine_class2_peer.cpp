// The receive engine against the Class 2 / 2.0 modem emulator (spandsp's T.30 in the modem and
// at the far end of a simulated line): whole faxes in, the APF pages compared with what the far
// end sent through libtiff, and the modem's fault rows ending with nothing lost.
#include "fax_documents/apf_file.h"
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_receive.h"
#include "tests/peers/class2/class2_peer.h"
#include "tests/peers/support/fax_test_helpers.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>

namespace ov::fax {
namespace {

using namespace std::chrono_literals;
using test::Class2Peer;

// The receive component's side: names the file, records what the engine tells, and stops the
// event loop at the finish.
class ReceiveWindow : public FaxEventWindow {
public:
    void OnFaxName(FaxEngineData* engine) override {
        ++files;
        const std::string name = (folder / ("fax" + std::to_string(files) + ".apf")).string();
        names.push_back(name);
        SetReceivedFileName(engine, name);
    }
    void OnFaxLog(FaxEngineData*, TFaxLogCode code) override { logs.push_back(code); }
    void OnFaxError(int code) override { errors.push_back(code); }
    void OnFaxFinish(FaxEngineData*, int error) override {
        finished = true;
        finish_error = error;
        if (loop) loop->quit();
    }
    std::filesystem::path folder;
    int files = 0;
    std::vector<std::string> names;
    std::vector<TFaxLogCode> logs;
    std::vector<int> errors;
    bool finished = false;
    int finish_error = 1;
    QEventLoop* loop = nullptr;
};

// The pages of an APF file as Modified Huffman pages.
std::vector<test::MhPage> ReadApfPages(const std::string& file) {
    std::vector<test::MhPage> pages;
    std::ifstream in(file, std::ios::binary);
    uint8_t head[docs::kFaxFileHeaderSize];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return pages;
    const docs::TFaxFileHeader header = docs::UnpackFaxFileHeader(head);
    in.seekg(header.FirstPageOffset);
    for (int i = 0; i < header.PageCount; ++i) {
        uint8_t ph[docs::kFaxPageHeaderSize];
        if (!in.read(reinterpret_cast<char*>(ph), sizeof ph)) break;
        const docs::TFaxPageHeader page = docs::UnpackFaxPageHeader(ph);
        test::MhPage mh;
        mh.fine = (page.ImageFlags & docs::PageFlagHighRes) != 0;
        mh.width = (page.ImageFlags & docs::PageFlagWide) ? 2048 : 1728;
        mh.data.resize(page.ImageLength);
        if (!in.read(mh.data.data(), std::streamsize(mh.data.size()))) break;
        pages.push_back(std::move(mh));
    }
    return pages;
}

struct ClassRow {
    const char* name;
    uint8_t fax_class;
    int pages;
    bool fine;
};

void PrintTo(const ClassRow& row, std::ostream* os) {
    *os << row.name;
}

class EngineOnClass2Peer : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& tool : test::TextPageTools())
            if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
        window.folder = dir.path();
    }

    void TearDown() override {
        if (rx) FreeReceiveData(rx);
    }

    // The far end calls with the pages of `document`; the engine answers on the first ring and
    // receives one fax.
    void Receive(Class2Peer::Options options) {
        options.far_ident = "+1 555 0123";
        options.ring_interval = 2s;
        peer = std::make_unique<Class2Peer>(options);
        ASSERT_EQ(peer->Start(), 0);
        ASSERT_EQ(port.Open(peer->device_path(), comm::LineSettings{}), 0);
        ASSERT_EQ(CreateReceiveData(rx, "+1 555 0199", &port, &window), 0);
        rx->oneFax = 1;
        rx->session->faxClass = fax_class;
        rx->session->options = options_;
        rx->session->destinationDir = dir.path().string();
        ASSERT_EQ(StartFaxSession(rx, ReceivePrepare, ReceiveStateMachine), 0) << rx->session->error;
        // The call comes once the engine waits for it.
        QElapsedTimer waiting;
        waiting.start();
        while (rx->state != rfWaiting && waiting.elapsed() < 30000)
            test::WaitForEvents(50);
        ASSERT_EQ(rx->state, rfWaiting) << ReceiveStateName(rx->state);
        peer->Ring();
        QEventLoop loop;
        window.loop = &loop;
        QTimer::singleShot(150000, &loop, &QEventLoop::quit);
        if (!window.finished) loop.exec();
        window.loop = nullptr;
        ASSERT_TRUE(window.finished) << "the session did not finish";
    }

    // Every page of the APF file matches the page the far end sent, compared through libtiff.
    void ExpectPages(const std::string& apf, const std::vector<std::filesystem::path>& sent) {
        const auto pages = ReadApfPages(apf);
        ASSERT_EQ(pages.size(), sent.size());
        const auto tiff = dir / "apf-pages.tif";
        ASSERT_TRUE(test::WriteMhTiff(tiff, pages));
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            const test::Bitmap want = test::ReadTiff(sent[i]);
            const test::Bitmap got = test::ReadTiff(tiff, int(i));
            ASSERT_EQ(got.width, want.width);
            EXPECT_NEAR(double(got.rows.size()), double(want.rows.size()), 8.0);
            EXPECT_LE(test::PixelsThatDiffer(want, got), want.Black() / 100);
        }
    }

    // One TIFF file with the given pages (efix joins them).
    std::filesystem::path Document(const std::vector<std::filesystem::path>& pages, const std::string& name) {
        const auto file = dir / name;
        std::vector<std::string> argv = {"tiffcp"};
        for (const auto& p : pages)
            argv.push_back(p.string());
        argv.push_back(file.string());
        EXPECT_EQ(test::Run(argv).exit_code, 0);
        return file;
    }

    std::vector<std::filesystem::path> TextPages(int count, bool fine = false) {
        std::vector<std::filesystem::path> pages;
        for (int i = 1; i <= count; ++i)
            pages.push_back(test::MakeTextPage(dir.path(), "ORVANE INBOUND PAGE " + std::to_string(i),
                                               "p" + std::to_string(i) + (fine ? "f" : "n"), fine));
        return pages;
    }

    uint8_t fax_class = fcClass2;
    uint32_t options_ = 0;
    test::TempDir dir;
    ReceiveWindow window;
    std::unique_ptr<Class2Peer> peer;
    comm::ComDispatcher port;
    FaxReceiveData* rx = nullptr;
};

class EngineReceivesThroughClass2Peer : public EngineOnClass2Peer,
                                        public ::testing::WithParamInterface<ClassRow> {};

TEST_P(EngineReceivesThroughClass2Peer, WholeFaxArrivesInOneApfFile) {
    const ClassRow& row = GetParam();
    fax_class = row.fax_class;
    const auto sent = TextPages(row.pages, row.fine);
    Class2Peer::Options options;
    options.tx_tiff = Document(sent, "sent.tif");
    ASSERT_NO_FATAL_FAILURE(Receive(options));
    EXPECT_EQ(window.finish_error, 0);
    EXPECT_TRUE(window.errors.empty()) << testing::PrintToString(window.errors);
    ASSERT_EQ(window.names.size(), 1u);
    EXPECT_EQ(rx->session->remoteID, "+1 555 0123");
    EXPECT_EQ(peer->result().completion_code, 0);
    EXPECT_EQ(peer->result().remote_ident, "+1 555 0199");
    EXPECT_EQ(window.logs, (std::vector<TFaxLogCode>{lcReceiveStart, lcReceiveOk}));
    ExpectPages(window.names[0], sent);
    for (const auto& p : ReadApfPages(window.names[0]))
        EXPECT_EQ(p.fine, row.fine);
    const auto commands = peer->at_commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ATA"), commands.end());
}

INSTANTIATE_TEST_SUITE_P(Classes, EngineReceivesThroughClass2Peer,
                         ::testing::Values(ClassRow{"Class2OnePageNormal", fcClass2, 1, false},
                                           ClassRow{"Class2ThreePagesFine", fcClass2, 3, true},
                                           ClassRow{"Class20OnePageFine", fcClass2_0, 1, true},
                                           ClassRow{"Class20ThreePagesNormal", fcClass2_0, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The call drops after the second page of three: the two pages stay in the file, the fax is
// logged as failed, and the session ends with "Fax failed in mid-session".
class EngineHangUpOnClass2Peer : public EngineOnClass2Peer, public ::testing::WithParamInterface<ClassRow> {};

TEST_P(EngineHangUpOnClass2Peer, HangUpAfterAPageKeepsThePagesSoFar) {
    fax_class = GetParam().fax_class;
    options_ = foExitOnError;
    const auto sent = TextPages(3);
    Class2Peer::Options options;
    options.tx_tiff = Document(sent, "sent.tif");
    options.hang_up = {2, 100};
    ASSERT_NO_FATAL_FAILURE(Receive(options));
    EXPECT_EQ(window.finish_error, ecFaxSessionError);
    EXPECT_EQ(window.errors, std::vector<int>{ecFaxSessionError});
    EXPECT_EQ(window.logs, (std::vector<TFaxLogCode>{lcReceiveStart, lcReceiveFail}));
    ASSERT_EQ(window.names.size(), 1u);
    ExpectPages(window.names[0], {sent[0], sent[1]});
}

INSTANTIATE_TEST_SUITE_P(Classes, EngineHangUpOnClass2Peer,
                         ::testing::Values(ClassRow{"Class2", fcClass2, 3, false},
                                           ClassRow{"Class20", fcClass2_0, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The modem reports the second page bad once; the far end sends it again and the file holds
// each page once.
TEST_F(EngineOnClass2Peer, BadPageStatusTakesThePageAgain) {
    const auto sent = TextPages(3);
    Class2Peer::Options options;
    options.tx_tiff = Document(sent, "sent.tif");
    options.page_status = {2, 2, 1};
    ASSERT_NO_FATAL_FAILURE(Receive(options));
    EXPECT_EQ(window.finish_error, 0);
    EXPECT_TRUE(window.errors.empty()) << testing::PrintToString(window.errors);
    EXPECT_EQ(peer->pages_delivered(), 4);
    ASSERT_EQ(window.names.size(), 1u);
    ExpectPages(window.names[0], sent);
}

// The far end sends two documents (end of message between them): two files.
TEST_F(EngineOnClass2Peer, EndOfMessageStartsASecondFile) {
    fax_class = fcClass2_0;
    const auto sent = TextPages(3);
    Class2Peer::Options options;
    options.tx_tiff = Document({sent[0], sent[1]}, "first.tif");
    options.tx_tiff2 = Document({sent[2]}, "second.tif");
    ASSERT_NO_FATAL_FAILURE(Receive(options));
    EXPECT_TRUE(peer->result().Sent(Class2Peer::kEOM));
    EXPECT_EQ(window.finish_error, 0);
    EXPECT_TRUE(window.errors.empty()) << testing::PrintToString(window.errors);
    ASSERT_EQ(window.names.size(), 2u);
    ExpectPages(window.names[0], {sent[0], sent[1]});
    ExpectPages(window.names[1], {sent[2]});
}

// A normal page followed by a fine one: each page keeps its own resolution.
TEST_F(EngineOnClass2Peer, ResolutionChangeBetweenPages) {
    const auto normal = TextPages(1, false);
    const auto fine = TextPages(1, true);
    Class2Peer::Options options;
    options.tx_tiff = Document({normal[0], fine[0]}, "mixed.tif");
    ASSERT_NO_FATAL_FAILURE(Receive(options));
    EXPECT_EQ(window.finish_error, 0);
    EXPECT_TRUE(window.errors.empty()) << testing::PrintToString(window.errors);
    std::vector<test::MhPage> pages;
    for (const auto& name : window.names)
        for (auto& p : ReadApfPages(name))
            pages.push_back(std::move(p));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_FALSE(pages[0].fine);
    EXPECT_TRUE(pages[1].fine);
}

} // namespace
} // namespace ov::fax
