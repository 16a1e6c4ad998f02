/*
 * Turns each mailbox operation into a request on one shared CurlSession and collects the answers
 * in memory. Login has to come first: it fills list_, which later calls use to translate an index
 * from 0 into the server's message number and size. Listing, headers and whole messages go through
 * Fetch, while Delete sets up its own request since it has no data to collect. Logout and Cancel
 * empty list_, so older indexes name nothing until the next Login.
 */
#include "platform/net/pop3_client.h"

#include "platform/net/curl_session.h"

#include <sstream>

namespace ov::net {

namespace {

struct Collector {
    std::string bytes;
    std::uint64_t limit;
    bool too_big = false;
};

// Returning 0 for a non-empty block makes curl stop with a write error, which ends an oversized
// transfer early; too_big lets Fetch tell that stop from other failures.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Collector*>(user);
    const size_t n = size * count;
    if (c->bytes.size() + n > c->limit) {
        c->too_big = true;
        return 0;
    }
    c->bytes.append(data, n);
    return n;
}

} // namespace

// The session keeps working with the address of events_, which is declared before session_ and so
// outlives it.
Pop3Client::Pop3Client(ServerSettings settings, TransferControl* control)
    : session_(std::make_unique<CurlSession>(Protocol::Pop3, std::move(settings), control, &events_)) {}

Pop3Client::~Pop3Client() = default;

void Pop3Client::SetEvents(TransferEvents events) {
    events_ = std::move(events);
}

const ProtocolLog& Pop3Client::Log() const {
    return session_->Log();
}

bool Pop3Client::Connected() const {
    return session_->Connected();
}

std::string Pop3Client::Fetch(const std::string& url, const char* command, std::uint64_t expected) {
    CURL* curl = session_->Begin(url);
    if (command) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command);
    Collector collector{{}, kMaxMessageBytes};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
    session_->ExpectBytes(expected);
    try {
        session_->Perform();
    } catch (const NetError&) {
        if (collector.too_big)
            throw NetError(NetErrorKind::Message,
                           "The message is larger than " + std::to_string(kMaxMessageBytes >> 20) + " MB");
        throw;
    }
    // A member of a local is not moved on return by itself; without the move the whole message
    // would be copied.
    return std::move(collector.bytes);
}

void Pop3Client::Login() {
    list_.clear();
    std::istringstream lines(Fetch(session_->Url().Base() + "/", nullptr, 0));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int number = 0;
        std::uint64_t size = 0;
        // Lines without two numbers are skipped. After "1 1200" and "3 800", index 1 stands for
        // message 3 of 800 bytes.
        if (fields >> number >> size && number > 0) list_.emplace_back(number, size);
    }
}

int Pop3Client::Number(int index) const {
    if (index < 0 || index >= int(list_.size()))
        throw NetError(NetErrorKind::Message, "There is no message " + std::to_string(index + 1));
    return list_[size_t(index)].first;
}

std::uint64_t Pop3Client::GetSize(int index) const {
    return index >= 0 && index < int(list_.size()) ? list_[size_t(index)].second : 0;
}

MessageHeaders Pop3Client::RetrieveHeaders(int index) {
    const std::string top = "TOP " + std::to_string(Number(index)) + " 0";
    IncomingMail mail = ParseMessage(Fetch(session_->Url().Base() + "/", top.c_str(), 0));
    return {mail.from, mail.subject};
}

std::string Pop3Client::RetrieveRaw(int index) {
    const std::string url = session_->Url().Base() + "/" + std::to_string(Number(index));
    session_->Step(TransferStep::Retrieving);
    return Fetch(url, nullptr, GetSize(index));
}

IncomingMail Pop3Client::Retrieve(int index) {
    return ParseMessage(RetrieveRaw(index));
}

void Pop3Client::Delete(int index) {
    CURL* curl = session_->Begin(session_->Url().Base() + "/" + std::to_string(Number(index)));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELE");
    // DELE is answered by a status line alone, so curl must not wait for a body. The entry stays
    // in list_ and the other indexes do not shift.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    session_->Perform();
}

void Pop3Client::Logout() {
    session_->Close();
    list_.clear();
}

void Pop3Client::Cancel() {
    session_->Abort();
    list_.clear();
}

} // namespace ov::net
