#include "app_core/virtual_fax_files.h"

#include "app_core/data_files.h"
#include "platform/core/file_names.h"
#include "platform/core/text_codec.h"
#include "platform/net/mail_message.h"
#include "platform/zip/zip_archive.h"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace ov::app {

namespace fs = std::filesystem;

fs::path KeptCopyName(const fs::path& folder, const std::string& sender, const std::string& fax_file) {
    return folder /
           fs::path("VF" + sender + fs::path(fax_file).filename().string()).replace_extension(".tif");
}

std::string RemoteFileName(const std::string& recipient, const fs::path& zip) {
    return recipient + zip.filename().string();
}

std::string VirtualFaxSubject(const std::string& sender, const std::string& recipient) {
    return "[#OVVF#][FROM: " + sender + "][TO: " + recipient + "]";
}

std::optional<std::string> SenderOfFileName(std::string_view machine, std::string_view name) {
    if (machine.empty()) return std::nullopt;
    const std::string prefix = std::string(machine) + "VF";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    const size_t fax = rest.find("Fax");
    return std::string(fax == std::string_view::npos ? std::string_view() : rest.substr(0, fax));
}

std::optional<std::string> SenderOfSubject(std::string_view machine, std::string_view subject) {
    constexpr std::string_view kTag = "[#OVVF#][FROM: ", kTo = "][TO: ";
    if (machine.empty() || subject.substr(0, kTag.size()) != kTag) return std::nullopt;
    std::string_view rest = subject.substr(kTag.size());
    const size_t to = rest.find(kTo);
    if (to == std::string_view::npos) return std::nullopt;
    std::string_view sender = rest.substr(0, to);
    if (sender.find(']') != std::string_view::npos) return std::nullopt;
    rest = rest.substr(to + kTo.size());
    if (rest.substr(0, machine.size()) != machine || rest.substr(machine.size(), 1) != "]")
        return std::nullopt;
    return std::string(sender);
}

namespace {

// The byte order mark and magic number that begin every TIFF file.
bool IsTiffData(std::string_view bytes) {
    return bytes.substr(0, 4) == std::string_view("II*\0", 4) ||
           bytes.substr(0, 4) == std::string_view("MM\0*", 4);
}

bool HasTiffExtension(std::string_view name) {
    return platform::EndsWithNoCase(name, ".tif") || platform::EndsWithNoCase(name, ".tiff");
}

} // namespace

std::optional<fs::path> UnzipVirtualFax(const fs::path& zip, const fs::path& folder, std::string* why,
                                        std::uint64_t max_bytes) {
    auto refuse = [why](std::string text) -> std::optional<fs::path> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    net::MailAttachment document;
    std::time_t modified = 0;
    try {
        const zip::ZipArchive archive(zip, zip::ZipArchive::Mode::ReadChecked);
        const int entries = archive.Count();
        if (entries != 1) return refuse("the archive holds " + std::to_string(entries) + " entries, not one");
        // Our senders store the document under its name alone: a folder part or a name that is no
        // plain file name is not one of ours.
        const std::string name = archive.Name(0);
        const auto base = platform::SafeBaseName(name);
        if (name.empty() || !base || *base != name)
            return refuse("the entry name \"" + name + "\" is not a plain file name");
        if (name.front() == '.' || !HasTiffExtension(name))
            return refuse("the entry \"" + name + "\" is not a TIFF document");
        if (archive.Size(0) > max_bytes)
            return refuse("the entry is larger than " + std::to_string(max_bytes) + " bytes");
        document = {name, archive.Read(0, max_bytes)};
        modified = archive.Modified(0);
    } catch (const zip::ZipError& e) {
        return refuse(e.what());
    }
    // A link, a script or anything else under a document's name is not one.
    if (!IsTiffData(document.data))
        return refuse("the entry \"" + document.name + "\" is not a TIFF document");
    // Stored under the name the received log keeps: the log's characters only, and no longer than
    // its file column, so that the row opens this very file.
    document.name = platform::Utf8InCp1252(document.name, '_');
    fs::path file;
    try {
        file = net::SaveAttachment(document, folder, VirtualFaxLogRecord::kFileChars);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    // The sender's date and time of the document, as the received list shows them.
    if (modified != 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    return file;
}

} // namespace ov::app
