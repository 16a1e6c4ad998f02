#pragma once
// The main window with a scripted receive line in place of the modem, and helpers to make APF
// files of known pages.
#include "app/receiving/connection_manager.h"
#include "app/receiving/receive_line.h"
#include "fax_documents/fax_converter_component.h"
#include "platform/imaging/tiff_document.h"
#include "tests/app/main_window_fixture.h"

#include <QDBusConnection>
#include <stdexcept>

namespace ov::test {

// Records what the program does with the line; the test raises the line's events itself.
struct ScriptedLine : app::ReceiveLine {
    int answer_on_ring = -1, naming_mode = -1, fax_class = -1, bps = -1;
    std::string dest_dir, modem_init, port_name, fax_file, remote_id = " REMOTE 1 ", station_id = " HOME ";
    bool one_fax = false, tapi_mode = true, auto_open = false, port_open = false;
    int inits = 0, starts = 0, cancels = 0, closes = 0;
    bool fail_init = false;
    bool session = false; // a receive session runs
    int status = 0;
    long session_bps = 9600, bytes = 0;
    bool fine = false;
    int page = 0;

    void SetAnswerOnRing(int r) override { answer_on_ring = r; }
    void SetDestinationDir(const std::string& d) override { dest_dir = d; }
    void SetFileNamingMode(int m) override { naming_mode = m; }
    void SetFaxClass(int c) override { fax_class = c; }
    void SetDesiredBPS(int b) override { bps = b; }
    void SetModemInit(const std::string& i) override { modem_init = i; }
    void SetOneFax(bool on) override { one_fax = on; }
    void InitModemForReceive() override {
        ++inits;
        if (fail_init) throw std::runtime_error("port in use");
        port_open = true;
    }
    void StartReceive() override {
        ++starts;
        session = true;
    }
    void CancelFax() override {
        ++cancels;
        if (!session) return;
        session = false;
        if (OnFaxFinish) OnFaxFinish(-6005);
    }
    std::string FaxFile() const override { return fax_file; }
    std::string RemoteID() const override { return remote_id; }
    std::string StationID() const override { return station_id; }
    int StatusCode() const override { return status; }
    long SessionBPS() const override { return session_bps; }
    bool SessionResolution() const override { return fine; }
    long BytesTransferred() const override { return bytes; }
    int CurrentPage() const override { return page; }
    void SetPortName(const std::string& n) override { port_name = n; }
    void SetAutoOpen(bool on) override { auto_open = on; }
    void SetTapiMode(bool on) override { tapi_mode = on; }
    void ClosePort() override {
        ++closes;
        port_open = false;
    }
    int OpenTapiLine(const std::string&) override { return -1; }
    void DropTapiCall() override {}

    // A call as the component reports it: the name asked for, the start logged, two status reports.
    std::string BeginCall() {
        std::string name;
        OnFaxName(name);
        fax_file = name;
        OnFaxLog(4);
        status = 41;
        OnFaxStatus(true, false);
        return name;
    }
    // The session ends: the component's one-fax session is over.
    void Finish(int code) {
        session = false;
        OnFaxFinish(code);
    }
};

// Records forwarding and printing of received faxes, and dials over the test's bus.
class CallMonitorWindow : public TestMainWindow {
public:
    CallMonitorWindow(const QStringList& args, app::Prompts* prompts) : TestMainWindow(args, prompts) {
        Services().mail = std::make_unique<Mail>(*this);
        Services().printing = std::make_unique<RecordedPrinting>(*this);
    }
    ScriptedLine* line = nullptr;
    QDBusConnection bus{QStringLiteral("no bus")};
    std::vector<std::string> events; // "forward FILE", "print FILE"
    bool choose_recipients = false;
    bool use_recipient_dialog = false; // the program's recipient dialog, run by FmSelect->Execute
    int recipient_dialogs = 0;

