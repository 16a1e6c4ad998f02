/*
 * Drives a scanner through SANE and stores every scanned page in a TIFF file. StartScan opens the
 * device, sends it the chosen settings, and then for each page collects the raw frames, converts
 * them to one raster and writes the file again with that page at its end. The open handle is
 * shared by the ScanControl methods and stays open between scans until ReleaseScanner or the
 * destructor closes it; listing or setting options needs it open. StopScanning raises a flag that
 * the scan tests around its device calls, so a stopped page is never stored.
 */
#include "platform/imaging/scanner.h"

#include "platform/core/log.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sane/sane.h>
#include <sstream>

namespace ov::imaging {

namespace {

// sane_init must come before any other SANE call and runs once per process, even with several
// threads. Its result is remembered, so a failed start is not tried again.
bool InitSane() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        SANE_Int version = 0;
        SANE_Status status = sane_init(&version, nullptr);
        ok = status == SANE_STATUS_GOOD;
        if (!ok) platform::LogWarning(std::string("SANE does not start: ") + sane_strstatus(status));
    });
    return ok;
}

const char* Text(SANE_String_Const s) {
    return s ? s : "";
}

// Finds an active, settable option by name; -1 when the device has none.
int FindOption(SANE_Handle h, const char* name, const SANE_Option_Descriptor** out) {
    // Option 0 holds the number of options, so the search starts at 1. The first index without a
    // descriptor ends the list.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) return -1;
        if (d->name && std::strcmp(d->name, name) == 0) {
            // An option that exists but cannot be set now counts as absent. The device may enable
            // it later, when another option changes, so the result should not be kept.
            if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) return -1;
            *out = d;
            return i;
        }
    }
}

void SetString(SANE_Handle h, const char* name, const std::string& value) {
    const SANE_Option_Descriptor* d = nullptr;
    int i = FindOption(h, name, &d);
    // A missing option, one of another type or an empty value is skipped quietly, so settings can
    // be sent to a device that lacks them.
    if (i < 0 || d->type != SANE_TYPE_STRING || value.empty()) return;
    if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
        bool offered = false;
        for (const SANE_String_Const* c = d->constraint.string_list; *c && !offered; ++c)
            offered = value == *c;
        if (!offered) return; // not a value of this scanner: its own stays
    }
    // SANE may write the value it actually used back into the buffer, so it must have the option's
    // full size: "Gray" for a 32-byte option gets 32 bytes, not 5.
    std::vector<char> buf(std::max<std::size_t>(d->size, value.size() + 1));
    std::memcpy(buf.data(), value.c_str(), value.size() + 1);
    if (sane_control_option(h, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        platform::LogWarning(std::string("Scanner refuses ") + name + " = " + value);
}

// A number within the option's range (a device refuses or rounds oddly what lies outside).
double Clamp(const SANE_Option_Descriptor* d, double value) {
    if (d->constraint_type != SANE_CONSTRAINT_RANGE || !d->constraint.range) return value;
    const SANE_Range* r = d->constraint.range;
    // SANE fixed-point words carry 16 fraction bits, so the limits must be converted before they
    // are compared with a plain number.
    const bool fixed = d->type == SANE_TYPE_FIXED;
    const double lo = fixed ? SANE_UNFIX(r->min) : r->min, hi = fixed ? SANE_UNFIX(r->max) : r->max;
    // std::clamp needs the lower limit not to exceed the upper one; a device reporting them
    // reversed gets its minimum.
    return std::clamp(value, lo, std::max(lo, hi));
}

void SetNumber(SANE_Handle h, const char* name, double value) {
    const SANE_Option_Descriptor* d = nullptr;
    int i = FindOption(h, name, &d);
    // A negative value means that the device's own setting stays.
    if (i < 0 || value < 0) return;
    value = Clamp(d, value);
    SANE_Word word = 0;
    // The word is coded by the option's type: 1.5 becomes 98304 for a fixed-point option, while an
    // integer option takes the whole part. Other types are left alone.
    if (d->type == SANE_TYPE_FIXED)
        word = SANE_FIX(value);
    else if (d->type == SANE_TYPE_INT)
        word = SANE_Word(value);
    else
        return;
    if (sane_control_option(h, i, SANE_ACTION_SET_VALUE, &word, nullptr) != SANE_STATUS_GOOD)
        platform::LogWarning(std::string("Scanner refuses ") + name);
}

double GetNumber(SANE_Handle h, const char* name, double fallback) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) return fallback;
        // Being active is enough here. FindOption also demands that the option can be set, which
        // would hide values the device only reports.
        if (!d->name || std::strcmp(d->name, name) != 0 || !SANE_OPTION_IS_ACTIVE(d->cap)) continue;
        SANE_Word word = 0;
        // The device writes as many bytes as the option's size, so anything other than one word
        // would not fit the variable.
        if (d->size != sizeof(SANE_Word) ||
            sane_control_option(h, i, SANE_ACTION_GET_VALUE, &word, nullptr) != SANE_STATUS_GOOD)
            return fallback;
        return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : double(word);
    }
}

