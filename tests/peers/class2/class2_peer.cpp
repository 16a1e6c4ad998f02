/*
 * Emulates a Class 2 and Class 2.0 fax modem on a pseudo-terminal, with two spandsp terminals
 * inside it: one plays the modem's own fax engine, the other the far machine. One thread polls the
 * port, hands bytes to the command parser or the page collector, checks timers and flushes
 * replies. Calls are store and forward: pages from the client are collected and go over the
 * simulated line at end of procedure, while an incoming fax is received whole before the client
 * hears of the connection. Line time advances inside RunLine alone, so a call stands still between
 * commands. Test code reads the call result under the shared mutex.
 */
#include "tests/peers/class2/class2_peer.h"
#include "tests/peers/support/fax_test_helpers.h"

#include <spandsp.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace ov::test {

namespace {

using Clock = std::chrono::steady_clock;

// These constants all rest on 8000 samples per second: 8000 / 160 gives the 50 ticks, and 480
// samples are exactly three blocks. Change them together.
constexpr int kBlock = 160;            // samples per 20 ms of the simulated line
constexpr int kLineDelaySamples = 480; // 60 ms each way
constexpr int kTicksPerSecond = 50;
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kDc2 = 0x12;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kSub = 0x1A;

// Swaps nibbles, then bit pairs, then single bits, so 0x01 becomes 0x10, 0x40 and finally 0x80.
// Applying it twice gives the byte back, so one function serves both directions.
uint8_t ReverseByte(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

// --- T.30 frames and Class 2 parameters ---------------------------------------------------------

// T.30 bit n (1-based) of a frame's information field; msg holds address, control, FCF, field.
int FrameBit(const std::vector<uint8_t>& msg, int n) {
    // Three header bytes come before the field, so bit 15 is found in msg[4], shifted right by 6.
    // A bit beyond the end of a short frame reads as 0, which lets callers ask for optional bits
    // without checking the length.
    const size_t byte = 3 + size_t(n - 1) / 8;
    if (byte >= msg.size()) return 0;
    return (msg[byte] >> ((n - 1) % 8)) & 1;
}

// Class 2 minimum scan time code from T.30 bits 21 to 23.
int ScanTimeCode(const std::vector<uint8_t>& msg) {
    // Bit 21 is the lowest bit of the table index. With bits 21 to 23 all set the index is 7 and
    // the code 0; a frame too short to hold them gives index 0 and code 5.
    const int v = FrameBit(msg, 21) | FrameBit(msg, 22) << 1 | FrameBit(msg, 23) << 2;
    static const int kCodes[8] = {5, 1, 3, 4, 7, 6, 2, 0};
    return kCodes[v];
}

// One set of session parameters, in the order in which Text() prints them and Set() reads them.
// The same type holds the client's settings, the far end's abilities and the negotiated result, so
// adding or moving a field changes every line built from Text().
struct Params {
    int vr = 0, br = 3, wd = 0, ln = 2, df = 0, ec = 0, bf = 0, st = 0;
    std::string Text() const {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d,%d,%d", vr, br, wd, ln, df, ec, bf, st);
        return buf;
    }
    // Sets the fields given in "a,b,,d": empty or missing fields stay. False on a bad value.
    bool Set(const std::string& text) {
        // Fields are written as they are parsed, so a bad third field returns false with the first
        // two already changed. The caller in Extended therefore works on a copy. For example
        // "1,,0" sets vr and wd and leaves br alone.
        int* fields[8] = {&vr, &br, &wd, &ln, &df, &ec, &bf, &st};
        static const int kMax[8] = {1, 5, 2, 2, 3, 2, 1, 7};
        size_t start = 0;
        for (int i = 0; i < 8 && start <= text.size(); ++i) {
            size_t comma = text.find(',', start);
            if (comma == std::string::npos) comma = text.size();
            const std::string f = text.substr(start, comma - start);
            if (!f.empty()) {
                if (f.find_first_not_of("0123456789") != std::string::npos) return false;
                const int v = std::atoi(f.c_str());
                if (v > kMax[i]) return false;
                *fields[i] = v;
            }
            start = comma + 1;
        }
        return true;
    }
};

Params ParamsFromDis(const std::vector<uint8_t>& msg) {
    Params p;
    p.vr = FrameBit(msg, 15);
    const bool v29 = FrameBit(msg, 11), v27 = FrameBit(msg, 12), v17 = FrameBit(msg, 14);
    p.br = (v29 && v27 && v17) ? 5 : v29 ? 3 : v27 ? 1 : 0;
    p.wd = FrameBit(msg, 17) ? 1 : FrameBit(msg, 18) ? 2 : 0;
    p.ln = FrameBit(msg, 19) ? 2 : FrameBit(msg, 20) ? 1 : 0;
    p.df = FrameBit(msg, 16);
    p.ec = FrameBit(msg, 27);
    p.st = ScanTimeCode(msg);
    return p;
}

Params ParamsFromDcs(const std::vector<uint8_t>& msg) {
    Params p;
    p.vr = FrameBit(msg, 15);
    // Bits 11 to 14 are packed with bit 11 lowest, so bits 12 and 14 together make 2 + 8 = 10,
    // which is rate code 4. Two modulations can share a speed, which is why 3 and 11 both map to
    // 2. Values with no case of their own fall to code 3.
    const int v =
        FrameBit(msg, 11) | FrameBit(msg, 12) << 1 | FrameBit(msg, 13) << 2 | FrameBit(msg, 14) << 3;
    switch (v) {
    case 0:
        p.br = 0;
        break;
    case 2:
        p.br = 1;
        break;
    case 3:
    case 11:
        p.br = 2;
        break;
    case 10:
        p.br = 4;
        break;
    case 8:
        p.br = 5;
        break;
    default:
        p.br = 3;
        break;
    }
    p.wd = FrameBit(msg, 17) ? 1 : FrameBit(msg, 18) ? 2 : 0;
    p.ln = FrameBit(msg, 19) ? 2 : FrameBit(msg, 20) ? 1 : 0;
    p.df = 0; // delivered to the client as Modified Huffman whatever the line used
    p.ec = 0;
    p.st = ScanTimeCode(msg);
    return p;
}

// The station id in a CSI or TSI frame: 20 characters, the last one first.
std::string IdentFromFrame(const std::vector<uint8_t>& msg) {
    // Walks from the last byte down to index 3, just after the header, which undoes the reversed
    // order. Padding spaces are then cut from both ends; an id made up of spaces alone comes back
    // empty.
    std::string id;
    for (size_t i = msg.size(); i > 3; --i)
        id.push_back(char(msg[i - 1]));
    const size_t end = id.find_last_not_of(' ');
    const size_t start = id.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : id.substr(start, end - start + 1);
}

// Picks modulation families rather than exact speeds. The slower families stay in the set, so the
// terminals can still fall back when training fails at the higher rate.
int ModemsForRate(int br) {
    if (br >= 4) return T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17;
    if (br >= 2) return T30_SUPPORT_V27TER | T30_SUPPORT_V29;
    return T30_SUPPORT_V27TER;
}

// --- page data ------------------------------------------------------------------------------

struct Page {
    // Used in both directions. Pages to send take their format from the negotiated parameters;
    // received pages take it from the TIFF and also carry the DCS parameters that are reported
    // before delivery.
    std::string data; // Modified Huffman, first bit in bit 0, ending with RTC
    bool fine = false;
    int wd = 0;
    int ppm = 2; // 0 MPS, 1 EOM, 2 EOP
    uint32_t lines = 0;
    Params dcs;
};

// Page width in pixels for the wd code; any code other than 1 or 2 counts as the standard 1728.
uint32_t WidthOf(int wd) {
    return wd == 1 ? 2048 : wd == 2 ? 2432 : 1728;
}

// Writes the client's pages as a G3 TIFF that the modem's fax terminal sends.
bool WriteDocument(const std::filesystem::path& file, const std::vector<Page>& pages) {
    // Width and resolution are passed for each page separately, so one document may mix them.
    std::vector<MhPage> mh;
    for (const auto& p : pages)
        mh.push_back({p.data, p.fine, WidthOf(p.wd)});
    return WriteMhTiff(file, mh);
}

// Reads every page of a bilevel TIFF and codes it again as Modified Huffman through libtiff.
std::vector<Page> ReadPagesAsMh(const std::filesystem::path& file, const std::filesystem::path& scratch) {
    // An empty list means that the input could not be opened, and Answer treats it as a call that
    // brought no page. If the scratch file cannot be opened later on, the pages coded so far are
    // returned.
    std::vector<Page> pages;
    TIFF* in = TIFFOpen(file.c_str(), "r");
    if (!in) return pages;
    do {
        uint32_t width = 0, length = 0;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
        float yres = 98.0f;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
        TIFFGetFieldDefaulted(in, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(in, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(in, TIFFTAG_YRESOLUTION, &yres);
        // Brings both units to lines per inch before the test below: 77 lines per centimetre
        // become about 196 and count as fine, while 38.5 become about 98 and count as standard.
        const float per_inch = unit == RESUNIT_CENTIMETER ? yres * 2.54f : yres;
        Page page;
        page.fine = per_inch > 150.0f;
        page.wd = width >= 2432 ? 2 : width >= 2048 ? 1 : 0;
        page.lines = length;
        // The same buffer is read from one file and written to the other, which works because both
        // have the same width and one bit per pixel.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(in)));
        TIFF* out = TIFFOpen(scratch.c_str(), "w");
        if (!out) break;
        SetG3Tags(out, width, length, page.fine);
        for (uint32_t y = 0; y < length; ++y) {
            // A row that fails to decode is replaced with zeros instead of being skipped, so the
            // page keeps the line count already stored in page.lines.
            if (TIFFReadScanline(in, row.data(), y, 0) < 0) std::fill(row.begin(), row.end(), 0);
            // Files in which a zero bit means black are inverted here, so that the coder sees zero
            // as white whatever the source used.
            if (photometric != PHOTOMETRIC_MINISWHITE)
                for (auto& b : row)
                    b = uint8_t(~b);
            TIFFWriteScanline(out, row.data(), y, 0);
        }
        TIFFClose(out);
        // The scratch file is closed and opened again because the coded strip and its byte count
        // are complete on disk only after the close. Strip 0 is the only one read, so this relies
        // on the whole page being written as a single strip.
        TIFF* coded = TIFFOpen(scratch.c_str(), "r");
        if (!coded) break;
        uint64_t* counts = nullptr;
        if (TIFFGetField(coded, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
            page.data.resize(size_t(counts[0]));
            TIFFReadRawStrip(coded, 0, page.data.data(), tmsize_t(page.data.size()));
        }
        TIFFClose(coded);
        // End of page: RTC, six EOLs (000000000001), first bit in bit 0.
        static const uint8_t kRtc[] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
        page.data.append(reinterpret_cast<const char*>(kRtc), sizeof kRtc);
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(in));
    TIFFClose(in);
    return pages;
}

// Decides in Feed where each incoming byte goes. AT+FDT leads to PageIn and AT+FDR to WaitDc2; the
// end of the page data or the delivery of the page returns to Command.
enum class Mode {
    Command, // command lines
    PageIn,  // page data from the client until DLE ETX (or a Class 2.0 DLE ppm)
    WaitDc2, // the modem waits for the client's DC2 before it delivers a page
};

// An outgoing call passes from OnHook through Dialling to Sending, an incoming one through Ringing
// to Receiving. EndCall brings either back to OnHook, as does a call that fails or is given up.
enum class CallState { OnHook, Dialling, Ringing, Sending, Receiving };

} // namespace

// The modem thread works on these fields without a lock while it runs. The exceptions are result
// and delivered, which are touched under mu because test code reads them from its own thread.
struct Class2Peer::Impl : ModemPeerState<Class2Peer::Result> {
    explicit Impl(Options o)
        : ModemPeerState(PeerLog("OV_CLASS2_PEER_LOG", "class2-peer")), opts(std::move(o)) {}
    ~Impl() override {
        // The thread is stopped first because it uses the terminals freed next. Freeing an
        // unfinished far terminal still records a dropped call, and the work directory goes last
        // because the terminals use files in it.
        StopThread();
        FreeTerminals();
        if (own_work) {
            std::error_code ec;
            std::filesystem::remove_all(work, ec);
        }
    }

    Options opts;
    std::filesystem::path work;
    bool own_work = false;

    // Modem settings.
    bool echo = true;
    // What the client last chose with AT+FCLASS; "0" is not a fax class, so calls take their
    // dialect from fax_class instead.
    std::string fclass = "0";
    std::string fax_class = "2"; // the fax dialect in use for calls
    int s0 = 0;
    int fcr = 0, faa = 0, flo = 0, fbo = 0;
    // Entry 0 enables the receiver's parameters, entry 1 the transmitter's and entry 2 the station
    // ids in Class 2.0 reports. Entry 3 is stored and read back without further effect.
    int fnr[4] = {0, 0, 0, 0};
    std::string local_id;
    Params caps;       // +FDCC / +FCC
    Params session;    // +FDIS / +FIS
    int fps_value = 1; // the last page status, read by AT+FPS? / AT+FPTS?
    std::vector<std::pair<std::string, std::string>> stored; // other +F parameters

    // Port.
    Mode mode = Mode::Command;
    std::string line_in;
    std::string page_in;
    // Set when the last page byte was a DLE. It lives outside OnPageByte because the two bytes of
    // a pair can arrive in separate reads.
    bool page_dle = false;
    // When this passes, the page is delivered even though no DC2 came, so a client that does not
    // send one still gets its data.
    Clock::time_point dc2_deadline;

    // Call.
    CallState call = CallState::OnHook;
    Clock::time_point call_due;
    int rings = 0;
    Clock::time_point next_ring;
    // Both terminals are owned here, exist only during a call and are released by FreeTerminals;
    // null means that there is none.
    fax_state_t* modem = nullptr;
    fax_state_t* far = nullptr;
    bool modem_done = false;
    bool far_done = false;
    bool second_document_sent = false;
    DelayLine to_far{kLineDelaySamples}, to_modem{kLineDelaySamples};
    std::vector<uint8_t> far_csi, far_dis, far_tsi;
    std::vector<std::pair<int, std::vector<uint8_t>>> far_dcs; // (pages confirmed before it, frame)
    Params remote;                                             // sending: the far end's DIS
    Params negotiated; // sending: the session parameters reported with +FDCS / +FCS
    bool dcs_reported = false;
    std::vector<Page> tx_pages;
    // Counts down the scripted bad page statuses within one call, so a client that retries gets
    // through in the end.
    int status_faults_left = 0;
    std::vector<Page> rx_pages;
    size_t rx_next = 0;
    bool rx_over = false;
    std::string last_rx_dcs;
    // Counts deliveries, not distinct pages: a page given again after a bad status adds one more,
    // and EndCall does not reset it.
    int delivered = 0; // guarded by mu

    bool Class20() const { return fax_class == "2.0"; }

    // --- output -------------------------------------------------------------------------------

    void Write(const std::string& bytes) { out_pending += bytes; }
    void Line(const std::string& text) { Write("\r\n" + text + "\r\n"); }
    void Ok() { Line("OK"); }
    void Error() { Line("ERROR"); }

    std::string Name(const char* class2, const char* class20) const { return Class20() ? class20 : class2; }

    // The two dialects differ in name and in padding: code 0 is "+FHS:00" in Class 2.0 and
    // "+FHNG:0" in Class 2.
    std::string HangUpLine(int code) const {
        char buf[32];
        if (Class20())
            std::snprintf(buf, sizeof buf, "+FHS:%02d", code);
        else
            std::snprintf(buf, sizeof buf, "+FHNG:%d", code);
        return buf;
    }

    // Class 2 sends these reports unasked, while in Class 2.0 the client must first enable each
    // kind with AT+FNR.
    bool ReportIds() const { return !Class20() || fnr[2]; }
    bool ReportReceiverParams() const { return !Class20() || fnr[0]; }
    bool ReportTransmitterParams() const { return !Class20() || fnr[1]; }

    // Class 2 modems deliver received page data with each byte reversed (first bit in bit 7)
    // and take page data to send in T.4 order; Class 2.0 modems use T.4 order both ways.
    bool Reversed(BitOrder order, bool to_client) const {
        // With the default order, a Class 2 client reading a page gets reversed bytes; the other
        // default cases do not reverse.
        bool reversed =
            order == BitOrder::Reversed || (order == BitOrder::ClassDefault && to_client && !Class20());
        // An odd AT+FBOR or AT+FBO value flips the outcome in both directions, so a Class 2 client
        // that sets 1 reads pages in T.4 order.
        return reversed != bool(fbo & 1);
    }

    // --- spandsp terminals ----------------------------------------------------------------------

    static void FarPhaseE(t30_state_t* t30, void* user, int code) {
        // spandsp calls this from within fax_tx, fax_rx or t30_terminate, so no caller may hold mu
        // at that point. The lock is released before waiters are woken.
        auto* self = static_cast<Impl*>(user);
        {
            std::lock_guard lock(self->mu);
            self->result.RecordPhaseE(t30, code);
        }
        self->cv.notify_all();
        self->far_done = true;
    }

    // Notes only that the modem's side has finished. Success is judged from the far terminal's
    // result, so the code passed here is not kept.
    static void ModemPhaseE(t30_state_t*, void* user, int) { static_cast<Impl*>(user)->modem_done = true; }

    static void FarFrame(t30_state_t*, void* user, int incoming, const uint8_t* msg, int len) {
        auto* self = static_cast<Impl*>(user);
        // A frame without address, control and FCF bytes has nothing to classify.
        if (len < 3) return;
        // Masks the lowest bit, which differs between the two ends of a call, so 0x2F and 0x2E
        // both count as EOP.
        const int fcf = msg[2] & 0xFE;
        std::vector<uint8_t> frame(msg, msg + len);
        int confirmed = 0;
        {
            std::lock_guard lock(self->mu);
            self->result.frames.push_back({incoming == 0, fcf});
            // Recounts the confirmations the far end has received so far, which is the number of
            // pages already accepted. Each DCS is stored with this number so that Answer can tell
            // which page it belongs to.
            for (const auto& f : self->result.frames)
                if (!f.sent && (f.fcf == kMCF || f.fcf == 0xCC)) ++confirmed;
        }
        // Only what the far end itself sent is kept for reports to the client. For the ids and DIS
        // the latest frame wins; DCS frames are all kept, in order.
        if (incoming) return;
        if (fcf == T30_CSI) self->far_csi = frame;
        if (fcf == T30_DIS) self->far_dis = frame;
        if (fcf == T30_TSI) self->far_tsi = frame;
        if (fcf == T30_DCS) self->far_dcs.emplace_back(confirmed, frame);
    }

    // spandsp asks here whether another document follows. It is offered once: the flag makes the
    // next request return 0, so the call can end.
    static int FarDocument(t30_state_t* t30, void* user, int) {
        auto* self = static_cast<Impl*>(user);
        if (self->opts.tx_tiff2.empty() || self->second_document_sent) return 0;
        self->second_document_sent = true;
        t30_set_tx_file(t30, self->opts.tx_tiff2.c_str(), -1, -1);
        return 1;
    }

    fax_state_t* NewTerminal(bool calling, const char* tag) {
        fax_state_t* fax = fax_init(nullptr, calling);
        if (!fax) return nullptr;
        log.SetUp(fax_get_logging_state(fax), tag);
        // Makes the terminal fill idle stretches with silence, so audio keeps flowing while one
        // side waits for the other.
        fax_set_transmit_on_idle(fax, 1);
        fax_set_tep_mode(fax, 0);
        t30_state_t* t30 = fax_get_t30_state(fax);
        log.SetUp(t30_get_logging_state(t30), tag);
        // Error correction is off on both terminals, which is why Negotiate and ParamsFromDcs
        // report ec as 0.
        t30_set_ecm_capability(t30, 0);
        return fax;
    }

    // The far end picks up (sending side: it answers and receives) or calls (it sends).
    bool StartFar(bool calling) {
        // Everything left from the previous call is cleared before the terminal exists, because
        // its callbacks start filling these fields as soon as the line runs.
        far_done = false;
        second_document_sent = false;
        far_csi.clear();
        far_dis.clear();
        far_tsi.clear();
        far_dcs.clear();
        {
            // The previous call's result stays readable up to this point, then disappears for the
            // new call.
            std::lock_guard lock(mu);
            result = Result{};
        }
        // Emptying the delay lines keeps the last 60 ms of an earlier call from being heard by the
        // new terminals.
        to_far.Reset();
        to_modem.Reset();
        far = NewTerminal(calling, "far");
        if (!far) return false;
        t30_state_t* t30 = fax_get_t30_state(far);
        t30_set_tx_ident(t30, opts.far_ident.c_str());
        // The calling terminal is the one that sends in this emulator, so this flag also decides
        // whether it gets a file to send or one to fill.
        if (calling) {
            t30_set_tx_file(t30, opts.tx_tiff.c_str(), -1, -1);
            t30_set_document_handler(t30, FarDocument, this);
        } else {
            t30_set_rx_file(t30, opts.rx_tiff.c_str(), -1);
        }
        t30_set_supported_resolutions(t30, opts.far_resolutions ? opts.far_resolutions
                                                                : T30_SUPPORT_STANDARD_RESOLUTION |
                                                                      T30_SUPPORT_FINE_RESOLUTION);
        t30_set_phase_e_handler(t30, FarPhaseE, this);
        t30_set_real_time_frame_handler(t30, FarFrame, this);
        return true;
    }

    // Limits what the modem's terminal offers to what the client asked for: br 3 leaves out V.17,
    // and without fine the other end cannot choose fine resolution. When sending, send.tif must
    // have been written beforehand.
    bool StartModem(bool calling, int br, bool fine) {
        modem_done = false;
        modem = NewTerminal(calling, "modem");
        if (!modem) return false;
        t30_state_t* t30 = fax_get_t30_state(modem);
        t30_set_tx_ident(t30, local_id.c_str());
        t30_set_supported_modems(t30, ModemsForRate(br));
        t30_set_supported_resolutions(t30, fine
                                               ? T30_SUPPORT_STANDARD_RESOLUTION | T30_SUPPORT_FINE_RESOLUTION
                                               : T30_SUPPORT_STANDARD_RESOLUTION);
        t30_set_phase_e_handler(t30, ModemPhaseE, this);
        if (calling)
            t30_set_tx_file(t30, (work / "send.tif").c_str(), -1, -1);
        else
            t30_set_rx_file(t30, (work / "received.tif").c_str(), -1);
        return true;
    }

    void FreeTerminals() {
        if (far) {
            // A far end cut off in mid-call must still produce a result, or a test waiting for the
            // end of the call would wait in vain. If t30_terminate has not already reported the
            // end, the next check records a dropped call.
            if (!far_done) {
                t30_state_t* t30 = fax_get_t30_state(far);
                t30_terminate(t30);
                if (!far_done) FarPhaseE(t30, this, T30_ERR_CALLDROPPED);
            }
            fax_free(far);
            far = nullptr;
        }
        if (modem) {
            fax_free(modem);
            modem = nullptr;
        }
    }

    // Runs the simulated line until `done` holds or the time runs out.
    bool RunLine(const std::function<bool()>& done, int max_seconds) {
        // The limit is in line time, not wall time: 15 seconds are 750 ticks of 20 ms, run as fast
        // as the processor allows. The port is not served meanwhile.
        int16_t modem_out[kBlock], far_out[kBlock], in[kBlock];
        for (int t = 0; t < max_seconds * kTicksPerSecond; ++t) {
            // The buffers are zeroed on each tick because a terminal may be absent or produce
            // fewer than kBlock samples; the rest is then silence.
            std::fill(modem_out, modem_out + kBlock, 0);
            std::fill(far_out, far_out + kBlock, 0);
            if (modem) fax_tx(modem, modem_out, kBlock);
            if (far) fax_tx(far, far_out, kBlock);
            // Both sides have produced their block before either hears one, so the two directions
            // get the same delay.
            to_far.Pass(modem_out, in, kBlock);
            if (far) fax_rx(far, in, kBlock);
            to_modem.Pass(far_out, in, kBlock);
            if (modem) fax_rx(modem, in, kBlock);
            if (done()) return true;
        }
        return false;
    }

    // --- calls ----------------------------------------------------------------------------------

    void EndCall() {
        // Goes first so that an unfinished call is recorded as dropped. The page lists are emptied
        // below, so a caller holding a reference into them must return right after this call.
        // Client settings such as fclass and caps are kept.
        FreeTerminals();
        call = CallState::OnHook;
        mode = Mode::Command;
        tx_pages.clear();
        rx_pages.clear();
        rx_next = 0;
        rx_over = false;
        dcs_reported = false;
    }

    void OnDial(const std::string& number) {
        // Only records the number and sets a deadline. The outcome comes from DialDue once Timers
        // sees the deadline pass, so the port stays served while the call is being set up.
        RecordNumber(number);
        if (fclass == "0")
            fax_class = "2";
        else
            fax_class = fclass;
        // While this state lasts, OnLine records and echoes commands but does not act on them.
        call = CallState::Dialling;
        call_due = Clock::now() + opts.answer_after;
    }

    void DialDue() {
        // A scripted failure puts the modem back on hook before it reports, so the client can dial
        // again at once.
        switch (opts.failure) {
        case CallFailure::Busy:
            call = CallState::OnHook;
            return Line("BUSY");
        case CallFailure::NoAnswer:
            call = CallState::OnHook;
            return Line("NO ANSWER");
        case CallFailure::NoDialtone:
            call = CallState::OnHook;
            return Line("NO DIALTONE");
        case CallFailure::Voice:
            call = CallState::OnHook;
            return Line("VOICE");
        case CallFailure::None:
            break;
        }
        // The far end answers; the call stands still once its identification is queued.
        if (!StartFar(false) || !RunLine([this] { return !far_dis.empty(); }, 15)) {
            // Stops at the tick where the far end queues its DIS, then leaves it frozen in
            // mid-call. TransmitDocument carries on from there, so a slow client cannot make the
            // far end time out.
            EndCall();
            return Line("NO CARRIER");
        }
        call = CallState::Sending;
        // A page number of 0 or less means that no fault is scripted for this call.
        status_faults_left = opts.page_status.page > 0 ? opts.page_status.times : 0;
        remote = ParamsFromDis(far_dis);
        Line(Name("+FCON", "+FCO"));
        if (ReportIds() && !far_csi.empty())
            Line(Name("+FCSI:", "+FCI:") + "\"" + IdentFromFrame(far_csi) + "\"");
        if (ReportReceiverParams()) Line(Name("+FDIS:", "+FIS:") + remote.Text());
        Ok();
    }

    Params Negotiate() const {
        Params p = session;
        p.vr = std::min(session.vr, remote.vr);
        const int br = std::min(session.br, remote.br);
        // Rounds up to the top speed of the modulation family, matching the families ModemsForRate
        // selects, and the next line caps it at the far end's ability. With session 2 and remote 3
        // the minimum is 2 and the result 3; with remote 0 it first becomes 1, then 0.
        p.br = br >= 4 ? 5 : br >= 2 ? 3 : 1;
        if (remote.br < p.br) p.br = remote.br;
        p.wd = std::min(session.wd, remote.wd);
        p.ln = std::min(session.ln, remote.ln);
        // The client's page data is handled as Modified Huffman whatever it asked for, so the
        // session is reported that way.
        p.df = 0;
        p.ec = 0;
        p.bf = 0;
        // The receiver sets the minimum scan time, so its value is taken over unchanged.
        p.st = remote.st;
        return p;
    }

    void OnFdt() {
        if (call != CallState::Sending) return Error();
        const Params p = Negotiate();
        // Reports the parameters before the first page and again only when they have changed, for
        // example after AT+FDIS between two pages.
        if (!dcs_reported || p.Text() != negotiated.Text()) {
            negotiated = p;
            dcs_reported = true;
            if (ReportTransmitterParams()) Line(Name("+FDCS:", "+FCS:") + p.Text());
        }
        Line("CONNECT");
        // The XON tells the client that it may start sending page data; some clients wait for it
        // after CONNECT.
        Write(std::string(1, char(kXon)));
        mode = Mode::PageIn;
        // Also throws away the data of a page that was refused with a scripted status, since the
        // client sends it again from the start.
        page_in.clear();
        page_dle = false;
    }

    // A byte of page data from the client.
    void OnPageByte(uint8_t c) {
        // Undoes the DLE coding of the data: DLE DLE stands for one 0x10 byte and DLE SUB for two.
        // A pair with no known meaning is dropped.
        if (page_dle) {
            page_dle = false;
            if (c == kDle) {
                page_in.push_back(char(kDle));
            } else if (c == kSub) {
                page_in.append(2, char(kDle));
            } else if (c == kEtx) {
                // The page is not closed yet. Its data waits in page_in until AT+FET says what
                // follows.
                mode = Mode::Command;
                if (Class20()) {
                    fps_value = 1;
                    Ok(); // the client follows with AT+FET
                } else {
                    Ok();
                }
            } else if (Class20() && (c == ',' || c == ';' || c == '.')) {
                // In Class 2.0 the terminator itself carries the post-page message, so PageEnd
                // runs at once and gives the reply.
                mode = Mode::Command;
                PageEnd(c == ',' ? 0 : c == ';' ? 1 : 2);
            }
            return;
        }
        if (c == kDle) {
            page_dle = true;
            return;
        }
        page_in.push_back(char(c));
    }

    void PageEnd(int ppm) {
        // Closes the page held in page_in and replies to the client. Both AT+FET and the Class 2.0
        // terminators lead here.
        if (call != CallState::Sending) return Error();
        if (ppm >= 3) ppm -= 3; // procedure interrupt requests are treated as the plain ones
        // A refused page is not added to tx_pages, so its retry gets the same number and can be
        // refused again while faults remain.
        const int number = int(tx_pages.size()) + 1;
        if (opts.hang_up.page == number) {
            Line(HangUpLine(opts.hang_up.code));
            Error();
            return EndCall();
        }
        if (opts.page_status.page == number && status_faults_left > 0) {
            --status_faults_left;
            fps_value = opts.page_status.status;
            // Class 2.0 signals a bad page with ERROR, and the client then reads the status with
            // AT+FPS?. Class 2 gets the status in the +FPTS line, followed by OK.
            if (Class20()) return Error();
            Line("+FPTS:" + std::to_string(opts.page_status.status));
            return Ok();
        }
        Page page;
        page.data = page_in;
        // From here on pages are held with the first bit in bit 0, so the data is turned only when
        // the client used the other order.
        if (Reversed(opts.to_modem, false))
            for (auto& b : page.data)
                b = char(ReverseByte(uint8_t(b)));
        page.lines = CountCodedLines(page.data);
        page.fine = negotiated.vr == 1;
        page.wd = negotiated.wd;
        page.ppm = ppm;
        tx_pages.push_back(std::move(page));
        page_in.clear();
        fps_value = 1;
        // Pages before the last are acknowledged as good although nothing has gone over the line
        // yet. A real transmission failure therefore shows up only at the final page.
        if (ppm != 2) {
            if (!Class20()) Line("+FPTS:1");
            return Ok();
        }
        // End of procedure: the whole document goes out now.
        const bool sent = TransmitDocument();
        // The line work is over by now, so the client gets page status, hang-up code and final
        // result together; a failed document reports status 2 and hang-up code 50.
        if (sent) {
            if (!Class20()) Line("+FPTS:1");
            Line(HangUpLine(0));
            Ok();
        } else {
            fps_value = 2;
            Line(HangUpLine(50));
            Error();
        }
        EndCall();
    }

    bool TransmitDocument() {
        const auto file = work / "send.tif";
        if (!WriteDocument(file, tx_pages)) return false;
        int br = negotiated.br;
        bool fine = false;
        // One fine page is enough to make the modem offer fine resolution for the whole call,
        // since the terminal is set up only once.
        for (const auto& p : tx_pages)
            fine = fine || p.fine;
        if (!StartModem(true, br, fine)) return false;
        // At most twenty minutes of line time, so a call that hangs still ends.
        RunLine([this] { return far_done && modem_done; }, 20 * 60);
        // One more second of line time lets sound still in the delay lines arrive before the
        // terminals are freed.
        RunLine([] { return false; }, 1);
        std::lock_guard lock(mu);
        // The far end's view decides: it must have finished without error and have received as
        // many pages as the client handed over.
        return result.finished && result.completion_code == T30_ERR_OK &&
               result.pages_rx == int(tx_pages.size());
    }

    void StartRinging() {
        // A ring request made while a call is in progress is dropped, not queued.
        if (call != CallState::OnHook) return;
        call = CallState::Ringing;
        rings = 0;
        next_ring = Clock::now();
    }

    void RingDue() {
        // Checked before ringing, so with max_rings 3 the third RING is followed by one more full
        // interval before the caller gives up.
        if (rings >= opts.max_rings) {
            call = CallState::OnHook; // the caller gives up
            return;
        }
        ++rings;
        Line("RING");
        next_ring = Clock::now() + opts.ring_interval;
        // S0 = 2 answers on the second RING; 0 leaves answering to ATA.
        if (s0 > 0 && rings >= s0) Answer();
    }

    void Answer() {
        if (call != CallState::Ringing) return Line("NO CARRIER");
        // In Class 0 without AT+FAA=1 the modem does not take fax calls, so the call is lost.
        if (fclass == "0" && !faa) {
            call = CallState::OnHook;
            return Line("NO CARRIER");
        }
        fax_class = fclass == "0" ? "2" : fclass;
        const Params want = caps;
        // Answering uses caps, not session, because the modem's abilities must be offered before
        // there is a session to negotiate.
        if (!StartFar(true) || !StartModem(false, want.br, want.vr == 1)) {
            EndCall();
            return Line("NO CARRIER");
        }
        call = CallState::Receiving;
        // The whole fax is received here, before the client gets any reply to ATA. The pages are
        // handed out afterwards, one per AT+FDR.
        RunLine([this] { return far_done && modem_done; }, 20 * 60);
        RunLine([] { return false; }, 1);
        rx_pages = ReadPagesAsMh(work / "received.tif", work / "scratch.tif");
        // Must come before mu is taken below, since freeing an unfinished far end reports through
        // FarPhaseE, which locks mu itself.
        FreeTerminals();
        // Post-page messages: each one the modem confirmed.
        std::vector<int> ppms;
        // Holds the last post-page message that has no confirmation yet. A repeated message
        // overwrites it, so MPS, MPS, MCF, EOP, MCF gives the two entries 0 and 2.
        int pending = -1;
        {
            std::lock_guard lock(mu);
            for (const auto& f : result.frames) {
                if (f.sent && (f.fcf == kMPS || f.fcf == kEOM || f.fcf == kEOP))
                    pending = f.fcf == kMPS ? 0 : f.fcf == kEOM ? 1 : 2;
                else if (!f.sent && (f.fcf == kMCF || f.fcf == 0xCC) && pending >= 0) {
                    ppms.push_back(pending);
                    pending = -1;
                }
            }
        }
        // Without a readable page there is nothing to deliver, so the client gets a hang-up code
        // instead of a connection.
        if (rx_pages.empty()) {
            Line(HangUpLine(70));
            Error();
            return EndCall();
        }
        for (size_t i = 0; i < rx_pages.size(); ++i) {
            Page& p = rx_pages[i];
            // A page with no confirmed message counts as followed by another page, or as the end
            // if it is the last.
            p.ppm = i < ppms.size() ? ppms[i] : (i + 1 < rx_pages.size() ? 0 : 2);
            // Later matches overwrite earlier ones, leaving the last DCS sent before this page was
            // confirmed. With DCS frames stored at counts 0 and 1, the first page takes the first
            // and the second page takes the other.
            for (const auto& [confirmed, frame] : far_dcs)
                if (size_t(confirmed) <= i) p.dcs = ParamsFromDcs(frame);
            // Width and resolution come from the stored page, because that is the data the client
            // will receive.
            p.dcs.vr = p.fine ? 1 : 0;
            p.dcs.wd = p.wd;
        }
        // The last page must say EOP, since DeliverPage uses it to mark the end of reception and
        // the client to stop asking.
        rx_pages.back().ppm = 2;
        rx_next = 0;
        rx_over = false;
        status_faults_left = opts.page_status.page > 0 ? opts.page_status.times : 0;
        Line(Name("+FCON", "+FCO"));
        if (ReportIds() && !far_tsi.empty())
            Line(Name("+FTSI:", "+FTI:") + "\"" + IdentFromFrame(far_tsi) + "\"");
        // Remembers what was reported so that the first AT+FDR does not repeat it.
        last_rx_dcs = rx_pages[0].dcs.Text();
        if (ReportTransmitterParams()) Line(Name("+FDCS:", "+FCS:") + last_rx_dcs);
        Ok();
    }

    void OnFdr() {
        if (call != CallState::Receiving) return Error();
        // After the last page one more AT+FDR is needed to obtain the hang-up code and put the
        // modem back on hook.
        if (rx_over || rx_next >= rx_pages.size()) {
            Line(HangUpLine(0));
            Ok();
            return EndCall();
        }
        const Page& p = rx_pages[rx_next];
        // Parameters are reported again when they differ from the last report, and also after an
        // EOM, which starts a new document.
        if (p.dcs.Text() != last_rx_dcs || (rx_next > 0 && rx_pages[rx_next - 1].ppm == 1)) {
            last_rx_dcs = p.dcs.Text();
            if (ReportTransmitterParams()) Line(Name("+FDCS:", "+FCS:") + last_rx_dcs);
        }
        Line("CONNECT");
        // The data waits for DC2 so that the client has time to switch its port from commands to
        // page data.
        mode = Mode::WaitDc2;
        dc2_deadline = Clock::now() + opts.dc2_wait;
    }

    void DeliverPage() {
        mode = Mode::Command;
        const Page& p = rx_pages[rx_next];
        const bool reversed = Reversed(opts.to_client, true);
        std::string bytes;
        bytes.reserve(p.data.size() + p.data.size() / 16 + 2);
        for (char c : p.data) {
            // The bit order is changed before the DLE test because doubling must apply to the
            // bytes that really go out: 0x08 reversed is 0x10 and has to be doubled.
            const uint8_t b = reversed ? ReverseByte(uint8_t(c)) : uint8_t(c);
            bytes.push_back(char(b));
            if (b == kDle) bytes.push_back(char(kDle));
        }
        bytes.push_back(char(kDle));
        bytes.push_back(char(kEtx));
        Write(bytes);
        const int number = int(rx_next) + 1;
        {
            std::lock_guard lock(mu);
            ++delivered;
        }
        // The scripted hang-up comes after the page data but in place of the page status, so the
        // client has the data without knowing how the page was judged.
        if (opts.hang_up.page == number) {
            Line(HangUpLine(opts.hang_up.code));
            Error();
            return EndCall();
        }
        int status = 1;
        if (opts.page_status.page == number && status_faults_left > 0) {
            --status_faults_left;
            status = opts.page_status.status;
        }
        char buf[64];
        // Status and line count are filled in from the page; the three remaining fields are fixed
        // zeros.
        std::snprintf(buf, sizeof buf, "%s%d,%u,0,0,0", Name("+FPTS:", "+FPS:").c_str(), status, p.lines);
        Line(buf);
        Line("+FET:" + std::to_string(p.ppm));
        Ok();
        // After any other status rx_next stays put, so the next AT+FDR delivers the same page
        // again until the scripted faults are used up.
        if (status == 1) {
            if (p.ppm == 2) rx_over = true;
            ++rx_next;
        }
    }

    // --- commands -------------------------------------------------------------------------------

    void OnLine(const std::string& received) {
        // Recorded before parsing, so test code also sees commands that are ignored or rejected.
        RecordCommand(received);
        if (echo) Write(received + "\r");
        // Like a real modem, the command starts at the first "AT" of the line (so "+++ATH" is ATH).
        std::string upper;
        for (char c : received)
            upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        const size_t at = upper.find("AT");
        if (at == std::string::npos) return;
        const std::string raw = received.substr(at);
        // The upper-case copy is used for matching and raw for text whose case matters. They have
        // the same length, so one index fits both.
        const std::string s = upper.substr(at);
        if (call == CallState::Dialling) return; // a real modem would abort the dialling
        size_t i = 2;
        bool ok = true;
        // Commands on a line run in order up to the first failure. Earlier ones keep their effect,
        // and the line gets one final OK or ERROR.
        while (ok && i < s.size()) {
            const char c = s[i];
            if (c == ';' || c == ' ') {
                ++i;
            } else if (c == '+') {
                size_t j = i + 1;
                while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j]))))
                    ++j;
                const std::string name = s.substr(i + 1, j - i - 1);
                std::string arg, arg_original;
                // Kinds are 'x' for a bare command, 't' for =?, 's' for = with a value and 'r' for
                // ?.
                char kind = 'x';
                if (j < s.size() && s[j] == '=') {
                    if (j + 1 < s.size() && s[j + 1] == '?') {
                        kind = 't';
                        j += 2;
                    } else {
                        kind = 's';
                        size_t k = j + 1;
                        bool quoted = false;
                        // A semicolon ends the argument unless it stands inside quotes, so a
                        // station id may contain one.
                        while (k < s.size() && (quoted || s[k] != ';')) {
                            if (s[k] == '"') quoted = !quoted;
                            ++k;
                        }
                        arg_original = raw.substr(j + 1, k - j - 1);
                        while (!arg_original.empty() && arg_original.back() == ' ')
                            arg_original.pop_back();
                        // This form, without spaces and in upper case, suits numbers and lists;
                        // station ids use arg_original to keep both.
                        for (char a : arg_original)
                            if (a != ' ') arg.push_back(char(std::toupper(static_cast<unsigned char>(a))));
                        j = k;
                    }
                } else if (j < s.size() && s[j] == '?') {
                    kind = 'r';
                    ++j;
                }
                i = j;
                bool async = false;
                ok = Extended(name, kind, arg, arg_original, async);
                // Commands that start a data phase or end a page write their own result, so adding
                // OK here would give the client two.
                if (async) return;
            } else if (c == 'D') {
                // Dialling takes the whole rest of the line. A leading T or P selects tone or
                // pulse and is not part of the number, so "DT5551234" dials 5551234.
                std::string number = raw.substr(i + 1);
                if (!number.empty() && (std::toupper(number[0]) == 'T' || std::toupper(number[0]) == 'P'))
                    number.erase(0, 1);
                OnDial(number);
                return;
            } else if (c == 'A') {
                Answer();
                return;
            } else if (c == 'H') {
                ++i;
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
                    ++i;
                // A call that is still ringing has not been answered, so hanging up leaves it
                // ringing.
                if (call != CallState::OnHook && call != CallState::Ringing) EndCall();
            } else if (c == 'S') {
                size_t j = i + 1;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                    ++j;
                const int reg = std::atoi(s.substr(i + 1, j - i - 1).c_str());
                if (j < s.size() && s[j] == '=') {
                    size_t k = j + 1;
                    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])))
                        ++k;
                    // S0 is the only register with an effect; others are accepted and read back as
                    // 0.
                    if (reg == 0) s0 = std::atoi(s.substr(j + 1, k - j - 1).c_str());
                    j = k;
                } else if (j < s.size() && s[j] == '?') {
                    Line(reg == 0 ? std::to_string(s0) : "0");
                    ++j;
                }
                i = j;
            } else if (c == 'E' || c == 'Q' || c == 'V' || c == 'X' || c == 'L' || c == 'M' || c == 'Z' ||
                       c == 'I' || c == '&') {
                size_t j = i + 1;
                if (c == '&' && j < s.size()) ++j;
                size_t k = j;
                while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])))
                    ++k;
                // A missing number means 0, so plain ATE turns echo off.
                const int value = k > j ? std::atoi(s.substr(j, k - j).c_str()) : 0;
                if (c == 'E') echo = value != 0;
                // ATZ and AT&F restore only the class and S0; echo and the fax parameters keep
                // their values.
                if (c == 'Z' || (c == '&' && s[i + 1] == 'F')) {
                    fclass = "0";
                    s0 = 0;
                }
                if (c == 'I') Line("Class 2/2.0 fax modem emulator (spandsp)");
                i = k;
            } else {
                ok = false;
            }
        }
        if (ok)
            Ok();
        else
            Error();
    }

    std::string StoredValue(const std::string& name) const {
        for (const auto& [n, v] : stored)
            if (n == name) return v;
        return "0";
    }

    bool Extended(const std::string& name, char kind, const std::string& arg, const std::string& arg_original,
                  bool& async) {
        // Handles all forms of a numeric setting in one place: it prints the value or range, or
        // checks and stores a new one. False makes the line end in ERROR with the field unchanged.
        auto number = [&](int max, int& field) {
            if (kind == 'r') {
                Line(std::to_string(field));
                return true;
            }
            if (kind == 't') {
                Line("(0-" + std::to_string(max) + ")");
                return true;
            }
            if (arg.empty() || arg.find_first_not_of("0123456789") != std::string::npos) return false;
            const int v = std::atoi(arg.c_str());
            if (v > max) return false;
            field = v;
            return true;
        };
        auto params = [&](Params& p) {
            if (kind == 'r') {
                Line(p.Text());
                return true;
            }
            if (kind == 't') {
                Line("(0,1),(0-5),(0-2),(0-2),(0),(0),(0),(0-7)");
                return true;
            }
            // Works on a copy so that a line with one bad field changes none of the parameters.
            Params copy = p;
            if (!copy.Set(arg)) return false;
            p = copy;
            return true;
        };
        if (name == "FCLASS") {
            if (kind == 'r') return Line(fclass), true;
            if (kind == 't') return Line(opts.classes), true;
            if (kind != 's') return false;
            // The commas at both ends make the search match whole entries: with "0,2,2.0", the
            // value "2" is found as ",2,", while "2." is not found.
            std::string list = "," + opts.classes + ",";
            if (arg.empty() || list.find("," + arg + ",") == std::string::npos) return false;
            fclass = arg;
            // Going back to class 0 leaves fax_class alone, so a running call keeps its dialect to
            // the end.
            if (arg != "0") fax_class = arg;
            return true;
        }
        if (name == "FCR") return number(1, fcr);
        if (name == "FAA") return number(1, faa);
        if (name == "FLO") return number(2, flo);
        if (name == "FBOR" || name == "FBO") return number(3, fbo);
        if (name == "FNR") {
            if (kind == 'r') {
                Line(std::to_string(fnr[0]) + "," + std::to_string(fnr[1]) + "," + std::to_string(fnr[2]) +
                     "," + std::to_string(fnr[3]));
                return true;
            }
            if (kind == 't') return Line("(0,1),(0,1),(0,1),(0,1)"), true;
            size_t start = 0;
            for (int k = 0; k < 4 && start <= arg.size(); ++k) {
                size_t comma = arg.find(',', start);
                if (comma == std::string::npos) comma = arg.size();
                const std::string f = arg.substr(start, comma - start);
                if (f == "1")
                    fnr[k] = 1;
                else if (f == "0")
                    fnr[k] = 0;
                else if (!f.empty())
                    return false;
                start = comma + 1;
            }
            return true;
        }
        if (name == "FLID" || name == "FLI" || name == "FPI") {
            if (kind == 'r') return Line("\"" + local_id + "\""), true;
            if (kind == 't') return Line("(20)(32-127)"), true;
            std::string id = arg_original;
            if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
            // Station ids are limited to the 20 characters that a T.30 identification frame can
            // hold.
            if (id.size() > 20) return false;
            if (name != "FPI") local_id = id;
            return true;
        }
        if (name == "FDCC" || name == "FCC") {
            const bool ok = params(caps);
            // New capabilities also become the starting point for the next session; AT+FDIS or
            // AT+FIS can then change the session alone.
            if (ok && kind == 's') session = caps;
            return ok;
        }
        if (name == "FDIS" || name == "FIS") return params(session);
        if (name == "FDCS" || name == "FCS") {
            if (kind == 'r') return Line(negotiated.Text()), true;
            return kind == 't';
        }
        if (name == "FPTS" || name == "FPS") {
            if (kind == 'r') return Line(std::to_string(fps_value)), true;
            if (kind == 't') return Line("(1-5)"), true;
            // The value is checked but not acted on; the status that decides whether a page is
            // given again is the one scripted in the options.
            if (arg.empty() || arg[0] < '1' || arg[0] > '5') return false;
            return true; // receiving: the status the client gives the page just delivered
        }
        if (name == "FDT") {
            if (kind != 'x') return false;
            async = true;
            OnFdt();
            return true;
        }
        if (name == "FDR") {
            if (kind != 'x') return false;
            async = true;
            OnFdr();
            return true;
        }
        if (name == "FET") {
            if (kind != 's' || arg.size() != 1 || arg[0] < '0' || arg[0] > '5') return false;
            async = true;
            PageEnd(arg[0] - '0');
            return true;
        }
        if (name == "FK" || name == "FKS") {
            // Cancelling a call reports hang-up code 2 and then lets OnLine add the OK. Outside a
            // call the command is accepted and does nothing.
            if (call == CallState::Sending || call == CallState::Receiving) {
                Line(HangUpLine(2));
                EndCall();
            }
            return true;
        }
        if (name == "FMFR" || name == "FMI") return Line("Orvane test modem"), kind == 'r' || kind == 'x';
        if (name == "FMDL" || name == "FMM") return Line("Class 2 emulator"), kind == 'r' || kind == 'x';
        if (name == "FREV" || name == "FMR") return Line("1.0"), kind == 'r' || kind == 'x';
        // Settings that clients may send but that do not change the emulation. Values are
        // remembered and read back, so setup lines with them succeed.
        static const char* kParameters[] = {
            "FAP",     "FBS",     "FBU",    "FBUF",  "FBUG",   "FCQ",   "FCT",  "FEA",    "FFC",
            "FHS",     "FIE",     "FIP",    "FIT",   "FLP",    "FLPL",  "FMS",  "FMINSP", "FND",
            "FNS",     "FPA",     "FPP",    "FPR",   "FPW",    "FRQ",   "FRY",  "FSA",    "FSP",
            "FSPL",    "FTBC",    "FPHCTO", "FCIG",  "FAXERR", "FECM",  "FRBC", "FREL",   "FCTCRTY",
            "FBADLIN", "FBADMUL", "FDFFC",  "FLNFC", "FVRFC",  "FWDFC", "FCR",  "FHNG"};
        for (const char* p : kParameters) {
            if (name != p) continue;
            if (kind == 'r') return Line(StoredValue(name)), true;
            if (kind == 't') return true;
            if (kind == 's') {
                for (auto& [n, v] : stored)
                    if (n == name) return v = arg, true;
                stored.emplace_back(name, arg);
            }
            return true;
        }
        return false;
    }

    // --- the port -------------------------------------------------------------------------------

    void Feed(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<uint8_t>(data[i]);
            // The mode is looked up again for each byte because it can change within one buffer:
            // what follows the carriage return of AT+FDT is already page data, and what follows
            // DLE ETX is a command again.
            if (mode == Mode::PageIn) {
                OnPageByte(c);
                continue;
            }
            if (mode == Mode::WaitDc2) {
                if (c == kDc2) DeliverPage();
                continue;
            }
            if (c == '\r') {
                std::string cmd = line_in;
                line_in.clear();
                // An empty line is ignored without a reply. The line feed of a CR LF pair is
                // dropped below as a control character, so it does not reach the next command.
                const size_t start = cmd.find_first_not_of(" \t\n");
                if (start != std::string::npos) OnLine(cmd.substr(start));
            } else if (c == '\b' || c == 0x7F) {
                if (!line_in.empty()) line_in.pop_back();
            } else if (c >= 32 && c < 127 && line_in.size() < 256) {
                // Characters beyond 256 are dropped while the line goes on, so a client that sends
                // no carriage return cannot make it grow without limit.
                line_in.push_back(char(c));
            }
        }
    }

    void Timers() {
        const auto now = Clock::now();
        // The exchange takes the request and clears it in one step, so a ring asked for from
        // another thread starts at most one call.
        if (ring_request.exchange(false)) StartRinging();
        if (call == CallState::Dialling && now >= call_due) DialDue();
        // Each step checks the state afresh, because an earlier one may have changed it.
        if (call == CallState::Ringing && now >= next_ring) RingDue();
        if (mode == Mode::WaitDc2 && now >= dc2_deadline) DeliverPage();
    }

    // Page data leave the modem at the line's rate: while a page comes in, the port is read no
    // faster than that, so that the client's flow control has something to do.
    int BytesPerSecond() const {
        static const int kRates[6] = {2400, 4800, 7200, 9600, 12000, 14400};
        // Eight bits make a byte on the line, so rate code 3 gives 9600 / 8 = 1200 bytes per
        // second.
        return kRates[std::clamp(negotiated.br, 0, 5)] / 8;
    }

    void Run() {
        // Counts the page bytes that may be read now. It grows with elapsed time up to a fifth of
        // a second's worth, 240 bytes at 9600 bit/s, and is zeroed outside page data so that idle
        // time cannot be saved up for a burst.
        double budget = 0;
        auto last = Clock::now();
        while (!stop.load()) {
            const auto now = Clock::now();
            const double elapsed = std::chrono::duration<double>(now - last).count();
            last = now;
            const bool paced = mode == Mode::PageIn;
            if (paced)
                budget = std::min(budget + elapsed * BytesPerSecond(), BytesPerSecond() / 5.0);
            else
                budget = 0;
            pollfd p{master_fd, 0, 0};
            // With the budget used up the port is not read, so data backs up in the terminal
            // buffers and the client's own flow control takes over.
            if (!paced || budget >= 1) p.events |= POLLIN;
            if (!out_pending.empty()) p.events |= POLLOUT;
            // The 20 ms limit keeps timers and budget moving when the port is idle.
            if (::poll(&p, 1, 20) < 0 && errno != EINTR) break;
            if (p.revents & POLLIN) {
                char buf[4096];
                const size_t want = paced ? std::min(sizeof buf, size_t(budget)) : sizeof buf;
                ssize_t n = ::read(master_fd, buf, std::max<size_t>(want, 1));
                // A failed or empty read does not end the loop, so a client may close the port and
                // open it again.
                if (n > 0) {
                    if (paced) budget -= double(n);
                    log.Bytes("dte->modem", buf, size_t(n));
                    Feed(buf, size_t(n));
                }
            }
            // Timers run before the flush, so a RING or a dial result goes out in the same pass.
            Timers();
            FlushOut();
        }
    }
};

