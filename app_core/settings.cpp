/*
 * Moves the program's settings between memory, the INI file and other threads. One table, kKeys,
 * ties each INI key to a Settings member, and ReadKey and WriteKey walk it for LoadSettings and
 * SaveSettings. The working copy behind Globals() has no lock; PublishSettings copies it under a
 * mutex to where SettingsSnapshot reads it. Window and printer details come through hooks, which
 * have to be set before a load or save that should use them. Scanner set-ups share the file but
 * have sections of their own and bypass the table.
 */
#include "app_core/settings.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include "app_core/autostart.h"
#include "app_core/password_scrambler.h"
#include "app_core/shared_services.h"
#include "platform/core/atomic_file.h"
#include "platform/core/data_root.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/ini/ini_file.h"

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// Guards g_published only. Globals() and g_hooks are used without a lock.
std::mutex g_published_mutex;
Settings g_published;
SettingsHooks g_hooks;

using D = SettingKey::Default;
using S = Settings;

// In the order SaveSettings writes them ("WindowsAutoStart" first: its write decides the autostart
// entry). "PromptForCoverPage" is written once; a second write of the same value changes nothing.
const std::vector<SettingKey> kKeys = {
    {"WindowsAutoStart", &S::WindowsAutoStart, false},
    {"PromptForCoverPage", &S::PromptForCoverPage, true},
    {"UseSelelectedSize", &S::UseSelelectedSize, false},
    {"DefaultSizeIndex", &S::DefaultSizeIndex, 13},
    {"SaveDialoutPrefix", &S::SaveDialoutPrefix, false},
    {"DialoutPrefix", &S::DialoutPrefix, ""},
    {"UseContinuousMode", &S::UseContinuousMode, false},
    {"UseImagingPrinter", &S::UseImagingPrinter, true},
    {"UseTapi", &S::UseTapi, false},
    {"TapiDevice", &S::TapiDevice, ""},
    {"DisableSound", &S::DisableSound, false},
    {"ComPort", &S::ComPort, ""},
    {"AnswerOnRing", &S::AnswerOnRing, 2},
    {"FaxTo", &S::FaxTo, ""},
    {"FaxDevice", &S::FaxDevice, ""},
    {"FaxClass", &S::FaxClass, 1},
    {"PrintTo", &S::PrintTo, ""},
    {"PauseAfterScan", &S::PauseAfterScan, true},
    {"FlatBed", &S::FlatBed, true},
    {"AutoPrintIncomingFaxes", &S::AutoPrintIncomingFaxes, false},
    {"mailserver", &S::mailserver, ""},
    {"faxcoverpage", &S::faxcoverpage, ""},
    {"mailuser", &S::mailuser, ""},
    {"mailname", &S::mailname, ""},
    {"mailreplyto", &S::mailreplyto, ""},
    {"mailaddress", &S::mailaddress, ""},
    {"mailtimeout", &S::mailtimeout, 60},
    {"popserver", &S::popserver, ""},
    {"poppassword", &S::poppassword, "", D::Fixed, true},
    {"dialupservice", &S::dialupservice, ""},
    {"usedialupnetworking", &S::usedialupnetworking, true},
    {"ShowScannerSetupBeforeScan", &S::ShowScannerSetupBeforeScan, true},
    {"Screenwidth", &S::Screenwidth, 0},
    {"Screenheight", &S::Screenheight, 0},
    {"defaultfaxsize", &S::defaultfaxsize, "letter"},
    {"ScanUntilDone", &S::ScanUntilDone, false},
    {"ScannerDevice", &S::ScannerDevice, ""},
    {"NeverForward", &S::NeverForward, true},
    {"RedialAttempts", &S::RedialAttempts, 3},
    {"BlindDial", &S::BlindDial, true},
    {"DontShowResMsg", &S::DontShowResMsg, false},
    {"windowstate", &S::windowstate, "normal"},
    {"formtop", &S::formtop, 0, D::WindowTop},
    {"formheight", &S::formheight, 0, D::WindowHeight},
    {"formleft", &S::formleft, 0, D::WindowLeft},
    {"AlwaysDisconnect", &S::AlwaysDisconnect, false, D::CurrentValue},
    {"ZipFaxes", &S::ZipFaxes, false, D::CurrentValue},
    {"AlwaysDisconnectSend", &S::AlwaysDisconnectSend, false, D::CurrentValue},
    {"ZipAttachments", &S::ZipAttachments, false, D::CurrentValue},
    {"AnnFontName", &S::AnnFontName, "Arial"},
    {"AnnFontBold", &S::AnnFontBold, false},
    {"AnnFontItal", &S::AnnFontItal, false},
    {"AnnFontStrike", &S::AnnFontStrike, false},
    {"AnnFontSize", &S::AnnFontSize, 12},
    {"mo_type", &S::mo_type, 0},
    {"mo_send_baud", &S::mo_send_baud, 9600},
    {"mo_recv_baud", &S::mo_recv_baud, 9600},
    {"mo_send_init", &S::mo_send_init, "", D::NotRead},
    {"mo_recv_init", &S::mo_recv_init, "", D::NotRead},
    {"mo_send_reset", &S::mo_send_reset, ""},
    {"mo_recv_reset", &S::mo_recv_reset, ""},
    {"mo_tone", &S::mo_tone, true},
    {"mo_noreset", &S::mo_noreset, true},
    {"MinimizeOnStartup", &S::MinimizeOnStartup, false},
    {"MonitorOnStartup", &S::MonitorOnStartup, false},
    {"ClearCopiesOnExit", &S::ClearCopiesOnExit, false},
    {"ClearScanningOnExit", &S::ClearScanningOnExit, false},
    {"vf_UsePop", &S::vf_UsePop, false},
    {"vf_UseFtp", &S::vf_UseFtp, false},
    {"vf_UseLan", &S::vf_UseLan, false},
    {"vf_LanPath", &S::vf_LanPath, ""},
    {"vf_PopServer", &S::vf_PopServer, ""},
    {"vf_PopUser", &S::vf_PopUser, ""},
    {"vf_Delay", &S::vf_Delay, 60},
    {"vf_AutoPrint", &S::vf_AutoPrint, false},
    {"vf_PopPassword", &S::vf_PopPassword, "", D::Fixed, true},
    {"vf_FtpServer", &S::vf_FtpServer, ""},
    {"vf_FtpUser", &S::vf_FtpUser, ""},
    {"vf_FtpPassword", &S::vf_FtpPassword, "", D::Fixed, true},
    {"vf_MachineID", &S::vf_MachineID, "001"},
    {"vf_FtpDirectory", &S::vf_FtpDirectory, "ovvirtualfaxes"},
    {"DoNotUseCoverPage", &S::DoNotUseCoverPage, false},
    {"AlwaysUseThisPage", &S::AlwaysUseThisPage, false},
    {"DefaultCoverPage", &S::DefaultCoverPage, ""},
};