// The stream's default format keeps six significant digits and drops trailing zeros: 300.0 becomes
// "300", and a fixed-point 215.899994 becomes "215.9".
std::string NumberText(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// Turns a SANE descriptor into a plain ScanOption with copied strings. Inactive options are
// described too, but without a value.
ScanOption Describe(SANE_Handle h, SANE_Int index, const SANE_Option_Descriptor* d) {
    ScanOption o;
    o.name = Text(d->name);
    o.title = Text(d->title);
    o.description = Text(d->desc);
    const bool fixed = d->type == SANE_TYPE_FIXED;
    switch (d->type) {
    case SANE_TYPE_BOOL:
        o.kind = ScanOption::Kind::Bool;
        break;
    case SANE_TYPE_INT:
        o.kind = ScanOption::Kind::Int;
        break;
    case SANE_TYPE_FIXED:
        o.kind = ScanOption::Kind::Fixed;
        break;
    case SANE_TYPE_STRING:
        o.kind = ScanOption::Kind::String;
        break;
    case SANE_TYPE_BUTTON:
        o.kind = ScanOption::Kind::Button;
        break;
    default:
        o.kind = ScanOption::Kind::Group;
        break;
    }
    switch (d->unit) {
    case SANE_UNIT_PIXEL:
        o.unit = "pixel";
        break;
    case SANE_UNIT_BIT:
        o.unit = "bit";
        break;
    case SANE_UNIT_MM:
        o.unit = "mm";
        break;
    case SANE_UNIT_DPI:
        o.unit = "dpi";
        break;
    case SANE_UNIT_PERCENT:
        o.unit = "%";
        break;
    case SANE_UNIT_MICROSECOND:
        o.unit = "us";
        break;
    default:
        break;
    }
    // The same test FindOption makes, so the flag tells whether SetOption can reach the option at
    // the moment.
    o.settable = SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
    o.advanced = (d->cap & SANE_CAP_ADVANCED) != 0;
    // The constraint is a union, so its type decides which member may be read.
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const SANE_Range* r = d->constraint.range;
        o.has_range = true;
        o.min = fixed ? SANE_UNFIX(r->min) : r->min;
        o.max = fixed ? SANE_UNFIX(r->max) : r->max;
        o.step = fixed ? SANE_UNFIX(r->quant) : r->quant;
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
        // The first word of the list is its length: {3, 100, 200, 300} gives the choices 100, 200
        // and 300.
        const SANE_Word* w = d->constraint.word_list;
        for (SANE_Word k = 1; k <= w[0]; ++k)
            o.choices.push_back(NumberText(fixed ? SANE_UNFIX(w[k]) : w[k]));
    } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            o.choices.push_back(*s);
    }
    // Only single values are read; arrays (gamma tables) are shown without one.
    if (!SANE_OPTION_IS_ACTIVE(d->cap) || o.kind == ScanOption::Kind::Button ||
        o.kind == ScanOption::Kind::Group)
        return o;
    if (o.kind == ScanOption::Kind::String) {
        // One byte more than the option's size, filled with zeros, keeps the text terminated even
        // if the device fills its whole field.
        std::vector<char> buf(std::size_t(std::max<SANE_Int>(d->size, 1)) + 1, '\0');
        if (sane_control_option(h, index, SANE_ACTION_GET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD)
            o.value = buf.data();
    } else if (d->size == sizeof(SANE_Word)) {
        SANE_Word word = 0;
        if (sane_control_option(h, index, SANE_ACTION_GET_VALUE, &word, nullptr) == SANE_STATUS_GOOD)
            o.value = o.kind == ScanOption::Kind::Bool ? (word ? "yes" : "no")
                                                       : NumberText(fixed ? SANE_UNFIX(word) : word);
    }
    return o;
}

