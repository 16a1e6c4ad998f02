#include "app_core/virtual_fax_files.h"

#include "platform/core/file_names.h"
#include "platform/net/mail_message.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <zip.h>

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

std::optional<fs::path> UnzipVirtualFax(const fs::path& zip, const fs::path& folder, std::string* why,
                                        std::uint64_t max_bytes) {
    auto refuse = [why](std::string text) -> std::optional<fs::path> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    int error = 0;
    std::unique_ptr<zip_t, void (*)(zip_t*)> archive(
        zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error), zip_discard);
    if (!archive) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string text = zip_error_strerror(&e);
        zip_error_fini(&e);
        return refuse("not a zip archive: " + text);
    }
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries != 1) return refuse("the archive holds " + std::to_string(entries) + " entries, not one");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), 0, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE))
        return refuse("the entry cannot be read");
    // Our senders store the document under its name alone: a folder part or a name that is no
    // plain file name is not one of ours.
    const std::string name = st.name;
    const auto base = platform::SafeBaseName(name);
    if (!base || *base != name) return refuse("the entry name \"" + name + "\" is not a plain file name");
    if (st.size > max_bytes)
        return refuse("the entry is larger than " + std::to_string(max_bytes) + " bytes");

    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(zip_fopen_index(archive.get(), 0, 0), zip_fclose);
    if (!entry) return refuse(std::string("the entry cannot be opened: ") + zip_strerror(archive.get()));
    net::MailAttachment document{name, {}};
    document.data.resize(st.size);
    zip_uint64_t done = 0;
    while (done < st.size) {
        const zip_int64_t n = zip_fread(entry.get(), document.data.data() + done, st.size - done);
        if (n <= 0) break;
        done += zip_uint64_t(n);
    }
    // Reading one byte more checks that the entry is no longer than it says, and lets libzip check
    // its CRC at the end of the data.
    char extra = 0;
    if (done != st.size || zip_fread(entry.get(), &extra, 1) != 0)
        return refuse(std::string("the entry is damaged: ") + zip_file_strerror(entry.get()));
    fs::path file;
    try {
        file = net::SaveAttachment(document, folder);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    // The sender's date and time of the document, as the received list shows them.
    if (st.valid & ZIP_STAT_MTIME) {
        const timespec times[2] = {{0, UTIME_OMIT}, {st.mtime, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    return file;
}

} // namespace ov::app
