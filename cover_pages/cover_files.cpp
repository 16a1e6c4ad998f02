/*
 * Names, finds and lists cover page templates and the rendered pages that belong to them. The
 * rendered-page lookups go through FindFileIgnoringCase, so the list and the fetching of a page
 * agree on whether a template has one. No result is kept between calls, so files added or removed
 * meanwhile show at the next call. Only ScanTemplateTags looks inside a template, through
 * ReadCoverTemplateFile.
 */
#include "cover_pages/cover_files.h"

#include "app_core/settings.h"
#include "cover_pages/cover_template.h"
#include "platform/core/atomic_file.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"

#include <algorithm>

namespace ov::cover {
namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool ContainsTag(const std::string& upper_text, const char* tag) {
    return upper_text.find(tag) != std::string::npos;
}

} // namespace

fs::path CoverPagesFolder() {
    return fs::path(app::GlobalsWithPaths().ProgramDir) / "CoverPages";
}

fs::path EnsureCoverPagesFolder() {
    const fs::path folder = CoverPagesFolder();
    std::error_code ec;
    if (!platform::CreatePrivateDirectories(folder, ec))
        platform::LogWarning("Cannot create folder " + folder.string() + ": " + ec.message());
    return folder;
}

std::optional<fs::path> FindFileIgnoringCase(const fs::path& file) {
    // A bare file name has an empty parent path; "." makes the search run in the current folder.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    auto found = platform::FindFileNoCase(folder, file.filename().string());
    std::error_code ec;
    if (found && fs::is_regular_file(*found, ec)) return found;
    return std::nullopt;
}

fs::path RenderedPageFile(const fs::path& template_file) {
    const fs::path written = fs::path(template_file).replace_extension(".APF");
    if (auto found = FindFileIgnoringCase(written)) return *found;
    return written;
}

bool HasRenderedPage(const fs::path& template_file) {
    return FindFileIgnoringCase(fs::path(template_file).replace_extension(".APF")).has_value();
}

std::string TemplateSaveName(const std::string& chosen) {
    fs::path name = chosen;
    if (platform::EqualsNoCase(name.extension().string(), ".fcp")) return chosen;
    // "Letter" and "Letter.v2" both become "Letter.fcp", as everything from the last dot on counts
    // as the extension.
    return name.replace_extension(".fcp").string();
}

std::vector<std::string> ListedTemplates(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets ec at once and the loop body never runs; an error while stepping on
    // ends the list with the names gathered so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so that an entry whose type cannot be told is skipped without ending
        // the listing.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().string();
        if (!platform::EndsWithNoCase(name, ".fcp") || platform::EqualsNoCase(name, "ov2k2temp.fcp"))
            continue;
        if (!HasRenderedPage(it->path())) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = Lower(a), lb = Lower(b);
        // Names equal but for case, such as "Memo.fcp" and "memo.fcp", fall back to byte order, so
        // the result does not depend on the order in which the folder yields them.
        return la != lb ? la < lb : a < b;
    });
    return names;
}

TemplateTags ScanTemplateTags(const fs::path& template_file) {
    const CoverTemplate cover = ReadCoverTemplateFile(template_file, false);
    TemplateTags tags;
    for (const CoverField& field : cover.Fields) {
        if (field.Kind != FieldKind::Text) continue;
        std::string upper = field.Text;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        tags.HasTitle = tags.HasTitle || ContainsTag(upper, "$S");
        tags.HasMessage = tags.HasMessage || ContainsTag(upper, "$M");
        tags.HasAction = tags.HasAction || ContainsTag(upper, "$A");
    }
    return tags;
}

} // namespace ov::cover
