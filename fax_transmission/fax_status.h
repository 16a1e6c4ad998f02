#pragma once
// The fax session's status words: status codes, log codes and modem classes, with the status texts.
#include <cstdint>
#include <string>

namespace ov::fax {

// Status of a running fax session (32-bit, kept in the session record).
// 1..8 belong to sending, 20..28 to receiving, 40..43 to both.
using TFaxStatusCode = std::int32_t;
inline constexpr TFaxStatusCode fsInitModem = 1;
inline constexpr TFaxStatusCode fsDialing = 2;
inline constexpr TFaxStatusCode fsBusyWait = 3;
inline constexpr TFaxStatusCode fsSendingPage = 4;
inline constexpr TFaxStatusCode fsSendingEOP = 5;
inline constexpr TFaxStatusCode fsPageError = 6;
inline constexpr TFaxStatusCode fsPageAccepted = 7;
inline constexpr TFaxStatusCode fsConnecting = 8;
inline constexpr TFaxStatusCode fsWaitForCall = 20;
inline constexpr TFaxStatusCode fsNoConnect = 21;
inline constexpr TFaxStatusCode fsAnswering = 22;
inline constexpr TFaxStatusCode fsIncomingFax = 23;
inline constexpr TFaxStatusCode fsGetPage = 24;
inline constexpr TFaxStatusCode fsGetPageEnd = 25;
inline constexpr TFaxStatusCode fsGetDocEnd = 26;
inline constexpr TFaxStatusCode fsGetHangup = 27;
inline constexpr TFaxStatusCode fsGotHangup = 28;
inline constexpr TFaxStatusCode fsGetParams = 40;
inline constexpr TFaxStatusCode fsGotStationID = 41;
inline constexpr TFaxStatusCode fsUserAbort = 42;
inline constexpr TFaxStatusCode fsFinished = 43;

// Milestones of a session, carried by the log message and the components' log event.
enum TFaxLogCode : std::int32_t {
    lcNone = 0,
    lcTransmitStart = 1,
    lcTransmitOk = 2,
    lcTransmitFail = 3,
    lcReceiveStart = 4,
    lcReceiveOk = 5,
    lcReceiveSkip = 6,
    lcReceiveFail = 7,
};

// Fax modem class; the session record holds its ordinal in one byte.
enum TFaxClass : std::uint8_t {
    fcUnknown = 0,
    fcDetect = 1,
    fcClass1 = 2,
    fcClass2 = 3,
    fcClass2_0 = 4,
};

// Text of a session status code; a code without a row gives "Unknown status N".
std::string FaxStatusText(TFaxStatusCode code);

} // namespace ov::fax
