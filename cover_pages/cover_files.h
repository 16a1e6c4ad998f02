#pragma once
// Where cover page templates live and how their files are found: the "CoverPages" folder of the
// program folder, the rendered page beside each template (the template's name with ".APF"), the
// names templates are saved under, and the templates the chooser offers. Files written on other
// systems may carry ".apf", ".APF" or ".Apf": every lookup here ignores the case of the name.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ov::cover {

// The program folder's "CoverPages" folder.
std::filesystem::path CoverPagesFolder();
// The same, created (private to the user) when missing; failures are logged.
std::filesystem::path EnsureCoverPagesFolder();

// `file` as it exists in its folder, its name compared without regard to case (the exact name
// wins); nothing when there is no such file.
std::optional<std::filesystem::path> FindFileIgnoringCase(const std::filesystem::path& file);

// The fax file of a template's rendered page: the template's name with the extension ".apf" in
// whatever case it exists, else with ".APF" (the name it is written under).
std::filesystem::path RenderedPageFile(const std::filesystem::path& template_file);
bool HasRenderedPage(const std::filesystem::path& template_file);

// The name a template is saved under, from the name typed in the save dialog: a name whose
// extension is ".fcp" in any case stays as it is; another extension is replaced by ".fcp"; a name
// without one gets ".fcp".
std::string TemplateSaveName(const std::string& chosen);

// The templates of `folder` that the chooser lists: files named *.fcp (any case) that have their
// rendered page, except the send-time copy "ov2k2temp.fcp"; file names with their extension,
// sorted without regard to case. A missing folder lists none.
std::vector<std::string> ListedTemplates(const std::filesystem::path& folder);

// Which of the chooser's inputs a template has tags for: the title "$S", the message "$M", the
// requested action "$A", in any text field, in either case.
struct TemplateTags {
    bool HasTitle = false;
    bool HasMessage = false;
    bool HasAction = false;
    bool operator==(const TemplateTags&) const = default;
};
// Reads the template (no version check); throws TemplateError when it cannot be read.
TemplateTags ScanTemplateTags(const std::filesystem::path& template_file);

} // namespace ov::cover
