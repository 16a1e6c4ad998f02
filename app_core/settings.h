#pragma once
// The settings store: every program-wide setting, read from the program INI file ("ov2k2.ini" in
// the program folder, section "settings") by LoadSettings and written back by SaveSettings, and
// the folder and data-file paths derived from the program folder.
//
// Use on the user-interface thread: read and assign the fields of Globals() directly; a change
// reaches the file at the next SaveSettings.
// Use on any other thread (the virtual-fax listener): SettingsSnapshot() gives a consistent copy of
// the values as the last LoadSettings/SaveSettings/PublishSettings left them.
//
// Every member named like an INI key is stored under exactly that key (see SettingKeys()).
// Paths are native file names (UTF-8 bytes); folder paths carry no trailing "/" unless noted.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ov::app {

struct Settings {
    // --- Printers and scanning ---
    std::string FaxTo;                       // "FaxTo": the fax printer
    std::string PrintTo;                     // "PrintTo": printer for documents
    std::string ScannerDevice;               // "ScannerDevice": SANE device name; empty: the first
    bool UseImagingPrinter = false;          // "UseImagingPrinter" (default 1)
    bool FlatBed = false;                    // "FlatBed" (default 1; 0: document feeder)
    bool ShowScannerSetupBeforeScan = false; // "ShowScannerSetupBeforeScan" (default 1)
    bool PauseAfterScan = false;             // "PauseAfterScan" (default 1)
    bool ScanUntilDone = false;              // "ScanUntilDone" (default 0)
    bool DontShowResMsg = false;             // "DontShowResMsg" (default 0)
    bool UseSelelectedSize = false;          // "UseSelelectedSize" (default 0; the key's spelling is kept)
    int DefaultSizeIndex = 0;                // "DefaultSizeIndex" (default 13): line in "papers.ini"

    // --- Fax line and modem ---
    bool UseTapi = false;           // "UseTapi" (default 0 on Linux: the modem's serial port is used)
    std::string TapiDevice;         // "TapiDevice"
    std::string ComPort;            // "ComPort": "COMn" (/dev/ttyS(n-1)) or a device path
    int FaxClass = 0;               // "FaxClass" (default 1): 0 detect, 1 Class 1, 2 Class 2
    int RedialAttempts = 0;         // "RedialAttempts" (default 3)
    int AnswerOnRing = 0;           // "AnswerOnRing" (default 2)
    bool BlindDial = false;         // "BlindDial" (default 1)
    int mo_type = 0;                // "mo_type" (default 0): modem type, key of "modems.ini"
    int mo_send_baud = 0;           // "mo_send_baud" (default 9600)
    int mo_recv_baud = 0;           // "mo_recv_baud" (default 9600)
    bool mo_tone = false;           // "mo_tone" (default 1; 0: pulse dialling)
    bool mo_noreset = false;        // "mo_noreset" (default 1)
    std::string mo_send_reset;      // "mo_send_reset"
    std::string mo_recv_reset;      // "mo_recv_reset"
    std::string mo_send_init;       // "mo_send_init": written only; loaded from "modems.ini"
    std::string mo_recv_init;       // "mo_recv_init": written only; loaded from "modems.ini"
    std::string DialoutPrefix;      // "DialoutPrefix"
    bool SaveDialoutPrefix = false; // "SaveDialoutPrefix" (default 0)

    // --- Cover page ---
    bool PromptForCoverPage = false; // "PromptForCoverPage" (default 1)
    bool DoNotUseCoverPage = false;  // "DoNotUseCoverPage" (default 0)
    bool AlwaysUseThisPage = false;  // "AlwaysUseThisPage" (default 0)
    std::string DefaultCoverPage;    // "DefaultCoverPage"
    std::string faxcoverpage;        // "faxcoverpage"

    // --- Incoming faxes, sound and start-up ---
    bool AutoPrintIncomingFaxes = false; // "AutoPrintIncomingFaxes" (default 0)
    bool NeverForward = false;           // "NeverForward" (default 1)
    bool MonitorOnStartup = false;       // "MonitorOnStartup" (default 0)
    bool MinimizeOnStartup = false;      // "MinimizeOnStartup" (default 0)
    bool WindowsAutoStart = false;       // "WindowsAutoStart" (default 0): XDG autostart entry
    bool ClearCopiesOnExit = false;      // "ClearCopiesOnExit" (default 0)
    bool ClearScanningOnExit = false;    // "ClearScanningOnExit" (default 0)
    bool DisableSound = false;           // "DisableSound" (default 0)

