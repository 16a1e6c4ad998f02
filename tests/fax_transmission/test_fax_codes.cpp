/*
 * Pins the tables and helpers that turn fax result codes into texts, exception class names and
 * thrown exceptions. A code leads to its text and, where one exists, to a class name;
 * CheckFaxResult and CheckError combine both by throwing an exception that carries code, class
 * name and text. Codes without a row must still give a usable answer, so the fallbacks are tested
 * beside the normal rows. Status texts and a few fixed enumeration values are checked separately.
 */
#include "fax_transmission/fax_status.h"
#include "platform/core/fax_errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

namespace ov::test {
namespace {

using namespace ov::fax;

// The pair -8061 and 8061 must give the same text, which shows that the sign is ignored in the
// lookup.
TEST(FaxCodes, ErrorTextIsFoundByAbsoluteValue) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {-8061, "Bad response from modem"},
        {8061, "Bad response from modem"},
        {ecFileNotFound, "File not found"},
        {ecReadBeyondEOF, "Attempt to read beyond end of file"},
        {ecDeviceWrite, "Device write error"},
        {ecDeviceRead, "Device read error"},
        {ecBadArgument, "Bad argument passed to function"},
        {ecCancelRequested, "Cancel requested"},
        {ecFaxBadFormat, "File is not an APF file"},
        {ecBmpTooBig, "BMP size exceeds the largest height of 32767"},
        {ecFaxNoAnswer, "Remote fax did not answer"},
        {ecDrvBadResources, "Bad/missing resources in driver"},
        {ecAddPrinterDriverFailed, "AddPrinterDriver API failed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FaxErrorText(c.code), c.text) << c.code;
}

// The fallback text keeps the code's own sign, as in "Unknown error -1". INT_MIN is included
// because its absolute value does not fit in an int, so a plain negation would overflow.
TEST(FaxCodes, CodeWithoutRowGetsUnknownErrorText) {
    for (int code : {-8075, -1, 7, -9999, 123456, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(HasFaxErrorText(code)) << code;
        EXPECT_EQ(FaxErrorText(code), "Unknown error " + std::to_string(code));
    }
    EXPECT_TRUE(HasFaxErrorText(ecFaxBusy));
}

// An empty name means that the code has no class of its own. ecCancelRequested shows that a code
// can have a text and still no class.
TEST(FaxCodes, ExceptionClassesOfRaisedCodes) {
    EXPECT_EQ(FaxExceptionClassName(ecFaxBadFormat), "EFaxBadFormat");
    EXPECT_EQ(FaxExceptionClassName(ecPortNotAssigned), "EPortNotAssigned");
    EXPECT_EQ(FaxExceptionClassName(ecFaxNoCarrier), "EFaxNoCarrier");
    EXPECT_EQ(FaxExceptionClassName(ecCancelRequested), "");
    EXPECT_EQ(FaxExceptionClassName(-8075), "");
}

// Zero and positive values come back unchanged, so a call that returns a count can be wrapped
// directly.
TEST(FaxCodes, CheckFaxResultRaisesForNegativeCodes) {
    EXPECT_EQ(CheckFaxResult(0), 0);
    EXPECT_EQ(CheckFaxResult(5), 5);
    try {
        CheckFaxResult(ecFaxBadFormat);
        FAIL() << "no exception";
    } catch (const EFaxError& e) {
        EXPECT_EQ(e.ErrorCode(), ecFaxBadFormat);
        EXPECT_EQ(e.ClassName(), "EFaxBadFormat");
        EXPECT_STREQ(e.what(), "File is not an APF file");
    }
    try {
        // This code has no special class, so the exception is caught as the base type and reports
        // the base name.
        CheckFaxResult(ecBadArgument);
        FAIL() << "no exception";
    } catch (const ECommException& e) {
        EXPECT_EQ(e.ClassName(), "ECommException");
        EXPECT_STREQ(e.what(), "Bad argument passed to function");
    }
}

// CheckError raises the family member whose name the error table gives the code.
template <typename E> void ExpectRaised(int code, std::string_view name) {
    // The checks below are shared by all calls of this helper, so the trace tells which expected
    // class a failure belongs to.
    SCOPED_TRACE(std::string(name));
    try {
        CheckError(code);
        ADD_FAILURE() << "no exception";
    } catch (const ECommException& e) {
        // The cast also accepts classes derived from E, and for E = ECommException it succeeds
        // with whatever was caught. The ClassName check below is what pins the exact class.
        EXPECT_NE(dynamic_cast<const E*>(&e), nullptr) << "raised as another class";
        EXPECT_EQ(e.ErrorCode(), code);
        EXPECT_EQ(e.ClassName(), name);
        EXPECT_EQ(e.what(), FaxErrorText(code));
    }
}

TEST(FaxCodes, CheckErrorRaisesTheMatchingClass) {
    ExpectRaised<EPortNotAssigned>(ecPortNotAssigned, "EPortNotAssigned");
    // The class name need not resemble the code's name: a failed window creation is raised as
    // EInternal.
    ExpectRaised<EInternal>(ecWinCreateFailed, "EInternal");
    ExpectRaised<ECannotUseWithWinSock>(ecCannotUseWithWinSock, "ECannotUseWithWinSock");
    ExpectRaised<EOutputBufferTooSmall>(ecOutputBufferTooSmall, "EOutputBufferTooSmall");
    ExpectRaised<EFaxBadFormat>(ecFaxBadFormat, "EFaxBadFormat");
    ExpectRaised<EConvertAbort>(ecConvertAbort, "EConvertAbort");
    ExpectRaised<EFaxBadModemResult>(ecFaxBadModemResult, "EFaxBadModemResult");
    ExpectRaised<EFaxInitError>(ecFaxInitError, "EFaxInitError");
    ExpectRaised<EFaxBusy>(ecFaxBusy, "EFaxBusy");
    ExpectRaised<EFaxPageError>(ecFaxPageError, "EFaxPageError");
    // A code without its own class falls back to ECommException, even -8075, for which
    // FaxExceptionClassName returns an empty string.
    ExpectRaised<ECommException>(ecOutOfMemory, "ECommException");
    ExpectRaised<ECommException>(-8075, "ECommException");
    EXPECT_EQ(CheckError(0), 0);
}

TEST(FaxCodes, StatusTexts) {
    EXPECT_EQ(FaxStatusText(fsInitModem), "Initializing modem for fax processing");
    EXPECT_EQ(FaxStatusText(fsBusyWait), "Busy, waiting until redial...");
    EXPECT_EQ(FaxStatusText(fsGotHangup), "Got Class 2 FHNG code");
    EXPECT_EQ(FaxStatusText(fsUserAbort), "User abort");
    EXPECT_EQ(FaxStatusText(fsFinished), "Finished");
    EXPECT_EQ(FaxStatusText(9), "Unknown status 9");
}

// These numbers are relied on as plain integers; the component tests, for example, compare log
// codes printed as digits. Reordering the enumerations would change them.
TEST(FaxCodes, EnumerationValues) {
    EXPECT_EQ(lcReceiveFail, 7);
    EXPECT_EQ(static_cast<int>(fcClass2_0), 4);
    EXPECT_EQ(sizeof(TFaxClass), 1u);
}

} // namespace
} // namespace ov::test
