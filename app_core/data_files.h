#pragma once
// The record files of the "Data" folder (fax logs, virtual-fax logs, address book, clients), the
// daily file-number counters and the date and time texts they hold.
//
// A record file is a plain run of fixed-size records: no header, no padding; the record count is
// the file size divided by the record size. A text field of capacity N takes N + 1 bytes: a length
// byte, then the Windows-1252 characters; longer texts are cut to N, bytes after the text are
// written as 0 and never read. A length byte above N (a damaged file) is read as N. An incomplete
// record at the end of a file (a write cut short) is not read, and the next append overwrites it.
#include <QDate>
#include <QDateTime>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::app {

// An input/output error on a record file: it cannot be created, opened, read or written.
class DataFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "sent.dat" and "recv.dat".
struct FaxLogRecord {
    static constexpr std::size_t kSize = 149;
    std::string name;   // 40: recipient ("sent.dat") or calling station ("recv.dat")
    std::string number; // 20: fax number
    std::string date;   // 10: "mm/dd/yyyy"
    std::string time;   // 12: "hh:mm:ss AM/PM"
    std::string file;   // 40: document file name without its folder, or "???????"
    std::string status; // 20: result word
    bool archived = false;
    void Encode(std::uint8_t* out) const;
    static FaxLogRecord Decode(const std::uint8_t* in);
    void DecodeFrom(const std::uint8_t* in); // into this record, reusing its strings
    bool operator==(const FaxLogRecord&) const = default;
};

// "vsent.dat" and "vrecv.dat".
struct VirtualFaxLogRecord {
    static constexpr std::size_t kSize = 128;
    std::string name;   // 40: client workstation
    std::string date;   // 10: "mm/dd/yyyy"
    std::string time;   // 12: "hh:mm:ss am/pm"
    std::string file;   // kFileChars
    std::string result; // 20
    bool archived = false;
    static constexpr std::size_t kFileChars = 40;
    void Encode(std::uint8_t* out) const;
    static VirtualFaxLogRecord Decode(const std::uint8_t* in);
    void DecodeFrom(const std::uint8_t* in); // into this record, reusing its strings
    bool operator==(const VirtualFaxLogRecord&) const = default;
};

// "book.dat".
struct AddressBookRecord {
    static constexpr std::size_t kSize = 123;
    std::string name;  // 40
    std::string fax;   // 20
    std::string email; // 60
    void Encode(std::uint8_t* out) const;
    static AddressBookRecord Decode(const std::uint8_t* in);
    void DecodeFrom(const std::uint8_t* in); // into this record, reusing its strings
    bool operator==(const AddressBookRecord&) const = default;
};

// "client.dat": another workstation that exchanges virtual faxes.
struct ClientRecord {
    static constexpr std::size_t kSize = 108;
    std::string machine; // 5: its virtual-fax machine number
    std::string name;    // 40
    std::string email;   // 60
    void Encode(std::uint8_t* out) const;
    static ClientRecord Decode(const std::uint8_t* in);
    void DecodeFrom(const std::uint8_t* in); // into this record, reusing its strings
    bool operator==(const ClientRecord&) const = default;
};

// Generic record file access for the four record types above. All throw DataFileError.
// Reads every complete record in file order.
template <class Record> std::vector<Record> ReadRecordFile(const std::string& file);
// Calls `visit` with every complete record in file order, reading a block at a time: a long
// history is never held whole, neither as bytes nor as records.
template <class Record>
void ForEachRecord(const std::string& file, const std::function<void(const Record&)>& visit);
// Replaces the file with these records (a new file renamed over the old one).
template <class Record> void WriteRecordFile(const std::string& file, const std::vector<Record>& records);
// The same with `count` records that `fill` sets one after the other (index, record to set).
template <class Record>
void WriteRecordFile(const std::string& file, std::size_t count,
                     const std::function<void(std::size_t, Record&)>& fill);
// Adds one record after the last complete record.
template <class Record> void AppendRecord(const std::string& file, const Record& record);

// Create DataDir (with parents; failure passed over), then the file empty when it does not exist.
// Throw DataFileError when the file cannot be created.
void EnsureSentLog();
void EnsureReceivedLog();
void EnsureVirtualSentLog();
void EnsureVirtualReceivedLog();
void EnsureAddressBookFile();
void EnsureClientFile();

// Rewrite the address book / client file from the lists, one record per row in order.
void SaveAddressBook(const std::vector<AddressBookRecord>& rows);
void SaveClientList(const std::vector<ClientRecord>& rows);
void AppendAddressBookEntry(const std::string& name, const std::string& fax, const std::string& email);
// Every address book entry / client in file order (the file is created empty when missing).
std::vector<AddressBookRecord> ReadAddressBook();
std::vector<ClientRecord> ReadClientList();
// The first client whose machine number (name) equals the argument exactly; "" when none.
std::string ClientNameForMachine(const std::string& machine);
std::string MachineForClientName(const std::string& name);

// The file's last-write date "mm/dd/yyyy" and time "hh:mm:ss am/pm"; both empty when not found.
void GetFileDateTime(const std::string& file_name, std::string& date, std::string& time);

// Date and time texts with fixed separators, in English.
std::string LogDate(const QDateTime& when);          // "mm/dd/yyyy"
std::string LogTime(const QDateTime& when);          // "hh:mm:ss AM/PM" (12-hour clock)
std::string LogTimeLowerCase(const QDateTime& when); // "hh:mm:ss am/pm"
std::string DayKey(const QDate& day);                // "mmddyy"

// Daily counters (section "FileNumbers", key DayKey(today), value the last number used).
// "SentFaxes.ini": documents made by scanning, copying and printing to the fax printer.
// "SentFax.ini": received faxes. Missing file, key or a value that is no number: 0.
// Next* returns today's number plus 1 and writes nothing; Store* throws ov::ini::IniWriteError.
int NextDocumentFileNumber();
void StoreDocumentFileNumber(int n);
int NextReceiveFileNumber();
void StoreReceiveFileNumber(int n);

} // namespace ov::app