// One frame as the device sends it.
struct Frame {
    // Read after the frame has started. The page height is worked out from the bytes received, not
    // from these parameters.
    SANE_Parameters p{};
    std::vector<std::uint8_t> bytes;
};

// The sample of pixel x in channel c of a row, reduced to 8 bits.
std::uint8_t Sample(const Frame& f, const std::uint8_t* row, std::uint32_t x, int channels, int c) {
    if (f.p.depth == 1) {
        // The leftmost pixel is in the highest bit. In a gray row pixel 10 is bit 10, found in
        // byte 1 after a shift by 5.
        std::size_t bit = std::size_t(x) * channels + c;
        bool set = (row[bit / 8] >> (7 - bit % 8)) & 1;
        // In a one-bit gray frame a set bit is black; in colour frames it is full intensity.
        if (channels == 1 && f.p.format == SANE_FRAME_GRAY) return set ? 0 : 255;
        return set ? 255 : 0;
    }
    if (f.p.depth == 16) {
        std::uint16_t v;
        // Copied because the row need not be aligned for 16-bit access. SANE sends these samples
        // in the machine's byte order, and the high byte is kept: 0xABCD becomes 0xAB.
        std::memcpy(&v, row + (std::size_t(x) * channels + c) * 2, 2);
        return std::uint8_t(v >> 8);
    }
    return row[std::size_t(x) * channels + c];
}

} // namespace

double ClampToRange(const ScanOption& option, double value) {
    // An option without a range passes the value through. The inner maximum keeps the limits in
    // order, as std::clamp requires.
    return option.has_range ? std::clamp(value, option.min, std::max(option.min, option.max)) : value;
}

// Returns the first source of the wanted sort, whatever its letter case. From "Flatbed" and "ADF
// Front" a feeder request picks the second and a request without feeder the first; with no match
// the result is empty.
std::string PickSource(const std::vector<std::string>& choices, bool feeder) {
    auto is_feeder = [](std::string c) {
        // The character goes in as unsigned because std::tolower is undefined for negative values.
        std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return c.find("adf") != std::string::npos || c.find("feeder") != std::string::npos;
    };
    for (const std::string& c : choices)
        if (is_feeder(c) == feeder) return c;
    return {};
}

int ListScanners(std::vector<ScannerDevice>& devices) {
    devices.clear();
    if (!InitSane()) return kErrDevice;
    // The device list belongs to SANE and may change with the next query, so its strings are
    // copied out. It ends with a null pointer.
    const SANE_Device** list = nullptr;
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return kErrDevice;
    for (; *list; ++list)
        devices.push_back(
            {Text((*list)->name), Text((*list)->vendor), Text((*list)->model), Text((*list)->type)});
    return kImagingOk;
}

ScanControl::~ScanControl() {
    ReleaseScanner();
}

int ScanControl::PrepareScanner() {
    // A scanner that is already open is used as it is, so calling this again costs nothing.
    if (handle_) return kImagingOk;
    last_error_.clear();
    if (!InitSane()) {
        last_error_ = "No scanner can be reached";
        return kErrDevice;
    }
    std::string device = device_;
    // Without a chosen device the first one found is taken.
    if (device.empty()) {
        std::vector<ScannerDevice> devices;
        if (ListScanners(devices) < 0 || devices.empty()) {
            last_error_ = "No scanner was found";
            return kErrDevice;
        }
        device = devices.front().name;
    }
    SANE_Handle h = nullptr;
    SANE_Status status = sane_open(device.c_str(), &h);
    if (status != SANE_STATUS_GOOD) {
        last_error_ = "Cannot open scanner " + device + ": " + sane_strstatus(status);
        platform::LogWarning(last_error_);
        return kErrDevice;
    }
    handle_ = h;
    // The name found is remembered, so the next opening goes to the same scanner without a search.
    // opened_ also selects the kept options in ApplyChosenOptions.
    device_ = device;
    opened_ = device;
    return kImagingOk;
}

