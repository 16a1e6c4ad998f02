#pragma once
// Printing the pages of a TIFF document through Qt's printing (CUPS printers or PDF files).
#include <QString>

class QPrinter;

namespace ov::imaging {

// Prints pages first..last (1-based, inclusive) of `file` on `printer`, one sheet each. Each page is
// printed at its own size from its resolution, shrunk to the printable area when larger.
// Returns 0 or a negative imaging code (nothing is printed when the file cannot be read).
int PrintPages(const QString& file, int first_page, int last_page, QPrinter& printer);

} // namespace ov::imaging
