// The fax printer from end to end: a PDF printed with `lp` to our queue in a private cupsd goes
// through CUPS's own filters, our raster filter and our backend to the running program (here
// TFaxDriverInterface with test handlers), and its APF pages decode with netpbm's g3topbm to
// Ghostscript's rendering of the same PDF.
//
// Run as root (CI), cupsd runs our filter as user "lp" and our backend (mode 0700) as root,
// which becomes the job's owner "root"; run as a normal user, everything runs as that user.
// Either way the job's owner is the user running this test, whose program serves the socket.
#include "fax_documents/apf_file.h"
#include "fax_documents/fax_driver_interface.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using ov::docs::TFaxDriverInterface;

const fs::path kBuild = OV_BINARY_DIR;
const fs::path kFilter = kBuild / "cups/filter/rastertoorvanefax";
const fs::path kBackend = kBuild / "cups/backend/orvanefax";
const fs::path kQueueScript = kBuild / "cups/orvanefax-fax-printer";
const fs::path kPpd = fs::path(OV_SOURCE_DIR) / "platform/print/cups/orvanefax.ppd";

struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bits; // rows of (width + 7) / 8 bytes, 1 = black
    bool Black(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        return (bits[std::size_t(y) * ((width + 7) / 8) + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
};

Bitmap ReadPbm(const fs::path& file) {
    const std::string data = ReadFile(file);
    std::size_t at = 0;
    // The header's fields, with the comments netpbm and Ghostscript put between them.
    auto field = [&] {
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at])))
                ++at;
            if (at < data.size() && data[at] == '#')
                at = data.find('\n', at);
            else
                break;
        }
        const std::size_t start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at])))
            ++at;
        return data.substr(start, at - start);
    };
    Bitmap b;
    EXPECT_EQ(field(), "P4") << file;
    b.width = std::atoi(field().c_str());
    b.height = std::atoi(field().c_str());
    ++at; // the single white space before the raster
    const std::size_t size = std::size_t(b.height) * ((b.width + 7) / 8);
    EXPECT_EQ(data.size() - std::min(at, data.size()), size) << file;
    b.bits.assign(data.begin() + std::min(at, data.size()), data.end());
    b.bits.resize(size);
    return b;
}