void ScanControl::ReleaseScanner() {
    if (!handle_) return;
    sane_close(static_cast<SANE_Handle>(handle_));
    handle_ = nullptr;
    opened_.clear();
}

void ScanControl::StopScanning() {
    // The flag is raised before the cancel, so a read that the cancel interrupts finds it set even
    // if the device reports a normal end of data.
    stop_ = true;
    if (handle_) sane_cancel(static_cast<SANE_Handle>(handle_));
}

int ScanControl::ListOptions(std::vector<ScanOption>& options) {
    options.clear();
    if (!handle_) return kErrDevice;
    auto h = static_cast<SANE_Handle>(handle_);
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) break;
        options.push_back(Describe(h, i, d));
    }
    return kImagingOk;
}

// Tells the caller what went wrong: kErrUnsupported when the option cannot be set now or the text
// does not suit it, kErrDevice when no scanner is open or it refuses the value.
int ScanControl::SetOption(const std::string& name, const std::string& value) {
    if (!handle_) return kErrDevice;
    auto h = static_cast<SANE_Handle>(handle_);
    const SANE_Option_Descriptor* d = nullptr;
    const int i = FindOption(h, name.c_str(), &d);
    if (i < 0) return kErrUnsupported;
    SANE_Status status = SANE_STATUS_INVAL;
    if (d->type == SANE_TYPE_STRING) {
        // Sized for the longer of the option's field and the text with its end mark. Unlike
        // SetString, the value is not compared with the offered list; the device decides.
        std::vector<char> buf(std::max<std::size_t>(std::size_t(d->size), value.size() + 1), '\0');
        std::memcpy(buf.data(), value.c_str(), value.size());
        status = sane_control_option(h, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr);
    } else if (d->type == SANE_TYPE_BOOL) {
        // Any text other than these three switches the option off.
        SANE_Word word = value == "yes" || value == "1" || value == "true";
        status = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &word, nullptr);
    } else if ((d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) && d->size == sizeof(SANE_Word)) {
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // The whole text must be a number: "300dpi" stops at the d and is turned down. strtod also
        // accepts "inf" and "nan", which cannot be coded as a word.
        if (value.empty() || *end || !std::isfinite(v)) return kErrUnsupported;
        const double clamped = Clamp(d, v);
        // Integer options get the nearest whole number, so 299.6 sets 300.
        SANE_Word word = d->type == SANE_TYPE_FIXED ? SANE_FIX(clamped) : SANE_Word(std::lround(clamped));
        status = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &word, nullptr);
    } else {
        return kErrUnsupported;
    }
    if (status != SANE_STATUS_GOOD) {
        platform::LogWarning("Scanner refuses " + name + " = " + value + ": " + sane_strstatus(status));
        return kErrDevice;
    }
    return kImagingOk;
}

void ScanControl::ApplyChosenOptions() {
    if (!handle_) return;
    // Options kept for this device go first and those in chosen_ after them, so chosen_ wins where
    // both name the same option. A refused option does not stop the rest.
    if (auto kept = kept_.find(opened_); kept != kept_.end())
        for (const auto& [name, value] : kept->second)
            SetOption(name, value);
    for (const auto& [name, value] : chosen_)
        SetOption(name, value);
}

