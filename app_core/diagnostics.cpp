/*
 * Takes a snapshot of the computer's printers, modems and system texts and stores it in numbered
 * INI sections. CollectDiagnostics fills a Diagnostics value with texts converted to the
 * single-byte code page, and the two-argument WriteDiagnostics turns that value into sections. The
 * overload without arguments joins the two for the program INI file. Changes gather in the IniFile
 * object and reach the disk with the closing UpdateFile.
 */
#include "app_core/diagnostics.h"

#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "platform/comm/modem_list.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/ini/ini_file.h"
#include "platform/print/printer_list.h"

namespace ov::app {

namespace {

constexpr const char* kNoFaxKey = "No Registry Key Found";
constexpr const char* kNoInitKey = "No Registry Key";

// Removes the section's entries; a section that was not there is added, empty.
void EmptySection(ini::IniFile& ini, const char* section) {
    ini.ClearSection(section);
    ini.AddSection(section);
}

// Keys are the list positions, so the section is emptied first: after a run with three entries, a
// run with one would otherwise leave the old "1" and "2" behind.
void WriteList(ini::IniFile& ini, const char* section, const std::vector<std::string>& values) {
    EmptySection(ini, section);
    for (std::size_t i = 0; i < values.size(); ++i)
        ini.WriteString(section, std::to_string(i), values[i]);
}

} // namespace

Diagnostics CollectDiagnostics() {
    Diagnostics d;
    // A null result differs from an empty list: only the former is logged. Either way Printers
    // stays empty and the rest of the snapshot is still collected.
    if (auto printers = print::CupsPrinterNames())
        for (const std::string& name : *printers)
            d.Printers.push_back(platform::Utf8ToCp1252(name));
    else
        platform::LogWarning("Diagnostics: CUPS cannot list the printers");
    GetWindowsVersionName(d.OsVersion);
    d.OsVersion = platform::Utf8ToCp1252(d.OsVersion);
    GetWindowsVersionNumber(d.OsVersionNumber);
    GetRegisteredOwner(d.Owner);
    d.Owner = platform::Utf8ToCp1252(d.Owner);
    GetRegisteredOrganization(d.Organization);
    d.BuildNumber = OV_VERSION;
    for (const comm::ModemDevice& device : comm::InstalledModems()) {
        // The port goes into both lists in the same pass, so LineDevices[i] and
        // Modems[i].AttachedTo name the same port.
        d.LineDevices.push_back(platform::Utf8ToCp1252(device.AttachedTo));
        DiagnosticsModem modem;
        modem.Model = platform::Utf8ToCp1252(device.Model);
        modem.DriverDesc = platform::Utf8ToCp1252(device.DriverDesc);
        modem.AttachedTo = platform::Utf8ToCp1252(device.AttachedTo);
        d.Modems.push_back(std::move(modem));
    }
    return d;
}

void WriteDiagnostics(const Diagnostics& d, const std::filesystem::path& ini_file) {
    ini::IniFile ini(ini_file, {.private_file = true, .write_through = false});
    WriteList(ini, "Installed Printers", d.Printers);
    WriteList(ini, "Installed Tapi Devices", d.LineDevices);
    EmptySection(ini, "Environment");
    ini.WriteString("Environment", "OS Version", d.OsVersion);
    ini.WriteString("Environment", "OS Version Number", d.OsVersionNumber);
    ini.WriteString("Environment", "Windows Owner", d.Owner);
    ini.WriteString("Environment", "Windows Org", d.Organization);
    ini.WriteString("Environment", "Build Number", d.BuildNumber);
    EmptySection(ini, "Open Processes");
    for (const char* section : {"Modem Models", "Modem Driver Desc", "Modem Ports"})
        EmptySection(ini, section);
    // The modem's position is its key in every section, which ties the entries together: key "1"
    // is the second modem throughout.
    for (std::size_t n = 0; n < d.Modems.size(); ++n) {
        const DiagnosticsModem& m = d.Modems[n];
        const std::string key = std::to_string(n);
        ini.WriteString("Modem Models", key, m.Model);
        ini.WriteString("Modem Driver Desc", key, m.DriverDesc);
        ini.WriteString("Modem Ports", key, m.AttachedTo);
        ini.WriteString("Modem Fax Reset Command", key, m.HasFaxValues ? m.ResetCommand : kNoFaxKey);
        ini.WriteString("HighestSendSpeed", key, m.HasFaxValues ? m.HighestSendSpeed : kNoFaxKey);
        ini.WriteString("Modem Init Command 1", key, m.HasInitCommands ? m.InitCommand1 : kNoInitKey);
        ini.WriteString("Modem Init Command 2", key, m.HasInitCommands ? m.InitCommand2 : kNoInitKey);
    }
    ini.UpdateFile();
}

void WriteDiagnostics() {
    WriteDiagnostics(CollectDiagnostics(), GlobalsWithPaths().ProgramIniFile);
}

} // namespace ov::app
