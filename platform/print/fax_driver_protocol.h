#pragma once
// The conversation between the fax printer (our CUPS backend) and the running program.
//
// Every message is one 257-byte record, the same in both directions:
//   offset 0, 1 byte    event: 0 nothing, 1 document start, 2 document end, 3 reply
//   offset 1, 1 byte    length of the text, 0..255
//   offset 2, 255 bytes text, single-byte characters; bytes past the length are undefined
// It travels over a SOCK_SEQPACKET Unix socket in the user's private runtime folder. Each
// connection carries one document: the printer's document start, the program's reply with the
// output file's descriptor (SCM_RIGHTS) next to its name, so the program alone decides where the
// document is written; then, once the printer has written it, the document end on the same
// connection (its text: the print system's job id, or nothing), and the program's reply (event 3,
// the file name again) once it has taken the document. A connection that closes before its end
// leaves no document: its file is removed. A message with event 0 gets no reply.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace ov::print {

constexpr std::size_t kFaxDriverMessageSize = 257;
constexpr std::size_t kFaxDriverTextMax = 255;

enum TFaxDriverEvent : std::uint8_t {
    fdeNothing = 0,
    fdeDocStart = 1,
    fdeDocEnd = 2,
    fdeReply = 3,
};

struct TFaxDriverMessage {
    std::uint8_t Event = fdeNothing;
    std::string Text; // single-byte characters, at most 255 when sent
};

// The record's bytes; a longer text is cut to its first 255 bytes.
std::string EncodeFaxDriverMessage(const TFaxDriverMessage& message);
// Reads the `size` bytes actually received (1..257). The text is cut to the bytes that arrived,
// whatever the length byte claims. False when nothing arrived.
bool DecodeFaxDriverMessage(const void* data, std::size_t size, TFaxDriverMessage& message);

// The socket's name inside the runtime folder (after the pipe "\\.\pipe\OvFaxCnv").
inline constexpr const char* kFaxDriverSocketName = "OvFaxCnv";
// The semaphore released whenever a program starts serving (after "OvFaxCnvSem"): a
// process-shared semaphore, counting at most to one, kept in a file of this name beside the socket
// in the user's private runtime folder, where nobody else can put one in its place.
inline constexpr const char* kFaxDriverSemaphoreName = "OvFaxCnvSem";

// Waits until `fd` is readable or `stop_fd` (when >= 0) is. Returns 1 readable, 0 time-out,
// -1 stopped or failed. A negative timeout waits without limit.
int WaitReadable(int fd, int stop_fd, int timeout_ms);

// Sends one record, with `pass_fd` attached when it is >= 0. Returns 0 or -errno.
int SendFaxDriverMessage(int socket, const TFaxDriverMessage& message, int pass_fd = -1);
// Receives one record (waits at most `timeout_ms`, or until `stop_fd` is readable). A passed
// descriptor arrives close-on-exec in `*received_fd` (when not null; -1 when none came; any
// descriptor that was not asked for is closed). Returns the byte count (0: peer closed) or -errno
// (-ETIMEDOUT, -ECANCELED when stopped).
int ReceiveFaxDriverMessage(int socket, TFaxDriverMessage& message, int timeout_ms, int stop_fd = -1,
                            int* received_fd = nullptr);

// The user id of the process at the other end of a connected Unix socket, or -1.
long PeerUid(int socket);

// True when `dir` is a real folder owned by `uid` that nobody else may enter (no group or other
// permission bits).
bool IsPrivateFolder(const std::filesystem::path& dir, uid_t uid);

// Creates the listening socket at `path` (close-on-exec, non-blocking, mode 0600). A socket file that nobody
// serves any more is replaced; one that a live process serves gives -EADDRINUSE.
// Returns the descriptor or -errno.
int ListenFaxDriver(const std::filesystem::path& path);

// Connects to the socket at `path` and checks that the process serving it runs as `uid`.
// Returns the connected descriptor (close-on-exec) or -errno (-EPERM: someone else serves it).
int ConnectFaxDriver(const std::filesystem::path& path, uid_t uid);

} // namespace ov::print
