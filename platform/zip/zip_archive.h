#pragma once
// A zip archive on libzip, as the program uses one: entries found by their base name, files added
// (replacing an entry of the same name) at the best compression, entries removed and written out.
// Changes reach the disk only at Write, which writes a new file and renames it over the old one:
// a failure leaves the archive on disk as it was. An entry is extracted into a new file that is
// renamed into place only once it is whole, so a name from the archive never leads outside the
// folder it is extracted to.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace ov::zip {

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Entries larger than this are refused on extraction (a fax document is far smaller).
inline constexpr std::uint64_t kMaxEntrySize = std::uint64_t(1) << 30;

// Puts what was written into `folder`'s file system on the disk; false when that failed.
bool SyncFolder(const std::filesystem::path& folder);

class ZipArchive {
public:
    enum class Mode { Read, ReadChecked, Update, Create };
    // Opens `file`: Read only to read, ReadChecked also refuses an archive whose directory does
    // not agree with its entries (for archives from outside), Update to change it too, Create
    // also starts an empty archive when the file does not exist. Throws ZipError when the file is
    // missing (Read, Update), is not a zip archive or cannot be read.
    ZipArchive(const std::filesystem::path& file, Mode mode);
    // Changes not written are dropped.
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::filesystem::path& File() const { return file_; }
    // Entries by index 0..Count()-1; a removed entry has an empty name until the archive is written.
    int Count() const;
    std::string Name(int index) const;
    // The first entry whose base name (what follows its last '/' or '\') is `base_name`, matched
    // exactly, else without regard to ASCII case; -1 when there is none.
    int Find(std::string_view base_name) const;
    std::uint64_t Size(int index) const;
    std::time_t Modified(int index) const;

    // Adds `file` as the entry `name`, replacing an entry of that name; deflated at level 9. The
    // file is read when the archive is written. Returns the entry's index. Throws ZipError.
    int Add(const std::filesystem::path& file, const std::string& name);
    // Removes an entry (when the archive is written).
    void Remove(int index);
    // Writes the entry into `destination` (mode 0600) through a new file in its folder, renamed
    // over it once whole; the entry's time becomes the file's. Throws ZipError (an entry above
    // kMaxEntrySize, a damaged entry, a file that cannot be written); `destination` is then as
    // it was. `sync`: the file is on the disk before it is renamed into place; many files
    // extracted in a row may leave that to one SyncFolder call after the last.
    void Extract(int index, const std::filesystem::path& destination, bool sync = true) const;
    // The entry's bytes. Throws ZipError for an entry above `max_bytes` (by its size or by what
    // it holds), a damaged one (its CRC) or one shorter or longer than its size.
    std::string Read(int index, std::uint64_t max_bytes = kMaxEntrySize) const;

    // Writes the changes: the new archive replaces the old file (mode 0600); an archive left with
    // no entry is removed. `progress` hears the share of the work done (0 to 1) and the entry
    // being written. Throws ZipError; the file on disk is then as it was and the changes are
    // dropped. The archive cannot be used afterwards.
    void Write(const std::function<void(double done, int entry)>& progress = {});

private:
    // Reads the entry to its end in pieces handed to `sink` (which returns a failure, or ""). The
    // failure, or "" when the whole entry was read and checked.
    std::string ReadEntry(int index, std::uint64_t max_bytes,
                          const std::function<std::string(const char* data, std::size_t size)>& sink) const;

    ::zip* zip_ = nullptr;
    std::filesystem::path file_;
};

} // namespace ov::zip
