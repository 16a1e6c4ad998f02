/*
 * Sets up the fax printer as a CUPS queue, checks it and tells the user what is wrong.
 * InstallFaxPrinterDriver runs InstallDriverNT, which looks for the filter files, adds the queue
 * when CUPS has none, then verifies and mends it. The outcome travels in the global
 * DriverInstallError, while refused_, shared_, unchecked_ and missing_ hold the details from which
 * the messages are built. Failures that have no message here leave as exceptions. The outcome of a
 * CUPS request is read from cupsLastError, so it must be fetched before the next request replaces
 * it.
 */
#include "fax_printer/printer_install.h"

#include "platform/core/fax_errors.h"
#include "platform/core/log.h"
#include "platform/print/fax_printer_queue.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace ov::faxprinter {
namespace fs = std::filesystem;
using namespace ov::fax;

// Outcome of the latest step, shared by the whole process: 0 means no error. AddFaxPrinterNT does
// nothing while it is not 0, so a new run has to clear it first.
std::int32_t DriverInstallError = 0;

namespace {

// The URI must keep the scheme below as its prefix: IsOurDevice compares the two, and
// VerifyDriverNT would otherwise reject the queue that was just added.
constexpr const char* kDeviceUri = "orvanefax:/";
constexpr const char* kBackendScheme = "orvanefax";

// Tells a lack of rights from a real failure. These codes also count as Failed, so callers that
// treat the two differently must test Refused first.
bool Refused(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
           status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED ||
           status == IPP_STATUS_ERROR_CUPS_ACCOUNT_AUTHORIZATION_FAILED ||
           status == IPP_STATUS_ERROR_CUPS_ACCOUNT_INFO_NEEDED;
}

// The IPP success codes run from 0 up to this one: a request that CUPS granted with some
// attributes ignored or conflicting still counts as done.
bool Failed(ipp_status_t status) {
    return status > IPP_STATUS_OK_CONFLICTING;
}

std::string CupsReason() {
    return std::to_string(static_cast<int>(cupsLastError())) + " (" + cupsLastErrorString() + ")";
}

// Raises the error that ends the installation without a message of its own.
[[noreturn]] void Fail(const std::string& text) {
    // Set before the throw so that the global agrees with the exception. InstallDriverNT and
    // InstallFaxPrinterDriver catch other types, so this one goes on to their caller.
    DriverInstallError = ecCannotAddPrinter;
    throw std::runtime_error(text);
}

// Starts a request about one queue with the operation attributes that name it and the user. The
// caller adds the rest and hands the request to cupsDoRequest or cupsDoFileRequest, which free it,
// so it must not be used or deleted afterwards.
ipp_t* NewPrinterRequest(ipp_op_t op, const std::string& queue) {
    char uri[HTTP_MAX_URI];
    // Assembling the URI encodes characters that may not stand in one: a queue called "Fax 1"
    // becomes /printers/Fax%201.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

// A snapshot of the queue's attributes. One that CUPS leaves out keeps its default here, which
// decides how it is judged later: without printer-is-accepting-jobs the queue counts as not
// accepting, without printer-state it counts as running.
struct QueueState {
    std::string device_uri; // empty when CUPS does not tell us
    bool accepting = false;
    bool stopped = false;
    bool filter_missing = false;
    bool shared = false;
    std::string info;
    std::string op_policy;
    std::vector<std::string> op_policies; // the policies cupsd.conf defines
};

// The queue as CUPS has it, or nothing when there is no such queue. Raises when CUPS cannot be asked.
std::optional<QueueState> LookUpQueue(const std::string& queue) {
    ipp_t* request = NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    static const char* const kWanted[] = {"device-uri",        "printer-is-accepting-jobs",
                                          "printer-state",     "printer-state-reasons",
                                          "printer-is-shared", "printer-info",
                                          "printer-op-policy", "printer-op-policy-supported"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(kWanted)), nullptr, kWanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const ipp_status_t status = cupsLastError();
    // A queue that does not exist is an ordinary answer, not an error: AddFaxPrinterNT goes on to
    // create it. It must be tested before Failed, which is true for this status as well.
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(response);
        return std::nullopt;
    }
    // No connection at all: nobody listens where CUPS should.
    if (!response && status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        // Has an exception type of its own because InstallFaxPrinterDriver answers it with advice
        // to start CUPS, where other failures leave through Fail.
        DriverInstallError = ecCannotAddPrinter;
        throw CupsUnreachable("CUPS does not answer: " + CupsReason());
    }
    if (!response || Failed(status)) {
        ippDelete(response);
        Fail("CUPS cannot be asked for the fax printer \"" + queue + "\". Reason: " + CupsReason());
    }
    QueueState state;
    if (ipp_attribute_t* a = ippFindAttribute(response, "device-uri", IPP_TAG_URI))
        state.device_uri = ippGetString(a, 0, nullptr);
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        state.accepting = ippGetBoolean(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
        state.stopped = ippGetInteger(a, 0) == IPP_PSTATE_STOPPED;
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-is-shared", IPP_TAG_BOOLEAN))
        state.shared = ippGetBoolean(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-info", IPP_TAG_TEXT))
        state.info = ippGetString(a, 0, nullptr);
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-op-policy", IPP_TAG_NAME))
        state.op_policy = ippGetString(a, 0, nullptr);
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-op-policy-supported", IPP_TAG_NAME))
        for (int i = 0; i < ippGetCount(a); ++i)
            state.op_policies.push_back(ippGetString(a, i, nullptr));
    // Compared by prefix because IPP lets a reason end in its severity, as in
    // cups-missing-filter-warning.
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (std::string(ippGetString(a, i, nullptr)).starts_with("cups-missing-filter"))
                state.filter_missing = true;
    ippDelete(response);
    return state;
}

// Refused means that CUPS would not say, so the backend may well be there. AddFaxPrinterNT stops
// on it, while VerifyDriverNT lets it pass.
enum class BackendState { Present, Missing, Refused };

// Asks CUPS for the devices of our backend only; CUPS runs the backend to list them.
BackendState LookUpBackend() {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEVICES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // Without this limit CUPS would run its other backends too, and some of those search the
    // network. The timeout that follows is in seconds.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "include-schemes", nullptr, kBackendScheme);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "timeout", 10);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const ipp_status_t status = cupsLastError();
    if (Refused(status)) {
        ippDelete(response);
        return BackendState::Refused;
    }
    if (!response || Failed(status)) {
        ippDelete(response);
        Fail("CUPS cannot list the fax printer's device. Reason: " + CupsReason());
    }
    bool found = false;
    // The response holds one device-uri for each device found, so the search goes on from the last
    // hit. The colon in the comparison keeps out schemes that merely begin alike: "orvanefax:/"
    // matches, "orvanefax2:/" does not.
    for (ipp_attribute_t* a = ippFindAttribute(response, "device-uri", IPP_TAG_URI); a;
         a = ippFindNextAttribute(response, "device-uri", IPP_TAG_URI))
        if (std::string(ippGetString(a, 0, nullptr)).starts_with(std::string(kBackendScheme) + ":"))
            found = true;
    ippDelete(response);
    return found ? BackendState::Present : BackendState::Missing;
}

// Our backend's device, or one CUPS does not tell.
bool IsOurDevice(const std::string& device_uri) {
    // An empty URI passes, so that a user from whom CUPS withholds the device is not told that the
    // queue belongs to another printer.
    return device_uri.empty() || device_uri.starts_with(std::string(kBackendScheme) + ":");
}

// Changes the queue with one CUPS request that `fill` completes; `unmended` says what kept CUPS
// from doing it. `what` names the change in the log.
void ModifyQueue(const std::string& queue, const std::string& what, const std::function<void(ipp_t*)>& fill,
                 UnmendedChange& unmended) {
    // The same operation adds a queue or changes one. For a queue that exists, attributes left out
    // of the request keep their values, so `fill` adds just the one to change.
    ipp_t* request = NewPrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
    fill(request);
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
    const ipp_status_t status = cupsLastError();
    if (!Failed(status)) {
        platform::LogInfo("Fax printer: the queue " + queue + " " + what);
        return;
    }
    // Success leaves `unmended` as it was, so the caller must pass it in cleared. The reason is
    // kept only when the change was not refused, because UnmendedMessage has its own words for a
    // refusal.
    unmended.failed = true;
    unmended.refused = Refused(status);
    if (!unmended.refused) unmended.reason = cupsLastErrorString();
    platform::LogWarning("Fax printer: the queue " + queue + " could not be changed so that it " + what +
                         ": " + CupsReason());
}

// Brings a queue of ours to what it must be: not shared, checked by the operation policy,
// described by our name. Only what differs is changed; what could not be is told in `shared` and
// `unchecked`.
void MendQueue(const std::string& queue, const QueueState& state, const FaxPrinterPlaces& places,
               UnmendedChange& shared, UnmendedChange& unchecked) {
    // Faxes go to the program of the user who printed them on this computer: never offered to
    // the network.
    if (state.shared)
        ModifyQueue(
            queue, "is no longer shared with other computers",
            [](ipp_t* r) { ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-shared", 0); }, shared);
    // The backend hands a job to the program of the user CUPS names as its owner: CUPS must have
    // checked that user, or anybody could print into another user's send queue.
    if (state.op_policy != kFaxPrinterOpPolicy) {
        // The policy is looked up before it is asked for, since the cure differs: a policy that
        // cupsd.conf lacks must be defined there first, and running the add command alone would
        // not help. An empty list, as when CUPS does not report its policies, counts as lacking
        // it.
        if (std::find(state.op_policies.begin(), state.op_policies.end(), kFaxPrinterOpPolicy) ==
            state.op_policies.end()) {
            unchecked.failed = true;
            unchecked.policy_missing = true;
            platform::LogWarning("Fax printer: CUPS has no operation policy \"" +
                                 std::string(kFaxPrinterOpPolicy) + "\": the queue " + queue +
                                 " takes jobs in any user's name");
        } else {
            ModifyQueue(
                queue, std::string("checks who prints (operation policy ") + kFaxPrinterOpPolicy + ")",
                [](ipp_t* r) {
                    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-op-policy", nullptr,
                                 kFaxPrinterOpPolicy);
                },
                unchecked);
        }
    }
    // Print dialogs show the description: it is the name the help gives. Only logged when it
    // cannot be changed.
    if (state.info != places.description) {
        // Dropped at the end of the block, so a failure here reaches the log but not
        // UnmendedMessage.
        UnmendedChange named;
        ModifyQueue(
            queue, "is described as \"" + places.description + "\"",
            [&](ipp_t* r) {
                ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
                             places.description.c_str());
            },
            named);
    }
}

// Treats a variable that is set but empty like one that is not set, so that the callers fall back
// to their defaults instead of using an empty path.
const char* NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

} // namespace

bool IsWindowsNT() {
    return true;
}

std::vector<SupportFile> FaxPrinterSupportFiles(const fs::path& server_bin, const fs::path& ghostscript) {
    // PDF goes through pdftopdf and gstoraster to raster pages; PostScript first through gstopdf,
    // text through texttopdf. gstoraster runs Ghostscript.
    return {
        {server_bin / "filter" / "pdftopdf", "cups-filters-core-drivers"},
        {server_bin / "filter" / "gstoraster", "cups-filters"},
        {server_bin / "filter" / "gstopdf", "cups-filters"},
        {server_bin / "filter" / "texttopdf", "cups-filters"},
        {ghostscript, "ghostscript"},
    };
}

// Looks for the PPD in three places: the environment variable, the installed file, then the source
// tree, which serves a program run from its build. The first and last are taken without a check
// that the file exists; AddFaxPrinterNT makes that check when it needs the file.
FaxPrinterPlaces DefaultFaxPrinterPlaces() {
    FaxPrinterPlaces places;
    std::error_code ec;
    if (const char* ppd = NonEmptyEnv("ORVANEFAX_PPD"))
        places.ppd = ppd;
    else if (fs::exists(OV_PPD_FILE, ec))
        places.ppd = OV_PPD_FILE;
    else
        places.ppd = fs::path(OV_SOURCE_DIR) / "fax_printer/cups/orvanefax.ppd";
    const char* server_bin = NonEmptyEnv("CUPS_SERVERBIN");
    places.support_files = FaxPrinterSupportFiles(server_bin ? server_bin : OV_CUPS_SERVERBIN, "/usr/bin/gs");
    return places;
}

// Takes exactly two characters: "-q" and "-Q" are quiet, while "-quiet", "/q" and an empty
// parameter are not.
bool IsQuietSwitch(const std::string& first_parameter) {
    return first_parameter.size() == 2 && first_parameter[0] == '-' &&
           (first_parameter[1] == 'q' || first_parameter[1] == 'Q');
}

// Turns a code into the text of the error box. ecCannotAddPrinter has no case: it comes either
// with an exception or with refused_, and InstallFaxPrinterDriver answers a refusal in its own
// words before it gets here.
std::string DriverInstallErrorMessage(std::int32_t code) {
    switch (code) {
    case ecUniCannotGetSysDir:
        return "Couldn't determine the system folder";
    case ecUniCannotGetWinDir:
        return "Couldn't determine the operating system folder";
    case ecUniUnknownLayout:
        return "Unable to locate the required support files";
    case ecUniCannotInstallFile:
        return "The printing filters of the fax printer are not installed.  The fax printer\nmay not be "
               "configured properly.";
    case ecDrvCopyError:
        return "Unable to copy the fax printer's files";
    case ecDrvBadResources:
        return "Printer driver file contains bad or missing string resources";
    case ecDrvDriverNotFound:
        return "A required printer driver file was not found";
    case ecCannotGetNTDriverDir:
        return "Couldn't determine the printer driver folder";
    default:
        return "Unknown installation error : " + std::to_string(code);
    }
}

// The queue name is worked out from the member places_, because the parameter has been moved from
// by then. This needs places_ to be declared before queue_ in the class, as members are
// initialised in the order of declaration.
TFaxPrinterInstaller::TFaxPrinterInstaller(FaxPrinterPlaces places)
    : places_(std::move(places)), queue_(print::FaxPrinterQueueName(places_.printer_name)) {}

// Reports success as ecUniAlreadyInstalled, not as 0, and InstallDriverNT translates it. A path
// that cannot be examined counts as missing, since the error_code form of exists returns false
// instead of throwing.
int TFaxPrinterInstaller::CheckPrinterSupportFiles() {
    missing_.clear();
    std::error_code ec;
    for (const SupportFile& f : places_.support_files)
        if (!fs::exists(f.path, ec)) missing_.push_back(f);
    return missing_.empty() ? ecUniAlreadyInstalled : ecUniCannotInstallFile;
}

// Names each package once, in the order of the support files: with gstoraster and texttopdf both
// missing, cups-filters appears a single time. The list is empty until CheckPrinterSupportFiles
// has run.
std::vector<std::string> TFaxPrinterInstaller::MissingPackages() const {
    std::vector<std::string> packages;
    for (const SupportFile& f : missing_)
        if (std::find(packages.begin(), packages.end(), f.package) == packages.end())
            packages.push_back(f.package);
    return packages;
}

// Creates the queue unless it exists. The PPD and the backend are looked at only when there is
// something to add, so an existing queue passes here without them and is left for VerifyDriverNT
// to judge.
void TFaxPrinterInstaller::AddFaxPrinterNT() {
    if (DriverInstallError != 0) return;
    if (LookUpQueue(queue_)) {
        platform::LogInfo("Fax printer: the queue " + queue_ + " is there");
        return;
    }
    std::error_code ec;
    // InstallDriverNT catches this exception and the one for the missing backend, and turns both
    // into ecDrvDriverNotFound.
    if (!fs::is_regular_file(places_.ppd, ec)) throw NotFoundException(places_.ppd.string());
    switch (LookUpBackend()) {
    case BackendState::Missing:
        throw NotFoundException(std::string("CUPS backend ") + kBackendScheme);
    case BackendState::Refused:
        // Marks the error as a lack of rights, for which InstallFaxPrinterDriver shows the command
        // to run instead of an error box. Returning rather than throwing keeps that path open.
        refused_ = true;
        DriverInstallError = ecCannotAddPrinter;
        platform::LogWarning("Fax printer: this user may not add the queue " + queue_);
        return;
    case BackendState::Present:
        break;
    }

    ipp_t* request = NewPrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue_);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
                 places_.description.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, kDeviceUri);
    // CUPS creates a queue stopped and rejecting jobs unless told otherwise, and VerifyDriverNT
    // would then fail on it. This attribute and the next switch it on.
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    // Never offered to the network. The operation policy is set by the check that follows, which
    // can tell a policy CUPS lacks from a refusal.
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-shared", 0);
    // A job whose program is not running is held by the backend; other failures are retried.
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-error-policy", nullptr, "retry-job");
    // Sends the PPD along as the body that follows the request. The response holds nothing of use
    // and is freed at once; the result is read from cupsLastError.
    ippDelete(cupsDoFileRequest(CUPS_HTTP_DEFAULT, request, "/admin/", places_.ppd.c_str()));
    const ipp_status_t status = cupsLastError();
    // Tested before Failed, which is true for a refusal too and would end the installation with an
    // exception.
    if (Refused(status)) {
        refused_ = true;
        DriverInstallError = ecCannotAddPrinter;
        platform::LogWarning("Fax printer: this user may not add the queue " + queue_ + ": " + CupsReason());
        return;
    }
    if (Failed(status)) Fail("Failed to add printer. Reason: " + CupsReason());
    platform::LogInfo("Fax printer: added the queue " + queue_);
}