// A failure is logged and not thrown, so loading goes on with the remaining folders.
void CreateFolder(const std::string& folder) {
    std::error_code ec;
    platform::CreatePrivateDirectories(folder, ec);
    if (ec) platform::LogWarning("Cannot create folder " + folder + ": " + ec.message());
}

// The type of key.member decides how the value is read, and default_value must hold the matching
// type: an int member with a bool default would make std::get throw during the load.
void ReadKey(const ini::IniFile& ini, const SettingKey& key, Settings& s,
             const std::optional<WindowPlacement>& placement) {
    // The member is left as it is; LoadSettings fills these from the modem type once all keys are
    // read.
    if (key.default_kind == D::NotRead) return;
    if (auto m = std::get_if<std::string S::*>(&key.member)) {
        std::string value =
            ini.ReadString(kSettingsSection, key.name, std::get<const char*>(key.default_value));
        // The default passes through here too when the key is missing, so a non-empty default for
        // a scrambled key would have to be given in scrambled form.
        if (key.scrambled) UnscramblePassword(value);
        s.*(*m) = std::move(value);
    } else if (auto m = std::get_if<int S::*>(&key.member)) {
        int fallback = std::get<int>(key.default_value);
        // The default that depends on the running program replaces the table's number. Without a
        // window the placement kinds fall back to the member's present value, so a reload does not
        // reset them.
        switch (key.default_kind) {
        case D::CurrentValue:
            fallback = s.*(*m);
            break;
        case D::WindowTop:
            fallback = placement ? placement->top : s.*(*m);
            break;
        case D::WindowLeft:
            fallback = placement ? placement->left : s.*(*m);
            break;
        case D::WindowHeight:
            fallback = placement ? placement->height : s.*(*m);
            break;
        default:
            break;
        }
        s.*(*m) = ini.ReadInteger(kSettingsSection, key.name, fallback);
    } else if (auto m = std::get_if<bool S::*>(&key.member)) {
        // With CurrentValue a missing key changes nothing: on the first load the member keeps its
        // initial false, on a later load whatever was set since.
        bool fallback = key.default_kind == D::CurrentValue ? s.*(*m) : std::get<bool>(key.default_value);
        s.*(*m) = ini.ReadBool(kSettingsSection, key.name, fallback);
    }
}

