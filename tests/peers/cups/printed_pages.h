#pragma once
// Checking what the program printed to a private cupsd: test documents whose pages carry a frame
// and a number of marks, the jobs a queue completed with their kept documents, and those PDF
// documents rendered by poppler's pdftoppm.
#include "tests/peers/cups/fax_pages.h"
#include "tests/peers/cups/private_cups.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ov::test {

// A page `width` x `height` with a black frame along its edges and `mark` solid blocks (1 to 5) in
// a row below its top edge, so that a printed page shows its extent and which page it is.
Bitmap MarkedPage(int width, int height, int mark);

struct MarkedPageSpec {
    int width = 0, height = 0, mark = 1;
    int x_dpi = 0, y_dpi = 0;              // 0: no resolution in the file
    int canvas_width = 0;                  // wider: white on the right up to this width
    std::string compression = "-packbits"; // pnmtotiff's switch ("-g3": a fax page)
};
// A TIFF document of such pages, written by netpbm's pnmtotiff and joined by tiffcp.
void MakeMarkedTiff(const std::filesystem::path& file, const std::vector<MarkedPageSpec>& pages);

struct CupsJob {
    int id = 0;
    std::string title;
    std::filesystem::path document; // the job's file as CUPS kept it (PreserveJobFiles)
};
// Waits until the queue has no job left to do, then lists its completed jobs in the order they
// were made, as `lpstat -W completed -o` lists them, with their titles.
std::vector<CupsJob> CompletedJobs(const PrivateCups& cups, const std::string& queue);

// Pages of a PDF file (pdfinfo) and the size of its first page in points.
int PdfPageCount(const std::filesystem::path& pdf);
void PdfPageSize(const std::filesystem::path& pdf, double& width_pt, double& height_pt);

// One page of a PDF rendered in black and white by pdftoppm at x_dpi by y_dpi.
Bitmap RenderPdfPage(const std::filesystem::path& pdf, int page, int x_dpi, int y_dpi,
                     const std::filesystem::path& dir);

struct Box {
    int left = 0, top = 0, width = 0, height = 0;
};
// The smallest box holding every black pixel (0 x 0 when there is none).
Box BlackBox(const Bitmap& page);
// The number of marks of a printed MarkedPage, found within its frame.
int PageMark(const Bitmap& printed);
// Share of sampled pixels of the frame's box that differ from `source` stretched onto it.
double DifferenceInBox(const Bitmap& printed, const Bitmap& source);

} // namespace ov::test