// Judges the queue from one snapshot taken at the start, which MendQueue does not refresh. A
// missing filter or backend returns false with ecDrvDriverNotFound, which has a text for the user.
// A queue that is absent, foreign, stopped or not accepting jobs raises through Fail.
bool TFaxPrinterInstaller::VerifyDriverNT() {
    const std::optional<QueueState> queue = LookUpQueue(queue_);
    if (!queue) Fail("The fax printer queue \"" + queue_ + "\" is not in CUPS after it was added");
    // Another printer under this name is an administrator's, not ours to change: it is refused
    // below.
    if (IsOurDevice(queue->device_uri)) MendQueue(queue_, *queue, places_, shared_, unchecked_);
    if (queue->filter_missing) {
        platform::LogWarning("Fax printer: CUPS lacks the filter of the queue " + queue_);
        DriverInstallError = ecDrvDriverNotFound;
        return false;
    }
    if (!IsOurDevice(queue->device_uri))
        Fail("The printer \"" + queue_ + "\" is not the fax printer: its device is " + queue->device_uri);
    if (!queue->accepting) Fail("The fax printer queue \"" + queue_ + "\" does not accept jobs");
    if (queue->stopped) Fail("The fax printer queue \"" + queue_ + "\" is stopped");
    // The backend may have gone since the queue was added. Only an administrator may ask.
    if (LookUpBackend() == BackendState::Missing) {
        // Reached only when CUPS has listed the devices and ours is not among them. A user who may
        // not ask gets Refused, and the check goes on to success.
        platform::LogWarning("Fax printer: CUPS lacks the backend of the queue " + queue_);
        DriverInstallError = ecDrvDriverNotFound;
        return false;
    }
    DriverInstallError = 0;
    return true;
}