// With a window, the placement goes straight from it to the file and the members of Settings keep
// their old numbers. Without one, those keys are written from the members like all others.
void WriteKey(ini::IniFile& ini, const SettingKey& key, const Settings& s,
              const std::optional<WindowPlacement>& placement) {
    const std::string name = key.name;
    if (placement) {
        // The placement keys come from the window as it is now, not from the variables.
        if (name == "windowstate") {
            // If the key was not in the file either, it stays absent and the next load takes
            // "normal" from the table.
            if (placement->state == WindowPlacement::State::Minimized) return; // keeps the earlier value
            ini.WriteString(kSettingsSection, name,
                            placement->state == WindowPlacement::State::Maximized ? "maximized" : "normal");
            return;
        }
        const std::pair<const char*, int> live[] = {{"formtop", placement->top},
                                                    {"formleft", placement->left},
                                                    {"formheight", placement->height},
                                                    {"Screenwidth", placement->screen_width},
                                                    {"Screenheight", placement->screen_height}};
        for (const auto& [live_name, value] : live) {
            if (name == live_name) {
                ini.WriteInteger(kSettingsSection, name, value);
                return;
            }
        }
    }
    if (auto m = std::get_if<std::string S::*>(&key.member)) {
        // Scrambling works in place, so it is done on a copy; the password in the settings stays
        // plain for the running program.
        std::string value = s.*(*m);
        if (key.scrambled) ScramblePassword(value);
        ini.WriteString(kSettingsSection, name, value);
    } else if (auto m = std::get_if<int S::*>(&key.member)) {
        ini.WriteInteger(kSettingsSection, name, s.*(*m));
    } else if (auto m = std::get_if<bool S::*>(&key.member)) {
        ini.WriteBool(kSettingsSection, name, s.*(*m));
    }
}

// Empty both when no hook is set and when the hook has no window to report. Load and save each ask
// once, so all keys of one pass describe the same moment.
std::optional<WindowPlacement> CurrentPlacement() {
    return g_hooks.window_placement ? g_hooks.window_placement() : std::nullopt;
}

constexpr std::string_view kScannerSetupPrefix = "Scanner Setup ";

// A device name as a section name can hold it: the INI file ends a header at ']', trims blanks and
// breaks lines.
std::string EncodeDevice(const std::string& device) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // '%' is escaped as well, which lets DecodeDevice take every '%' as the start of an escape.
    // For example "a b]" becomes "a%20b%5D".
    for (const char c : device) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass through unchanged; as
        // negative numbers they would count as control characters and index hex out of range.
        const auto b = static_cast<unsigned char>(c);
        if (b <= ' ' || b == 0x7f || c == '%' || c == '[' || c == ']') {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses EncodeDevice and also accepts lower-case hex digits, as a hand-edited file may have
// them. A broken escape gives no name at all instead of a partly decoded one.
std::optional<std::string> DecodeDevice(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: in "a%2" the '%' is at 1, and 1 + 2 reaches the size 3, so the
        // text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int value = 0;
        for (const char c : text.substr(i + 1, 2)) {
            const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : c >= 'A' && c <= 'F'                      ? c - 'A' + 10
                              : c >= 'a' && c <= 'f'                      ? c - 'a' + 10
                                                                          : -1;
            if (digit < 0) return std::nullopt;
            // "5D" gives 5 * 16 + 13 = 93, the code of ']'. Two digits make at most 255, so the
            // value fits one byte.
            value = value * 16 + digit;
        }
        out += static_cast<char>(value);
        // Steps over the two digits; the loop's own increment steps over the '%'.
        i += 2;
    }
    return out;
}

