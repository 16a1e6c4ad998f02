#pragma once
// Small services many parts of the program share: path building, the auxiliary INI files
// ("company.ini" in the Data folder, "modems.ini" and "papers.ini" in the program folder),
// zipping one file, and the system's registration and version texts.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/text_codec.h"

namespace ov::app {

// A folder path with the folder separator "/" at its end; "" stays "", a path ending in "/" is kept.
std::string AddTrailingBackslash(const std::string& path);

// "company.ini" (DataDir + "/company.ini"), section "settings", keys "Name", "FaxNumber",
// "CompanyEmail" <-> Globals().CompanyName, CompanyFaxNumber, CompanyEmail.
// Missing file or keys: empty strings. SaveCompanyInfo throws ov::ini::IniWriteError; it does not
// create DataDir.
void LoadCompanyInfo();
void SaveCompanyInfo();

// What the "Company Information" dialog edits: the current values, and its "Ok" (copies the texts
// back as typed and saves "company.ini"; throws ov::ini::IniWriteError).
struct CompanyInfo {
    std::string name;
    std::string fax_number;
    std::string email;
};
CompanyInfo GetCompanyInfo();
void AcceptCompanyInfo(const CompanyInfo& info);

// "modems.ini": sections "sending" and "receiving", key = modem type in decimal, value = the
// additional init string. `direction` "sending" (any case) means sending, anything else receiving.
// A missing key gives the current Globals().mo_send_init / mo_recv_init.
std::string GetModemInitString(int modem_type, const std::string& direction);
// Writes Globals().mo_send_init or mo_recv_init under that key; throws ov::ini::IniWriteError.
void SaveModemInitString(int modem_type, const std::string& direction);

// "papers.ini": section "papersizes" lists the sizes in display order (index = line position);
// "widths" and "lengths" give inches under the index in decimal, with "." or "," as the decimal
// separator. A missing or unreadable value gives 0.
void GetPaperSize(int index, double& width, double& length);
// Sets Globals().DefaultPageWidth/Length from DefaultSizeIndex; 0 becomes 8.5 by 11 (US letter).
void LoadDefaultPaperSize();
// The display names of "papersizes" in order (the text after the first "=" of each line).
std::vector<std::string> PaperSizeNames();
// Empties a combo box (QComboBox or alike) and fills it with PaperSizeNames(); item i is index i.
template <class Combo> void FillPaperSizeList(Combo* combo) {
    combo->clear();
    for (const auto& name : PaperSizeNames())
        combo->addItem(platform::FromCp1252(name));
}

// Zips `source_file` alone (no folder stored, best compression) into `zip_file`, replacing an
// archive of that name. Equal names: true, nothing done. True when the file was added.
bool ZipOneFile(const std::string& source_file, const std::string& zip_file);

// Registration and version texts for the diagnostics: the user's account name, the organisation
// (no such thing on Linux: "Unknown"), the kernel release, the system's name from /etc/os-release.
// Each gives "Unknown" when the value cannot be found.
void GetRegisteredOwner(std::string& s);
void GetRegisteredOrganization(std::string& s);
void GetWindowsVersionNumber(std::string& s);
void GetWindowsVersionName(std::string& s);
// The system name from an os-release file: PRETTY_NAME, else NAME and VERSION; "Unknown" without.
std::string OsReleaseName(const std::filesystem::path& os_release);

// Copies the default files shipped with the program ("papers.ini", "modems.ini", the listing
// report templates, the sound files, the sample cover pages) from the resource folder into
// `program_dir` when they are missing there. Failures are logged.
void InstallDefaultFiles(const std::filesystem::path& resource_dir, const std::filesystem::path& program_dir);
// The sample cover page templates with their rendered pages, copied into `folder` (made private to
// the user) when that folder does not exist yet.
void InstallSampleCoverPages(const std::filesystem::path& samples, const std::filesystem::path& folder);

} // namespace ov::app
