// The received page data path: bytes as a modem delivers them after CONNECT go through a real
// pseudo-terminal and the serial dispatcher into the received fax file, with the DLE coding undone
// and, on a Class 2 modem, the bit order reversed. Whatever arrives, the file is a whole fax
// document whose one page holds exactly the bytes the stream carried up to its DLE ETX.
//
// Input: the first byte chooses the class (Class 1, 2, 2.0); the rest is the modem's data.
#include "fax_documents/apf_check.h"
#include "fax_documents/apf_file.h"
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_receive_file.h"
#include "fax_transmission/fax_session.h"
#include "platform/comm/dispatcher.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
using namespace ov;

constexpr std::uint8_t kDLE = 0x10, kETX = 0x03;
// Enough for several reads of 10000 characters and flushes of the 4096-byte page buffer.
constexpr std::size_t kMaxData = 24000;

class NamingWindow : public fax::FaxEventWindow {
public:
    void OnFaxName(fax::FaxEngineData* engine) override { fax::SetReceivedFileName(engine, name); }
    std::string name;
};

struct Receiver : fax::FaxReceiveData {
    Receiver(comm::ComDispatcher* port, fax::FaxEventWindow* window) {
        fax::CreateSessionRecord(session, "", port, window);
        fax::CreateModemRecord(modem);
    }
};

struct Line {
    int master = -1;
    comm::ComDispatcher port;
    NamingWindow window;
    std::unique_ptr<Receiver> rx;
    std::string dir;
};

Line& TheLine() {
    static Line* line = [] {
        static int argc = 1;
        static char name[] = "fuzz_received_page";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        auto* l = new Line;
        char pattern[] = "/tmp/ov-fuzz-rx-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        l->dir = pattern;
        l->window.name = l->dir + "/RX.APF";
        l->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (l->master < 0 || ::grantpt(l->master) != 0 || ::unlockpt(l->master) != 0) std::abort();
        ::fcntl(l->master, F_SETFL, ::fcntl(l->master, F_GETFL) | O_NONBLOCK);
        if (l->port.Open(::ptsname(l->master), comm::LineSettings{}) != 0) std::abort();
        l->rx = std::make_unique<Receiver>(&l->port, &l->window);
        return l;
    }();
    return *line;
}

// What the page must hold: DLE DLE is one 0x10, DLE and another byte is that byte, DLE ETX ends
// the page. `end` gets the length of the stream up to and with the DLE ETX (0 when it has none).
std::string PageBytes(const std::string& stream, bool reverse, std::size_t& end) {
    std::string out;
    bool dle = false;
    end = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(stream[i]);
        if (dle) {
            dle = false;
            if (b == kETX) {
                end = i + 1;
                break;
            }
            out += char(b);
        } else if (b == kDLE) {
            dle = true;
        } else {
            out += char(b);
        }
    }
    if (reverse)
        for (char& c : out)
            c = char(fax::ReverseBits(static_cast<std::uint8_t>(c)));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Line& line = TheLine();
    const fax::TFaxClass classes[] = {fax::fcClass1, fax::fcClass2, fax::fcClass2_0};
    const fax::TFaxClass cls = classes[data[0] % 3];
    std::string stream(reinterpret_cast<const char*>(data) + 1, std::min(size - 1, kMaxData));
    // A stream that does not end by itself ends after it; a DLE left open takes the first DLE of
    // the ending as data, so the second one ends it.
    std::size_t end = 0;
    PageBytes(stream, false, end);
    if (end == 0) stream += "\x10\x03\x10\x03";
    const std::string expected = PageBytes(stream, cls == fax::fcClass2, end);
    stream.resize(end); // nothing beyond the page's end reaches the line

    fax::FaxReceiveData* rx = line.rx.get();
    rx->session->faxClass = cls;
    ::unlink(line.window.name.c_str());
    if (!fax::CreateReceiveFile(rx) || fax::BeginReceivedPage(rx) != 0) std::abort();

    std::size_t written = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended) {
        if (written < stream.size()) {
            const ssize_t n = ::write(line.master, stream.data() + written, stream.size() - written);
            if (n > 0) written += std::size_t(n);
        }
        ended = fax::ReadPageData(rx);
        if (!ended) line.port.WaitForInput(1);
        if (std::chrono::steady_clock::now() > deadline) std::abort(); // the page never ended
    }
    if (rx->session->error != 0 || written != stream.size()) std::abort();
    if (fax::FinishReceivedPage(rx) != 0) std::abort();
    fax::CloseReceiveFile(rx);

    const docs::ApfDocumentCheck check = docs::CheckApfDocument(line.window.name);
    if (!check.Whole() || check.Pages != 1) std::abort();
    docs::ApfReader reader;
    docs::TFaxPageHeader page;
    std::string stored;
    if (reader.Open(line.window.name) != 0 || reader.SeekPage(1, page) != 0) std::abort();
    stored.resize(page.ImageLength);
    if (reader.ReadExact(stored.data(), stored.size()) != 0) std::abort();
    if (stored != expected || (page.ImageFlags & docs::PageFlagLineLengths)) std::abort();
    return 0;
}
