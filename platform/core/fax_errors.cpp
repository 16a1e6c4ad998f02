/*
 * Turns fax error codes into texts, exception class names and thrown exceptions, and errno values
 * into fax codes. One table sorted by number serves the text and class lookups through a shared
 * binary search that ignores the sign. The throwing check picks its type in a switch of its own,
 * which has to agree with the table's class column; the exception then takes its message and class
 * name from the table by its code.
 */
#include "platform/core/fax_errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>

namespace ov::fax {
namespace {

// One known code. The views point at string literals, so they stay valid for the whole run and can
// be handed out without copying.
struct ErrorRow {
    int id; // the code without its sign
    std::string_view text;
    // Empty when the code has no class of its own; ClassName then answers "ECommException".
    std::string_view exception_class;
};

// Sorted by id.
constexpr ErrorRow kErrorRows[] = {
    {0, "OK", ""},
    {2, "File not found", ""},
    {3, "Path not found", ""},
    {4, "Too many open files", ""},
    {5, "File access denied", ""},
    {6, "Invalid file handle", ""},
    {8, "Insufficient memory", ""},
    {100, "Attempt to read beyond end of file", ""},
    {101, "Disk is full", ""},
    {160, "Device write error", ""},
    {161, "Device read error", ""},
    {1002, "Bad argument passed to function", ""},
    {1003, "Got quit message", ""},
    {1005, "ComPort component not assigned", "EPortNotAssigned"},
    {1006, "Internal error creating window class", "EInternal"},
    {1009, "Component not compatible with WinSock", "ECannotUseWithWinSock"},
    {3006, "Output buffer too small for block", "EOutputBufferTooSmall"},
    {5001, "No more trigger slots", ""},
    {6005, "Cancel requested", ""},
    {6006, "Fatal time out", ""},
    {6010, "No filename specified in protocol receive", ""},
    {6011, "File was rejected", ""},
    {8001, "File is not an APF file", "EFaxBadFormat"},
    {8002, "Unsupported graphics file format", "EBadGraphicsFormat"},
    {8003, "User aborted fax conversion", "EConvertAbort"},
    {8004, "User aborted fax unpack", "EUnpackAbort"},
    {8005, "CreateBitmapIndirect API failure", "ECantMakeBitmap"},
    {8050, "No image loaded into viewer", ""},
    {8051, "No block of image marked", ""},
    {8052, "VEVOZ.ADA not found, or resource bad", ""},
    {8053, "Invalid page number specified for fax", ""},
    {8054, "BMP size exceeds the largest height of 32767", ""},
    {8055, "Font selected for enhanced text converter too large", ""},
    {8060, "Fax incompatible with remote fax", "EFaxBadMachine"},
    {8061, "Bad response from modem", "EFaxBadModemResult"},
    {8062, "Modems failed to train", "EFaxTrainError"},
    {8063, "Error while initializing modem", "EFaxInitError"},
    {8064, "Called fax number was busy", "EFaxBusy"},
    {8065, "Called fax number answered with voice", "EFaxVoiceCall"},
    {8066, "Incoming data call", "EFaxDataCall"},
    {8067, "No dial tone", "EFaxNoDialTone"},
    {8068, "Failed to connect to remote fax", "EFaxNoCarrier"},
    {8069, "Fax failed in mid-session", "EFaxSessionError"},
    {8070, "Fax failed at page end", "EFaxPageError"},
    {8071, "NextBand GDI error in fax print driver", ""},
    {8072, "Multiple resolutions per session not supported", ""},
    {8073, "Initialization of fax converter failed", ""},
    {8074, "Remote fax did not answer", ""},
    {8080, "Unidrv support files already installed", ""},
    {8081, "Cannot determine the system folder", ""},
    {8082, "Cannot determine the operating system folder", ""},
    {8083, "Cannot determine setup file layout", ""},
    {8084, "Cannot find Unidrv files in setup file", ""},
    {8085, "Cannot install Unidrv files to system dir", ""},
    {8086, "Printer driver not NT compatible", ""},
    {8087, "Error copying printer driver", ""},
    {8088, "32-bit AddPrinter call failed", ""},
    {8089, "Bad/missing resources in driver", ""},
    {8090, "Driver file not found", ""},
    {8091, "Cannot determine the printer driver folder", ""},
    {8092, "AddPrinterDriver API failed", ""},
};

// Accepts a code with either sign, so -8064 and 8064 both find "Called fax number was busy". Null
// when no row has that number.
const ErrorRow* FindErrorRow(int code) {
    // Widen before negating: the most negative int has no positive counterpart.
    const std::int64_t id = code < 0 ? -static_cast<std::int64_t>(code) : code;
    // The binary search relies on the rows being in ascending order of id; a row added out of
    // place could hide itself or others from it.
    const auto* it = std::lower_bound(std::begin(kErrorRows), std::end(kErrorRows), id,
                                      [](const ErrorRow& row, std::int64_t v) { return row.id < v; });
    // The search gives the first row not below the number, which need not be a match: 7 lands on
    // the row of 8 and is rejected here.
    if (it == std::end(kErrorRows) || it->id != id) return nullptr;
    return it;
}

} // namespace

std::string FaxErrorText(int code) {
    if (const ErrorRow* row = FindErrorRow(code)) return std::string(row->text);
    // The code is shown as it was passed, sign included: -7 gives "Unknown error -7".
    return "Unknown error " + std::to_string(code);
}

// Tells a real text from the "Unknown error" one that FaxErrorText makes up. Also true for 0,
// whose row is "OK".
bool HasFaxErrorText(int code) {
    return FindErrorRow(code) != nullptr;
}

// Takes a positive errno value and groups those that mean much the same to a user. Whatever is not
// listed, EIO or 0 for instance, gives `fallback` unchanged, so the caller decides what an
// unspecific failure is called.
int FaxIoError(int err, int fallback) {
    switch (err) {
    case ENOENT:
        return ecFileNotFound;
    // A part of the path that is not a folder, or a name that is too long. A missing parent folder
    // arrives as ENOENT and so counts as file not found.
    case ENOTDIR:
    case ENAMETOOLONG:
        return ecPathNotFound;
    case EMFILE:
    case ENFILE:
        return ecTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return ecAccessDenied;
    case EBADF:
        return ecInvalidHandle;
    case ENOMEM:
        return ecOutOfMemory;
    case ENOSPC:
    // A used-up quota is reported as a full disk, even if the disk itself has room.
    case EDQUOT:
        return ecDiskFull;
    default:
        return fallback;
    }
}

// Empty both for an unknown code and for a known one without a class, so the result alone cannot
// tell these apart.
std::string_view FaxExceptionClassName(int code) {
    const ErrorRow* row = FindErrorRow(code);
    return row ? row->exception_class : std::string_view();
}

// The message is fixed here from the table, while the code is kept so that ClassName can look up
// its row later.
ECommException::ECommException(int code) : std::runtime_error(FaxErrorText(code)), code_(code) {}

std::string_view ECommException::ClassName() const {
    std::string_view name = FaxExceptionClassName(code_);
    return name.empty() ? std::string_view("ECommException") : name;
}

// Lets results pass straight through: zero and positive values, such as counts, come back
// unchanged, and only negative ones throw. A positive 8064 is therefore returned, although the
// text lookup would find a row for it.
int CheckError(int code) {
    if (code >= 0) return code;
    // The type is chosen here so that callers can catch one kind of failure. A new class needs a
    // case here and its name in the table row; with the row alone, ClassName would name a type
    // that was not thrown.
    switch (code) {
    case ecPortNotAssigned:
        throw EPortNotAssigned(code);
    case ecWinCreateFailed:
        throw EInternal(code);
    case ecCannotUseWithWinSock:
        throw ECannotUseWithWinSock(code);
    case ecOutputBufferTooSmall:
        throw EOutputBufferTooSmall(code);
    case ecFaxBadFormat:
        throw EFaxBadFormat(code);
    case ecBadGraphicsFormat:
        throw EBadGraphicsFormat(code);
    case ecConvertAbort:
        throw EConvertAbort(code);
    case ecUnpackAbort:
        throw EUnpackAbort(code);
    case ecCantMakeBitmap:
        throw ECantMakeBitmap(code);
    case ecFaxBadMachine:
        throw EFaxBadMachine(code);
    case ecFaxBadModemResult:
        throw EFaxBadModemResult(code);
    case ecFaxTrainError:
        throw EFaxTrainError(code);
    case ecFaxInitError:
        throw EFaxInitError(code);
    case ecFaxBusy:
        throw EFaxBusy(code);
    case ecFaxVoiceCall:
        throw EFaxVoiceCall(code);
    case ecFaxDataCall:
        throw EFaxDataCall(code);
    case ecFaxNoDialTone:
        throw EFaxNoDialTone(code);
    case ecFaxNoCarrier:
        throw EFaxNoCarrier(code);
    case ecFaxSessionError:
        throw EFaxSessionError(code);
    case ecFaxPageError:
        throw EFaxPageError(code);
    default:
        // Known codes without a class and unknown codes both end here. For -2 the message is still
        // "File not found", since the text comes from the table and not from the type.
        throw ECommException(code);
    }
}

} // namespace ov::fax
