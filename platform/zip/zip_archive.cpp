/*
 * Wraps a libzip archive so that changes stay pending until Write and reach the disk by a single
 * rename. The constructor hands libzip a custom source whose state, an ArchiveFile, holds one
 * descriptor for the old file and one for its replacement. Add and Remove only queue changes;
 * zip_close, called by Write, then drives the source through begin, write and commit. Read and
 * Extract share ReadEntry, which checks limits and size while a sink takes the bytes. Write gives
 * up the handle on success and on failure, so it has to be the last call that needs the archive.
 */
#include "platform/zip/zip_archive.h"

#include "platform/core/atomic_file.h"
#include "platform/core/file_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zip.h>

namespace ov::zip {
namespace fs = std::filesystem;

namespace {

// The archive's file as libzip reads and writes it: read where it is, and rewritten into a new
// file beside it under the program's own temporary name, which replaces it once whole (libzip's
// own file source names its new file after the archive alone, like a user's copy of it).
struct ArchiveFile {
    fs::path file;
    int in = -1;
    int out = -1;
    // Names a file of ours only while `out` is open.
    std::string temp;
    zip_error_t error{};

    ArchiveFile(const fs::path& f) : file(f) { zip_error_init(&error); }
    ~ArchiveFile() {
        if (in >= 0) ::close(in);
        Discard();
        zip_error_fini(&error);
    }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // The default argument is evaluated at each call, so errno must still be that of the failed
    // system call when this is reached.
    zip_int64_t Fail(int code, int system_error = errno) {
        zip_error_set(&error, code, system_error);
        return -1;
    }
    void Discard() {
        // Begin, rollback and the destructor all come here, so a call with nothing open must do
        // nothing.
        if (out < 0) return;
        ::close(out);
        ::unlink(temp.c_str());
        out = -1;
    }
    zip_int64_t Seek(int fd, void* data, zip_uint64_t len) {
        // The macro checks that `len` fits the argument struct; if not, it sets `error` and gives
        // null.
        const auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error);
        if (!args) return -1;
        // libzip expects 0 for a successful seek, not the new offset.
        return ::lseek(fd, off_t(args->offset), args->whence) < 0 ? Fail(ZIP_ER_SEEK) : 0;
    }
    zip_int64_t Tell(int fd) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        return at < 0 ? Fail(ZIP_ER_TELL) : zip_int64_t(at);
    }
};

