#pragma once
// The program's error codes with their texts, and the exception family that components raise for
// them. Shared by every floor: the serial layer, the document code, the fax engine and the program.
#include <stdexcept>
#include <string>
#include <string_view>

namespace ov::fax {

// Error codes: 0 is success, failures are negative.
inline constexpr int ecOK = 0;
// Negated I/O results.
inline constexpr int ecFileNotFound = -2;
inline constexpr int ecPathNotFound = -3;
inline constexpr int ecTooManyFiles = -4;
inline constexpr int ecAccessDenied = -5;
inline constexpr int ecInvalidHandle = -6;
inline constexpr int ecOutOfMemory = -8;
inline constexpr int ecReadBeyondEOF = -100;
inline constexpr int ecDiskFull = -101;
inline constexpr int ecDeviceWrite = -160;
inline constexpr int ecDeviceRead = -161;
// Platform and session layer.
inline constexpr int ecBadArgument = -1002;
inline constexpr int ecGotQuitMsg = -1003;
inline constexpr int ecPortNotAssigned = -1005;
inline constexpr int ecWinCreateFailed = -1006;
inline constexpr int ecCannotUseWithWinSock = -1009;
inline constexpr int ecOutputBufferTooSmall = -3006;
inline constexpr int ecNoMoreTriggers = -5001;
inline constexpr int ecCancelRequested = -6005;
inline constexpr int ecTimeout = -6006;
inline constexpr int ecNoFilename = -6010;
inline constexpr int ecFileRejected = -6011;
// Fax documents.
inline constexpr int ecFaxBadFormat = -8001;
inline constexpr int ecBadGraphicsFormat = -8002;
inline constexpr int ecConvertAbort = -8003;
inline constexpr int ecUnpackAbort = -8004;
inline constexpr int ecCantMakeBitmap = -8005;
inline constexpr int ecNoImageLoaded = -8050;
inline constexpr int ecNoImageBlockMarked = -8051;
inline constexpr int ecFontFileNotFound = -8052;
inline constexpr int ecInvalidPageNumber = -8053;
inline constexpr int ecBmpTooBig = -8054;
inline constexpr int ecEnhFontTooBig = -8055;
// Fax line.
inline constexpr int ecFaxBadMachine = -8060;
inline constexpr int ecFaxBadModemResult = -8061;
inline constexpr int ecFaxTrainError = -8062;
inline constexpr int ecFaxInitError = -8063;
inline constexpr int ecFaxBusy = -8064;
inline constexpr int ecFaxVoiceCall = -8065;
inline constexpr int ecFaxDataCall = -8066;
inline constexpr int ecFaxNoDialTone = -8067;
inline constexpr int ecFaxNoCarrier = -8068;
inline constexpr int ecFaxSessionError = -8069;
inline constexpr int ecFaxPageError = -8070;
inline constexpr int ecFaxGDIPrintError = -8071;
inline constexpr int ecFaxMixedResolution = -8072;
inline constexpr int ecFaxConverterInitFail = -8073;
inline constexpr int ecFaxNoAnswer = -8074;
// Fax printer installation.
inline constexpr int ecUniAlreadyInstalled = -8080;
inline constexpr int ecUniCannotGetSysDir = -8081;
inline constexpr int ecUniCannotGetWinDir = -8082;
inline constexpr int ecUniUnknownLayout = -8083;
inline constexpr int ecUniCannotGetPrinterFiles = -8084;
inline constexpr int ecUniCannotInstallFile = -8085;
inline constexpr int ecDrvNotNTCompatible = -8086;
inline constexpr int ecDrvCopyError = -8087;
inline constexpr int ecCannotAddPrinter = -8088;
inline constexpr int ecDrvBadResources = -8089;
inline constexpr int ecDrvDriverNotFound = -8090;
inline constexpr int ecCannotGetNTDriverDir = -8091;
inline constexpr int ecAddPrinterDriverFailed = -8092;

// Text of an error code, looked up by its absolute value (8061 and -8061 give the same row;
// 0 gives "OK"). A code without a row gives "Unknown error N" with N as passed.
std::string FaxErrorText(int code);
// True when the code has a row of its own in the error table.
bool HasFaxErrorText(int code);
// Error code for a failed file operation (errno value): the negated I/O result of the
// file system, or fallback where no code of the table fits.
int FaxIoError(int err, int fallback);

// Name of the exception class that the components raise for an error code, or "" when the
// code is reported through events only.
std::string_view FaxExceptionClassName(int code);

// The exception family of the serial communications layer, raised by the components for a
// negative code: what() is the code's text, ClassName() the name of the class that CheckError
// picks for the code (FaxExceptionClassName), or "ECommException" for codes reported only through
// events. Catching ECommException catches every member.
class ECommException : public std::runtime_error {
public:
    explicit ECommException(int code);
    int ErrorCode() const { return code_; }
    std::string_view ClassName() const;

private:
    int code_;
};

// The older name of the family's base, kept for the document code.
using EFaxError = ECommException;

#define OV_COMM_EXCEPTION(Name)                                                                              \
    class Name : public ECommException {                                                                     \
    public:                                                                                                  \
        using ECommException::ECommException;                                                                \
    };
OV_COMM_EXCEPTION(EPortNotAssigned)
OV_COMM_EXCEPTION(EInternal)
OV_COMM_EXCEPTION(ECannotUseWithWinSock)
OV_COMM_EXCEPTION(EOutputBufferTooSmall)
OV_COMM_EXCEPTION(EFaxBadFormat)
OV_COMM_EXCEPTION(EBadGraphicsFormat)
OV_COMM_EXCEPTION(EConvertAbort)
OV_COMM_EXCEPTION(EUnpackAbort)
OV_COMM_EXCEPTION(ECantMakeBitmap)
OV_COMM_EXCEPTION(EFaxBadMachine)
OV_COMM_EXCEPTION(EFaxBadModemResult)
OV_COMM_EXCEPTION(EFaxTrainError)
OV_COMM_EXCEPTION(EFaxInitError)
OV_COMM_EXCEPTION(EFaxBusy)
OV_COMM_EXCEPTION(EFaxVoiceCall)
OV_COMM_EXCEPTION(EFaxDataCall)
OV_COMM_EXCEPTION(EFaxNoDialTone)
OV_COMM_EXCEPTION(EFaxNoCarrier)
OV_COMM_EXCEPTION(EFaxSessionError)
OV_COMM_EXCEPTION(EFaxPageError)
#undef OV_COMM_EXCEPTION

// Raises the member of the family that belongs to a negative code; returns the code otherwise.
int CheckError(int code);
// The same check under the name the document code uses.
inline int CheckFaxResult(int code) {
    return CheckError(code);
}

} // namespace ov::fax