// Runs the steps in order: filter files, queue, verification. The details of an earlier run are
// cleared first, or UnmendedMessage could report a fault that has since been mended.
bool TFaxPrinterInstaller::InstallDriverNT() {
    DriverInstallError = 0;
    refused_ = false;
    shared_ = {};
    unchecked_ = {};
    print::RefuseCupsPasswordQuestions();
    try {
        DriverInstallError = CheckPrinterSupportFiles();
        if (DriverInstallError == 0 || DriverInstallError == ecUniAlreadyInstalled) {
            // The good answer of CheckPrinterSupportFiles is not 0, and AddFaxPrinterNT returns at
            // once on any other value, so without this line no queue would be added.
            DriverInstallError = 0;
            AddFaxPrinterNT();
        }
    } catch (const NotFoundException& e) {
        platform::LogWarning(std::string("Fax printer: ") + e.what());
        DriverInstallError = ecDrvDriverNotFound;
    }
    // Stops after missing files, a missing PPD or backend, or a refusal. Verifying then would look
    // for a queue that may not exist and replace the precise error with that of Fail.
    if (DriverInstallError != 0) return false;
    return VerifyDriverNT();
}

// Builds one text from up to two faults and ends it with the command that mends them. It is empty
// when neither change failed, and the caller then shows nothing.
std::string TFaxPrinterInstaller::UnmendedMessage() const {
    const auto why = [](const UnmendedChange& change) {
        return change.refused ? std::string("this user may not change printers")
                              : "CUPS did not change it: " + change.reason;
    };
    const std::string printer = "The fax printer \"" + places_.description + "\"";
    std::string text;
    // Faxes printed on other computers in a local user's name would reach that user's program.
    if (shared_.failed) text += printer + " is shared with other computers, and " + why(shared_) + ".\n";
    if (unchecked_.failed) {
        text += printer +
                " does not check who prints to it, so any user of this computer can put faxes into another "
                "user's send queue";
        // Must be asked before why(): MendQueue sets neither a refusal nor a reason for a missing
        // policy, so that text would end in an empty explanation.
        if (unchecked_.policy_missing)
            text += ": CUPS has no operation policy \"" + std::string(kFaxPrinterOpPolicy) +
                    "\".\nAdd it to /etc/cups/cupsd.conf (Debian's cupsd.conf has it) and restart CUPS.\n";
        else
            text += ", and " + why(unchecked_) + ".\n";
    }
    if (text.empty()) return text;
    // "Then" carries on from the advice to edit cupsd.conf, which has to come first: until CUPS
    // knows the policy, the command cannot set it.
    return text + (unchecked_.policy_missing ? "Then run once:\n\n    " : "To mend it, run once:\n\n    ") +
           kAddQueueCommand;
}

