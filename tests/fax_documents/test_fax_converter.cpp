// The converter's page loop and component: margins, page ends, options, status and abort,
// yielding, and the output file's fate on failure.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <filesystem>

#include "fax_documents/fax_converter_component.h"
#include "fax_documents/yield_to_messages.h"
#include "tests/fax_documents/converter_test_util.h"

namespace ov::test {
namespace {

using namespace ov::docs;
namespace fs = std::filesystem;
using T = TFaxInputDocumentType;

// The length is passed because both strings hold zero bytes: built from the literal alone, each
// would end at its first byte and be empty.
const std::string kWhiteLine("\x00\x80\xB2\x59\x01\x00", 6);
const std::string kEndOfPage("\x00\x80\x00\x08\x80\x00\x08\x80\x00\x08\x80\x00", 12);

// A user input of `pages` pages of `lines` lines, each line one black pixel at column `line`.
struct UserInput {
    // page and line are a running position, so one conversion uses the object up. A second run
    // needs a fresh value assigned to the same object, which keeps the address held by the handler
    // valid.
    std::uint32_t pages = 1, lines = 5, page = 1, line = 0;
    // The handler captures this object by pointer, so the object must stay in place and outlive
    // the conversions that call it.
    void Attach(TCustomFaxConverter& c) {
        c.SetInputDocumentType(T::idUser);
        c.OnReadUserLine = [this](TCustomFaxConverter&, std::uint8_t* data, std::uint32_t& len, bool& eop,
                                  bool& more) {
            if (line == lines) {
                // The end-of-page call delivers no line. The test for more comes before page is
                // raised: with two pages it gives 1 < 2, true, then 2 < 2, false.
                eop = true;
                more = page < pages;
                ++page;
                line = 0;
                return;
            }
            data[line / 8] |= static_cast<std::uint8_t>(0x80 >> (line % 8));
            len = 216;
            ++line;
        };
    }
};

// The yield hook is global state, so a test that replaces it must put the old one back. The
// destructor does this also after a failed ASSERT or an exception.
class YieldHookGuard {
public:
    explicit YieldHookGuard(TYieldHook hook) : old_(SetYieldHook(std::move(hook))) {}
    ~YieldHookGuard() { SetYieldHook(std::move(old_)); }

private:
    TYieldHook old_;
};

TEST(FaxConverter, TopMarginLinesOpenEveryPage) {
    TempDir dir;
    TFaxConverter c;
    UserInput in{2, 4};
    in.Attach(c);
    c.SetTopMargin(3);
    c.SetOutFileName((dir / "out.apf").string());
    c.ConvertToFile();
    const auto pages = ReadApfPages(dir / "out.apf");
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& p : pages) {
        ASSERT_EQ(p.records.size(), 3u + 4u + 1u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(p.records[i], kWhiteLine);
        EXPECT_NE(p.records[3], kWhiteLine);
        EXPECT_EQ(p.records.back(), kEndOfPage);
        EXPECT_EQ(p.flags, 4);
    }
    if (!HaveProgram("g3topbm")) return;
    const Raster r = DecodeWithNetpbm(pages[1], dir);
    ASSERT_EQ(r.height, 7u);
    for (std::uint32_t l = 0; l < 4; ++l) {
        EXPECT_TRUE(r.black(50 + l, 3 + l)); // the left margin comes before the raster
        EXPECT_FALSE(r.black(49 + l, 3 + l));
    }
}

TEST(FaxConverter, PageWithoutLinesHoldsOnlyMarginAndEndOfPage) {
    TempDir dir;
    TFaxConverter c;
    UserInput in{1, 0};
    in.Attach(c);
    c.SetTopMargin(2);
    c.SetOutFileName((dir / "empty.apf").string());
    c.ConvertToFile();
    const auto pages = ReadApfPages(dir / "empty.apf");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].records, (std::vector<std::string>{kWhiteLine, kWhiteLine, kEndOfPage}));
}

TEST(FaxConverter, UserInputWithoutHandlerEndsAtOnce) {
    TempDir dir;
    TFaxConverter c;
    c.SetInputDocumentType(T::idUser);
    c.SetDefUserExtension("USR");
    std::string opened;
    bool closed = false;
    c.OnOpenUserFile = [&](TCustomFaxConverter&, const std::string& name) { opened = name; };
    c.OnCloseUserFile = [&](TCustomFaxConverter&) { closed = true; };
    c.SetDocumentFile((dir / "doc").string());
    c.ConvertToFile();
    EXPECT_EQ(opened, (dir / "doc.USR").string());
    EXPECT_TRUE(closed);
    EXPECT_EQ(ReadApfPages(dir / "doc.APF").size(), 1u);
}