// SANE option names: lower-case letters, digits and dashes.
bool IsOptionName(std::string_view name) {
    // Loading and saving both apply this test, so a saved name cannot contain '=' or a line break
    // that would upset the line it is stored in.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

} // namespace

std::map<std::string, ScannerOptions> LoadScannerSetups() {
    std::map<std::string, ScannerOptions> setups;
    const ini::IniFile ini(GlobalsWithPaths().ProgramIniFile);
    for (const std::string& section : ini.ReadSections()) {
        // The header must go on after the prefix, which is compared without regard to case; a
        // section with no device part is passed over.
        if (section.size() <= kScannerSetupPrefix.size() ||
            !platform::EqualsNoCase(std::string_view(section).substr(0, kScannerSetupPrefix.size()),
                                    kScannerSetupPrefix))
            continue;
        const std::optional<std::string> device = DecodeDevice(section.substr(kScannerSetupPrefix.size()));
        if (!device) {
            platform::LogWarning("Program INI file: [" + section + "] names no scanner; left out");
            continue;
        }
        // Creates the entry even when no option follows, so a device with an empty section is
        // still listed. Sections that decode to the same name share one entry.
        ScannerOptions& options = setups[*device];
        for (const std::string& line : ini.ReadSectionValues(section)) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos || !IsOptionName(line.substr(0, eq))) continue;
            // The split is at the first '=', so a value may contain more of them: "mode=a=b" gives
            // "mode" and "a=b". emplace keeps the first value when a name is repeated.
            options.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return setups;
}

void SaveScannerSetup(const std::string& device, const ScannerOptions& options) {
    ini::IniFile ini(GlobalsWithPaths().ProgramIniFile, {.private_file = true, .write_through = false});
    const std::string section = std::string(kScannerSetupPrefix) + EncodeDevice(device);
    // Clearing first drops options that are no longer in the new set. Adding the section
    // afterwards keeps a set-up without options in the file, so that it is found again on loading.
    ini.ClearSection(section);
    ini.AddSection(section);
    for (const auto& [name, value] : options)
        if (IsOptionName(name)) ini.WriteString(section, name, value);
    ini.UpdateFile();
}

// Created on first use, which makes it usable during the start-up of other code. Only its creation
// is protected against concurrent calls, not access to the fields.
Settings& Globals() {
    static Settings settings;
    return settings;
}

Settings& GlobalsWithPaths() {
    Settings& s = Globals();
    // An empty ProgramDir marks paths not yet derived. Once they are set, later calls return them
    // as they are, even if the data root has changed.
    if (s.ProgramDir.empty()) DerivePaths(s, platform::DataRoot().string());
    return s;
}

// The copy is finished before the lock is released, so no reader gets a mix of two publications.
// Before the first publication it holds the initial values of the struct, not the defaults of the
// table.
Settings SettingsSnapshot() {
    std::lock_guard lock(g_published_mutex);
    return g_published;
}

void PublishSettings() {
    std::lock_guard lock(g_published_mutex);
    g_published = Globals();
}

// Replaces the whole set: a member left empty here also removes the hook set earlier.
void SetSettingsHooks(SettingsHooks hooks) {
    g_hooks = std::move(hooks);
}

const std::vector<SettingKey>& SettingKeys() {
    return kKeys;
}

