// A 3-page fax sent at 9600 bit/s over the same simulated line (spandsp's Class 1 modem with a
// spandsp fax terminal receiving at the far end) by our send engine and by efax, a Class 1 client
// of its own. Prints both session times and their ratio; never fails.
//
//   bench_send_efax [rounds]   (default 1 round; each round is one call by each client)
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_send.h"
#include "tests/fax_transmission/send_fixture.h"
#include "tests/peers/class1/class1_peer.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ov::test::Class1Peer;
using Clock = std::chrono::steady_clock;

struct Outcome {
    bool ok = false;
    double seconds = 0;
    int pages = 0;
};

Class1Peer::Options LineOptions(const std::filesystem::path& rx) {
    Class1Peer::Options options;
    options.rx_tiff = rx;
    options.ecm = false;
    options.answer_after = std::chrono::milliseconds(300);
    return options;
}

Outcome SendWithOurs(const std::filesystem::path& dir, const std::filesystem::path& apf) {
    Outcome out;
    Class1Peer peer(LineOptions(dir / "ours-rx.tif"));
    if (peer.Start() != 0) return out;
    ov::comm::ComDispatcher port;
    if (port.Open(peer.device_path(), ov::comm::LineSettings{}) != 0) return out;
    ov::test::SendWindow window;
    window.entries.push_back({"5550100", apf.string(), ""});
    ov::fax::FaxSendData* send = nullptr;
    if (ov::fax::CreateSendRecord(send, "5551234", &port, &window) != 0) return out;
    send->session->faxClass = ov::fax::fcClass1;
    send->modem->t30.desiredRate = 9600;
    const auto start = Clock::now();
    if (ov::fax::StartFaxSession(send, ov::fax::SendPrepare, ov::fax::SendStateMachine) == 0 &&
        window.WaitFinished(300000))
        out.ok = window.finishError == 0;
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ov::fax::FreeSendRecord(send);
    port.Close();
    peer.WaitForCallEnd(std::chrono::seconds(15));
    peer.Stop();
    out.pages = peer.result().pages_rx;
    return out;
}

Outcome SendWithEfax(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& pages) {
    Outcome out;
    Class1Peer peer(LineOptions(dir / "efax-rx.tif"));
    if (peer.Start() != 0) return out;
    // Class 1 capabilities with 9600 bit/s as the highest rate, normal resolution.
    std::vector<std::string> argv = {
        "timeout", "300", "efax", "-d", peer.device_path(), "-o1", "-c", "0,3,0,2,0,0,0,0", "-l",
        "5551234", "-h",  "",     "-t", "5550100"};
    for (const auto& page : pages)
        argv.push_back(page.string());
    const auto start = Clock::now();
    const auto run = ov::test::Run(argv);
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.ok = run.exit_code == 0;
    peer.WaitForCallEnd(std::chrono::seconds(15));
    peer.Stop();
    out.pages = peer.result().pages_rx;
    if (!out.ok) std::fprintf(stderr, "efax failed:\n%s\n", run.out.c_str());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    for (const char* tool : {"efax", "efix", "timeout"})
        if (!ov::test::HaveProgram(tool)) {
            std::printf("bench_send_efax: %s is not installed; nothing measured\n", tool);
            return 0;
        }
    ov::test::TempDir dir;
    // The same three normal-resolution pages for both clients: an APF for ours, one G3 TIFF per
    // page for efax (made from the same rasters by efix).
    std::vector<ov::test::ApfPage> apfPages;
    std::vector<std::filesystem::path> tiffPages;
    for (unsigned i = 0; i < 3; ++i) {
        const ov::test::Raster raster = ov::test::TextPage(1728, 1100, i + 1);
        apfPages.push_back({raster, false, false});
        const auto pbm = dir / ("page" + std::to_string(i) + ".pbm");
        const auto tif = dir / ("page" + std::to_string(i) + ".tif");
        ov::test::WriteFile(pbm, ov::test::ToPbm(raster));
        ov::test::Run({"efix", "-i", "pbm", "-o", "tiffg3", "-R", "204x98", "-r", "204x98", "-n",
                       tif.string(), pbm.string()});
        tiffPages.push_back(tif);
    }
    const auto apf = dir / "document.apf";
    ov::test::WriteApf(apf, apfPages);

    std::printf("%-8s %-6s %10s %10s %8s\n", "round", "client", "seconds", "pages", "ok");
    double ours = 0, theirs = 0;
    for (int r = 1; r <= rounds; ++r) {
        const Outcome a = SendWithOurs(dir.path(), apf);
        const Outcome b = SendWithEfax(dir.path(), tiffPages);
        std::printf("%-8d %-6s %10.2f %10d %8s\n", r, "ours", a.seconds, a.pages, a.ok ? "yes" : "NO");
        std::printf("%-8d %-6s %10.2f %10d %8s\n", r, "efax", b.seconds, b.pages, b.ok ? "yes" : "NO");
        ours += a.seconds;
        theirs += b.seconds;
    }
    std::printf("session time ours/efax: %.3f (below 1: ours is faster)\n", theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
