#pragma once
// The fax printer's CUPS queue as the program sees it.
#include <string>

namespace ov::print {

// The CUPS queue name for a printer name: every character other than letters, digits, "_", "."
// and "-" becomes "_" (CUPS queue names hold no spaces); the printer name itself is the queue's
// description. The queue commands of the installation name the queue the same way.
std::string FaxPrinterQueueName(const std::string& printer_name);

// Makes libcups on the calling thread answer CUPS's password questions with "no password": a
// program must never wait for a password on a terminal it may not have. A request that needs one
// is refused.
void RefuseCupsPasswordQuestions();

// Releases this user's jobs that wait, held, on a fax printer queue (one whose device is our
// backend "orvanefax:"): the backend holds a job while the user's program is not running, and
// the program releases them once it serves its socket. The queue lets only a job's owner release
// it, whom CUPS knows over its local socket without a password. Returns the number released, or
// -1 when CUPS cannot be asked. Other queues' and other users' jobs are left alone.
int ReleaseHeldFaxJobs();

} // namespace ov::print
