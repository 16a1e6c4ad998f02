/*
 * Checks the fixed-size binary records behind the fax logs, address book and client list, the
 * files that hold them, the daily file-number counters and the date and time texts. The layout
 * tests compare encoded records with images built by hand, so an offset mistake shared by Encode
 * and Decode still shows. The file tests go through the paths in Globals(), which the fixture
 * prepares with LoadSettings before the test body runs. The clock is shared state: a test may
 * replace it, and the fixture's teardown puts it back.
 */
#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/ini/ini_file.h"
#include "tests/app/app_test_env.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace ov::app {
namespace {
using test::ReadFile;
using test::WriteFile;
namespace fs = std::filesystem;

// A fixture built by hand, byte by byte at the documented offsets.
class Bytes {
public:
    explicit Bytes(std::size_t size, char fill = '\0') : bytes_(size, fill) {}
    // A text field takes capacity + 1 bytes: one length byte, then the characters padded with
    // zeros. With offset 0 and capacity 40 it fills bytes 0 to 40, so the next field starts at 41.
    // Indexing is unchecked, so offset + capacity must stay below the size given to the
    // constructor.
    Bytes& Text(std::size_t offset, std::size_t capacity, const std::string& text, int length_byte = -1) {
        bytes_[offset] = char(length_byte < 0 ? int(text.size()) : length_byte);
        for (std::size_t i = 0; i < capacity; ++i)
            bytes_[offset + 1 + i] = i < text.size() ? text[i] : '\0';
        return *this;
    }
    Bytes& Byte(std::size_t offset, char value) {
        bytes_[offset] = value;
        return *this;
    }
    const std::string& str() const { return bytes_; }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(bytes_.data()); }

private:
    std::string bytes_;
};

