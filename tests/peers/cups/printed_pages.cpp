/*
 * Makes test documents whose pages are told apart by a frame and a row of blocks, and recognises
 * those pages in what a queue printed. MakeMarkedTiff draws with MarkedPage and converts with
 * netpbm and tiffcp. After printing, CompletedJobs finds the kept documents, RenderPdfPage turns a
 * page into a Bitmap, and PageMark and DifferenceInBox measure it inside the box that BlackBox
 * finds. Drawing and recognising share the same constants, as shares of the page, so the marks are
 * found at other scales too. CompletedJobs needs a running PrivateCups, whose constructor points
 * lpstat and libcups at the private server.
 */
#include "tests/peers/cups/printed_pages.h"

#include "tests/platform/imaging_fixtures.h"
#include "tests/support/test_support.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

namespace ov::test {
namespace fs = std::filesystem;

namespace {
// Where mark `i` (from 0) lies, as shares of the page's width and height.
constexpr double kMarkLeft = 0.1, kMarkStep = 0.15, kMarkWidth = 0.1, kMarkTop = 0.1, kMarkHeight = 0.1;

// The leftmost pixel is the highest bit: x = 10 lies in byte 1 under mask 0x20. The caller must
// keep x and y inside the bitmap.
void Set(Bitmap& b, int x, int y) {
    b.bits[std::size_t(y) * ((b.width + 7) / 8) + std::size_t(x >> 3)] |= std::uint8_t(0x80 >> (x & 7));
}
} // namespace

Bitmap MarkedPage(int width, int height, int mark) {
    Bitmap b{width, height, std::vector<std::uint8_t>(std::size_t(height) * ((width + 7) / 8), 0)};
    // One hundredth of the width, 17 pixels for 1728, but at least 4 so that small pages keep a
    // visible frame.
    const int frame = std::max(4, width / 100);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool black = x < frame || y < frame || x >= width - frame || y >= height - frame;
            // On a page 1000 wide, block 0 covers columns 100 to 199 and block 1 columns 250 to
            // 349. Five blocks end at 80 % of the width, clear of the frame.
            for (int i = 0; i < mark && !black; ++i)
                black = x >= (kMarkLeft + kMarkStep * i) * width &&
                        x < (kMarkLeft + kMarkStep * i + kMarkWidth) * width && y >= kMarkTop * height &&
                        y < (kMarkTop + kMarkHeight) * height;
            if (black) Set(b, x, y);
        }
    return b;
}

void MakeMarkedTiff(const fs::path& file, const std::vector<MarkedPageSpec>& pages) {
    // Grows into the whole tiffcp command: the program, one part for each page in order, and the
    // output file last.
    std::vector<std::string> join = {"tiffcp"};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const MarkedPageSpec& p = pages[i];
        const Bitmap marked = MarkedPage(p.width, p.height, p.mark);
        Bitmap b = marked;
        // A wider canvas has longer rows, so the pixels are copied one by one; the added columns
        // on the right stay white.
        if (p.canvas_width > p.width) {
            b = Bitmap{p.canvas_width, p.height,
                       std::vector<std::uint8_t>(std::size_t(p.height) * ((p.canvas_width + 7) / 8))};
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    if (marked.Black(x, y)) Set(b, x, y);
        }
        const fs::path pbm = file.string() + std::to_string(i) + ".pbm";
        const fs::path part = file.string() + std::to_string(i) + ".tif";
        // Raw PBM also uses 1 for black and rows padded to whole bytes, so the bits are written
        // unchanged.
        WriteFile(pbm, "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n" +
                           std::string(b.bits.begin(), b.bits.end()));
        std::string resolution;
        if (p.x_dpi)
            resolution =
                " -xresolution " + std::to_string(p.x_dpi) + " -yresolution " + std::to_string(p.y_dpi);
        Sh("pnmtotiff " + p.compression + resolution + " '" + pbm.string() + "' > '" + part.string() + "'");
        fs::remove(pbm);
        join.push_back(part.string());
    }
    join.push_back(file.string());
    const RunResult r = Run(join);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Skips the program name at the front and the finished document at the end: with two pages,
    // entries 1 and 2 are removed.
    for (std::size_t i = 1; i + 1 < join.size(); ++i)
        fs::remove(join[i]);
}