TEST(FaxConverter, OptionsAndNames) {
    TFaxConverter c;
    EXPECT_EQ(c.Options(), coDoubleWidth | coCenterImage | coYield);
    // coYieldOften brings coYield with it, while the other defaults are dropped: setting options
    // replaces the old set.
    c.SetOptions(coYieldOften);
    EXPECT_EQ(c.Options(), coYield | coYieldOften);
    EXPECT_EQ(c.LeftMargin(), 50u);
    EXPECT_EQ(c.LinesPerPage(), 60u);
    EXPECT_EQ(c.TabStop(), 4u);
    EXPECT_EQ(c.FontFile(), "VEVOZ.ADA");
    c.SetDocumentFile("/some/folder/letter.TXT");
    EXPECT_EQ(c.OutFileName(), "/some/folder/letter.APF");
    // An empty document name must not wipe the output name derived from the one before.
    c.SetDocumentFile("");
    EXPECT_EQ(c.OutFileName(), "/some/folder/letter.APF");

    auto cvt = InitFaxConverter(nullptr, nullptr, nullptr, nullptr, "");
    EXPECT_EQ(cvt->CvtFlags, 13u);
    EXPECT_EQ(cvt->ResWidth(), 1728u);
    EXPECT_EQ(cvt->LeftMargin(), 50u);
    SetResolutionWidth(*cvt, 2);
    EXPECT_EQ(cvt->ResWidth(), 2048u);
    SetResolutionWidth(*cvt, 3);
    EXPECT_EQ(cvt->ResWidth(), 1728u);
    SetStationID(*cvt, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_EQ(cvt->StationID, "ABCDEFGHIJKLMNOPQRST");
}

TEST(FaxConverter, StationIdAndPageCountReachTheFileHeader) {
    TempDir dir;
    TFaxConverter c;
    UserInput in{3, 2};
    in.Attach(c);
    c.SetStationID("+1 555 0100");
    c.SetResolution(TFaxResolution::frHigh);
    c.SetOutFileName((dir / "hdr").string());
    c.ConvertToFile();
    const std::string d = ReadFile(dir / "hdr.APF");
    // The station ID is stored as a length byte, 11 here, followed by the text filled with blanks
    // to 20 characters.
    EXPECT_EQ(d[10], 11);
    EXPECT_EQ(d.substr(11, 20), "+1 555 0100         ");
    EXPECT_EQ(d[32], 3);
    // High resolution adds 1 to the flag value of 4 that pages have at the default resolution, on
    // the last page too.
    EXPECT_EQ(ReadApfPages(dir / "hdr.APF")[2].flags, 4 | 1);
}

// Abort through the status event: at the start, or in the middle of page 2. No file is left.
TEST(FaxConverter, AbortLeavesNoFile) {
    for (std::uint32_t abortAtPage : {0u, 2u}) {
        TempDir dir;
        TFaxConverter c;
        UserInput in{3, 30};
        in.Attach(c);
        std::vector<std::string> events;
        c.OnStatus = [&](TCustomFaxConverter&, bool starting, bool ending, std::uint32_t pages,
                         std::uint32_t lines, std::uint64_t, std::uint64_t, bool& abort) {
            if (starting) events.push_back("start");
            if (ending) events.push_back("end");
            abort = (abortAtPage == 0 && starting) || (pages == abortAtPage && lines == 12);
        };
        c.SetOutFileName((dir / "abort.apf").string());
        try {
            c.ConvertToFile();
            ADD_FAILURE() << "no exception";
        } catch (const EFaxError& e) {
            EXPECT_EQ(e.ErrorCode(), -8003);
            EXPECT_EQ(e.ClassName(), "EConvertAbort");
            EXPECT_STREQ(e.what(), "User aborted fax conversion");
        }
        EXPECT_FALSE(fs::exists(dir / "abort.apf")) << abortAtPage;
        // An empty folder also rules out a leftover under another name, such as a temporary file.
        EXPECT_TRUE(fs::is_empty(dir.path())) << abortAtPage;
        EXPECT_EQ(events.front(), "start");
        // Only the abort in the middle of a page requires a closing status event; after an abort
        // at the start, none is demanded.
        if (abortAtPage) {
            EXPECT_EQ(events.back(), "end");
        }
    }
}

TEST(FaxConverter, ExceptionInAnEventHandlerLeavesNoFile) {
    TempDir dir;
    TFaxConverter c;
    c.SetInputDocumentType(T::idUser);
    c.OnReadUserLine = [](TCustomFaxConverter&, std::uint8_t*, std::uint32_t&, bool&, bool&) {
        throw std::runtime_error("handler failed");
    };
    c.SetOutFileName((dir / "x.apf").string());
    EXPECT_THROW(c.ConvertToFile(), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "x.apf"));
}

