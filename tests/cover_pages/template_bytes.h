#pragma once
// Cover page template file images written byte by byte, as the file layout gives them, so that
// tests compare the program's reader and writer with the layout rather than with themselves.
#include "tests/support/test_support.h"

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ov::test {

class TemplateBytes {
public:
    TemplateBytes& U8(std::uint8_t v) {
        bytes_.push_back(char(v));
        return *this;
    }
    TemplateBytes& I32(std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(std::uint8_t(std::uint32_t(v) >> (8 * i)));
        return *this;
    }
    TemplateBytes& F64(double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            U8(std::uint8_t(bits >> (8 * i)));
        return *this;
    }
    TemplateBytes& Raw(std::string_view b) {
        bytes_.append(b);
        return *this;
    }
    TemplateBytes& Zeros(std::size_t n) {
        bytes_.append(n, '\0');
        return *this;
    }
    // The header of a new template: "1.00", panel 600 x 776, 8.5 x 11 inches, inches, reserved 0.
    TemplateBytes& Header(std::int32_t panel_w = 600, std::int32_t panel_h = 776, double page_w = 8.5,
                          double page_h = 11.0) {
        U8(4).Raw("1.00").Zeros(7);
        return I32(panel_w).I32(panel_h).F64(page_w).F64(page_h).U8(0).Zeros(1024);
    }
    TemplateBytes& Bounds(double l, double t, double w, double h) { return F64(l).F64(t).F64(w).F64(h); }
    // The default font: charset 1, window text, height -11, "MS Sans Serif", 8 points, plain.
    TemplateBytes& DefaultFont(bool bold = false) {
        U8(1).I32(std::int32_t(0x80000008u)).I32(-11);
        const std::string_view name = "MS Sans Serif";
        U8(std::uint8_t(name.size())).Raw(name).Zeros(255 - name.size());
        return U8(0).I32(8).U8(bold).U8(0).U8(0).U8(0);
    }
    // A whole text record; the text is stored with its NUL, an empty one as length 1 alone.
    TemplateBytes& TextField(double l, double t, double w, double h, std::string_view text,
                             bool bold = false) {
        U8(0).Bounds(l, t, w, h).DefaultFont(bold);
        I32(std::int32_t(text.size() + 1));
        if (!text.empty()) Raw(text).U8(0);
        return *this;
    }
    TemplateBytes& ImageField(double l, double t, double w, double h, std::string_view bmp) {
        U8(1).Bounds(l, t, w, h);
        if (bmp.empty()) return U8(1);
        return U8(0).I32(std::int32_t(bmp.size())).Raw(bmp);
    }
    const std::string& str() const { return bytes_; }

private:
    std::string bytes_;
};

// A BMP of a solid colour made by netpbm (`ppmmake` then `ppmtobmp`).
inline std::string NetpbmBmp(const std::filesystem::path& folder, const std::string& colour, int w, int h) {
    const std::filesystem::path file =
        folder / ("solid-" + std::to_string(w) + "x" + std::to_string(h) + ".bmp");
    RunResult r = Run({"sh", "-c",
                       "ppmmake " + colour + " " + std::to_string(w) + " " + std::to_string(h) +
                           " | ppmtobmp > '" + file.string() + "'"});
    if (r.exit_code != 0) return {};
    return ReadFile(file);
}

} // namespace ov::test
