/*
 * Moves log, address book and client rows between memory and fixed-size record files, and keeps
 * daily counters in ini files. Each record type encodes itself field by field through PutText and
 * GetText; the templates add the file handling, either streaming through ForEachRecord, replacing
 * the whole file, or appending in place. The named helpers below them pick the path from
 * GlobalsWithPaths and create the file first, so a missing file reads as an empty list. Nothing is
 * cached here: a lookup reads its file again.
 */
#include "app_core/data_files.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "app_core/clock.h"
#include "app_core/settings.h"
#include "platform/core/atomic_file.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/ini/ini_file.h"

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// Writes a text field of `capacity` characters at `out` (capacity + 1 bytes).
std::uint8_t* PutText(std::uint8_t* out, std::size_t capacity, const std::string& text) {
    // The count must fit the one length byte, which holds for the capacities used here (at most
    // 60). With capacity 5, "abc" is written as 3, 'a', 'b', 'c', 0, 0, and the returned pointer
    // is 6 bytes further on.
    const std::size_t n = std::min(text.size(), capacity);
    out[0] = std::uint8_t(n);
    std::memcpy(out + 1, text.data(), n);
    std::memset(out + 1 + n, 0, capacity - n);
    return out + 1 + capacity;
}

// Reads a text field; a length byte above the capacity is taken as the capacity.
const std::uint8_t* GetText(const std::uint8_t* in, std::size_t capacity, std::string& text) {
    // Limiting the length keeps the read inside this field. The returned pointer depends on the
    // capacity alone, so a damaged length does not shift the fields after it.
    const std::size_t n = std::min<std::size_t>(in[0], capacity);
    text.assign(reinterpret_cast<const char*>(in + 1), n);
    return in + 1 + capacity;
}

// Takes the reason from errno, so it has to be called before another call can change that value.
[[noreturn]] void Fail(const char* what, const std::string& file) {
    throw DataFileError(std::string(what) + " " + file + ": " + std::strerror(errno));
}

// Owns one file descriptor and closes it when the scope is left, also when Fail throws. A negative
// value stands for a failed open and is not closed. Copying is forbidden because two owners would
// close the same descriptor twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void EnsureFile(const std::string& file) {
    std::error_code ec;
    // The result is not looked at: if the folder is really missing, the open below fails and
    // reports it.
    platform::CreatePrivateDirectories(GlobalsWithPaths().DataDir, ec);
    // O_CREAT without O_TRUNC: an existing file is left as it is.
    Fd fd(platform::OpenPrivateFile(file, O_WRONLY | O_CREAT));
    if (fd.get() < 0) Fail("Cannot create", file);
}

// An existing file is found whatever the case of its name, so a counter is not split over two
// spellings. Otherwise the name is appended to the folder without a separator, so ProgramDir has
// to end in one.
std::string IniFileName(const char* name) {
    const std::string& folder = GlobalsWithPaths().ProgramDir;
    if (auto found = platform::FindFileNoCase(folder, name)) return found->string();
    return folder + name;
}

// The key changes with the date, so the first number of a new day is 0 + 1 = 1. Calling this twice
// without storing gives the same number twice.
int NextNumber(const char* counter_file) {
    const ini::IniFile ini(IniFileName(counter_file));
    return ini.ReadInteger("FileNumbers", DayKey(CurrentDateTime().date()), 0) + 1;
}

void StoreNumber(const char* counter_file, int n) {
    ini::IniFile ini(IniFileName(counter_file));
    ini.WriteInteger("FileNumbers", DayKey(CurrentDateTime().date()), n);
}

} // namespace

// The order and capacities are the file format and must match DecodeFrom. They add up to kSize: 41
// + 21 + 11 + 13 + 41 + 21 bytes of text fields and 1 flag byte make 149. The caller provides that
// much room at `out`.
void FaxLogRecord::Encode(std::uint8_t* out) const {
    out = PutText(out, 40, name);
    out = PutText(out, 20, number);
    out = PutText(out, 10, date);
    out = PutText(out, 12, time);
    out = PutText(out, 40, file);
    out = PutText(out, 20, status);
    *out = archived ? 1 : 0;
}