// The order decides who wins. Mode and depth go before the chosen options and can be overridden by
// them; source, resolution and area go after and override them. The area comes last because its
// limits can depend on the source. Refusals are only logged, so the scan goes on with the device's
// own values.
int ScanControl::ApplySettings() {
    auto h = static_cast<SANE_Handle>(handle_);
    SetString(h, "mode", settings_.mode);
    if (settings_.depth > 0) SetNumber(h, "depth", settings_.depth);
    ApplyChosenOptions();
    std::string source = settings_.source;
    // A named source takes precedence. Otherwise a negative feeder setting leaves the device's
    // choice, 1 looks for a feeder and other values for a source without one.
    if (source.empty() && settings_.feeder >= 0) {
        const SANE_Option_Descriptor* d = nullptr;
        if (FindOption(h, "source", &d) >= 0 && d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            std::vector<std::string> choices;
            for (const SANE_String_Const* c = d->constraint.string_list; c && *c; ++c)
                choices.push_back(*c);
            source = PickSource(choices, settings_.feeder == 1);
        }
    }
    SetString(h, "source", source);
    if (settings_.resolution > 0) SetNumber(h, "resolution", settings_.resolution);
    // Negative coordinates are ignored by SetNumber, which leaves that edge of the area as the
    // device has it.
    SetNumber(h, "tl-x", settings_.tl_x);
    SetNumber(h, "tl-y", settings_.tl_y);
    SetNumber(h, "br-x", settings_.br_x);
    SetNumber(h, "br-y", settings_.br_y);
    return kImagingOk;
}

int ScanControl::ScanOnePage(PageRaster& raster) {
    auto h = static_cast<SANE_Handle>(handle_);
    std::vector<Frame> frames;
    for (;;) {
        SANE_Status status = sane_start(h);
        // An empty feeder is reported like a stop. StartScan tells the two apart by stop_ and the
        // number of pages stored.
        if (status == SANE_STATUS_NO_DOCS || status == SANE_STATUS_CANCELLED || stop_) return kErrCancelled;
        if (status != SANE_STATUS_GOOD) {
            last_error_ = std::string("The scan does not start: ") + sane_strstatus(status);
            platform::LogWarning(last_error_);
            return kErrDevice;
        }
        Frame f;
        // The parameters are certain only once the frame has started. Zero sizes would break the
        // divisions below, and Sample knows no depths beyond these three.
        if (sane_get_parameters(h, &f.p) != SANE_STATUS_GOOD || f.p.bytes_per_line <= 0 ||
            f.p.pixels_per_line <= 0 || (f.p.depth != 1 && f.p.depth != 8 && f.p.depth != 16))
            return kErrDevice;
        if (std::uint32_t(f.p.pixels_per_line) > kMaxPageSide) return kErrTooLarge;
        const std::size_t cap = kMaxPagePixels * 6; // 16-bit RGB of the largest page
        std::uint8_t buf[32768];
        // Data is gathered until the device reports the end, since some scanners do not know the
        // page length beforehand. The cap ends a scan that never stops sending.
        for (;;) {
            SANE_Int got = 0;
            status = sane_read(h, buf, sizeof buf, &got);
            if (status == SANE_STATUS_EOF) break;
            if (status == SANE_STATUS_CANCELLED || stop_) return kErrCancelled;
            if (status != SANE_STATUS_GOOD) {
                last_error_ = std::string("The scanner stopped: ") + sane_strstatus(status);
                return kErrDevice;
            }
            f.bytes.insert(f.bytes.end(), buf, buf + got);
            if (f.bytes.size() > cap) return kErrTooLarge;
        }
        // A stop may end the data early: never a short page.
        if (stop_) return kErrCancelled;
        frames.push_back(std::move(f));
        // A page is one frame, or three from a scanner that makes a pass per colour; the limit
        // also ends the loop if the last frame is never flagged.
        if (frames.back().p.last_frame || frames.size() >= 3) break;
    }

    const Frame& first = frames.front();
    std::uint32_t width = std::uint32_t(first.p.pixels_per_line);
    std::size_t bpl = std::size_t(first.p.bytes_per_line);
    // Only whole rows count: 1000100 bytes at 250 per line give 4000 rows, and the remaining 100
    // bytes are dropped.
    std::uint32_t height = std::uint32_t(first.bytes.size() / bpl);
    // The shortest frame sets the height, so that no colour pass is read past its end.
    for (const Frame& f : frames)
        height = std::min<std::uint32_t>(height, std::uint32_t(f.bytes.size() / bpl));
    // The product is taken in 64 bits so that it cannot wrap around and pass the limit.
    if (height == 0 || height > kMaxPageSide || std::uint64_t(width) * height > kMaxPagePixels)
        return kErrDevice;

    bool rgb = first.p.format == SANE_FRAME_RGB || frames.size() == 3;
    if (!rgb && first.p.depth == 1) {
        raster.Allocate(PixelKind::Bilevel, width, height);
        // Device rows may carry padding at the end, so each row is copied separately with the
        // raster's own row length.
        std::size_t row = raster.BytesPerRow();
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(&raster.pixels[y * row], &first.bytes[y * bpl], row);
    } else if (!rgb) {
        raster.Allocate(PixelKind::Gray8, width, height);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                raster.pixels[std::size_t(y) * width + x] = Sample(first, &first.bytes[y * bpl], x, 1, 0);
    } else {
        raster.Allocate(PixelKind::Rgb24, width, height);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Three bytes per pixel without row padding: pixel 5 of row 2 on a page 100 wide
                // starts at (200 + 5) * 3 = 615.
                std::uint8_t* out = &raster.pixels[(std::size_t(y) * width + x) * 3];
                if (first.p.format == SANE_FRAME_RGB) {
                    for (int c = 0; c < 3; ++c)
                        out[c] = Sample(first, &first.bytes[y * bpl], x, 3, c);
                } else {
                    // Three-pass scanners send red, green and blue frames in turn.
                    for (const Frame& f : frames) {
                        int c = f.p.format == SANE_FRAME_RED ? 0 : f.p.format == SANE_FRAME_GREEN ? 1 : 2;
                        out[c] = Sample(f, &f.bytes[y * std::size_t(f.p.bytes_per_line)], x, 1, 0);
                    }
                }
            }
        }
    }
    // Asked back from the device, which may have rounded the requested value. The answer serves
    // both directions, with 200 when it is missing or not positive.
    double dpi = GetNumber(h, "resolution", 200);
    raster.x_resolution = raster.y_resolution = dpi > 0 ? dpi : 200;
    return kImagingOk;
}