// libzip's callback for the archive file. A failing command stores its reason in `f.error` and
// returns -1; libzip then fetches the reason with ZIP_SOURCE_ERROR.
zip_int64_t ArchiveFileSource(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    ArchiveFile& f = *static_cast<ArchiveFile*>(user);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        // libzip puts the question about empty files only to a source that announces this command;
        // otherwise it takes an empty file as an empty archive.
        return ZIP_SOURCE_SUPPORTS_WRITABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
    case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0; // an empty file is no archive
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &f.error);
        if (!st) return -1;
        // An open file is measured through its descriptor, so size and time belong to the data
        // being read even if the path was replaced meanwhile.
        struct stat s {};
        // A missing file (ENOENT) is how libzip learns that an archive is still to be created.
        if ((f.in >= 0 ? ::fstat(f.in, &s) : ::stat(f.file.c_str(), &s)) != 0) return f.Fail(ZIP_ER_READ);
        zip_stat_init(st);
        st->size = zip_uint64_t(s.st_size);
        st->mtime = s.st_mtime;
        // Tells libzip which of the fields above are filled in; it ignores the others.
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN:
        if (f.in < 0) f.in = ::open(f.file.c_str(), O_RDONLY | O_CLOEXEC);
        return f.in < 0 ? f.Fail(ZIP_ER_OPEN) : 0;
    case ZIP_SOURCE_READ:
        // A read interrupted by a signal is tried again; 0 means the end of the file.
        for (;;) {
            const ssize_t n = ::read(f.in, data, len);
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? f.Fail(ZIP_ER_READ) : zip_int64_t(n);
        }
    case ZIP_SOURCE_SEEK:
        return f.Seek(f.in, data, len);
    case ZIP_SOURCE_TELL:
        return f.Tell(f.in);
    case ZIP_SOURCE_CLOSE:
        if (f.in >= 0) ::close(f.in);
        // Back to -1, or the destructor would close a descriptor number that may belong to another
        // file by then.
        f.in = -1;
        return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
        // Drops the temporary file of an earlier attempt before its name is overwritten.
        f.Discard();
        f.out = platform::OpenTemporaryBeside(f.file, f.temp);
        return f.out < 0 ? f.Fail(ZIP_ER_TMPOPEN) : 0;
    case ZIP_SOURCE_WRITE:
        // write may take fewer bytes than asked, so the rest is offered again until `len` bytes
        // are out.
        for (zip_uint64_t done = 0; done < len;) {
            const ssize_t n = ::write(f.out, static_cast<const char*>(data) + done, std::size_t(len - done));
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so EIO is reported for it.
            if (n <= 0) return f.Fail(ZIP_ER_WRITE, n < 0 ? errno : EIO);
            done += zip_uint64_t(n);
        }
        return zip_int64_t(len);
    case ZIP_SOURCE_SEEK_WRITE:
        return f.Seek(f.out, data, len);
    case ZIP_SOURCE_TELL_WRITE:
        return f.Tell(f.out);
    case ZIP_SOURCE_COMMIT_WRITE: {
        // The order matters: the data is flushed before the rename, so the archive's name never
        // points at content that is not on the disk yet. The first error is the one kept.
        int error = ::fsync(f.out) == 0 ? 0 : errno;
        if (::close(f.out) != 0 && !error) error = errno;
        f.out = -1;
        if (!error && ::rename(f.temp.c_str(), f.file.c_str()) != 0) error = errno;
        if (!error) return 0;
        ::unlink(f.temp.c_str());
        // Uses the saved error, since unlink may have changed errno.
        return f.Fail(ZIP_ER_WRITE, error);
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
        f.Discard();
        return 0;
    case ZIP_SOURCE_REMOVE:
        if (f.in >= 0) ::close(f.in);
        f.in = -1;
        // A file that is already gone counts as removed.
        return ::unlink(f.file.c_str()) != 0 && errno != ENOENT ? f.Fail(ZIP_ER_REMOVE) : 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&f.error, data, len);
    case ZIP_SOURCE_FREE:
        // The source owns its state: this is libzip's last command, and `f` must not be touched
        // after it.
        delete &f;
        return 0;
    default:
        return f.Fail(ZIP_ER_OPNOTSUPP, 0);
    }
}

std::string_view BaseName(std::string_view name) {
    // Both separators count: "in\a/b.tif" gives "b.tif", and a folder entry "in/" gives an empty
    // name.
    const std::size_t cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

struct Progress {
    const std::function<void(double, int)>* report;
    std::vector<int> survivors; // the entries that are written, in the order libzip writes them
};

// libzip gives every written entry an equal share of the whole, in index order.
void OnProgress(zip_t*, double done, void* data) {
    auto* p = static_cast<Progress*>(data);
    // With nothing to write, size() - 1 below would wrap around.
    if (p->survivors.empty()) return;
    // With survivors {0, 2, 5, 6}, a share of 0.6 gives 2.4, so position 2 and entry 5. A share of
    // 1.0 gives 4, one past the end, and is held to 3.
    std::size_t at = std::size_t(done * double(p->survivors.size()));
    if (at >= p->survivors.size()) at = p->survivors.size() - 1;
    (*p->report)(done, p->survivors[at]);
}

} // namespace

