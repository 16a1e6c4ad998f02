/*
 * Derives print queue names from printer names and releases the current user's held jobs on the
 * fax queues. The release works in two passes over CUPS data: first it collects the queues whose
 * device URI has the fax scheme, then it matches active jobs against that set.
 */
#include "platform/print/fax_printer_queue.h"

#include <cups/cups.h>

#include <cstring>
#include <set>

namespace ov::print {

// Works byte by byte: "Fax Printer 2" becomes "Fax_Printer_2", and a two-byte UTF-8 letter becomes
// two underscores. Different names can therefore give the same queue.
std::string FaxPrinterQueueName(const std::string& printer_name) {
    std::string queue = printer_name;
    for (char& c : queue) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '.' || c == '-';
        if (!keep) c = '_';
    }
    return queue;
}

namespace {
// A null password makes CUPS give up authentication instead of prompting.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}
} // namespace

void RefuseCupsPasswordQuestions() {
    cupsSetPasswordCB2(NoPassword, nullptr);
}

int ReleaseHeldFaxJobs() {
    // CUPS keeps this callback per thread, so it is set on whichever thread runs the release.
    RefuseCupsPasswordQuestions();
    cups_dest_t* dests = nullptr;
    const int dest_count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // Zero destinations with a good status is not an error; it ends in the return of 0 below.
    if (dest_count <= 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING) return -1;
    std::set<std::string> fax_queues;
    for (int i = 0; i < dest_count; ++i) {
        const char* uri = cupsGetOption("device-uri", dests[i].num_options, dests[i].options);
        // Instances are saved option sets of a queue, so only the plain entry counts. 10 is the
        // length of the prefix.
        if (!dests[i].instance && uri && std::strncmp(uri, "orvanefax:", 10) == 0)
            fax_queues.insert(dests[i].name);
    }
    cupsFreeDests(dest_count, dests);
    if (fax_queues.empty()) return 0;

    cups_job_t* jobs = nullptr;
    const int job_count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 1, CUPS_WHICHJOBS_ACTIVE);
    if (job_count < 0) return -1;
    const std::string me = cupsUser();
    int released = 0;
    for (int i = 0; i < job_count; ++i) {
        const cups_job_t& job = jobs[i];
        if (job.state != IPP_JSTATE_HELD || !job.dest || !fax_queues.count(job.dest) || !job.user ||
            me != job.user)
            continue;
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d",
                         job.id);
        ipp_t* request = ippNewRequest(IPP_OP_RELEASE_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, me.c_str());
        ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
        // A refused release is just not counted, and the loop goes on with the next job.
        if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING) ++released;
    }
    cupsFreeJobs(job_count, jobs);
    return released;
}

} // namespace ov::print
