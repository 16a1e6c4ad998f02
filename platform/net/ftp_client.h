#pragma once
// FTP client over one control connection: login, a current folder, the names in it (NLST),
// upload, download, delete, logout; AUTH TLS when the server offers it (control and data then
// both encrypted). The protocol log (commands and replies, the password masked) is written to
// the log file by SaveLog.
//
// Remote names are plain names in the current folder: a name with a folder separator or a
// control character is refused before anything is sent.
#include "platform/net/protocol_log.h"
#include "platform/net/transfer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ov::net {

class CurlSession;

class FtpClient {
public:
    explicit FtpClient(ServerSettings settings, TransferControl* control = nullptr);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void SetEvents(TransferEvents events);
    void SetLogFile(std::filesystem::path file) { log_file_ = std::move(file); }

    // Connects and logs in (the current folder is the login folder).
    void Login();
    // Makes `folder` (relative to the login folder, or from "/") the current folder; the server
    // must have it. NetError(Protocol) with the server's reply otherwise, the current folder kept.
    void ChangeDir(const std::string& folder);
    // The names in the current folder.
    std::vector<std::string> NameList();
    // Stores the local file under `remote` in the current folder.
    void Upload(const std::filesystem::path& local, const std::string& remote);
    // Fetches `remote` into `local`. The file appears (mode 0600) only once complete; a failed
    // download leaves nothing behind and an existing `local` untouched.
    void Download(const std::string& remote, const std::filesystem::path& local);
    void Delete(const std::string& remote);
    // Renames `from` to `to` in the current folder (RNFR, RNTO): an upload under a passing name
    // appears whole under its own.
    void Rename(const std::string& from, const std::string& to);
    // QUIT and close; also done by the destructor.
    void Logout();
    // Rewrites the log file with the protocol log. False when it cannot be written.
    bool SaveLog() const;

    const ProtocolLog& Log() const;

private:
    std::string FolderUrl(const std::string& folder) const;
    std::string FileUrl(const std::string& remote) const;
    // Runs these commands in the current folder.
    void Commands(const std::vector<std::string>& lines);

    TransferEvents events_;
    std::unique_ptr<CurlSession> session_;
    std::string folder_;
    std::filesystem::path log_file_;
};

} // namespace ov::net