TEST(FaxConverter, YieldsOncePerPageAndEvery16LinesWhenAskedOften) {
    TempDir dir;
    int calls = 0;
    YieldHookGuard guard([&calls] {
        ++calls;
        return 0;
    });
    TFaxConverter c;
    UserInput in{2, 40};
    in.Attach(c);
    c.SetOutFileName((dir / "y.apf").string());
    c.SetOptions(coYield);
    c.ConvertToFile();
    EXPECT_EQ(calls, 2);
    // The first run left the input at its end, so both the counter and the input are reset before
    // each further run.
    calls = 0;
    in = UserInput{2, 40};
    c.SetOptions(coYieldOften);
    c.ConvertToFile();
    EXPECT_EQ(calls, 2 + 2 * 2); // lines 16 and 32 of each page
    calls = 0;
    in = UserInput{2, 40};
    c.SetOptions(0);
    c.ConvertToFile();
    EXPECT_EQ(calls, 0);
}

TEST(FaxConverter, QuitDuringYieldStopsTheConversion) {
    TempDir dir;
    // A negative result from the hook stops the conversion and becomes the error code of the
    // exception.
    YieldHookGuard guard([] { return -1003; });
    TFaxConverter c;
    UserInput in{2, 3};
    in.Attach(c);
    c.SetOutFileName((dir / "q.apf").string());
    try {
        c.ConvertToFile();
        ADD_FAILURE() << "no exception";
    } catch (const EFaxError& e) {
        EXPECT_EQ(e.ErrorCode(), -1003);
    }
    EXPECT_FALSE(fs::exists(dir / "q.apf"));
}

TEST(FaxConverter, QtYieldReportsAQuitAndKeepsItPending) {
    QCoreApplication* app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(QtYieldToMessages(), 0);
    // Posting hands the event over to Qt, so it must be on the heap. It stays queued until it is
    // removed below; otherwise later tests would find a quit waiting.
    QCoreApplication::postEvent(app, new QEvent(QEvent::Quit));
    EXPECT_EQ(QtYieldToMessages(), -1003);
    EXPECT_EQ(QtYieldToMessages(), -1003); // still pending for the application's own loop
    QCoreApplication::removePostedEvents(app, QEvent::Quit);
    EXPECT_EQ(QtYieldToMessages(), 0);
}

TEST(FaxConverter, ConvertHandsLinesToTheOutputEvent) {
    TFaxConverter c;
    UserInput in{2, 3};
    in.Attach(c);
    std::vector<std::pair<std::size_t, bool>> seen;
    c.OnOutputLine = [&](TCustomFaxConverter&, const std::uint8_t*, std::size_t len, bool eop, bool more) {
        seen.emplace_back(len, eop && more);
    };
    c.Convert();
    // Two pages of three lines and one end-of-page call each. The end-of-page calls sit at 3 and 7
    // with length 0, and just the first of them announces another page.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[3], std::make_pair(std::size_t(0), true));
    EXPECT_EQ(seen[7], std::make_pair(std::size_t(0), false));
}

TEST(FaxConverter, FailedOpenLeavesNoFile) {
    TempDir dir;
    TFaxConverter c;
    c.SetInputDocumentType(T::idTiff);
    c.SetDocumentFile((dir / "missing.tif").string());
    EXPECT_THROW(c.ConvertToFile(), EFaxError);
    // The default output name lies beside the document, so an empty folder shows that no output
    // was left.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    c.SetInputDocumentType(T::idNone);
    EXPECT_THROW(c.PrepareConverter(), EFaxError);
}

} // namespace
} // namespace ov::test