    // --- E-mail and dial-up networking ---
    std::string mailserver;            // "mailserver"
    std::string mailuser;              // "mailuser"
    std::string mailname;              // "mailname"
    std::string mailaddress;           // "mailaddress"
    std::string mailreplyto;           // "mailreplyto"
    int mailtimeout = 0;               // "mailtimeout" (default 60), seconds
    std::string popserver;             // "popserver"
    std::string poppassword;           // "poppassword": plain here, scrambled in the file
    bool ZipFaxes = false;             // "ZipFaxes" (missing key: keeps its value)
    bool ZipAttachments = false;       // "ZipAttachments" (missing key: keeps its value)
    bool AlwaysDisconnect = false;     // "AlwaysDisconnect" (missing key: keeps its value)
    bool AlwaysDisconnectSend = false; // "AlwaysDisconnectSend" (missing key: keeps its value)
    bool usedialupnetworking = false;  // "usedialupnetworking" (default 1)
    std::string dialupservice;         // "dialupservice"

    // --- Virtual faxes ---
    std::string vf_MachineID;    // "vf_MachineID" (default "001")
    bool vf_UsePop = false;      // "vf_UsePop" (default 0)
    bool vf_UseFtp = false;      // "vf_UseFtp" (default 0)
    bool vf_UseLan = false;      // "vf_UseLan" (default 0)
    std::string vf_LanPath;      // "vf_LanPath"
    std::string vf_PopServer;    // "vf_PopServer"
    std::string vf_PopUser;      // "vf_PopUser"
    std::string vf_PopPassword;  // "vf_PopPassword": plain here, scrambled in the file
    std::string vf_FtpServer;    // "vf_FtpServer"
    std::string vf_FtpUser;      // "vf_FtpUser"
    std::string vf_FtpPassword;  // "vf_FtpPassword": plain here, scrambled in the file
    std::string vf_FtpDirectory; // "vf_FtpDirectory" (default "ovvirtualfaxes")
    int vf_Delay = 0;            // "vf_Delay" (default 60): seconds between two polls
    bool vf_AutoPrint = false;   // "vf_AutoPrint" (default 0)

    // --- Main window placement ---
    std::string windowstate; // "windowstate" (default "normal"): "normal" or "maximized"
    int formtop = 0;         // "formtop" (missing key: the main window's current top)
    int formleft = 0;        // "formleft" (missing key: the main window's current left)
    int formheight = 0;      // "formheight" (missing key: the main window's current height)
    int Screenwidth = 0;     // "Screenwidth" (default 0); saved from the current screen
    int Screenheight = 0;    // "Screenheight" (default 0); saved from the current screen

    // --- Kept in the file only ---
    bool UseContinuousMode = false; // "UseContinuousMode" (default 0)
    std::string FaxDevice;          // "FaxDevice"
    std::string defaultfaxsize;     // "defaultfaxsize" (default "letter")
    std::string AnnFontName;        // "AnnFontName" (default "Arial")
    bool AnnFontBold = false;       // "AnnFontBold" (default 0)
    bool AnnFontItal = false;       // "AnnFontItal" (default 0)
    bool AnnFontStrike = false;     // "AnnFontStrike" (default 0)
    int AnnFontSize = 0;            // "AnnFontSize" (default 12)

    // --- Derived by LoadSettings (not stored) ---
    std::string ProgramDir;                // the program folder (data root) with a trailing "/"
    std::string ProgramIniFile;            // ProgramDir + "ov2k2.ini"
    std::string SentFaxesDir;              // ProgramDir + "SentFaxes"
    std::string ReceivedFaxesDir;          // ProgramDir + "ReceivedFaxes"
    std::string DataDir;                   // ProgramDir + "Data"
    std::string ArchivesDir;               // ProgramDir + "Archives"
    std::string SentArchiveFile;           // ArchivesDir + "/SentFaxes.zip"
    std::string ReceivedArchiveFile;       // ArchivesDir + "/RecvFaxes.zip"
    std::string VirtualFaxesDir;           // ProgramDir + "VirtualFaxes"
    std::string VirtualFaxSentDir;         // VirtualFaxesDir + "/SentFaxes"
    std::string VirtualFaxReceivedDir;     // VirtualFaxesDir + "/RecvFaxes"
    std::string SentLogFile;               // DataDir + "/sent.dat"
    std::string ReceivedLogFile;           // DataDir + "/recv.dat"
    std::string AddressBookFile;           // DataDir + "/book.dat"
    std::string ClientFile;                // DataDir + "/client.dat"
    std::string VirtualFaxReceivedLogFile; // DataDir + "/vrecv.dat"
    std::string VirtualFaxSentLogFile;     // DataDir + "/vsent.dat"
    std::string SoundsDir;                 // ProgramDir + "sounds/" (with the trailing "/")
    bool NoVirtualFaxTransport = false;    // none of vf_UsePop, vf_UseFtp, vf_UseLan is on
    std::string NormalPrinterName;         // printer current at load time (PrintTo when that is FaxTo)
    double DefaultPageWidth = 0;           // inches, the "papers.ini" size of DefaultSizeIndex
    double DefaultPageLength = 0;          // inches
    std::string CompanyName;               // "company.ini" Name
    std::string CompanyFaxNumber;          // "company.ini" FaxNumber
    std::string CompanyEmail;              // "company.ini" CompanyEmail
};

