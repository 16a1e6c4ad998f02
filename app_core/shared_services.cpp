/*
 * Keeps a few Settings fields in step with INI files, packs one file into a zip, reports texts
 * about the user and system, and seeds a user's folders with default files. Each INI function
 * opens its file afresh, so values last between calls only in Settings or on disk. Saving takes
 * its values from the settings fields, so they have to be set first. Zip and copy failures are
 * logged here, whereas INI write errors pass through to the caller.
 */
#include "app_core/shared_services.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>

#include "app_core/settings.h"
#include "platform/core/atomic_file.h"
#include "platform/core/data_root.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/ini/ini_file.h"
#include "platform/zip/zip_archive.h"

namespace ov::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknown = "Unknown";

// `name` in `folder`, found without regard to case; the exact name when there is none yet.
fs::path FileInFolder(const fs::path& folder, const char* name) {
    // An existing file wins whatever its case, so with "Company.INI" on disk a save updates that
    // file instead of creating a second one beside it.
    if (auto found = platform::FindFileNoCase(folder, name)) return *found;
    return folder / name;
}

fs::path CompanyIniFile() {
    return FileInFolder(GlobalsWithPaths().DataDir, "company.ini");
}
fs::path ModemsIniFile() {
    return FileInFolder(GlobalsWithPaths().ProgramDir, "modems.ini");
}
fs::path PapersIniFile() {
    return FileInFolder(GlobalsWithPaths().ProgramDir, "papers.ini");
}

bool IsSending(const std::string& direction) {
    return platform::EqualsNoCase(direction, "sending");
}

// Inches as written in "papers.ini": "8.5" or "8,5"; 0 for anything else.
double ParseInches(std::string text) {
    // std::from_chars skips no white space, and the end check below turns leftover characters into
    // 0, so " 8.5 " has to lose its blanks first.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    // from_chars knows only the point, in any locale. "8,5" becomes 8.5, but "1,234.5" becomes
    // "1.234.5", stops at the second point and gives 0.
    for (char& c : text)
        if (c == ',') c = '.';
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The fixed format stops at an exponent, so "1e1" fails the end check. "inf", "nan" and "-2"
    // do parse, hence the tests for finite and negative values.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) return 0;
    return value;
}

// Takes off one matching pair of quotes and drops the escaping backslashes inside it. Text without
// such a pair comes back unchanged, backslashes included; the size test keeps a lone quote from
// matching itself.
std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

void CopyIfMissing(const fs::path& from, const fs::path& folder, const std::string& name) {
    std::error_code ec;
    // A source that is missing or a folder is passed over silently, and a target differing only in
    // case counts as present, so an edited file stays.
    if (!fs::is_regular_file(from, ec) || platform::FindFileNoCase(folder, name)) return;
    // The user's copy is private like the rest, not of the installed file's mode.
    if (platform::CreatePrivateDirectories(folder, ec))
        platform::CopyToPrivateFile(from, folder / name, false, ec);
    if (ec)
        platform::LogWarning("Cannot copy " + from.string() + " to " + folder.string() + ": " + ec.message());
}

} // namespace

std::string AddTrailingBackslash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

void LoadCompanyInfo() {
    Settings& s = GlobalsWithPaths();
    const ini::IniFile ini(CompanyIniFile());
    s.CompanyName = ini.ReadString("settings", "Name", "");
    s.CompanyFaxNumber = ini.ReadString("settings", "FaxNumber", "");
    s.CompanyEmail = ini.ReadString("settings", "CompanyEmail", "");
}

void SaveCompanyInfo() {
    const Settings& s = GlobalsWithPaths();
    ini::IniFile ini(CompanyIniFile(), {.private_file = false, .write_through = false});
    ini.WriteString("settings", "Name", s.CompanyName);
    ini.WriteString("settings", "FaxNumber", s.CompanyFaxNumber);
    ini.WriteString("settings", "CompanyEmail", s.CompanyEmail);
    ini.UpdateFile();
}

CompanyInfo GetCompanyInfo() {
    const Settings& s = Globals();
    return {s.CompanyName, s.CompanyFaxNumber, s.CompanyEmail};
}

void AcceptCompanyInfo(const CompanyInfo& info) {
    Settings& s = GlobalsWithPaths();
    s.CompanyName = info.name;
    s.CompanyFaxNumber = info.fax_number;
    s.CompanyEmail = info.email;
    SaveCompanyInfo();
}

std::string GetModemInitString(int modem_type, const std::string& direction) {
    const Settings& s = GlobalsWithPaths();
    const ini::IniFile ini(ModemsIniFile());
    // `direction` serves twice: as passed it names the section, and through IsSending it picks the
    // fallback. Type 3 with "sending" reads key "3" of that section, or else gives mo_send_init.
    return ini.ReadString(direction, std::to_string(modem_type),
                          IsSending(direction) ? s.mo_send_init : s.mo_recv_init);
}

void SaveModemInitString(int modem_type, const std::string& direction) {
    const Settings& s = GlobalsWithPaths();
    ini::IniFile ini(ModemsIniFile());
    ini.WriteString(direction, std::to_string(modem_type),
                    IsSending(direction) ? s.mo_send_init : s.mo_recv_init);
}