// Two A4 pages of solid black text, bars and lines.
void MakePdf(const fs::path& pdf) {
    const fs::path ps = pdf.parent_path() / "doc.ps";
    WriteFile(ps, "%!PS\n"
                  "/Helvetica-Bold findfont 48 scalefont setfont\n"
                  "72 740 moveto (Orvane Fax 2000) show\n"
                  "/Times-Roman findfont 14 scalefont setfont\n"
                  "0 1 30 { /i exch def 72 700 i 18 mul sub moveto (The quick brown fox jumps over the lazy "
                  "dog 0123456789) show } for\n"
                  "40 40 100 60 rectfill 455 40 100 60 rectfill\n"
                  "3 setlinewidth 30 30 moveto 565 812 lineto stroke\n"
                  "showpage\n"
                  "/Courier findfont 30 scalefont setfont 100 400 moveto (Page two) show\n"
                  "0 0 595 10 rectfill\n"
                  "showpage\n");
    const RunResult r = ov::test::Run({"ps2pdf", "-sPAPERSIZE=a4", ps.string(), pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
}

std::vector<Bitmap> RenderWithGhostscript(const fs::path& pdf, const std::string& dpi, const fs::path& dir) {
    fs::create_directories(dir);
    const RunResult r =
        ov::test::Run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r" + dpi,
                       "-sOutputFile=" + (dir / "p%d.pbm").string(), pdf.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<Bitmap> pages;
    for (int i = 1; fs::exists(dir / ("p" + std::to_string(i) + ".pbm")); ++i)
        pages.push_back(ReadPbm(dir / ("p" + std::to_string(i) + ".pbm")));
    return pages;
}

struct ApfPage {
    std::uint16_t flags = 0;
    Bitmap image;
};

// Takes each page's coded lines out of their records and lets g3topbm decode them.
std::vector<ApfPage> DecodeApf(const fs::path& apf, const fs::path& dir) {
    std::vector<ApfPage> pages;
    ov::docs::ApfReader reader;
    EXPECT_EQ(reader.Open(apf.string()), 0) << apf;
    for (std::uint32_t p = 1; p <= reader.Header().PageCount; ++p) {
        ov::docs::TFaxPageHeader header;
        EXPECT_EQ(reader.SeekPage(p, header), 0);
        std::string data(header.ImageLength, '\0');
        EXPECT_EQ(reader.ReadExact(data.data(), data.size()), 0);
        EXPECT_TRUE(header.ImageFlags & ov::docs::PageFlagLineLengths);
        std::string g3;
        for (std::size_t at = 0; at + 2 <= data.size();) {
            const std::size_t n = std::uint8_t(data[at]) | std::size_t(std::uint8_t(data[at + 1])) << 8;
            g3 += data.substr(at + 2, n);
            at += 2 + n;
        }
        const fs::path g3file = dir / ("page" + std::to_string(p) + ".g3");
        const fs::path pbm = dir / ("page" + std::to_string(p) + ".pbm");
        WriteFile(g3file, g3);
        const RunResult r = ov::test::Run(
            {"sh", "-c", "g3topbm -reversebits '" + g3file.string() + "' > '" + pbm.string() + "'"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        pages.push_back({header.ImageFlags, ReadPbm(pbm)});
    }
    return pages;
}

// The fax page holds the rendered page centred on its 1728 pixels. Returns the share of the
// rendering's black pixels that differ. Ghostscript's devices may place a page a pixel apart, so
// the best of small shifts counts.
double Difference(const Bitmap& fax, const Bitmap& rendered) {
    const int centre = (rendered.width - fax.width) / 2;
    double best = 1.0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            long differ = 0, black = 0;
            for (int y = 0; y < std::max(fax.height, rendered.height); ++y)
                for (int x = 0; x < fax.width; ++x) {
                    const bool r = rendered.Black(x + centre + dx, y + dy);
                    black += r;
                    differ += r != fax.Black(x, y);
                }
            if (black) best = std::min(best, double(differ) / double(black));
        }
    return best;
}

void ExpectSamePages(const std::vector<ApfPage>& fax, const std::vector<Bitmap>& rendered, bool fine) {
    ASSERT_EQ(fax.size(), rendered.size());
    for (std::size_t i = 0; i < fax.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(fax[i].flags & ov::docs::PageFlagHighRes, fine ? ov::docs::PageFlagHighRes : 0);
        EXPECT_EQ(fax[i].flags & ov::docs::PageFlagWide, 0);
        EXPECT_EQ(fax[i].image.width, 1728);
        EXPECT_NEAR(fax[i].image.height, rendered[i].height, 2);
        EXPECT_LT(Difference(fax[i].image, rendered[i]), 0.03);
    }
}

TEST(FaxPrinterFilter, RasterPagesBecomeFaxPages) {
    TempDir tmp;
    const fs::path pdf = tmp / "doc.pdf";
    MakePdf(pdf);
    for (const std::string dpi : {"204x196", "204x98"}) {
        SCOPED_TRACE(dpi);
        // Ghostscript's CUPS raster device, as CUPS's gstoraster drives it for our PPD.
        const fs::path raster = tmp / ("doc-" + dpi + ".ras");
        RunResult r = ov::test::Run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=cups",
                                     "-r" + dpi, "-dcupsColorSpace=3", "-dcupsBitsPerColor=1",
                                     "-sOutputFile=" + raster.string(), pdf.string()});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const fs::path apf = tmp / ("doc-" + dpi + ".apf");
        r = ov::test::Run({"sh", "-c",
                           "'" + kFilter.string() + "' 1 user title 1 '' '" + raster.string() + "' > '" +
                               apf.string() + "'"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        ExpectSamePages(DecodeApf(apf, tmp.path()), RenderWithGhostscript(pdf, dpi, tmp / ("gs-" + dpi)),
                        dpi == "204x196");
    }
}

TEST(FaxPrinterFilter, BadInputWritesNothing) {
    TempDir tmp;
    struct Case {
        const char* what;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not a raster", "%PDF-1.4\n"},
        {"raster header only", "RaS2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(tmp / "in", c.input);
        const RunResult r = ov::test::Run({"sh", "-c",
                                           "'" + kFilter.string() + "' 1 u t 1 '' '" + (tmp / "in").string() +
                                               "' > '" + (tmp / "out").string() + "'"});
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(ReadFile(tmp / "out"), "");
    }
}

TEST(FaxPrinterCups, PrintedPdfReachesTheRunningProgram) {
    for (const char* program : {"cupsd", "lp", "lpadmin", "gs", "ps2pdf", "g3topbm"})
        if (!HaveProgram(program) && !fs::exists(std::string("/usr/sbin/") + program))
            GTEST_SKIP() << program << " is missing";
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);

    // The program's runtime folder, laid out as under /run/user/<uid>; the backend is told the
    // base through cupsd.conf's SetEnv.
    const fs::path runtime = tmp / "run" / std::to_string(::getuid()) / "orvanefax";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms(0700));
    fs::create_directories(tmp / "SentFaxes");
    TFaxDriverInterface driver(nullptr, runtime);
    std::vector<std::string> names;
    std::vector<std::string> finished;
    driver.OnDocStart = [&](TFaxDriverInterface* sender) {
        names.push_back(sender->DocName);
        sender->FileName = (tmp / "SentFaxes" / ("Fax" + std::to_string(names.size()) + ".apf")).string();
    };
    driver.OnDocEnd = [&](TFaxDriverInterface* sender) { finished.push_back(sender->FileName); };

    PrivateCups cups({{kFilter}, {kBackend}, {{"ORVANEFAX_RUNTIME_BASE", (tmp / "run").string()}}});
    ASSERT_EQ(cups.Error(), "");

    // The queue, as the installation adds it: a name without spaces, the printer name as its
    // description.
    ::setenv("ORVANEFAX_PPD", kPpd.c_str(), 1);
    RunResult r = ov::test::Run({kQueueScript.string(), "install", "VED Ize Zedazez"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("VED_Ize_Zedazez"), std::string::npos) << r.out;
    r = ov::test::Run({"lpstat", "-l", "-p", "VED_Ize_Zedazez"});
    EXPECT_NE(r.out.find("Description: VED Ize Zedazez"), std::string::npos) << r.out;

    const fs::path pdf = tmp / "doc.pdf";
    MakePdf(pdf);
    r = ov::test::Run(
        {"lp", "-d", "VED_Ize_Zedazez", "-t", "R\xc3\xa9sum\xc3\xa9 \xe2\x82\xac 1", pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string job = JobIdFromLp(r.out);
    ASSERT_NE(job, "") << r.out;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished.empty() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(finished.size(), 1u) << cups.ErrorLog();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "R\xe9sum\xe9 \x80 1"); // the title in the program's single-byte text
    EXPECT_TRUE(cups.WaitForJob(job, 30)) << cups.ErrorLog();

    ExpectSamePages(DecodeApf(finished[0], tmp.path()), RenderWithGhostscript(pdf, "204x196", tmp / "gs"),
                    true);

    r = ov::test::Run({kQueueScript.string(), "remove", "VED Ize Zedazez"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(ov::test::Run({"lpstat", "-p", "VED_Ize_Zedazez"}).exit_code, 0);
}

} // namespace
} // namespace ov::test