Class2Peer::Class2Peer(Options options) : ModemPeer(std::make_unique<Impl>(std::move(options))) {}

Class2Peer::~Class2Peer() = default;

Class2Peer::Impl& Class2Peer::impl() const {
    // The cast is valid because the constructor hands the base class an Impl and nothing else.
    return static_cast<Impl&>(*state_);
}

int Class2Peer::Start() {
    Impl& d = impl();
    // A second start while the thread runs would replace the work directory and port under it.
    if (d.running()) return -EBUSY;
    if (d.opts.work_dir.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ov-class2-XXXXXX").string();
        // mkdtemp fills in the name inside the given buffer, so a writable string is passed. The
        // directory made here is marked as owned and removed by the destructor; one supplied by
        // the test is left in place.
        if (!::mkdtemp(tmpl.data())) return -errno;
        d.work = tmpl;
        d.own_work = true;
    } else {
        d.work = d.opts.work_dir;
        std::error_code ec;
        std::filesystem::create_directories(d.work, ec);
    }
    // The port must exist before the thread starts, because Run polls its descriptor from the
    // first pass.
    if (int rc = d.OpenPort(); rc < 0) return rc;
    d.StartThread([&d] { d.Run(); });
    return 0;
}

int Class2Peer::pages_delivered() const {
    // The count is raised by the modem thread, so it is read under the same lock.
    std::lock_guard lock(impl().mu);
    return impl().delivered;
}

} // namespace ov::test
