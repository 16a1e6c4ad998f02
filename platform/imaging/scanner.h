#pragma once
// The program's scan control, on SANE: the list of scanners, and scanning pages into a TIFF file
// (the first page of a new file, or further pages appended to it).
#include "platform/imaging/tiff_document.h"

#include <atomic>
#include <functional>
#include <map>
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
    // Without `source`: 1 picks the device's document feeder, 0 its flatbed (-1: neither).
    int feeder = -1;
    int resolution = 0; // dots per inch
    int depth = 0;      // bits per sample where the device offers a "depth" (1 gives line art)
    double tl_x = -1, tl_y = -1, br_x = -1, br_y = -1; // scan area in millimetres
};

// One option of a scanner, as its set-up dialog shows it.
struct ScanOption {
    enum class Kind { Bool, Int, Fixed, String, Button, Group };
    std::string name;  // SANE name ("resolution"); empty for a group
    std::string title; // what the user reads
    std::string description;
    Kind kind = Kind::Group;
    std::string unit;                 // "dpi", "mm", "%", "us", "bit" or ""
    std::vector<std::string> choices; // a fixed list of values (texts, or numbers as text)
    bool has_range = false;
    double min = 0, max = 0, step = 0; // the range, when it has one (step 0: any value)
    std::string value;                 // the current value as text ("yes"/"no" for Bool)
    bool settable = false;             // active and settable by software
    bool advanced = false;
};

// `value` in millimetres as a SANE fixed-point option takes it: within `min`..`max` when the
// option has a range.
double ClampToRange(const ScanOption& option, double value);
// Of a scanner's "source" choices, its document feeder ("ADF", "Automatic Document Feeder") or its
// flatbed (the first that is not a feeder); empty when there is none.
std::string PickSource(const std::vector<std::string>& choices, bool feeder);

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
    // The SANE name of the open scanner; empty when none is open.
    const std::string& OpenedScanner() const { return opened_; }
    void SetImage(std::string file) { image_ = std::move(file); }
    const std::string& Image() const { return image_; }
    void SetPageOption(PageOption o) { page_option_ = o; }
    // Scan pages until the feeder is empty (otherwise one page per StartScan), at most
    // `max_pages` of them (0: no limit).
    void SetMultiPage(bool on, int max_pages = 0) {
        multi_page_ = on;
        max_pages_ = max_pages;
    }
    ScanSettings& Settings() { return settings_; }
    // Options the user chose in the scanner's set-up, by SANE name, as text. They are set before
    // every scan after mode and depth and before source and scan area.
    std::map<std::string, std::string>& ChosenOptions() { return chosen_; }
    // The set-up kept for each device (by SANE device name): set on that device before the chosen
    // options, so that these win.
    void SetKeptOptions(std::map<std::string, std::map<std::string, std::string>> by_device) {
        kept_ = std::move(by_device);
    }
    // Sets the kept options of the open scanner, then the chosen ones (PrepareScanner first). A value
    // the scanner no longer takes is passed over; numbers are clamped to its range.
    void ApplyChosenOptions();

    // The open scanner's options in its order (PrepareScanner first). 0 or kErrDevice.
    int ListOptions(std::vector<ScanOption>& options);
    // Sets one option of the open scanner from its text; numbers outside the range are clamped.
    // 0, kErrDevice when the scanner refuses it, kErrUnsupported for an unknown or fixed option.
    int SetOption(const std::string& name, const std::string& value);

    // Opens the scanner. 0 or kErrDevice.
    int PrepareScanner();
    // Scans into Image() and returns when scanning has ended: 0 (at least one page), kErrCancelled
    // (StopScanning, or an empty feeder before the first page), kErrDevice, or a file error.
    int StartScan();
    // Number of pages the last StartScan added.
    int PagesScanned() const { return pages_scanned_; }
    // Asks the running scan to stop (from an event handler or another thread). A stop asked before
    // StartScan begins stops that scan at once; ClearStop forgets it.
    void StopScanning();
    void ClearStop() { stop_ = false; }
    void ReleaseScanner();
    // What went wrong last (the scanner's own words), for messages.
    const std::string& LastError() const { return last_error_; }

    std::function<void()> on_scan_started;
    std::function<void(int page)> on_page_done;
    std::function<void()> on_scan_done;

private:
    int ScanOnePage(PageRaster& raster);
    int ApplySettings();

    std::string device_;
    std::string opened_;
    std::string image_;
    PageOption page_option_ = PageOption::NewFile;
    bool multi_page_ = false;
    ScanSettings settings_;
    std::atomic<void*> handle_{nullptr}; // SANE_Handle (a stop reads it from another thread)
    int max_pages_ = 0;
    std::string last_error_;
    std::map<std::string, std::string> chosen_;
    std::map<std::string, std::map<std::string, std::string>> kept_;
    int pages_scanned_ = 0;
    std::atomic<bool> stop_ = false;
};

} // namespace ov::imaging
