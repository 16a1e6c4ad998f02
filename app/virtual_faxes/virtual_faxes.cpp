/*
 * Zips a job's TIFF and delivers it to the chosen recipients, and fetches, unpacks and logs zips
 * sent to this workstation. A send runs from the kept copy through one zip to one of three
 * transports. A retrieval holds the listener, takes a settings snapshot, lets one transport bring
 * each zip to the received folder and passes it to Unpack, whose answer decides whether the remote
 * copy is deleted. Both directions run as a job, so the listener's news is ignored meanwhile.
 * Names of damaged zips found by FTP or in the network folder gather in refused_, which reaches
 * the listener through Snapshot.
 */
#include "app/virtual_faxes/virtual_faxes.h"

#include "app/job_control.h"
#include "app/program_folder.h"
#include "app/prompts.h"
#include "app/wait_cursor.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "app_core/virtual_fax_files.h"
#include "platform/core/atomic_file.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/net/ftp_client.h"
#include "platform/net/pop3_client.h"
#include "platform/net/smtp_client.h"

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::app {

namespace fs = std::filesystem;

namespace {

// A file that is not there counts as success, because fs::remove sets no error for it; callers may
// therefore name files that were perhaps never made, such as a log before its first use.
void RemoveQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) platform::LogWarning("Deleting " + file.string() + ": " + ec.message());
}

// Settings and recipient records hold Windows-1252 text, while the listener's settings and the
// names given to the servers are UTF-8. Text crosses between the two through this function and
// Cp1252 below.
std::string Utf8(const std::string& cp1252) {
    return platform::Cp1252ToUtf8(cp1252);
}

std::string Cp1252(const std::string& utf8) {
    return platform::Utf8ToCp1252(utf8);
}

// `text` in double quotes, as the messages quote a server's words.
QString Quoted(const std::string& text) {
    return "\"" + QString::fromStdString(text) + "\"";
}

// Copies `from`, a file of the shared network folder, into `folder` as a new file (never over
// another); the copy appears only once complete. Anyone may have put a link or a pipe under a
// virtual fax's name there: only a regular file is read, never one through a link. Throws on
// failure.
fs::path CopyInto(const fs::path& from, const fs::path& folder) {
    const auto fail = [&](const std::string& why) {
        return std::runtime_error("Cannot read " + from.string() + ": " + why);
    };
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a writer
    // when the name is a pipe. The type is then checked on the open descriptor, so exchanging the
    // file under its name after the check changes nothing.
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw fail(std::strerror(errno));
    struct stat st {};
    std::string bytes;
    int error = ::fstat(fd, &st) != 0 ? errno : 0;
    if (!error && !S_ISREG(st.st_mode)) error = EINVAL;
    // Turns away a file that is too large before any of it is read. The loop below counts again,
    // because the file can still grow while it is being read.
    if (!error && std::uint64_t(st.st_size) > kMaxVirtualFaxBytes) error = EFBIG;
    // Ends at the end of the file (n is 0), at a read error or once the limit is passed. A read
    // interrupted by a signal is simply repeated.
    while (!error) {
        char buffer[64 * 1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        bytes.append(buffer, std::size_t(n));
        if (bytes.size() > kMaxVirtualFaxBytes) error = EFBIG;
    }
    ::close(fd);
    if (error) throw fail(std::strerror(error));
    // The local file is written only after the whole source is in memory, so a read that fails
    // halfway leaves nothing in the folder.
    return net::SaveAttachment({from.filename().string(), std::move(bytes)}, folder);
}

// Copies `from` into the shared network folder so that `to` appears whole: through a passing name
// beside it, fresh each time and one that no receiver takes (".~" + the name + ... + ".part"),
// then renamed. The copy is open to those the folder is shared with, as the folder says.
bool CopyWhole(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (platform::CopyIntoSharedFolder(from, to, ".~" + to.filename().string() + ".", ".part", ec))
        return true;
    platform::LogWarning("Copying " + from.string() + " to " + to.string() + ": " + ec.message());
    return false;
}

// The client that sent the virtual fax file `name` for this workstation, when it is taken: a file
// of an unknown client is logged and left `where` it lies; a refused one is passed over quietly.
std::optional<std::string> SenderToTake(const VirtualFaxSettings& s, const std::string& name,
                                        const std::string& where) {
    // A name that is not a virtual fax for this workstation yields no sender and is not logged,
    // since a shared folder or server directory may also hold files for others. The refused names
    // are tested before the client list, so such a file brings no warning either.
    const auto sender = SenderOfFileName(s.machine_id, name);
    if (!sender || s.refused.count(name)) return std::nullopt;
    if (!s.KnownClient(*sender)) {
        platform::LogWarning("Virtual fax " + name + " left " + where + ": \"" + *sender +
                             "\" is not in the client list");
        return std::nullopt;
    }
    return sender;
}

} // namespace

