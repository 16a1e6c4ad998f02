#pragma once
// Makes sure at every start that the fax printer is there for other programs: a CUPS queue on our
// backend "orvanefax:" with our PPD. The queue is looked up through CUPS; when it is missing it is
// added over IPP (no shell, no command line) and then looked up again. The filter and the backend
// are placed by the installation (`cmake --install`), never by the program; what the program
// checks is that they and the CUPS filters and Ghostscript that the queue needs are there.
//
// Each step is safe to repeat: a queue that already exists is left as it is, but for what keeps one
// user's faxes from another's and for the name it is shown by: the queue is never offered to other
// computers, CUPS checks who prints to it (its operation policy "authenticated"), and its
// description is the name the help gives; an existing queue of ours is changed to match.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::faxprinter {

// 0 or the error code of the last failed step of the installation (ov::fax::ecUni*, ecDrv*,
// ecCannot*): -8080 counts as success, -8085 support files missing, -8088 the queue could not be
// added or is not usable, -8090 one of our own files (PPD, filter, backend) is missing.
extern std::int32_t DriverInstallError;

// Only the Windows NT paths exist here (one CUPS path for all): always true.
bool IsWindowsNT();

// A file that the queue is made from cannot be found; what() names it, followed by " not found".
class NotFoundException : public std::runtime_error {
public:
    explicit NotFoundException(const std::string& file) : std::runtime_error(file + " not found") {}
};

// CUPS, the printing system, does not answer: it is not running (or not installed).
class CupsUnreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The printer name the program knows the fax printer by; its CUPS queue is named after it.
inline constexpr const char* kFaxPrinterName = "VED Ize Zedazez";
// The name users see: the queue's description (printer-info), which print dialogs show, and the
// name the help tells them to print to.
inline constexpr const char* kFaxPrinterDescription = "Orvane Fax 2000";
// The CUPS operation policy of the queue. Under it CUPS takes a job only from the user it names
// (over the local socket CUPS knows the caller), so the backend can trust the job's owner. Debian's
// cupsd.conf defines it.
inline constexpr const char* kFaxPrinterOpPolicy = "authenticated";
// The command that adds the queue with administrator rights.
inline constexpr const char* kAddQueueCommand = "sudo orvanefax-fax-printer install";

// A file of the queue's CUPS conversion chain, and the Debian package that ships it.
struct SupportFile {
    std::filesystem::path path;
    std::string package;
};

// Where the installer looks.
struct FaxPrinterPlaces {
    std::string printer_name = kFaxPrinterName;
    // The queue's description.
    std::string description = kFaxPrinterDescription;
    // Our PPD, sent to CUPS with the new queue.
    std::filesystem::path ppd;
    // The CUPS filters and Ghostscript that turn PDF, PostScript and text into the raster pages
    // our filter takes.
    std::vector<SupportFile> support_files;
};

// The places of this computer: the PPD from $ORVANEFAX_PPD, else the installed one, else the
// source tree's; the filters in CUPS's ServerBin ($CUPS_SERVERBIN, else the one CUPS was built
// with); Ghostscript in /usr/bin.
FaxPrinterPlaces DefaultFaxPrinterPlaces();
// The support files under a ServerBin folder and a Ghostscript program.
std::vector<SupportFile> FaxPrinterSupportFiles(const std::filesystem::path& server_bin,
                                                const std::filesystem::path& ghostscript);

// True for the documented quiet switch only: "-q" in any case as the first parameter.
bool IsQuietSwitch(const std::string& first_parameter);

// The start-up message for an installation error code (carriage returns as "\n").
std::string DriverInstallErrorMessage(std::int32_t code);

// A change to the queue that was wanted and did not happen, and why.
struct UnmendedChange {
    bool failed = false;
    bool refused = false;        // this user may not change printers
    bool policy_missing = false; // cupsd.conf does not define the operation policy
    std::string reason;          // else CUPS's reason
};

class TFaxPrinterInstaller {
public:
    enum class MessageType { Error, Information };
    using ShowMessage = std::function<void(MessageType, const std::string&)>;

    explicit TFaxPrinterInstaller(FaxPrinterPlaces places = DefaultFaxPrinterPlaces());

    // The start-up installation. True when the fax printer counts as installed. In quiet mode
    // (`first_parameter` is the quiet switch) nothing is shown and the result is false, whatever
    // happened. Otherwise a failure shows one message: the error's text, or, when CUPS is not
    // running or this user may not add printers, that the program's own documents are faxed
    // without it and how to add the queue. A queue that stays shared, or that CUPS cannot be made
    // to check who prints to it (this user may not change it, or cupsd.conf lacks the policy),
    // counts as installed and says so and how to mend it. Errors that end the installation
    // without a code of their own (the queue cannot be added or is not usable) pass on as
    // std::runtime_error, with DriverInstallError set.
    bool InstallFaxPrinterDriver(const std::string& first_parameter, const ShowMessage& show);

    // The installation itself; true when the final check found a usable queue. The outcome is in
    // DriverInstallError. Raises as InstallFaxPrinterDriver does.
    bool InstallDriverNT();

    // The CUPS filters and Ghostscript: -8080 when all are there, else -8085 (MissingSupportFiles
    // names them).
    int CheckPrinterSupportFiles();
    const std::vector<SupportFile>& MissingSupportFiles() const { return missing_; }
    // The Debian packages that hold the missing support files, each once, in order.
    std::vector<std::string> MissingPackages() const;

    // True when the last attempt to add the queue was refused for lack of rights.
    bool AddRefused() const { return refused_; }
    // True when the queue is shared with other computers and sharing could not be turned off.
    bool StillShared() const { return shared_.failed; }
    // True when CUPS takes jobs for the queue in any user's name: its operation policy could not
    // be set.
    bool Unchecked() const { return unchecked_.failed; }
    const std::string& QueueName() const { return queue_; }

private:
    void AddFaxPrinterNT();
    bool VerifyDriverNT();
    // The start-up message of a queue that works but is shared or unchecked; empty when it is not.
    std::string UnmendedMessage() const;

    FaxPrinterPlaces places_;
    std::string queue_;
    std::vector<SupportFile> missing_;
    bool refused_ = false;
    UnmendedChange shared_;
    UnmendedChange unchecked_;
};

} // namespace ov::faxprinter