// The process-wide settings. User-interface thread only.
Settings& Globals();
// Globals() with the derived paths set from the program folder, also before the first LoadSettings.
Settings& GlobalsWithPaths();

// A copy of the settings as last published; safe on any thread.
Settings SettingsSnapshot();
// Publishes the current Globals() for SettingsSnapshot(). LoadSettings and SaveSettings do it;
// call it after changing a setting that another thread reads, when no save follows.
void PublishSettings();

// The section of the program INI file that holds the settings.
inline constexpr const char* kSettingsSection = "settings";
// The INI file's name in the program folder.
inline constexpr const char* kProgramIniName = "ov2k2.ini";

// What the store needs from the main window. Every member may be left empty (no window yet, tests).
struct WindowPlacement {
    enum class State { Normal, Maximized, Minimized };
    State state = State::Normal;
    int top = 0;
    int left = 0;
    int height = 0;
    int screen_width = 0;
    int screen_height = 0;
};
struct SettingsHooks {
    // Enables or disables the two "Monitor Virtual Faxes" commands.
    std::function<void(bool enabled)> enable_virtual_fax_monitoring;
    // Called with "normal" or "maximized" only (any other stored text leaves the window as it is).
    std::function<void(const std::string& state)> apply_window_state;
    // The main window's current placement and the screen size.
    std::function<std::optional<WindowPlacement>()> window_placement;
    // The normal printer (the printer routines' GetNormalPrinterName); unset: PrintTo.
    std::function<std::string()> normal_printer_name;
};
void SetSettingsHooks(SettingsHooks hooks);

// Derives the paths from the program folder, creates the folders (failures are passed over), copies
// the default "papers.ini", "modems.ini" and sound files into the program folder when they are
// missing, then reads every key into Globals(): a missing file, key or unreadable number gives the
// defaults. Reads "modems.ini", "papers.ini" and "company.ini"; publishes the result.
void LoadSettings();

// The options chosen in a scanner's set-up: SANE option name -> value as text.
using ScannerOptions = std::map<std::string, std::string>;
// The set-ups kept in the program INI file, by SANE device name: one section "Scanner Setup " +
// the device name each ('%', '[', ']', blanks and control characters written as %XX). Options whose
// name is not a SANE option name are passed over.
std::map<std::string, ScannerOptions> LoadScannerSetups();
// Keeps `options` as the set-up of `device`, in place of what was kept for it; the file is created
// with mode 0600 as SaveSettings creates it. Throws ov::ini::IniWriteError.
void SaveScannerSetup(const std::string& device, const ScannerOptions& options);

// Writes every key of Globals() (passwords scrambled) into the program INI file, created with mode
// 0600, keeping its other sections and lines; then adds or removes the autostart entry. Throws
// ov::ini::IniWriteError ("Unable to write to <file>") when the file cannot be written; when the
// very first write fails the autostart entry is not touched. Publishes the values first, so other
// threads see them also when the file cannot be written.
void SaveSettings();

// Only the paths of the "Derived" group, for the program folder `program_dir` (no load).
void DerivePaths(Settings& s, const std::string& program_dir);

// The keys of the "settings" section in the order SaveSettings writes them.
struct SettingKey {
    enum class Default { Fixed, CurrentValue, WindowTop, WindowLeft, WindowHeight, NotRead };
    const char* name;
    std::variant<std::string Settings::*, int Settings::*, bool Settings::*> member;
    std::variant<const char*, int, bool> default_value;
    Default default_kind = Default::Fixed;
    bool scrambled = false;
};
const std::vector<SettingKey>& SettingKeys();

} // namespace ov::app
