/*
 * Prepares server settings for mail and FTP exchanges and supplies several feature defaults.
 * Received faxes are only logged by the mail and print defaults, printer names come from Qt, and
 * held print jobs are released on a pool thread.
 */
#include "app/services.h"

#include "app_core/settings.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/print/fax_printer_queue.h"

#include <QPrinterInfo>
#include <QThreadPool>

namespace ov::app {

net::ServerSettings MailServerSettings(const std::string& server, const std::string& user,
                                       const std::string& password) {
    net::ServerSettings s;
    s.server = platform::Cp1252ToUtf8(server);
    s.user = platform::Cp1252ToUtf8(user);
    s.password = platform::Cp1252ToUtf8(password);
    const int timeout = Globals().mailtimeout;
    // Zero or a negative setting means 60 seconds: 0 gives 60, while 15 stays 15.
    s.timeout = std::chrono::seconds(timeout > 0 ? timeout : 60);
    return s;
}

net::ServerSettings SmtpServerSettings() {
    const Settings& s = Globals();
    // With no user name the password is left out as well.
    return MailServerSettings(s.mailserver, s.mailuser, s.mailuser.empty() ? std::string() : s.poppassword);
}

void MailService::SendReceivedFaxByEmail(const std::string& file) {
    platform::LogWarning("No e-mail sender to forward " + file + " with");
}

QStringList PrintingService::InstalledPrinterNames() const {
    return QPrinterInfo::availablePrinterNames();
}

QString PrintingService::CurrentPrinterName() const {
    return QPrinterInfo::defaultPrinterName();
}

std::string PrintingService::GetNormalPrinterName() {
    return platform::ToCp1252(CurrentPrinterName());
}

void PrintingService::PrintReceivedFax(const std::string& file) {
    platform::LogWarning("No printing for received fax " + file);
}

void FaxPrinterService::ReleaseHeldFaxJobs() {
    // CUPS may be slow to answer or far away: ask it off the user-interface thread.
    QThreadPool::globalInstance()->start([] {
        // The lambda captures nothing, so it does not depend on the service still existing when it
        // runs. A result of zero is not logged.
        const int released = print::ReleaseHeldFaxJobs();
        if (released > 0)
            platform::LogInfo("Fax printer: released " + std::to_string(released) + " held print job(s)");
        else if (released < 0)
            platform::LogInfo("Fax printer: CUPS could not be asked for held print jobs");
    });
}

void DocumentService::BurnInIfAnnotated() {
    int groups = 0;
    try {
        groups = AnnotationGroupCount();
    } catch (...) {
        // Only the count is guarded; an exception from BurnIn below still reaches the caller.
        groups = 0;
    }
    if (groups > 0) BurnIn();
}

} // namespace ov::app