// Sets the path members and creates nothing on disk. p ends in a separator, so names directly
// below it are appended as they are, while names below a derived folder need their own "/":
// "/x/ov" gives DataDir "/x/ov/Data" and SentLogFile "/x/ov/Data/sent.dat".
void DerivePaths(Settings& s, const std::string& program_dir) {
    const std::string p = AddTrailingBackslash(program_dir);
    s.ProgramDir = p;
    s.ProgramIniFile = p + kProgramIniName;
    s.SentFaxesDir = p + "SentFaxes";
    s.ReceivedFaxesDir = p + "ReceivedFaxes";
    s.DataDir = p + "Data";
    s.ArchivesDir = p + "Archives";
    s.SentArchiveFile = s.ArchivesDir + "/SentFaxes.zip";
    s.ReceivedArchiveFile = s.ArchivesDir + "/RecvFaxes.zip";
    s.VirtualFaxesDir = p + "VirtualFaxes";
    s.VirtualFaxSentDir = s.VirtualFaxesDir + "/SentFaxes";
    s.VirtualFaxReceivedDir = s.VirtualFaxesDir + "/RecvFaxes";
    s.SentLogFile = s.DataDir + "/sent.dat";
    s.ReceivedLogFile = s.DataDir + "/recv.dat";
    s.AddressBookFile = s.DataDir + "/book.dat";
    s.ClientFile = s.DataDir + "/client.dat";
    s.VirtualFaxReceivedLogFile = s.DataDir + "/vrecv.dat";
    s.VirtualFaxSentLogFile = s.DataDir + "/vsent.dat";
    s.SoundsDir = p + "sounds/";
}

// The order matters: paths before folders, folders and default files before the reads, the keys
// before everything computed from them, and publishing at the end.
void LoadSettings() {
    Settings& s = Globals();
    DerivePaths(s, platform::DataRoot().string());
    for (const std::string* folder : {&s.DataDir, &s.SentFaxesDir, &s.ReceivedFaxesDir, &s.VirtualFaxesDir,
                                      &s.VirtualFaxSentDir, &s.VirtualFaxReceivedDir})
        CreateFolder(*folder);
    // Comes before the reads below, because the paper size and the modem strings depend on files
    // that may only now be put in place.
    InstallDefaultFiles(platform::ResourceDir(), s.ProgramDir);

    const ini::IniFile ini(s.ProgramIniFile);
    const std::optional<WindowPlacement> placement = CurrentPlacement();
    for (const SettingKey& key : kKeys)
        ReadKey(ini, key, s, placement);

    // Needs DefaultSizeIndex, just as the two modem strings below need mo_type, so these calls
    // must stay after the key loop.
    LoadDefaultPaperSize();
    s.mo_send_init = GetModemInitString(s.mo_type, "sending");
    s.mo_recv_init = GetModemInitString(s.mo_type, "receiving");
    // Computed anew on each load. Code that changes one of the three switches later has to update
    // this flag itself.
    s.NoVirtualFaxTransport = !s.vf_UsePop && !s.vf_UseFtp && !s.vf_UseLan;
    if (g_hooks.enable_virtual_fax_monitoring)
        g_hooks.enable_virtual_fax_monitoring(!s.NoVirtualFaxTransport);
    s.NormalPrinterName = g_hooks.normal_printer_name ? g_hooks.normal_printer_name() : s.PrintTo;
    if (g_hooks.apply_window_state && (s.windowstate == "normal" || s.windowstate == "maximized"))
        g_hooks.apply_window_state(s.windowstate);
    LoadCompanyInfo();
    // Last, so that a snapshot has the derived values along with those read from the file.
    PublishSettings();
}

// Writes the members whatever they hold. Called before any LoadSettings, it would store the
// struct's initial zeros and empty texts over the values in the file, not the table's defaults.
void SaveSettings() {
    Settings& s = GlobalsWithPaths();
    // The running program uses the new values at once, also when the file cannot take them.
    PublishSettings();
    const std::optional<WindowPlacement> placement = CurrentPlacement();

    // The file holds the scrambled passwords: private to the user.
    ini::IniFile ini(s.ProgramIniFile, {.private_file = true, .write_through = true});
    // With write-through on, this one key reaches the disk at once, so a file that cannot be
    // written is noticed here. This relies on "WindowsAutoStart" being the first entry of kKeys.
    WriteKey(ini, kKeys.front(), s, placement); // throws before the autostart entry is touched
    // By now the file holds the same choice, so the entry and the key agree even if the later
    // UpdateFile throws.
    if (s.WindowsAutoStart)
        AddAutoStartEntry();
    else
        RemoveAutoStartEntry();

    ini.SetWriteThrough(false); // the rest goes to the file at once
    // Starts at 1 because entry 0 is already written.
    for (std::size_t i = 1; i < kKeys.size(); ++i)
        WriteKey(ini, kKeys[i], s, placement);
    ini.UpdateFile();
}

} // namespace ov::app
