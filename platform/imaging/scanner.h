#pragma once
// The program's scan control, on SANE: the list of scanners, and scanning pages into a TIFF file
// (the first page of a new file, or further pages appended to it).
#include "platform/imaging/tiff_document.h"

#include <functional>
#include <string>
#include <vector>

namespace ov::imaging {

struct ScannerDevice {
    std::string name; // SANE device name, e.g. "hpaio:/usb/..." or "test:0"
    std::string vendor;
    std::string model;
    std::string type;
};

// The scanners SANE knows. 0 or kErrDevice when SANE cannot start.
int ListScanners(std::vector<ScannerDevice>& devices);

// Options set on the device before a scan; empty or negative values leave the device's own.
struct ScanSettings {
    std::string mode;   // SANE "mode": "Lineart", "Gray", "Color"
    std::string source; // SANE "source": "Flatbed", "ADF", ...
    int resolution = 0; // dots per inch
    int depth = 0;      // bits per sample where the device offers a "depth" (1 gives line art)
    double tl_x = -1, tl_y = -1, br_x = -1, br_y = -1; // scan area in millimetres
};

class ScanControl {
public:
    enum class PageOption { NewFile = 1, AppendPage = 2 };

    ScanControl() = default;
    ~ScanControl();
    ScanControl(const ScanControl&) = delete;
    ScanControl& operator=(const ScanControl&) = delete;

    // The scanner to use; empty: the first one SANE lists.
    void SetScanner(std::string device) { device_ = std::move(device); }
    const std::string& Scanner() const { return device_; }
    void SetImage(std::string file) { image_ = std::move(file); }
    const std::string& Image() const { return image_; }
    void SetPageOption(PageOption o) { page_option_ = o; }
    // Scan pages until the feeder is empty (otherwise one page per StartScan).
    void SetMultiPage(bool on) { multi_page_ = on; }
    ScanSettings& Settings() { return settings_; }

    // Opens the scanner. 0 or kErrDevice.
    int PrepareScanner();
    // Scans into Image() and returns when scanning has ended: 0 (at least one page), kErrCancelled
    // (StopScanning, or an empty feeder before the first page), kErrDevice, or a file error.
    int StartScan();
    // Number of pages the last StartScan added.
    int PagesScanned() const { return pages_scanned_; }
    // Asks the running scan to stop (from an event handler or another thread).
    void StopScanning();
    void ReleaseScanner();

    std::function<void()> on_scan_started;
    std::function<void(int page)> on_page_done;
    std::function<void()> on_scan_done;

private:
    int ScanOnePage(PageRaster& raster);
    int ApplySettings();

    std::string device_;
    std::string image_;
    PageOption page_option_ = PageOption::NewFile;
    bool multi_page_ = false;
    ScanSettings settings_;
    void* handle_ = nullptr; // SANE_Handle
    int pages_scanned_ = 0;
    volatile bool stop_ = false;
};

} // namespace ov::imaging