ZipArchive::ZipArchive(const fs::path& file, Mode mode) : file_(file) {
    const int flags = mode == Mode::Create        ? ZIP_CREATE
                      : mode == Mode::Read        ? ZIP_RDONLY
                      : mode == Mode::ReadChecked ? ZIP_RDONLY | ZIP_CHECKCONS
                                                  : 0;
    zip_error_t error;
    zip_error_init(&error);
    // A raw pointer because ownership moves to the libzip source; until that exists, a failure has
    // to delete the state here.
    auto* state = new ArchiveFile{file};
    zip_source_t* source = zip_source_function_create(ArchiveFileSource, state, &error);
    if (!source) {
        delete state;
    } else {
        zip_ = zip_open_from_source(source, flags, &error);
        if (!zip_) zip_source_free(source); // frees `state`
    }
    if (!zip_) {
        // Copied first, because zip_error_fini frees the text that zip_error_strerror returned.
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ZipError("Cannot open " + file.string() + ": " + reason);
    }
    zip_error_fini(&error);
}

ZipArchive::~ZipArchive() {
    // Null after Write, which has already given up the handle.
    if (zip_) zip_discard(zip_);
}

int ZipArchive::Count() const {
    return int(zip_get_num_entries(zip_, 0));
}

std::string ZipArchive::Name(int index) const {
    const char* name = zip_get_name(zip_, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
    // libzip gives null for a removed entry or an index out of range; both come out as an empty
    // name.
    return name ? name : "";
}

int ZipArchive::Find(std::string_view base_name) const {
    if (base_name.empty()) return -1;
    // The first match that differs in case is only a fallback, since an exact one may follow:
    // looking for "Fax.tif" in "fax.tif", "in/Fax.tif" returns 1.
    int loose = -1;
    for (int i = 0; i < Count(); ++i) {
        const std::string name = Name(i);
        if (name.empty()) continue;
        const std::string_view base = BaseName(name);
        if (base == base_name) return i;
        if (loose < 0 && platform::EqualsNoCase(base, base_name)) loose = i;
    }
    return loose;
}

std::uint64_t ZipArchive::Size(int index) const {
    zip_stat_t st;
    // 0 stands for unknown as well as empty, which is why ReadEntry queries libzip itself instead
    // of calling this.
    if (zip_stat_index(zip_, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return st.size;
}

std::time_t ZipArchive::Modified(int index) const {
    zip_stat_t st;
    if (zip_stat_index(zip_, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_MTIME)) return 0;
    return st.mtime;
}

int ZipArchive::Add(const fs::path& file, const std::string& name) {
    // Start 0 and length 0 mean the whole file. It has to stay in place until Write, which reads
    // it.
    zip_source_t* source = zip_source_file(zip_, file.c_str(), 0, 0);
    if (!source) throw ZipError("Cannot add " + file.string() + ": " + zip_strerror(zip_));
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
    if (index < 0) {
        // libzip takes over the source only when the entry was added.
        zip_source_free(source);
        throw ZipError("Cannot add " + file.string() + ": " + zip_strerror(zip_));
    }
    zip_set_file_compression(zip_, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    return int(index);
}

// The other entries keep their indexes until the archive is written.
void ZipArchive::Remove(int index) {
    if (zip_delete(zip_, zip_uint64_t(index)) != 0)
        throw ZipError("Cannot remove an entry of " + file_.string() + ": " + zip_strerror(zip_));
}

bool SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // syncfs flushes the whole file system that holds the folder, so one call covers many
    // extracted files.
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

std::string ZipArchive::ReadEntry(int index, std::uint64_t max_bytes,
                                  const std::function<std::string(const char*, std::size_t)>& sink) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return std::string("unreadable entry: ") + zip_strerror(zip_);
    // The claimed size is tested before anything is unpacked; the loop below also counts the real
    // bytes, since the claim may be false.
    if (st.size > max_bytes) return "too large";
    zip_file_t* entry = zip_fopen_index(zip_, zip_uint64_t(index), 0);
    if (!entry) return std::string("unreadable entry: ") + zip_strerror(zip_);
    std::string failure;
    char buffer[65536];
    std::uint64_t total = 0;
    // Reading on to the end lets libzip check the CRC there.
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
        if (n < 0) {
            failure = std::string("damaged entry: ") + zip_file_strerror(entry);
            break;
        }
        if (n == 0) break;
        total += std::uint64_t(n);
        // Tested before the sink sees the piece, so it never gets more than `max_bytes`. With a
        // limit of 100000, a piece of 65536 passes and a second one, making 131072, is refused.
        if (total > max_bytes) {
            failure = "too large";
            break;
        }
        failure = sink(buffer, std::size_t(n));
        if (!failure.empty()) break;
    }
    if (failure.empty() && total != st.size) failure = "damaged entry: not the size it claims";
    zip_fclose(entry);
    return failure;
}

std::string ZipArchive::Read(int index, std::uint64_t max_bytes) const {
    std::string data;
    // Capped, so a huge claimed size cannot reserve more than the caller allows.
    data.reserve(std::min(Size(index), max_bytes));
    const std::string failure = ReadEntry(index, max_bytes, [&data](const char* bytes, std::size_t size) {
        data.append(bytes, size);
        return std::string();
    });
    if (!failure.empty())
        throw ZipError("Cannot read " + Name(index) + " of " + file_.string() + ": " + failure);
    return data;
}

void ZipArchive::Extract(int index, const fs::path& destination, bool sync) const {
    const std::string what = Name(index) + " of " + file_.string();
    // Refused before a temporary file is created.
    if (Size(index) > kMaxEntrySize) throw ZipError("Refused " + what + ": too large");
    std::string temp;
    // Beside the destination, so that the rename below stays within one file system.
    const int fd = platform::OpenTemporaryBeside(destination, temp);
    if (fd < 0)
        throw ZipError("Cannot write into " + destination.parent_path().string() + ": " +
                       std::strerror(errno));
    // Failures are collected rather than thrown, so the descriptor is closed and the temporary
    // file removed on a single path.
    std::string failure = ReadEntry(index, kMaxEntrySize, [fd](const char* bytes, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t w = ::write(fd, bytes + done, size - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return std::string(std::strerror(errno));
            done += std::size_t(w);
        }
        return std::string();
    });
    if (failure.empty() && sync && ::fsync(fd) != 0) failure = std::strerror(errno);
    ::close(fd);
    if (failure.empty()) {
        // Set after the last write, which would change the time again, and before the rename, so
        // the destination appears with its final time. An unknown time (0) leaves the file's own.
        if (const std::time_t when = Modified(index)) {
            const utimbuf times{when, when};
            ::utime(temp.c_str(), &times);
        }
        if (::rename(temp.c_str(), destination.c_str()) != 0) failure = std::strerror(errno);
    }
    if (!failure.empty()) {
        ::unlink(temp.c_str());
        throw ZipError("Cannot extract " + what + ": " + failure);
    }
}

void ZipArchive::Write(const std::function<void(double, int)>& progress) {
    // libzip keeps a pointer to this local until zip_close or zip_discard, both of which happen
    // inside this function.
    Progress state{&progress, {}};
    if (progress) {
        // Removed entries have no name and are left out: with entry 1 of 0 to 3 removed, the
        // survivors are {0, 2, 3}.
        for (int i = 0; i < Count(); ++i)
            if (zip_get_name(zip_, zip_uint64_t(i), 0)) state.survivors.push_back(i);
        zip_register_progress_callback_with_state(zip_, 0.001, OnProgress, nullptr, &state);
    }
    if (zip_close(zip_) != 0) {
        // A failed zip_close leaves the handle open, so it must be discarded; the reason is copied
        // first because its text belongs to the handle.
        const std::string reason = zip_strerror(zip_);
        zip_discard(zip_);
        zip_ = nullptr;
        throw ZipError("Cannot write " + file_.string() + ": " + reason);
    }
    // zip_close has freed the handle; null keeps the destructor from discarding it again.
    zip_ = nullptr;
    ::chmod(file_.c_str(), 0600); // libzip removes an archive left with no entry
}

} // namespace ov::zip
