// Releases the calling user's held fax jobs as the program does when it starts, and prints how
// many it released (-1: CUPS could not be asked). The tests run it as another user.
#include "platform/print/fax_printer_queue.h"

#include <cstdio>

int main() {
    std::printf("%d\n", ov::print::ReleaseHeldFaxJobs());
    return 0;
}