// Leaves `refused` empty, because the global settings know nothing of it; Snapshot fills it in.
VirtualFaxSettings CurrentVirtualFaxSettings() {
    const Settings& g = Globals();
    VirtualFaxSettings s;
    s.machine_id = platform::Cp1252ToUtf8(g.vf_MachineID);
    s.use_pop = g.vf_UsePop;
    s.use_ftp = g.vf_UseFtp;
    s.use_lan = g.vf_UseLan;
    s.lan_path = platform::Cp1252ToUtf8(g.vf_LanPath);
    s.pop = MailServerSettings(g.vf_PopServer, g.vf_PopUser, g.vf_PopPassword);
    s.ftp = MailServerSettings(g.vf_FtpServer, g.vf_FtpUser, g.vf_FtpPassword);
    s.ftp_directory = platform::Cp1252ToUtf8(g.vf_FtpDirectory);
    // A vf_Delay of 0 or less becomes 1 second, so the listener has a pause between two looks; 60
    // stays 60.
    s.delay_seconds = std::max(1, g.vf_Delay);
    // A client list that cannot be read must not cost the caller the other settings. The snapshot
    // then has no known clients, so no virtual fax is taken until a later snapshot reads the list.
    try {
        for (const ClientRecord& client : ReadClientList())
            s.known_clients.push_back(platform::Cp1252ToUtf8(client.machine));
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Reading the virtual-fax clients: ") + e.what());
    }
    return s;
}

// The references are kept, not copied, so the objects behind them must outlive this part.
// connections_ starts as null and is tested before each use, because the window sets it later.
TVirtualFaxPart::TVirtualFaxPart(Prompts& prompts, TJobControl& jobs, FaxHistory& history,
                                 const RecipientSource& recipients, TServices& services,
                                 ServerExchange& exchange, Hooks hooks)
    : prompts_(prompts), jobs_(jobs), history_(history), recipients_(recipients), services_(services),
      exchange_(exchange), hooks_(std::move(hooks)) {}

void TVirtualFaxPart::Line(const QString& line) {
    exchange_.ExchangeLine(line);
}

void TVirtualFaxPart::LogSent(const std::string& file, const std::string& name, const std::string& result) {
    history_.LogVirtualFaxSent(file, name, result);
}

void TVirtualFaxPart::LogReceived(const std::string& file, const std::string& name, const std::string& result,
                                  const std::string& date, const std::string& time) {
    history_.LogVirtualFaxReceived(file, name, result, date, time);
}

// ---------------------------------------------------------------------------------------------
// Sending

