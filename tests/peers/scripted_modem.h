#pragma once
// A fake modem on a real pseudo-terminal: the program opens SlavePath() like a serial port, and a
// thread on the master side answers each command line from a table of command -> reply lines.
// Replies go out in verbose form ("\r\nOK\r\n"). Unknown commands get the default reply ("OK").
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

class ScriptedModem {
public:
    // A reply "line" that is not sent: the lines after it follow 200 ms later.
    static constexpr const char* kPause = "\x01pause";

    ScriptedModem();
    ~ScriptedModem();
    ScriptedModem(const ScriptedModem&) = delete;
    ScriptedModem& operator=(const ScriptedModem&) = delete;

    const std::string& SlavePath() const { return slavePath_; }

    // Echo every command line back before the reply (ATE1 behaviour).
    void SetEcho(bool on);
    // Replies to `command` (matched without regard to case). Several calls for one command queue
    // their replies: each use takes the next one, the last one stays until a new one is given.
    void On(const std::string& command, std::vector<std::string> lines);
    // No reply at all to `command`.
    void Silent(const std::string& command);
    void SetDefaultReply(std::vector<std::string> lines);
    // Writes bytes to the program unasked (e.g. "\r\nRING\r\n").
    void Send(const std::string& bytes);

    // After its reply to `command` (unless it is silent) the modem takes page data, as a fax
    // modem in data mode does: bytes up to DLE and an end character (ETX, or the Class 2.0 page ends ",", ";", "."), with a
    // doubled DLE standing for one data byte. Then it sends `afterData` and takes commands again.
    void DataModeAfter(const std::string& command, std::vector<std::string> afterData);
    // The data blocks received in data mode (DLE doubling undone) and their end characters.
    std::vector<std::string> DataBlocks();
    std::string DataEnds();

    // Command lines received so far, in order ("+++" counts as a line of its own; a Class 1 frame
    // ending in DLE ETX is "<frame XX>" with its control field, answered from the table under
    // that name; a lone DC2 is "<DC2>" and gets no answer).
    std::vector<std::string> Commands();
    // Every byte received.
    std::string RawInput();
    // Waits up to `ms` real milliseconds until at least `count` commands have come.
    bool WaitForCommands(std::size_t count, int ms);
    // The line speed the program has set on the port.
    int Baud();

private:
    struct Reply {
        bool silent = false;
        std::vector<std::string> lines;
        bool used = false;
    };
    void Run();
    void HandleLine(const std::string& line);
    void Write(const std::string& bytes);
    // One byte in data mode.
    void DataByte(char c);

    int master_ = -1;
    int slaveKeep_ = -1;
    std::string slavePath_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool echo_ = false;
    std::map<std::string, std::deque<Reply>> table_;
    std::map<std::string, std::vector<std::string>> dataAfter_;
    bool inData_ = false;
    bool dataDle_ = false;
    std::vector<std::string> afterData_;
    std::vector<std::string> dataBlocks_;
    std::string dataEnds_;
    Reply default_{false, {"OK"}};
    std::vector<std::string> commands_;
    std::string raw_;
    std::string pending_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace ov::test