// Runs the installation and chooses what to show. A quiet run does the same work but shows nothing
// and returns false whatever happened, so its outcome is found in DriverInstallError. `show` may
// be empty, which is why it is tested before each call.
bool TFaxPrinterInstaller::InstallFaxPrinterDriver(const std::string& first_parameter,
                                                   const ShowMessage& show) {
    const bool quiet = IsQuietSwitch(first_parameter);
    try {
        // The result is not used: the branches below need to know why it failed, and read that
        // from DriverInstallError and refused_.
        InstallDriverNT();
    } catch (const CupsUnreachable& e) {
        platform::LogWarning(std::string("Fax printer: ") + e.what());
        if (!quiet && show)
            show(MessageType::Information,
                 "CUPS, the printing system, is not running, so other programs cannot fax by printing to "
                 "the fax printer \"" +
                     places_.description + "\".\nOrvane Fax 2000 faxes its own documents without it.\n\n" +
                     "To let other programs fax, start CUPS (sudo systemctl start cups) and run once:\n\n   "
                     " " +
                     kAddQueueCommand);
        return false;
    }
    if (quiet) return false;
    if (DriverInstallError == 0 || DriverInstallError == ecUniAlreadyInstalled) {
        // The queue works, but it lets faxes reach this user's program that this user did not print.
        if (const std::string text = UnmendedMessage(); !text.empty() && show)
            show(MessageType::Information, text);
        return true;
    }
    // Comes before the general error text, which has no wording for ecCannotAddPrinter and would
    // call it an unknown error.
    if (refused_) {
        if (show)
            show(MessageType::Information,
                 "The fax printer \"" + places_.description +
                     "\", through which other programs fax by printing, is not set up, and this user may not "
                     "add printers.\nOrvane Fax 2000 faxes its own documents without it.\n\nTo add it, run "
                     "once:"
                     "\n\n    " +
                     kAddQueueCommand);
        return false;
    }
    std::string text = DriverInstallErrorMessage(DriverInstallError);
    // missing_ explains this code alone, so packages are named only here. Each name brings its own
    // leading space: with pdftopdf and Ghostscript missing, the line ends in ":
    // cups-filters-core-drivers ghostscript".
    if (DriverInstallError == ecUniCannotInstallFile) {
        std::string packages;
        for (const std::string& p : MissingPackages())
            packages += " " + p;
        text += "\n\nInstall the missing Debian packages:" + packages;
    }
    if (show) show(MessageType::Error, text);
    return false;
}

} // namespace ov::faxprinter
