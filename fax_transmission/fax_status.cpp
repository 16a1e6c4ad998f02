/*
 * Turns a numeric session status into display text by scanning one constant table from the top, so
 * the codes may have gaps and the rows need no particular order.
 */
#include "fax_transmission/fax_status.h"

#include <string_view>

namespace ov::fax {
namespace {

struct StatusRow {
    TFaxStatusCode id;
    std::string_view text;
};

// A status constant added to the header needs a row here too, or its text falls through to the
// "Unknown status" form; code 9, for instance, has no row and gives "Unknown status 9". The texts
// are literals, and the lookup copies them into a string the caller owns.
constexpr StatusRow kStatusRows[] = {
    {fsInitModem, "Initializing modem for fax processing"},
    {fsDialing, "Dialing"},
    {fsBusyWait, "Busy, waiting until redial..."},
    {fsSendingPage, "Sending page data"},
    {fsSendingEOP, "Sending EOP"},
    {fsPageError, "Error sending page"},
    {fsPageAccepted, "Page accepted by remote"},
    {fsConnecting, "Connecting..."},
    {fsWaitForCall, "Waiting for incoming call"},
    {fsNoConnect, "No connect on this call"},
    {fsAnswering, "Answering incoming call"},
    {fsIncomingFax, "Incoming call validated as fax"},
    {fsGetPage, "Getting page data"},
    {fsGetPageEnd, "Getting end-of-page signal"},
    {fsGetDocEnd, "Getting end-of-document status"},
    {fsGetHangup, "Getting hangup command"},
    {fsGotHangup, "Got Class 2 FHNG code"},
    {fsGetParams, "Getting connection params"},
    {fsGotStationID, "Got called-station ID"},
    {fsUserAbort, "User abort"},
    {fsFinished, "Finished"},
};

} // namespace

std::string FaxStatusText(TFaxStatusCode code) {
    for (const StatusRow& row : kStatusRows)
        if (row.id == code) return std::string(row.text);
    return "Unknown status " + std::to_string(code);
}

} // namespace ov::fax