    struct Manager : app::TConnectionManager {
        Manager(CallMonitorWindow& w, QDBusConnection bus)
            : TConnectionManager(w.Ask(), w.Jobs(), bus), window(w) {
            HangUpSettleMs = 50;
        }
        CallMonitorWindow& window;
        bool SelectForwardRecipients() override {
            ++window.recipient_dialogs;
            if (window.use_recipient_dialog) return TConnectionManager::SelectForwardRecipients();
            return window.choose_recipients;
        }
    };
    Manager& Connections() { return static_cast<Manager&>(*ConnectionManager); }

    struct Mail : app::MailService {
        explicit Mail(CallMonitorWindow& w) : w(w) {}
        CallMonitorWindow& w;
        void SendReceivedFaxByEmail(const std::string& file) override {
            w.events.push_back("forward " + file);
        }
    };
    struct RecordedPrinting : Printing {
        explicit RecordedPrinting(CallMonitorWindow& w) : Printing(w), cw(w) {}
        CallMonitorWindow& cw;
        void PrintReceivedFax(const std::string& file) override { cw.events.push_back("print " + file); }
    };

protected:
    std::unique_ptr<app::ReceiveLine> NewReceiveLine() override {
        auto l = std::make_unique<ScriptedLine>();
        line = l.get();
        return l;
    }
    std::unique_ptr<app::TConnectionManager> NewConnectionManager() override {
        return std::make_unique<Manager>(*this, bus);
    }
    void FaxMonitor1Click() override { app::TfmOV2Main::FaxMonitor1Click(); }
};

// A bilevel page of `width` x `height` with a black bar `bar` rows high at row `top`.
inline imaging::PageRaster BarPage(std::uint32_t width, std::uint32_t height, std::uint32_t top,
                                   std::uint32_t bar) {
    imaging::PageRaster p;
    p.Allocate(imaging::PixelKind::Bilevel, width, height);
    for (std::uint32_t y = top; y < top + bar && y < height; ++y)
        for (std::uint32_t x = 0; x < width / 8; ++x)
            p.pixels[y * p.BytesPerRow() + x] = 0xFF;
    return p;
}

// An APF file of `pages` pages (each 1728 x `height`, a bar 10 rows high at a different row).
// Each page is made by the program's converter; the pages are then joined under one file header.
inline void MakeApf(const std::filesystem::path& apf, int pages, std::uint32_t height, bool fine,
                    const std::filesystem::path& scratch) {
    std::string joined;
    for (int i = 0; i < pages; ++i) {
        imaging::PageRaster r = BarPage(1728, height, 10 + 20 * i, 10);
        r.y_resolution = fine ? 196 : 98;
        std::filesystem::path tif = scratch / "apf-source.tif", one = scratch / "apf-page.apf";
        if (imaging::WritePages(tif, {imaging::PageSource::FromRaster(r)}) != 0)
            throw std::runtime_error("cannot write the source TIFF");
        docs::TFaxConverter c;
        c.SetInputDocumentType(docs::TFaxInputDocumentType::idTiff);
        c.SetResolution(fine ? docs::TFaxResolution::frHigh : docs::TFaxResolution::frNormal);
        c.SetDocumentFile(tif.string());
        c.SetOutFileName(one.string());
        c.ConvertToFile();
        std::string bytes = ReadFile(one);
        std::filesystem::remove(tif);
        std::filesystem::remove(one);
        if (bytes.size() < docs::kFaxFileHeaderSize) throw std::runtime_error("no APF made");
        if (i == 0) joined = bytes.substr(0, docs::kFaxFileHeaderSize);
        joined += bytes.substr(docs::kFaxFileHeaderSize);
    }
    docs::TFaxFileHeader h = docs::UnpackFaxFileHeader(reinterpret_cast<const std::uint8_t*>(joined.data()));
    h.PageCount = static_cast<std::uint16_t>(pages);
    std::uint8_t raw[docs::kFaxFileHeaderSize];
    docs::PackFaxFileHeader(h, raw);
    joined.replace(0, docs::kFaxFileHeaderSize, reinterpret_cast<const char*>(raw), docs::kFaxFileHeaderSize);
    WriteFile(apf, joined);
}

} // namespace ov::test