std::vector<CupsJob> CompletedJobs(const PrivateCups& cups, const std::string& queue) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // lpstat names a job as queue, dash, number, so the queue is idle once no such name is listed.
    // After 60 seconds the test gets a failure with the server's log and an empty list.
    while (Run({"lpstat", "-W", "not-completed", "-o", queue}).out.find(queue + "-") != std::string::npos) {
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "jobs on " << queue << " do not complete:\n" << cups.ErrorLog();
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const RunResult listed = Run({"lpstat", "-W", "completed", "-o", queue});
    std::vector<CupsJob> jobs;
    // Takes 12 from a line starting "fax-12 ". The queue's name goes into the pattern as it is, so
    // it must hold no characters special to a regular expression.
    const std::regex id("^" + queue + "-(\\d+) ");
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, id)) jobs.push_back({std::stoi(m[1]), {}, {}});
    }
    // Job numbers grow as jobs are made, so sorting by number gives that order, with 9 before 10.
    std::sort(jobs.begin(), jobs.end(), [](const CupsJob& a, const CupsJob& b) { return a.id < b.id; });

    cups_job_t* list = nullptr;
    // lpstat's lines do not give the titles, so they come from libcups and are matched by job
    // number. The 0 asks for the jobs of all users.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, queue.c_str(), 0, CUPS_WHICHJOBS_COMPLETED);
    for (CupsJob& job : jobs) {
        for (int i = 0; i < count; ++i)
            if (list[i].id == job.id && list[i].title) job.title = list[i].title;
        char name[32];
        // The name CUPS gives a job's first document in its spool folder: job 12 becomes
        // "d00012-001".
        std::snprintf(name, sizeof name, "d%05d-001", job.id);
        job.document = cups.Folder() / "spool" / name;
    }
    // The titles were copied into strings above, so the list can go now.
    cupsFreeJobs(count, list);
    return jobs;
}

int PdfPageCount(const fs::path& pdf) {
    const RunResult r = Run({"pdfinfo", pdf.string()});
    std::smatch m;
    // Gives 0 when pdfinfo fails or prints no page count.
    return std::regex_search(r.out, m, std::regex("Pages: +(\\d+)")) ? std::stoi(m[1]) : 0;
}

void PdfPageSize(const fs::path& pdf, double& width_pt, double& height_pt) {
    const RunResult r = Run({"pdfinfo", pdf.string()});
    std::smatch m;
    // Zeros stay when no size is found, and the check at the end then fails with pdfinfo's output.
    width_pt = height_pt = 0;
    if (std::regex_search(r.out, m, std::regex("Page size: +([0-9.]+) x ([0-9.]+) pts"))) {
        width_pt = std::stod(m[1]);
        height_pt = std::stod(m[2]);
    }
    EXPECT_GT(width_pt, 0) << r.out;
}

Bitmap RenderPdfPage(const fs::path& pdf, int page, int x_dpi, int y_dpi, const fs::path& dir) {
    fs::create_directories(dir);
    // The document's name and the page number keep several renderings in one folder apart.
    const fs::path out = dir / ("render-" + pdf.filename().string() + "-" + std::to_string(page));
    const RunResult r =
        Run({"pdftoppm", "-mono", "-f", std::to_string(page), "-l", std::to_string(page), "-rx",
             std::to_string(x_dpi), "-ry", std::to_string(y_dpi), "-singlefile", pdf.string(), out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // -singlefile leaves the page number out of pdftoppm's own file name, so only ".pbm" is added.
    return ReadPbm(out.string() + ".pbm");
}

Box BlackBox(const Bitmap& page) {
    // Starts inside out, so the first black pixel sets all four sides; right is still -1 when
    // there was none.
    int left = page.width, top = page.height, right = -1, bottom = -1;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (page.Black(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return {};
    // Both ends belong to the box, hence the + 1: columns 10 to 19 are 10 wide.
    return {left, top, right - left + 1, bottom - top + 1};
}

int PageMark(const Bitmap& printed) {
    const Box box = BlackBox(printed);
    int mark = 0;
    while (mark < 5) {
        // Looks at the centre of each block in turn: in a box 1000 wide, 150 for the first and 300
        // for the second. The first white centre ends the count, so the blocks must be in a row
        // without gaps.
        const double x = box.left + (kMarkLeft + kMarkStep * mark + kMarkWidth / 2) * box.width;
        const double y = box.top + (kMarkTop + kMarkHeight / 2) * box.height;
        if (!printed.Black(int(x), int(y))) break;
        ++mark;
    }
    return mark;
}

double DifferenceInBox(const Bitmap& printed, const Bitmap& source) {
    const Box box = BlackBox(printed);
    // An empty page counts as wholly different, which also keeps the divisions below from dividing
    // by zero.
    if (box.width == 0) return 1.0;
    long samples = 0, differ = 0;
    for (int y = 0; y < box.height; y += 3)
        for (int x = 0; x < box.width; x += 3) {
            // Maps the middle of the pixel and not its edge: column 3 of a box 500 wide falls on
            // column 7 of a source 1000 wide.
            const int sx = int((x + 0.5) * source.width / box.width);
            const int sy = int((y + 0.5) * source.height / box.height);
            ++samples;
            differ += printed.Black(box.left + x, box.top + y) != source.Black(sx, sy);
        }
    return double(differ) / double(samples);
}

} // namespace ov::test
