#pragma once
// Makes sure at every start that the fax printer is there for other programs: a CUPS queue on our
// backend "orvanefax:" with our PPD. The queue is looked up through CUPS; when it is missing it is
// added over IPP (no shell, no command line) and then looked up again. The filter and the backend
// are placed by the installation (`cmake --install`), never by the program; what the program
// checks is that they and the CUPS filters and Ghostscript that the queue needs are there.
//
// Each step is safe to repeat: a queue that already exists is left as it is, but for sharing: the
// queue is never offered to other computers, and sharing an administrator turned on is turned off.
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

class TFaxPrinterInstaller {
public:
    enum class MessageType { Error, Information };
    using ShowMessage = std::function<void(MessageType, const std::string&)>;

    explicit TFaxPrinterInstaller(FaxPrinterPlaces places = DefaultFaxPrinterPlaces());

    // The start-up installation. True when the fax printer counts as installed. In quiet mode
    // (`first_parameter` is the quiet switch) nothing is shown and the result is false, whatever
    // happened. Otherwise a failure shows one message: the error's text, or, when CUPS is not
    // running or this user may not add printers, that the program's own documents are faxed
    // without it and how to add the queue. A queue that is shared and cannot be unshared by this
    // user counts as installed and says how to unshare it. Errors that end the installation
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
    bool StillShared() const { return still_shared_; }
    const std::string& QueueName() const { return queue_; }

private:
    void AddFaxPrinterNT();
    // Turns off the sharing of an existing queue; StillShared when CUPS does not.
    void StopSharing();
    bool VerifyDriverNT();

    FaxPrinterPlaces places_;
    std::string queue_;
    std::vector<SupportFile> missing_;
    bool refused_ = false;
    bool still_shared_ = false;
    // Why CUPS did not unshare the queue when the cause was not a refusal; empty otherwise.
    std::string share_error_;
};

} // namespace ov::faxprinter
