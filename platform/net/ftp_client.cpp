/*
 * Maps file operations on a remote folder to libcurl requests through one CurlSession. The current
 * folder is kept on this side: folder_ holds a path that FolderUrl turns into a request URL, and
 * libcurl changes the directory as that URL demands. Upload, Download, Delete and Rename check
 * remote names first, then go through Begin and Perform, which throws NetError on failure. Delete
 * and Rename share Commands, which sends raw FTP commands after the folder change.
 */
#include "platform/net/ftp_client.h"

#include "platform/core/atomic_file.h"
#include "platform/core/file_names.h"
#include "platform/net/curl_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::net {

namespace fs = std::filesystem;

namespace {

// A name passes only if SafeBaseName returns it unchanged. This matters most for Delete and
// Rename, which put the name unescaped into a command line, where a line break would end the
// command early.
void CheckRemoteName(const std::string& remote) {
    auto base = platform::SafeBaseName(remote);
    if (!base || *base != remote)
        throw NetError(NetErrorKind::Message, "\"" + StripLineBreaks(remote) + "\" is not a plain file name");
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// `failed` lets Download tell a local write error from a server error, since both reach it as a
// NetError from Perform.
struct Sink {
    int fd = -1;
    bool failed = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t done = 0;
    const size_t n = size * count;
    while (done < n) {
        // write may take part of the block: of 16384 bytes with 4096 taken, the next round offers
        // 12288. Returning less than n, as on failure, makes libcurl stop the transfer.
        ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            sink->failed = true;
            return 0;
        }
        done += size_t(w);
    }
    return n;
}

} // namespace

// The session keeps the address of events_, so SetEvents takes effect without telling it. events_
// is declared before session_ and is therefore destroyed after it.
FtpClient::FtpClient(ServerSettings settings, TransferControl* control)
    : session_(std::make_unique<CurlSession>(Protocol::Ftp, std::move(settings), control, &events_)) {}

FtpClient::~FtpClient() = default;

void FtpClient::SetEvents(TransferEvents events) {
    events_ = std::move(events);
}

const ProtocolLog& FtpClient::Log() const {
    return session_->Log();
}

// The trailing slash marks the URL as a folder for libcurl. "" gives Base() plus "/", the login
// folder; "/data//in" gives Base() plus "/%2Fdata/in/", because the leading slash becomes %2F and
// the empty segment between the two slashes is skipped.
std::string FtpClient::FolderUrl(const std::string& folder) const {
    std::string url = session_->Url().Base() + "/";
    std::string_view rest = folder;
    if (!rest.empty() && rest.front() == '/') {
        url += "%2F"; // from the server's root rather than the login folder
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
    }
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string segment(rest.substr(0, slash));
        if (!segment.empty()) url += EscapePathSegment(segment) + "/";
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return url;
}

std::string FtpClient::FileUrl(const std::string& remote) const {
    CheckRemoteName(remote);
    return FolderUrl(folder_) + EscapePathSegment(remote);
}

void FtpClient::Login() {
    folder_.clear();
    CURL* curl = session_->Begin(FolderUrl(""));
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    session_->Perform();
}

void FtpClient::ChangeDir(const std::string& folder) {
    // The cast keeps bytes above 0x7F, as in UTF-8 names, from counting as negative and being
    // refused.
    for (char c : folder)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw NetError(NetErrorKind::Message, "\"" + StripLineBreaks(folder) + "\" is not a folder name");
    CURL* curl = session_->Begin(FolderUrl(folder));
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    session_->Perform();
    // Set after Perform, which throws when the server refuses the folder. Paths count from the
    // login folder: "a" followed by "b" leaves "b", not "a/b".
    folder_ = folder;
}

std::vector<std::string> FtpClient::NameList() {
    CURL* curl = session_->Begin(FolderUrl(folder_));
    std::string listing;
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &listing);
    session_->Perform();
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Some servers answer with paths; the name is what follows the last separator.
        if (auto base = platform::SafeBaseName(line)) names.push_back(*base);
    }
    return names;
}

void FtpClient::Upload(const fs::path& local, const std::string& remote) {
    const std::string url = FileUrl(remote);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(local.c_str(), "rb"));
    if (!file)
        throw NetError(NetErrorKind::File, "Cannot read " + local.string() + ": " + std::strerror(errno));
    std::error_code ec;
    const auto size = fs::file_size(local, ec);
    CURL* curl = session_->Begin(url);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READDATA, file.get()); // libcurl's default reader: fread
    if (!ec) curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    session_->Step(TransferStep::Sending);
    session_->Perform();
    session_->Step(TransferStep::Sent);
}

void FtpClient::Download(const std::string& remote, const fs::path& local) {
    const std::string url = FileUrl(remote);
    const fs::path folder = local.parent_path().empty() ? fs::path(".") : local.parent_path();
    std::string pattern;
    Sink sink;
    sink.fd = platform::OpenTemporaryBeside(local, pattern);
    if (sink.fd < 0)
        throw NetError(NetErrorKind::File,
                       "Cannot write into " + folder.string() + ": " + std::strerror(errno));
    const fs::path part = pattern;
    auto discard = [&] {
        if (sink.fd >= 0) ::close(sink.fd);
        sink.fd = -1;
        ::unlink(part.c_str());
    };
    try {
        CURL* curl = session_->Begin(url);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        session_->Step(TransferStep::Retrieving);
        session_->Perform();
    } catch (const NetError&) {
        discard();
        if (sink.failed) throw NetError(NetErrorKind::File, "Cannot write " + local.string());
        throw;
    }
    // The data is flushed before the rename, so that the final name does not stand for unwritten
    // content after a crash. close runs even when fsync fails, and fd becomes -1 so that discard
    // does not close the same number again.
    const bool synced = ::fsync(sink.fd) == 0;
    const bool closed = ::close(sink.fd) == 0;
    sink.fd = -1;
    if (!synced || !closed || std::rename(part.c_str(), local.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        discard();
        throw NetError(NetErrorKind::File, "Cannot write " + local.string() + ": " + why);
    }
}

void FtpClient::Delete(const std::string& remote) {
    CheckRemoteName(remote);
    Commands({"DELE " + remote});
}

void FtpClient::Rename(const std::string& from, const std::string& to) {
    CheckRemoteName(from);
    CheckRemoteName(to);
    Commands({"RNFR " + from, "RNTO " + to});
}

void FtpClient::Commands(const std::vector<std::string>& lines) {
    CURL* curl = session_->Begin(FolderUrl(folder_));
    // libcurl does not copy the list, so it has to live through Perform and is freed on both
    // paths. The reset in Begin drops the stale pointer before the next request.
    curl_slist* commands = nullptr;
    for (const std::string& line : lines)
        commands = curl_slist_append(commands, line.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // Post-quote commands run after libcurl has entered the folder, so plain names resolve there.
    // It stops at the first refused one: RNTO is not sent after a failed RNFR.
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, commands);
    try {
        session_->Perform();
    } catch (...) {
        curl_slist_free_all(commands);
        throw;
    }
    curl_slist_free_all(commands);
}

void FtpClient::Logout() {
    session_->Close();
    folder_.clear();
}

bool FtpClient::SaveLog() const {
    // With no log file set this counts as success and writes nothing.
    return log_file_.empty() || session_->Log().Save(log_file_);
}

} // namespace ov::net