// The buffer starts out as 0x55 instead of zero, so a padding byte that Encode fails to write
// differs from the zero-filled expected image.
template <class Record> std::string Encoded(const Record& r) {
    std::string out(Record::kSize, '\x55');
    r.Encode(reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

TEST(RecordLayouts, FaxLogRecordBothWays) {
    const FaxLogRecord r{"Acme Corp",           "5551234", "12/17/2026", "04:05:06 PM",
                         "Fax121726_00001.tif", "Ok",      true};
    // The size follows from the fields: texts of 40, 20, 10, 12, 40 and 20 with a length byte
    // apiece make 148 bytes, and the flag at offset 148 brings it to 149.
    const Bytes golden = Bytes(149)
                             .Text(0, 40, "Acme Corp")
                             .Text(41, 20, "5551234")
                             .Text(62, 10, "12/17/2026")
                             .Text(73, 12, "04:05:06 PM")
                             .Text(86, 40, "Fax121726_00001.tif")
                             .Text(127, 20, "Ok")
                             .Byte(148, 1);
    EXPECT_EQ(Encoded(r), golden.str());
    EXPECT_EQ(FaxLogRecord::Decode(golden.data()), r);
}

TEST(RecordLayouts, VirtualFaxLogRecordBothWays) {
    const VirtualFaxLogRecord r{"Branch office", "01/02/2027", "11:59:59 pm",
                                "001VF0001.zip", "VF Sent",    false};
    // There is no number field here, so the date already starts at 41. The total is 41 + 11 + 13 +
    // 41 + 21 + 1 = 128 bytes.
    const Bytes golden = Bytes(128)
                             .Text(0, 40, "Branch office")
                             .Text(41, 10, "01/02/2027")
                             .Text(52, 12, "11:59:59 pm")
                             .Text(65, 40, "001VF0001.zip")
                             .Text(106, 20, "VF Sent")
                             .Byte(127, 0);
    EXPECT_EQ(Encoded(r), golden.str());
    EXPECT_EQ(VirtualFaxLogRecord::Decode(golden.data()), r);
}

TEST(RecordLayouts, AddressBookAndClientRecordsBothWays) {
    // The accented letters are single bytes, so this name has a length byte of 11. Lengths and
    // capacities count bytes, and the bytes must pass through unconverted.
    const AddressBookRecord a{"Ren\xe9 M\xfcller", "+49 30 1234", "rene@example.org"};
    const Bytes book = Bytes(123)
                           .Text(0, 40, "Ren\xe9 M\xfcller")
                           .Text(41, 20, "+49 30 1234")
                           .Text(62, 60, "rene@example.org");
    EXPECT_EQ(Encoded(a), book.str());
    EXPECT_EQ(AddressBookRecord::Decode(book.data()), a);

    const ClientRecord c{"00042", "Warehouse", "wh@example.org"};
    const Bytes client =
        Bytes(108).Text(0, 5, "00042").Text(6, 40, "Warehouse").Text(47, 60, "wh@example.org");
    EXPECT_EQ(Encoded(c), client.str());
    EXPECT_EQ(ClientRecord::Decode(client.data()), c);
}

TEST(RecordLayouts, LongTextsAreCutAndDamagedLengthsClamped) {
    const std::string long_name(45, 'N');
    // The length byte must hold the cut length, not the original one: 45 characters are stored as
    // 40, and 25 digits as 20.
    const std::string bytes = Encoded(FaxLogRecord{long_name, std::string(25, '9'), "", "", "", "", false});
    EXPECT_EQ(std::uint8_t(bytes[0]), 40);
    EXPECT_EQ(bytes.substr(1, 40), std::string(40, 'N'));
    EXPECT_EQ(std::uint8_t(bytes[41]), 20);

    // Garbage after the texts and length bytes past the capacity: nothing is read beyond a field.
    std::string raw(108, '#');
    raw[0] = char(255); // machine, capacity 5
    raw[6] = 4;         // name "Name", the rest of the field stays '#'
    raw.replace(7, 4, "Name");
    // The email text fills bytes 48 to 107, the end of the record. Taking 61 at its word would
    // read one byte past the buffer, so Decode must limit it to 60.
    raw[47] = 61; // email, capacity 60
    const ClientRecord c = ClientRecord::Decode(reinterpret_cast<const std::uint8_t*>(raw.data()));
    EXPECT_EQ(c.machine, "#####");
    EXPECT_EQ(c.name, "Name");
    EXPECT_EQ(c.email, std::string(60, '#'));
}

class DataFiles : public test::AppCoreTest {
protected:
    void SetUp() override {
        test::AppCoreTest::SetUp();
        LoadSettings();
    }
    void TearDown() override {
        // An empty function removes the injected clock. A test's clock may capture its local
        // variables by reference, and those are gone by now, so it must not outlive the test.
        SetClockForTesting({});
        test::AppCoreTest::TearDown();
    }
};

TEST_F(DataFiles, FirstLogEntryCreatesTheFileAndRecordsAppendInOrder) {
    fs::remove_all(Root() / "Data");
    EnsureSentLog();
    ASSERT_TRUE(fs::exists(Globals().SentLogFile));
    EXPECT_EQ(fs::file_size(Globals().SentLogFile), 0u);
    const FaxLogRecord one{"A", "1", "12/17/2026", "01:00:00 AM", "a.tif", "Ok", false};
    const FaxLogRecord two{"B", "2", "12/17/2026", "01:00:01 AM", "???????", "Busy", false};
    AppendRecord(Globals().SentLogFile, one);
    EXPECT_EQ(fs::file_size(Globals().SentLogFile), 149u);
    AppendRecord(Globals().SentLogFile, two);
    EnsureSentLog(); // an existing file is left alone
    EXPECT_EQ(ReadRecordFile<FaxLogRecord>(Globals().SentLogFile), (std::vector<FaxLogRecord>{one, two}));
    // Reading a missing log is an error, not an empty list, so a log has to be ensured or written
    // before it is read.
    EXPECT_THROW(ReadRecordFile<FaxLogRecord>(Globals().ReceivedLogFile), DataFileError) << "never ensured";
}

TEST_F(DataFiles, AnIncompleteLastRecordIsPassedOverAndTheNextAppendReplacesIt) {
    const std::string file = Globals().VirtualFaxReceivedLogFile;
    const VirtualFaxLogRecord a{"One", "d", "t", "f", "r", true}, b{"Two", "d", "t", "f", "r", false};
    WriteRecordFile(file, std::vector<VirtualFaxLogRecord>{a, b});
    const std::string intact = ReadFile(file);
    // The file is now 256 + 50 = 306 bytes: two whole records and a fragment.
    WriteFile(file, intact + std::string(50, '\x07')); // a write cut short
    EXPECT_EQ(ReadRecordFile<VirtualFaxLogRecord>(file).size(), 2u);
    const VirtualFaxLogRecord c{"Three", "d", "t", "f", "r", false};
    AppendRecord(file, c);
    // The append has to drop the fragment first. Written after it, the new record would start at
    // 306, off the 128-byte grid, and the file would be 434 bytes long instead of 384.
    EXPECT_EQ(fs::file_size(file), 3 * 128u);
    EXPECT_EQ(ReadFile(file).substr(0, 256), intact);
    EXPECT_EQ(ReadRecordFile<VirtualFaxLogRecord>(file), (std::vector<VirtualFaxLogRecord>{a, b, c}));
}

// A long history read through a pipe that hands it over in pieces cut across records: every record
// arrives once, in order, whatever the reads return; the incomplete tail is passed over.
TEST_F(DataFiles, RecordsCutAcrossReadsArriveWhole) {
    std::vector<FaxLogRecord> records;
    // Name lengths run from 0 to 40, covering both the empty and the full field. The running
    // number in the second text makes a lost, repeated or reordered record visible.
    for (int i = 0; i < 2100; ++i)
        records.push_back({std::string(std::size_t(i % 41), 'n'), std::to_string(i), "01/02/2001",
                           "10:00:00 AM", "f" + std::to_string(i) + ".tif", i % 2 ? "Ok" : "Busy",
                           i % 3 == 0});
    const std::string whole = Globals().SentLogFile;
    WriteRecordFile(whole, records);
    const std::string bytes = ReadFile(whole) + std::string(77, 'x');
    const std::string fifo = (home_.path() / "pipe").string();
    // This assertion comes before the thread starts, because returning early with an unjoined
    // std::thread would end the program.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe blocks until the other end is opened too, so writer and reader need separate
    // threads.
    std::thread writer([&] {
        std::FILE* out = std::fopen(fifo.c_str(), "wb");
        // 1000 is not a multiple of 149: the first piece holds six records (894 bytes) and 106
        // bytes of the seventh. The flush sends each piece on instead of letting stdio gather
        // larger blocks.
        for (std::size_t at = 0; out && at < bytes.size(); at += 1000) {
            std::fwrite(bytes.data() + at, 1, std::min<std::size_t>(1000, bytes.size() - at), out);
            std::fflush(out);
        }
        if (out) std::fclose(out);
    });
    std::vector<FaxLogRecord> read;
    ForEachRecord<FaxLogRecord>(fifo, [&](const FaxLogRecord& r) { read.push_back(r); });
    writer.join();
    EXPECT_EQ(read, records);
}

TEST_F(DataFiles, AddressBookAndClientsRewriteAppendAndLookUp) {
    SaveAddressBook({{"A", "1", "a@x"}, {"B", "2", "b@x"}});
    AppendAddressBookEntry(std::string(45, 'C'), "3", "c@x");
    const auto book = ReadRecordFile<AddressBookRecord>(Globals().AddressBookFile);
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[2].name, std::string(40, 'C'));
    // Saving replaces the whole file, so an empty list leaves a file of zero length rather than
    // the old entries.
    SaveAddressBook({});
    EXPECT_EQ(fs::file_size(Globals().AddressBookFile), 0u);

    // Unlike ReadRecordFile, the lookup treats a missing file as "not found" and returns an empty
    // text.
    EXPECT_EQ(ClientNameForMachine("001"), "") << "no client file yet";
    SaveClientList({{"001", "First", "f@x"}, {"002", "Second", "s@x"}, {"001", "Third", "t@x"}});
    // Machine "001" is listed twice, and the first entry in file order wins. The reverse lookup
    // below still finds "001" through the later name "Third".
    EXPECT_EQ(ClientNameForMachine("001"), "First");
    EXPECT_EQ(ClientNameForMachine("002"), "Second");
    // Machine numbers are compared as text, so "01" does not match "001".
    EXPECT_EQ(ClientNameForMachine("01"), "");
    EXPECT_EQ(MachineForClientName("Third"), "001");
    EXPECT_EQ(MachineForClientName("third"), "") << "exact comparison";
    EXPECT_EQ(MachineForClientName("Second "), "");
}

TEST_F(DataFiles, AFileThatCannotBeWrittenRaisesAnError) {
    fs::create_directories(Globals().AddressBookFile); // a folder where the file should be
    EXPECT_THROW(SaveAddressBook({{"A", "1", "a"}}), DataFileError);
    EXPECT_THROW(AppendAddressBookEntry("A", "1", "a"), DataFileError);
    // The failed calls must also leave what stands at the path in place.
    EXPECT_TRUE(fs::is_directory(Globals().AddressBookFile));
}

TEST_F(DataFiles, DailyCountersWithAnInjectedClock) {
    QDateTime now(QDate(2026, 12, 17), QTime(23, 59, 58));
    // The clock captures now by reference, so assigning to now later in the test moves the time
    // without injecting another clock.
    SetClockForTesting([&] { return now; });
    EXPECT_EQ(NextDocumentFileNumber(), 1) << "no file";
    EXPECT_FALSE(fs::exists(Root() / "SentFaxes.ini")) << "Next writes nothing";
    StoreDocumentFileNumber(7);
    EXPECT_EQ(NextDocumentFileNumber(), 8);
    EXPECT_EQ(NextReceiveFileNumber(), 1) << "the two counters are independent";
    StoreReceiveFileNumber(3);
    EXPECT_EQ(NextReceiveFileNumber(), 4);
    EXPECT_EQ(NextDocumentFileNumber(), 8);
    // The day key is month, day and two-digit year, here "121726". Both counters use the same
    // section and key but separate files, and the file holds the last number stored (7), not the
    // next one (8).
    EXPECT_EQ(ini::IniFile(Root() / "SentFaxes.ini").ReadInteger("FileNumbers", "121726", 0), 7);
    EXPECT_EQ(ini::IniFile(Root() / "SentFax.ini").ReadInteger("FileNumbers", "121726", 0), 3);

    // Only three seconds have passed, but the date has changed, so the lookup uses a key with no
    // stored number and counting restarts at 1.
    now = QDateTime(QDate(2026, 12, 18), QTime(0, 0, 1));
    EXPECT_EQ(NextDocumentFileNumber(), 1) << "a new day";
    StoreDocumentFileNumber(1);
    EXPECT_EQ(ini::IniFile(Root() / "SentFaxes.ini").ReadSection("FileNumbers"),
              (std::vector<std::string>{"121726", "121826"}))
        << "past days stay";

    // A value that is not a number counts like a missing one, so the next number is 1 and no error
    // is raised.
    WriteFile(Root() / "SentFax.ini", "[FileNumbers]\n121826=junk\n");
    EXPECT_EQ(NextReceiveFileNumber(), 1);
}

TEST_F(DataFiles, DateAndTimeTexts) {
    const QDateTime afternoon(QDate(2027, 1, 2), QTime(15, 4, 5));
    const QDateTime midnight(QDate(2027, 1, 2), QTime(0, 0, 9));
    EXPECT_EQ(LogDate(afternoon), "01/02/2027");
    EXPECT_EQ(LogTime(afternoon), "03:04:05 PM");
    // On the 12-hour clock hour 0 is written as 12 AM, while hour 15 above becomes 03 PM.
    EXPECT_EQ(LogTime(midnight), "12:00:09 AM");
    EXPECT_EQ(LogTimeLowerCase(afternoon), "03:04:05 pm");
    EXPECT_EQ(DayKey(afternoon.date()), "010227");

    // The texts start out filled to show that a missing file clears them instead of leaving old
    // values behind.
    std::string date = "x", time = "y";
    GetFileDateTime((Root() / "missing.tif").string(), date, time);
    EXPECT_EQ(date, "");
    EXPECT_EQ(time, "");
    WriteFile(Root() / "Doc.TIF", "x");
    const QDateTime stamp(QDate(2026, 3, 4), QTime(13, 14, 15));
    utimbuf times{stamp.toSecsSinceEpoch(), stamp.toSecsSinceEpoch()};
    ASSERT_EQ(::utime((Root() / "Doc.TIF").c_str(), &times), 0);
    // The file on disk is "Doc.TIF", so it is found despite the different case. Its time uses the
    // lower-case form: 13:14:15 gives "01:14:15 pm".
    GetFileDateTime((Root() / "doc.tif").string(), date, time);
    EXPECT_EQ(date, "03/04/2026");
    EXPECT_EQ(time, "01:14:15 pm");
}

} // namespace
} // namespace ov::app