void TVirtualFaxPart::SendVirtualFaxes(const std::string& FileName) {
    const Settings& s = Globals();
    // The TIFF lies beside the job's file under the same stem: "job1.abc" gives "job1.tif". When
    // it is missing, nothing has been started yet and the job's files stay where they are.
    const std::string tiff = fs::path(FileName).replace_extension(".tif").string();
    std::error_code ec;
    if (!fs::is_regular_file(tiff, ec)) {
        prompts_.Sound("error.wav");
        prompts_.Warn("The file could not be processed, no file was sent.");
        return;
    }
    // Held until the function returns. VirtualFaxWaiting asks jobs_.Running(), so no retrieval
    // starts by itself in the middle of a send.
    TJobControl::RunningJob job(jobs_);
    // The send methods need the job's own file name to mark its queue row; the paths they are
    // given are those of the kept copy and its zip.
    job_ = FileName;
    const fs::path kept = KeptCopyName(s.VirtualFaxSentDir, s.vf_MachineID, FileName);
    // Stays empty when no copy could be kept, and the send steps take that as nothing to send.
    // Otherwise it shares folder and stem with the kept TIFF, which SendByFtp and SendByMail rely
    // on to get the TIFF's name back from the zip's.
    std::string zip;
    if (platform::CreatePrivateDirectories(s.VirtualFaxSentDir, ec) &&
        platform::CopyToPrivateFile(tiff, kept, true, ec)) {
        zip = fs::path(kept).replace_extension(".zip").string();
    } else {
        platform::LogWarning("Keeping a copy of " + tiff + ": " + ec.message());
    }

    exchange_.StartExchange("Sending Virtual Faxes", true);
    bool connected = true;
    // A network folder needs no internet connection, so only the other two transports ask for one.
    // Without a connection manager the transfer is tried straight away.
    if (!s.vf_UseLan && connections_ && !connections_->Connect()) {
        connected = false;
        prompts_.Sound("error.wav");
        prompts_.Error("Could not establish internet connection.");
    }
    try {
        // One transport serves the whole job: the network folder goes before FTP, and FTP before
        // mail, when more than one is switched on. SendByLan makes the zip itself because it
        // reports the compressing in the progress window.
        if (s.vf_UseLan) {
            SendByLan(kept.string(), zip);
        } else if (connected && !zip.empty() && ZipOneFile(kept.string(), zip)) {
            if (s.vf_UseFtp)
                SendByFtp(zip);
            else if (s.vf_UsePop)
                SendByMail(zip);
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Sending a virtual fax: ") + e.what());
    }
    RemoveQuietly(FileName);
    RemoveQuietly(tiff);
    // The zip is needed only for the transfer; the history rows point to the kept TIFF, which
    // remains.
    if (!zip.empty()) RemoveQuietly(zip);
    exchange_.EndExchange();
}

void TVirtualFaxPart::SendByLan(const std::string& kept, const std::string& zip) {
    const Settings& s = Globals();
    const QString kept_name = platform::FromCp1252(fs::path(kept).filename().string());
    Line("Compressing " + kept_name);
    // The document is zipped once, and the same zip is then copied for each recipient under a
    // different name.
    if (zip.empty() || !ZipOneFile(kept, zip)) return;
    for (const RecipientRecord* r : recipients_.ChosenRecipients()) {
        Line(kept_name + " Compressed");
        Line("Copying to Lan Path: " + platform::FromCp1252(s.vf_LanPath));
        // The receiver knows a virtual fax by its file name alone, so the copy is made only when
        // the target's name is exactly the one RemoteFileName built. A machine number that would
        // lead out of the folder or change the name ends in the warning below, and the next
        // recipient is tried.
        const auto target = platform::PathInside(s.vf_LanPath, RemoteFileName(r->MachineNumber, zip));
        if (!r->MachineNumber.empty() && target &&
            target->filename() == RemoteFileName(r->MachineNumber, zip) && CopyWhole(zip, *target)) {
            Line("Sending Virtual Fax To: " + platform::FromCp1252(r->Name.substr(0, 64)));
            // The copying runs on this thread, so pending events are handled here to let the
            // window show its new lines before the next copy.
            QApplication::processEvents();
            LogSent(kept, r->Name, "Ok");
            hooks_.SetJobRowStatus(job_, "VF Sent");
        } else {
            prompts_.Sound("alert.wav");
            prompts_.Warn("The fax file could not be copied to the server");
        }
    }
}

void TVirtualFaxPart::SendByFtp(const std::string& zip) {
    const Settings& s = Globals();
    const fs::path log = ProgramFolder() / "svfax.log";
    // Starts the log afresh, so that it tells of this session only.
    RemoveQuietly(log);
    net::FtpClient ftp(MailServerSettings(s.vf_FtpServer, s.vf_FtpUser, s.vf_FtpPassword),
                       exchange_.Control());
    ftp.SetLogFile(log);
    Line("Logging in to " + platform::FromCp1252(s.vf_FtpServer));
    try {
        // Login and change of directory count as one step: if either fails, no upload is tried, no
        // recipient gets a history row and the user sees the server's message.
        exchange_.RunTransfer([&](const net::TransferEvents& events) {
            ftp.SetEvents(events);
            ftp.Login();
            ftp.ChangeDir(Utf8(s.vf_FtpDirectory));
        });
    } catch (const std::exception& e) {
        prompts_.Sound("error.wav");
        prompts_.Error("An error occurred while attempting to send the virtual fax with message: " +
                       QString::fromStdString(e.what()));
        prompts_.Sound("alert.wav");
        prompts_.Warn("The Virtual Fax could not be sent.");
        ftp.SaveLog();
        return;
    }
    // Undoes the renaming in SendVirtualFaxes: "a.zip" gives "a.tif", the file that the history
    // rows name.
    const std::string kept = fs::path(zip).replace_extension(".tif").string();
    for (const RecipientRecord* r : recipients_.ChosenRecipients()) {
        // Cancelling takes effect between recipients as well: those already served keep their "Ok"
        // row, and those not reached get no row.
        if (jobs_.CancelAll()) break;
        exchange_.ExchangePercent(0);
        Line("Sending Virtual Fax To: " + platform::FromCp1252(r->Name.substr(0, 64)));
        QApplication::processEvents();
        const std::string remote = RemoteFileName(Utf8(r->MachineNumber), zip);
        try {
            // Thrown inside the try so that a recipient without a machine number is logged as
            // "Send Error" like a failed upload, and the loop goes on to the next one.
            if (r->MachineNumber.empty()) throw std::runtime_error("the client has no machine number");
            // Under a passing name first, so that no receiver takes half a file.
            exchange_.RunTransfer([&](const net::TransferEvents& events) {
                ftp.SetEvents(events);
                ftp.Upload(zip, ".~" + remote + ".part");
                ftp.Rename(".~" + remote + ".part", remote);
            });
        } catch (const std::exception& e) {
            platform::LogWarning("Uploading the virtual fax for " + r->Name + ": " + e.what());
            LogSent(kept, r->Name, "Send Error");
            continue;
        }
        LogSent(kept, r->Name, "Ok");
        hooks_.SetJobRowStatus(job_, "VF Sent");
        exchange_.ExchangePercent(100);
    }
    // SendVirtualFaxes ends the exchange once more after this method, so EndExchange has to bear a
    // second call.
    exchange_.EndExchange();
    try {
        exchange_.RunTransfer([&](const net::TransferEvents&) { ftp.Logout(); });
    } catch (const std::exception& e) {
        // By now the outcome for each recipient is logged, so a failed logout changes no result
        // and is merely noted.
        platform::LogInfo(std::string("FTP logout: ") + e.what());
    }
    ftp.SaveLog();
}

void TVirtualFaxPart::SendByMail(const std::string& zip) {
    const Settings& s = Globals();
    // There is no login step of its own here as there is in SendByFtp; what goes wrong in Send is
    // reported for the recipient concerned.
    net::SmtpClient smtp(SmtpServerSettings(), exchange_.Control());
    const std::string kept = fs::path(zip).replace_extension(".tif").string();
    for (const RecipientRecord* r : recipients_.ChosenRecipients()) {
        if (jobs_.CancelAll()) break;
        net::OutgoingMail mail;
        mail.from = {Utf8(s.mailaddress), Utf8(s.mailname)};
        mail.to = {{Utf8(r->Email), Utf8(r->Name)}};
        mail.attachments = {zip};
        // The subject carries both machine ids, this workstation's and the recipient's. The
        // receiving side finds the sender from it with SenderOfSubject and does not look at the
        // attachment's name for that.
        mail.subject = VirtualFaxSubject(Utf8(s.vf_MachineID), Utf8(r->MachineNumber));
        exchange_.ExchangePercent(0);
        Line("Sending Virtual Fax To: " + platform::FromCp1252(r->Name.substr(0, 64)));
        QApplication::processEvents();
        try {
            if (r->MachineNumber.empty()) throw std::runtime_error("the client has no machine number");
            exchange_.RunTransfer(
                [&](const net::TransferEvents& events) {
                    smtp.SetEvents(events);
                    smtp.Send(mail);
                },
                true);
        } catch (const std::exception& e) {
            platform::LogWarning("Mailing the virtual fax to " + r->Name + ": " + e.what());
            // One failed mail does not stop the others: the same client is used again for the next
            // recipient.
            LogSent(kept, r->Name, "Send Error");
            prompts_.Sound("error.wav");
            prompts_.Warn("Mail Error");
            continue;
        }
        LogSent(kept, r->Name, "Ok");
        hooks_.SetJobRowStatus(job_, "VF Sent");
    }
    try {
        exchange_.RunTransfer([&](const net::TransferEvents&) { smtp.Disconnect(); });
    } catch (const std::exception& e) {
        platform::LogInfo(std::string("SMTP disconnect: ") + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Retrieving

bool TVirtualFaxPart::Unpack(const std::string& zip, const std::string& remote, const std::string& sender,
                             bool log_failure) {
    const Settings& s = Globals();
    std::string why;
    const auto file = UnzipVirtualFax(zip, s.VirtualFaxReceivedDir, &why);
    // Done before the result is looked at, so the local zip goes after a refusal too. What remains
    // for a later look is the sender's copy, which the caller keeps when this method returns
    // false.
    RemoveQuietly(zip);
    const std::string client = ClientNameForMachine(Cp1252(sender));
    if (!file) {
        platform::LogWarning("Virtual fax " + remote + " from " + sender + " refused: " + why);
        // RetrieveByMail passes false for log_failure: a damaged mail stays in the mailbox and is
        // not entered in refused_, so each later retrieval meets it again and would add another
        // row.
        if (log_failure) LogReceived(Cp1252(remote), client, "Corrupt File");
        return false;
    }
    std::string date, time;
    GetFileDateTime(file->string(), date, time);
    LogReceived(file->string(), client, "Ok", date, time);
    // Counts unpacked faxes only; the closing sound of the retrieval and LastRetrieved depend on
    // it.
    ++retrieved_;
    if (s.vf_AutoPrint) {
        // The fax is already unpacked and logged here, so trouble with showing or printing it must
        // not reach the caller. It would skip the deletion of the remote copy, and the same fax
        // would be fetched again.
        try {
            // On the screen while it is printed, as a received fax is.
            if (services_.document) services_.document->ShowReceivedDocument(file->string());
            services_.printing->PrintReceivedFax(file->string());
        } catch (const std::exception& e) {
            platform::LogWarning("Printing the virtual fax " + file->string() + ": " + e.what());
        }
    }
    return true;
}

void TVirtualFaxPart::RetrieveVirtualFaxes1Click() {
    // Both the menu and the listener's news lead here; a call that comes while a retrieval is
    // under way is dropped.
    if (retrieving_) return;
    // Tested before anything is started, so this way out has no listener to resume and no window
    // to close.
    if (const VirtualFaxSettings s = Snapshot(); !s.use_ftp && !s.use_pop && !s.use_lan) {
        // Nothing to fetch from: say where the transport is chosen rather than only sound an error.
        prompts_.Sound("alert.wav");
        prompts_.Warn(kNoVirtualFaxTransport);
        return;
    }
    retrieving_ = true;
    TJobControl::RunningJob job(jobs_);
    // Remembers whether monitoring was on, so that only a listener held here is resumed.
    // SuspendListener returns once the thread is held or has ended, so its poll and this retrieval
    // do not use the same server at the same time.
    const bool suspended = connections_ && connections_->VFMonitoring();
    if (suspended) SuspendListener();
    retrieved_ = 0;
    exchange_.StartExchange("Retrieving Virtual Faxes", false);

    // Shared by both ways out from here on. The job mark is not part of it, since `job` releases
    // that itself when the function returns.
    auto finish = [&] {
        exchange_.EndExchange();
        retrieving_ = false;
    };
    if (connections_ && !connections_->Connect()) {
        prompts_.Warn("Could not establish internet connection");
        // The queue timer is not stopped until after this point, so this path has no need to start
        // it again.
        finish();
        if (suspended) ResumeListener();
        return;
    }
    if (hooks_.EnableQueueTimer) hooks_.EnableQueueTimer(false);
    emit StatusText(4, "Timer Off");
    {
        WaitCursor hourglass;
        // Taken anew after connecting, and fixed for the whole pass. Names refused during the pass
        // go into refused_ and not into this copy.
        const VirtualFaxSettings s = Snapshot();
        std::error_code ec;
        platform::CreatePrivateDirectories(Globals().VirtualFaxReceivedDir, ec);
        try {
            // One retrieval uses one transport: FTP before the mailbox, and the mailbox before the
            // network folder.
            if (s.use_ftp)
                RetrieveByFtp(s);
            else if (s.use_pop)
                RetrieveByMail(s);
            else if (s.use_lan)
                RetrieveByLan(s);
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Retrieving virtual faxes: ") + e.what());
        }
    }
    // Has to come after the retrieval: the listener gets a new snapshot here, and with it the
    // names just refused, which it would otherwise announce again.
    if (suspended) ResumeListener();
    if (hooks_.EnableQueueTimer) hooks_.EnableQueueTimer(true);
    emit StatusText(4, "Timer On");
    finish();
    if (hooks_.ShowVirtualFaxTab) hooks_.ShowVirtualFaxTab();
    prompts_.Sound(retrieved_ > 0 ? "gotit.wav" : "error.wav");
}

void TVirtualFaxPart::RetrieveByFtp(const VirtualFaxSettings& s) {
    const Settings& g = Globals();
    const fs::path log = ProgramFolder() / "rvfax.log";
    RemoveQuietly(log);
    net::FtpClient ftp(s.ftp, exchange_.Control());
    ftp.SetLogFile(log);
    Line("Logging in to " + QString::fromStdString(s.ftp.server));
    try {
        exchange_.RunTransfer([&](const net::TransferEvents&) { ftp.Login(); });
    } catch (const std::exception& e) {
        prompts_.Sound("alert.wav");
        prompts_.Error("Attempt to Log in to: " + QString::fromStdString(s.ftp.server) +
                       " failed with message: " + Quoted(e.what()));
        return;
    }
    // Kept apart from the login so that the message can say which of the two failed and name the
    // directory.
    try {
        exchange_.RunTransfer([&](const net::TransferEvents&) { ftp.ChangeDir(s.ftp_directory); });
    } catch (const std::exception& e) {
        prompts_.Sound("alert.wav");
        prompts_.Error("Attempt to Access directory: " + QString::fromStdString(s.ftp_directory) +
                       " failed with message: " + Quoted(e.what()));
        ftp.SaveLog();
        return;
    }
    Line("Searching Files...");
    // Stays empty when the listing fails; the loop then does nothing, and the logout and the
    // saving of the log still follow.
    std::vector<std::string> names;
    try {
        exchange_.RunTransfer([&](const net::TransferEvents&) { names = ftp.NameList(); });
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Listing the virtual faxes: ") + e.what());
    }
    for (const std::string& name : names) {
        if (jobs_.CancelAll()) break;
        const auto sender = SenderToTake(s, name, "on the server");
        if (!sender) continue;
        Line("Retrieving Virtual Fax");
        // The leading dot makes the zip a hidden file for the short time until Unpack deletes it,
        // and a free name is chosen so that no file already there is overwritten.
        const auto local = platform::FreePathInside(g.VirtualFaxReceivedDir, "." + name, "vfax.zip");
        try {
            // Having no free name is treated like a failed download: the user is told, a "Retrieve
            // Error" row is written and the next file follows. The name is not refused, so a later
            // retrieval tries it again.
            if (!local) throw std::runtime_error("no file name free in " + g.VirtualFaxReceivedDir);
            exchange_.RunTransfer([&](const net::TransferEvents& events) {
                ftp.SetEvents(events);
                ftp.Download(name, *local);
            });
        } catch (const std::exception& e) {
            prompts_.Warn("The following error occurred while retrieving the Virtual Fax: " +
                          Quoted(e.what()));
            LogReceived(Cp1252(name), Cp1252(*sender), "Retrieve Error");
            continue;
        }
        // The remote copy goes only once the fax is here; a damaged one stays for a later look.
        if (Unpack(local->string(), name, *sender, true)) {
            try {
                exchange_.RunTransfer([&](const net::TransferEvents&) { ftp.Delete(name); });
            } catch (const std::exception& e) {
                platform::LogWarning("Deleting " + name + " on the server: " + e.what());
            }
        } else {
            refused_.insert(name);
        }
    }
    try {
        exchange_.RunTransfer([&](const net::TransferEvents&) { ftp.Logout(); });
    } catch (const std::exception& e) {
        platform::LogInfo(std::string("FTP logout: ") + e.what());
    }
    ftp.SaveLog();
}

void TVirtualFaxPart::RetrieveByMail(const VirtualFaxSettings& s) {
    const Settings& g = Globals();
    net::Pop3Client pop(s.pop, exchange_.Control());
    Line("Connecting...");
    try {
        exchange_.RunTransfer([&](const net::TransferEvents&) { pop.Login(); });
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Virtual faxes: the mailbox login failed: ") + e.what());
        return;
    }
    // Indexes start at 0, while the log counts from 1. POP3 only marks a deleted message until the
    // session ends and does not renumber the rest, so deleting inside the loop does not shift the
    // messages still to come.
    for (int i = 0; i < pop.MessageCount() && !jobs_.CancelAll(); ++i) {
        // The try stands inside the loop so that one unreadable message is logged and the
        // following ones are still looked at.
        try {
            net::MessageHeaders headers;
            // The headers alone decide whether a message is wanted, so ordinary mail is neither
            // downloaded nor changed.
            exchange_.RunTransfer([&](const net::TransferEvents&) { headers = pop.RetrieveHeaders(i); });
            const auto sender = SenderOfSubject(s.machine_id, headers.subject);
            if (!sender) continue;
            if (!s.KnownClient(*sender)) {
                platform::LogWarning("Virtual fax mail left on the server: \"" + *sender +
                                     "\" is not in the client list");
                continue;
            }
            net::IncomingMail mail;
            exchange_.RunTransfer([&](const net::TransferEvents& events) {
                pop.SetEvents(events);
                mail = pop.Retrieve(i);
            });
            // The fax must be the sole attachment: a mail with none or with two is left in the
            // mailbox, because nothing says which one would be the fax.
            if (mail.attachments.size() != 1) {
                platform::LogWarning("Virtual fax mail from " + *sender + " left on the server: " +
                                     std::to_string(mail.attachments.size()) + " attachments");
                continue;
            }
            // Works on a copy, so that Unpack can still log the name as it was sent. "a.zip" is
            // saved as ".a.zip", and a name that gives no usable file name as ".vfax.zip".
            net::MailAttachment zip = mail.attachments[0];
            zip.name = "." + platform::SafeBaseName(zip.name).value_or("vfax.zip");
            const fs::path saved = net::SaveAttachment(zip, g.VirtualFaxReceivedDir);
            if (Unpack(saved.string(), mail.attachments[0].name, *sender, false))
                exchange_.RunTransfer([&](const net::TransferEvents&) { pop.Delete(i); });
        } catch (const std::exception& e) {
            platform::LogWarning("Virtual fax mail " + std::to_string(i + 1) + ": " + e.what());
        }
    }
    // More than a courtesy: a POP3 server removes the messages marked as deleted only when the
    // session is ended properly.
    try {
        exchange_.RunTransfer([&](const net::TransferEvents&) { pop.Logout(); });
    } catch (const std::exception& e) {
        platform::LogInfo(std::string("POP3 logout: ") + e.what());
    }
}

void TVirtualFaxPart::RetrieveByLan(const VirtualFaxSettings& s) {
    const Settings& g = Globals();
    std::error_code ec;
    std::vector<fs::path> files;
    // The paths are gathered first because the second loop deletes files from this same folder,
    // and a directory should not change under its iterator. symlink_status looks at the entry
    // itself, so a link to a zip is passed over.
    for (fs::directory_iterator it(s.lan_path, ec), end; !ec && it != end; it.increment(ec))
        if (fs::is_regular_file(it->symlink_status(ec)) &&
            platform::EndsWithNoCase(it->path().filename().string(), ".zip"))
            files.push_back(it->path());
    // A folder that stops being readable partway is logged, and the files found until then are
    // still handled.
    if (ec) platform::LogWarning("Reading " + s.lan_path + ": " + ec.message());
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        if (jobs_.CancelAll()) break;
        const auto sender = SenderToTake(s, name, "in the network folder");
        if (!sender) continue;
        Line("Retrieving Virtual Fax " + QString::fromStdString(name));
        fs::path local;
        try {
            local = CopyInto(file, g.VirtualFaxReceivedDir);
        } catch (const std::exception& e) {
            platform::LogWarning("Copying the virtual fax " + name + ": " + e.what());
            // A file that could not be copied is not refused; it may be tried again at the next
            // retrieval.
            continue;
        }
        // The shared file is deleted only once its contents are unpacked here. A damaged one stays
        // and is skipped from now on.
        if (Unpack(local.string(), name, *sender, true))
            RemoveQuietly(file);
        else
            refused_.insert(name);
    }
}

// ---------------------------------------------------------------------------------------------
// Monitoring

void TVirtualFaxPart::MonitorVirtualFaxActivity1Click() {
    if (connections_) connections_->SetVirtualFaxMonitor(!connections_->VFMonitoring());
}

// Adds this run's refused names to the stored settings, so that retrieval and listener judge by
// the same list.
VirtualFaxSettings TVirtualFaxPart::Snapshot() const {
    VirtualFaxSettings s = CurrentVirtualFaxSettings();
    s.refused = refused_;
    return s;
}

// The caller owns the listener and has to start it; nothing runs yet. This part keeps no pointer
// to it and asks the connection manager for it when needed.
std::unique_ptr<TVFListener> TVirtualFaxPart::NewListener() {
    auto listener = std::make_unique<TVFListener>(Snapshot());
    connect(listener.get(), &TVFListener::VirtualFaxWaiting, this, &TVirtualFaxPart::VirtualFaxWaiting,
            Qt::QueuedConnection);
    return listener;
}

// The news is queued, so a retrieval may have begun or monitoring may have been switched off since
// it was sent; both are therefore asked here. News that is dropped is not stored: the fax still
// lies where it was, and a later cycle finds it again.
void TVirtualFaxPart::VirtualFaxWaiting() {
    // A job in hand (sending, a mailbox check) goes first: the fax waits for the next cycle.
    if (retrieving_ || jobs_.Running() || !(connections_ && connections_->VFMonitoring())) return;
    RetrieveVirtualFaxes1Click();
}

TVFListener* TVirtualFaxPart::RunningListener() const {
    // The line's owner holds the listener this part made (NewListener).
    return connections_ ? dynamic_cast<TVFListener*>(connections_->Listener()) : nullptr;
}

// Does nothing when there is no connection manager or it holds no listener, so callers need not
// ask first.
void TVirtualFaxPart::SuspendListener() {
    if (TVFListener* listener = RunningListener()) listener->Suspend();
}

// The snapshot is taken here, on the calling thread, because the listener itself must not read the
// settings.
void TVirtualFaxPart::ResumeListener() {
    if (TVFListener* listener = RunningListener()) listener->Resume(Snapshot());
}

} // namespace ov::app