FaxLogRecord FaxLogRecord::Decode(const std::uint8_t* in) {
    FaxLogRecord r;
    r.DecodeFrom(in);
    return r;
}

void FaxLogRecord::DecodeFrom(const std::uint8_t* in) {
    in = GetText(in, 40, name);
    in = GetText(in, 20, number);
    in = GetText(in, 10, date);
    in = GetText(in, 12, time);
    in = GetText(in, 40, file);
    in = GetText(in, 20, status);
    // Any byte other than 0 reads as archived, though Encode writes only 0 or 1.
    archived = *in != 0;
}

// Same scheme without a number field: 41 + 11 + 13 + 41 + 21 + 1 = 128 bytes.
void VirtualFaxLogRecord::Encode(std::uint8_t* out) const {
    out = PutText(out, 40, name);
    out = PutText(out, 10, date);
    out = PutText(out, 12, time);
    out = PutText(out, kFileChars, file);
    out = PutText(out, 20, result);
    *out = archived ? 1 : 0;
}

VirtualFaxLogRecord VirtualFaxLogRecord::Decode(const std::uint8_t* in) {
    VirtualFaxLogRecord r;
    r.DecodeFrom(in);
    return r;
}

void VirtualFaxLogRecord::DecodeFrom(const std::uint8_t* in) {
    in = GetText(in, 40, name);
    in = GetText(in, 10, date);
    in = GetText(in, 12, time);
    in = GetText(in, kFileChars, file);
    in = GetText(in, 20, result);
    archived = *in != 0;
}

// 41 + 21 + 61 = 123 bytes. The fax field comes before the email here, unlike in an import line.
void AddressBookRecord::Encode(std::uint8_t* out) const {
    out = PutText(out, 40, name);
    out = PutText(out, 20, fax);
    PutText(out, 60, email);
}

AddressBookRecord AddressBookRecord::Decode(const std::uint8_t* in) {
    AddressBookRecord r;
    r.DecodeFrom(in);
    return r;
}

void AddressBookRecord::DecodeFrom(const std::uint8_t* in) {
    in = GetText(in, 40, name);
    in = GetText(in, 20, fax);
    GetText(in, 60, email);
}

// 6 + 41 + 61 = 108 bytes; the machine field holds 5 characters, the limit that NextMachineNumbers
// keeps to.
void ClientRecord::Encode(std::uint8_t* out) const {
    out = PutText(out, 5, machine);
    out = PutText(out, 40, name);
    PutText(out, 60, email);
}

ClientRecord ClientRecord::Decode(const std::uint8_t* in) {
    ClientRecord r;
    r.DecodeFrom(in);
    return r;
}

void ClientRecord::DecodeFrom(const std::uint8_t* in) {
    in = GetText(in, 5, machine);
    in = GetText(in, 40, name);
    GetText(in, 60, email);
}

template <class Record>
void ForEachRecord(const std::string& file, const std::function<void(const Record&)>& visit) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) Fail("Cannot open", file);
    // A block holds whole records; a record cut by a read waits at the block's start for the rest.
    constexpr std::size_t kBlock = Record::kSize * 1024;
    std::vector<std::uint8_t> block(kBlock);
    std::size_t held = 0;
    // One record serves the whole file, so `visit` must copy what it wants to keep: the next round
    // overwrites it.
    Record record;
    for (;;) {
        // Fewer than kSize bytes are held at this point, so the requested length is never 0 and a
        // result of 0 can only mean the end of the file.
        const ssize_t n = ::read(fd.get(), block.data() + held, kBlock - held);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("Cannot read", file);
        if (n == 0) break;
        held += std::size_t(n);
        // Rounds down to complete records: with 149-byte records, 400 bytes held give 298 to
        // decode and leave 102.
        const std::size_t whole = held / Record::kSize * Record::kSize;
        for (std::size_t at = 0; at < whole; at += Record::kSize) {
            record.DecodeFrom(block.data() + at);
            visit(record);
        }
        // The rest moves to the front, where the next read continues it. memmove is used because
        // the two ranges may overlap.
        std::memmove(block.data(), block.data() + whole, held - whole);
        held -= whole;
    }
    if (held != 0)
        platform::LogWarning(file + " ends in an incomplete record of " + std::to_string(held) +
                             " bytes; it is passed over");
}

