#pragma once
// Virtual faxes between workstations: how their files, zips and e-mail subjects are named, which
// of them a workstation takes and from whom, and the unpacking of a received zip.
//
// A virtual fax for machine R from machine S is the zip "VF" + S + <fax file name>.zip, stored on
// the network folder or the FTP server under R + that name, or mailed with the subject
// "[#OVVF#][FROM: S][TO: R]". Machine ids are compared exactly: "01" never takes "001VF...".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app {

// The kept copy of a sent document: "VF" + `sender` + the fax file's name with ".tif", in `folder`.
std::filesystem::path KeptCopyName(const std::filesystem::path& folder, const std::string& sender,
                                   const std::string& fax_file);
// The name of the file a recipient machine takes from the network folder or the FTP server.
std::string RemoteFileName(const std::string& recipient, const std::filesystem::path& zip);
// "[#OVVF#][FROM: " + sender + "][TO: " + recipient + "]".
std::string VirtualFaxSubject(const std::string& sender, const std::string& recipient);

// The sender id when the file name is a virtual fax for `machine`: the name begins with
// machine + "VF", and the sender is the text up to the first "Fax" after it ("" when there is none).
std::optional<std::string> SenderOfFileName(std::string_view machine, std::string_view name);
// The sender id when the subject is a virtual fax for `machine`: "[#OVVF#][FROM: S][TO: machine]".
std::optional<std::string> SenderOfSubject(std::string_view machine, std::string_view subject);

// The largest document a virtual-fax zip may unpack to.
inline constexpr std::uint64_t kMaxVirtualFaxBytes = 256ull << 20;

// Unpacks a virtual-fax zip into `folder`: it must hold exactly one entry, a TIFF document of no
// more than `max_bytes` under a plain file name (".tif" or ".tiff"); the file keeps the entry's
// time. The file is written under that name as the received log holds it (characters outside
// Windows-1252 as "_", cut to the log's file column), or under a numbered one when a file of that
// name is already there (an earlier fax is never replaced), and appears only once complete.
// Returns the file written; nothing (and `why` set) when the zip is refused or damaged.
std::optional<std::filesystem::path> UnzipVirtualFax(const std::filesystem::path& zip,
                                                     const std::filesystem::path& folder,
                                                     std::string* why = nullptr,
                                                     std::uint64_t max_bytes = kMaxVirtualFaxBytes);

} // namespace ov::app
