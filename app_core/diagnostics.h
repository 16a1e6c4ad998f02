#pragma once
// The diagnostics snapshot written into the program INI file at exit, beside the section
// "settings": the printers, the line devices, the system and the modems, for whoever looks into
// the file when something goes wrong. The program never reads it back.
//
// Sections, in this order (numbered keys in decimal):
//   "Installed Printers"       0, 1, 2 ...  printers as CUPS lists them
//   "Installed Tapi Devices"   0, 1, 2 ...  line devices (the ports of the modems below)
//   "Environment"              "OS Version", "OS Version Number", "Windows Owner", "Windows Org",
//                              "Build Number" (the program's version)
//   "Open Processes"           left empty: other programs' window titles are their users' business
//   "Modem Models", "Modem Driver Desc", "Modem Ports"   n = modem number from 0
//   "Modem Fax Reset Command", "HighestSendSpeed"        n, or "No Registry Key Found"
//   "Modem Init Command 1", "Modem Init Command 2"       n, or "No Registry Key"
// Every section is emptied before it is written, except the last four: entries of modems that
// are gone stay there.
#include <filesystem>
#include <string>
#include <vector>

namespace ov::app {

struct DiagnosticsModem {
    std::string Model, DriverDesc, AttachedTo;
    // The modem's fax values; without them both fax sections say "No Registry Key Found".
    bool HasFaxValues = false;
    std::string ResetCommand, HighestSendSpeed;
    // The modem's init commands; without them both init sections say "No Registry Key".
    bool HasInitCommands = false;
    std::string InitCommand1, InitCommand2;
};

// Texts in the program's single-byte code page.
struct Diagnostics {
    std::vector<std::string> Printers;
    std::vector<std::string> LineDevices;
    std::string OsVersion, OsVersionNumber, Owner, Organization, BuildNumber;
    std::vector<DiagnosticsModem> Modems;
};

// What this computer has now: the printers from CUPS (none when CUPS cannot be asked), the line
// devices, the system's texts (GetWindowsVersionName and friends) and the serial devices a modem
// can be attached to.
Diagnostics CollectDiagnostics();

// Writes the snapshot into `ini_file` (mode 0600; other sections stay as they are), all at once.
// Throws ov::ini::IniWriteError ("Unable to write to <file>") when the file cannot be written;
// then nothing of the snapshot is in it.
void WriteDiagnostics(const Diagnostics& diagnostics, const std::filesystem::path& ini_file);

// CollectDiagnostics() into the program INI file.
void WriteDiagnostics();

} // namespace ov::app