template <class Record> std::vector<Record> ReadRecordFile(const std::string& file) {
    std::vector<Record> records;
    struct stat st {};
    // Only saves reallocations. If stat fails, the open in ForEachRecord decides whether there is
    // an error to throw.
    if (::stat(file.c_str(), &st) == 0) records.reserve(std::size_t(st.st_size) / Record::kSize);
    ForEachRecord<Record>(file, [&](const Record& r) { records.push_back(r); });
    return records;
}

template <class Record>
void WriteRecordFile(const std::string& file, std::size_t count,
                     const std::function<void(std::size_t, Record&)>& fill) {
    // The new content is built completely in memory before the file is touched, so an exception
    // from `fill` leaves the old file as it was.
    std::string bytes(count * Record::kSize, '\0');
    // The same record is handed to `fill` each time, so a field it does not set keeps the value of
    // the record before.
    Record record;
    for (std::size_t i = 0; i < count; ++i) {
        fill(i, record);
        record.Encode(reinterpret_cast<std::uint8_t*>(bytes.data()) + i * Record::kSize);
    }
    if (!platform::ReplaceFileContents(file, bytes)) Fail("Cannot write", file);
}

template <class Record> void WriteRecordFile(const std::string& file, const std::vector<Record>& records) {
    WriteRecordFile<Record>(file, records.size(), [&](std::size_t i, Record& r) { r = records[i]; });
}

// Writes in place instead of replacing the file, so the cost does not grow with the history. The
// position is rounded down to a record boundary: a file of 400 bytes with 149-byte records gets
// the new one at 298, over the 102 stray bytes.
template <class Record> void AppendRecord(const std::string& file, const Record& record) {
    std::array<std::uint8_t, Record::kSize> bytes{};
    record.Encode(bytes.data());
    Fd fd(platform::OpenPrivateFile(file, O_RDWR | O_CREAT));
    if (fd.get() < 0) Fail("Cannot open", file);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) Fail("Cannot read", file);
    // After the last complete record: an incomplete one left by a cut write is overwritten.
    const off_t at = off_t(std::size_t(st.st_size) / Record::kSize * Record::kSize);
    std::size_t done = 0;
    // pwrite may take only part of the bytes; the loop goes on from `done`, and an interrupted
    // call is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is treated as a failure too, since repeating it might never make progress.
        if (n <= 0) {
            ::ftruncate(fd.get(), at); // never leave a part of the new record behind
            Fail("Cannot write", file);
        }
        done += std::size_t(n);
    }
    // Waits until the data has reached the storage device, so a normal return means more than a
    // copy in the system's cache.
    if (::fdatasync(fd.get()) != 0) Fail("Cannot write", file);
}

// The templates are defined in this source file and not in the header, so other sources can link
// only to the instances made here. A new record type needs its own line below.
#define OV_RECORD_FILE(R)                                                                                    \
    template std::vector<R> ReadRecordFile<R>(const std::string&);                                           \
    template void ForEachRecord<R>(const std::string&, const std::function<void(const R&)>&);                \
    template void WriteRecordFile<R>(const std::string&, const std::vector<R>&);                             \
    template void WriteRecordFile<R>(const std::string&, std::size_t,                                        \
                                     const std::function<void(std::size_t, R&)>&);                           \
    template void AppendRecord<R>(const std::string&, const R&);
OV_RECORD_FILE(FaxLogRecord)
OV_RECORD_FILE(VirtualFaxLogRecord)
OV_RECORD_FILE(AddressBookRecord)
OV_RECORD_FILE(ClientRecord)
#undef OV_RECORD_FILE