void GetPaperSize(int index, double& width, double& length) {
    const ini::IniFile ini(PapersIniFile());
    const std::string key = std::to_string(index);
    width = ParseInches(ini.ReadString("widths", key, ""));
    length = ParseInches(ini.ReadString("lengths", key, ""));
}

void LoadDefaultPaperSize() {
    Settings& s = GlobalsWithPaths();
    // The settings fields are the output arguments, so old sizes are overwritten even by 0. Each
    // side then gets its own fallback: a width of 8.27 with no length gives 8.27 by 11.
    GetPaperSize(s.DefaultSizeIndex, s.DefaultPageWidth, s.DefaultPageLength);
    if (s.DefaultPageWidth == 0) s.DefaultPageWidth = 8.5;
    if (s.DefaultPageLength == 0) s.DefaultPageLength = 11.0;
}

std::vector<std::string> PaperSizeNames() {
    const ini::IniFile ini(PapersIniFile());
    std::vector<std::string> names = ini.ReadSectionValues("papersizes");
    for (auto& line : names)
        if (auto eq = line.find('='); eq != std::string::npos) line.erase(0, eq + 1);
    return names;
}

bool ZipOneFile(const std::string& source_file, const std::string& zip_file) {
    // This has to precede the removal, which would otherwise delete the source itself.
    if (source_file == zip_file) return true;
    std::error_code ec;
    fs::remove(zip_file, ec);
    auto entry = platform::SafeBaseName(source_file);
    if (!entry || !fs::is_regular_file(source_file, ec)) {
        platform::LogWarning("Cannot zip " + source_file + ": no such file");
        return false;
    }
    try {
        zip::ZipArchive archive(zip_file, zip::ZipArchive::Mode::Create);
        archive.Add(source_file, *entry);
        archive.Write();
        return true;
    } catch (const zip::ZipError& e) {
        platform::LogWarning(e.what());
        // The archive object was destroyed before this handler began, so its destructor cannot
        // touch the file after the removal.
        fs::remove(zip_file, ec);
        return false;
    }
}

void GetRegisteredOwner(std::string& s) {
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) {
        s = pw->pw_name;
        return;
    }
    const char* user = std::getenv("USER");
    s = (user && *user) ? user : kUnknown;
}

void GetRegisteredOrganization(std::string& s) {
    s = kUnknown;
}

void GetWindowsVersionNumber(std::string& s) {
    utsname u{};
    s = (uname(&u) == 0 && u.release[0]) ? u.release : kUnknown;
}

void GetWindowsVersionName(std::string& s) {
    std::error_code ec;
    s = OsReleaseName(fs::exists("/etc/os-release", ec) ? "/etc/os-release" : "/usr/lib/os-release");
}

std::string OsReleaseName(const fs::path& os_release) {
    std::ifstream in(os_release);
    std::string line, pretty, name, version;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = Unquote(line.substr(eq + 1));
        // A key given twice keeps its last value, and a file that cannot be opened yields no
        // lines, hence "Unknown". NAME="X" with VERSION="1" and no PRETTY_NAME gives "X 1".
        if (key == "PRETTY_NAME") pretty = value;
        if (key == "NAME") name = value;
        if (key == "VERSION") version = value;
    }
    if (!pretty.empty()) return pretty;
    if (!name.empty()) return version.empty() ? name : name + " " + version;
    return kUnknown;
}

void InstallDefaultFiles(const fs::path& resource_dir, const fs::path& program_dir) {
    for (const char* name :
         {"papers.ini", "modems.ini", "sentlist.rtm", "recvlist.rtm", "vfsentlist.rtm", "vfrecvlist.rtm"})
        CopyIfMissing(resource_dir / name, program_dir, name);
    std::error_code ec;
    // A missing folder sets ec and ends the loop before its first pass; increment(ec) likewise
    // avoids the exception ++ could throw.
    for (fs::directory_iterator it(resource_dir / "sounds", ec), end; !ec && it != end; it.increment(ec))
        CopyIfMissing(it->path(), program_dir / "sounds", it->path().filename().string());
    InstallSampleCoverPages(resource_dir / "CoverPages", program_dir / "CoverPages");
}

void InstallSampleCoverPages(const fs::path& samples, const fs::path& folder) {
    std::error_code ec;
    // Only a user without the folder gets them: templates the user has deleted stay deleted.
    if (fs::exists(folder, ec) || !fs::is_directory(samples, ec)) return;
    platform::CreatePrivateDirectories(folder.parent_path(), ec);
    // mkdir's mode is cut by the umask, so chmod sets it exactly: a umask of 0200 would leave
    // 0500, a folder its owner cannot write to. mkdir also fails on a folder that appeared since
    // the check, and nothing is copied into that one.
    if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 0700) != 0) {
        platform::LogWarning("Cannot create folder " + folder.string() + ": " + std::strerror(errno));
        return;
    }
    for (fs::directory_iterator it(samples, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate code per file: sharing ec with the loop would end the copying at the first
        // failure.
        std::error_code file_ec;
        if (!it->is_regular_file(file_ec)) continue;
        if (!platform::CopyToPrivateFile(it->path(), folder / it->path().filename(), false, file_ec))
            platform::LogWarning("Cannot copy " + it->path().string() + " to " + folder.string() + ": " +
                                 file_ec.message());
    }
}

} // namespace ov::app