int ScanControl::StartScan() {
    pages_scanned_ = 0;
    if (image_.empty()) return kErrOpen;
    if (int rc = PrepareScanner(); rc < 0) return rc;
    // Opening a device can take a while, so a stop made meanwhile is honoured before anything is
    // scanned.
    if (stop_) return kErrCancelled;
    ApplySettings();
    if (on_scan_started) on_scan_started();
    int rc = kImagingOk;
    for (;;) {
        PageRaster raster;
        rc = ScanOnePage(raster);
        if (rc < 0) break;
        std::vector<PageSource> pages;
        std::error_code ec;
        int existing = 0;
        // The first page replaces the file unless pages are to be appended; later pages of the
        // same run are always added to it.
        bool append = pages_scanned_ > 0 || page_option_ == PageOption::AppendPage;
        if (append && std::filesystem::exists(image_, ec)) {
            // An existing file that cannot be read ends the scan here, before it would be
            // overwritten.
            if (rc = TiffPageCount(image_, existing); rc < 0) break;
            for (int p = 1; p <= existing; ++p)
                pages.push_back(PageSource::FromFile(image_, p));
        }
        // The new page goes after the existing ones and the whole document is written, so the file
        // is complete after every page and a later failure costs only the page in progress.
        pages.push_back(PageSource::FromRaster(raster));
        if (rc = WritePages(image_, pages); rc < 0) break;
        ++pages_scanned_;
        // Reports the page's place in the file, not in this run: appended to a file of 3 pages,
        // the first one is page 4.
        if (on_page_done) on_page_done(existing + 1);
        // A maximum of 0 or less sets no limit, and the feeder running empty then ends the scan.
        if (!multi_page_ || stop_ || (max_pages_ > 0 && pages_scanned_ >= max_pages_)) break;
    }
    // SANE needs this after a normal end too; it returns the device to idle so that options can be
    // set and a new scan started.
    sane_cancel(static_cast<SANE_Handle>(handle_));
    // Cancelling can surface as some other device error, so any failure after a stop is reported
    // as a cancel.
    if (stop_ && rc < 0) rc = kErrCancelled;
    // An empty feeder after the first page ends a multi-page scan normally.
    if (rc == kErrCancelled && pages_scanned_ > 0 && !stop_) rc = kImagingOk;
    // Called after success and failure alike once scanning has begun. The early returns above skip
    // it, just as they skip on_scan_started.
    if (on_scan_done) on_scan_done();
    return rc;
}

} // namespace ov::imaging