void EnsureSentLog() {
    EnsureFile(GlobalsWithPaths().SentLogFile);
}
void EnsureReceivedLog() {
    EnsureFile(GlobalsWithPaths().ReceivedLogFile);
}
void EnsureVirtualSentLog() {
    EnsureFile(GlobalsWithPaths().VirtualFaxSentLogFile);
}
void EnsureVirtualReceivedLog() {
    EnsureFile(GlobalsWithPaths().VirtualFaxReceivedLogFile);
}
void EnsureAddressBookFile() {
    EnsureFile(GlobalsWithPaths().AddressBookFile);
}
void EnsureClientFile() {
    EnsureFile(GlobalsWithPaths().ClientFile);
}

void SaveAddressBook(const std::vector<AddressBookRecord>& rows) {
    // Called for its folder as well as for the file: the replacement needs an existing folder to
    // be written in.
    EnsureAddressBookFile();
    WriteRecordFile(GlobalsWithPaths().AddressBookFile, rows);
}

void SaveClientList(const std::vector<ClientRecord>& rows) {
    EnsureClientFile();
    WriteRecordFile(GlobalsWithPaths().ClientFile, rows);
}

void AppendAddressBookEntry(const std::string& name, const std::string& fax, const std::string& email) {
    EnsureAddressBookFile();
    AppendRecord(GlobalsWithPaths().AddressBookFile, AddressBookRecord{name, fax, email});
}

std::vector<AddressBookRecord> ReadAddressBook() {
    EnsureAddressBookFile();
    return ReadRecordFile<AddressBookRecord>(GlobalsWithPaths().AddressBookFile);
}

std::vector<ClientRecord> ReadClientList() {
    EnsureClientFile();
    return ReadRecordFile<ClientRecord>(GlobalsWithPaths().ClientFile);
}

std::string ClientNameForMachine(const std::string& machine) {
    // Reads the whole client file on each call; a caller with many names to look up does better
    // with one ReadClientList.
    for (const auto& client : ReadClientList())
        if (client.machine == machine) return client.name;
    return {};
}

std::string MachineForClientName(const std::string& name) {
    for (const auto& client : ReadClientList())
        if (client.name == name) return client.machine;
    return {};
}

void GetFileDateTime(const std::string& file_name, std::string& date, std::string& time) {
    // Cleared first, so the early returns below leave both texts empty and not with old values.
    date.clear();
    time.clear();
    QFileInfo info(QString::fromStdString(file_name));
    if (!info.exists()) {
        // The exact name was not found, so the folder is searched for the same name in another
        // case.
        fs::path path(file_name);
        auto found = platform::FindFileNoCase(path.parent_path(), path.filename().string());
        if (!found) return;
        info.setFile(QString::fromStdString(found->string()));
    }
    const QDateTime modified = info.lastModified();
    if (!modified.isValid()) return;
    date = LogDate(modified);
    time = LogTimeLowerCase(modified);
}

std::string LogDate(const QDateTime& when) {
    // Case matters in these patterns: MM is the month, mm the minutes.
    return when.toString(QStringLiteral("MM/dd/yyyy")).toStdString();
}
std::string LogTime(const QDateTime& when) {
    // The AP part switches hh to the 12-hour clock: 15:04:05 becomes "03:04:05 PM", and midnight
    // is "12:00:00 AM".
    return when.toString(QStringLiteral("hh:mm:ss AP")).toStdString();
}
std::string LogTimeLowerCase(const QDateTime& when) {
    return when.toString(QStringLiteral("hh:mm:ss ap")).toStdString();
}
std::string DayKey(const QDate& day) {
    // March 7, 2024 gives "030724". The year has two digits, so a key comes back after a hundred
    // years.
    return day.toString(QStringLiteral("MMddyy")).toStdString();
}

int NextDocumentFileNumber() {
    // The two counter files differ by two letters only; swapping them would mix the numbers of
    // documents and received faxes.
    return NextNumber("SentFaxes.ini");
}
void StoreDocumentFileNumber(int n) {
    StoreNumber("SentFaxes.ini", n);
}
int NextReceiveFileNumber() {
    return NextNumber("SentFax.ini");
}
void StoreReceiveFileNumber(int n) {
    StoreNumber("SentFax.ini", n);
}

} // namespace ov::app
