// Draws the sample cover pages shipped in resources/CoverPages with the cover page editor, and
// saves each as the editor saves a template: the ".fcp" and its rendered page ".APF" beside it.
// Run once after a change of the samples, with that folder as argument, and commit what it writes:
//   QT_QPA_PLATFORM=offscreen build/tools/make_sample_covers resources/CoverPages
#include "cover_pages/cover_editor.h"

#include <QApplication>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using ov::cover::TFmCover;

// An unset bold or italic gives a plain upright font; points is a point size, while the field
// bounds below are panel pixels.
QFont Font(const char* family, int points, bool bold = false, bool italic = false) {
    QFont f(family);
    f.setPointSize(points);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// The reference is into the editor's own model, so edits through it change the page that is saved
// later.
ov::cover::FaxPanelModel& Page(TFmCover& editor) {
    return editor.Designer->Model().Panel;
}

// The field just added, given its font, text and place (panel pixels).
void Finish(TFmCover& editor, const QRect& bounds, const QFont& font, const std::string* text) {
    // The field is found through the selection, so this must run straight after the call that adds
    // it, before anything else changes the selection.
    ov::cover::FaxPanelModel& page = Page(editor);
    const int i = page.SelectedField();
    // A null text leaves the field with what InsertTag put there; Tag relies on this.
    if (text) page.SetText(i, *text);
    page.ApplyFont(i, font);
    page.SetFieldBounds(i, bounds);
    // The edits above go to the model directly, so the panel is synced once they are all made.
    editor.Designer->Panel->Sync();
}

void Text(TFmCover& editor, const QRect& bounds, const std::string& text, const QFont& font) {
    editor.AddTextObjectClick();
    Finish(editor, bounds, font, &text);
}

// A field from the tag menu.
void Tag(TFmCover& editor, std::size_t entry, const QRect& bounds, const QFont& font) {
    editor.InsertTag(entry);
    Finish(editor, bounds, font, nullptr);
}

// A field from the tag menu with a text of its own around the tag.
void TagText(TFmCover& editor, std::size_t entry, const std::string& text, const QRect& bounds,
             const QFont& font) {
    // The given text is set over the one from the menu, so it must carry the tag code itself:
    // "From:  $F" keeps the sender tag, while a text without "$F" would lose it.
    editor.InsertTag(entry);
    Finish(editor, bounds, font, &text);
}

// A black bar: an image field holding a black picture.
void Rule(TFmCover& editor, const QRect& bounds) {
    editor.AddImageObjectClick();
    ov::cover::FaxPanelModel& page = Page(editor);
    const int i = page.SelectedField();
    // The picture is one flat colour, so its size of 8 by 8 has no bearing on the bar, whose shape
    // comes from the bounds, such as 520 by 5.
    QImage black(8, 8, QImage::Format_RGB32);
    black.fill(Qt::black);
    page.SetPicture(i, black);
    page.SetFieldBounds(i, bounds);
    editor.Designer->Panel->Sync();
}

// Values are positions in the tag menu, counted from 0, and go to InsertTag as they are. The order
// here must therefore follow the menu: an entry inserted before kPages would shift it and all
// after it.
enum Entry : std::size_t {
    kDate = 0,
    kTime,
    kStation,
    kPages,
    kRecipient,
    kSender,
    kTitle,
    kMessage,
    kAction
};

// Bounds are x, y, width, height. The body runs from x 40 to 560, and the date (40 to 240) and
// page count (250 to 560) share one row.
void Standard(TFmCover& e) {
    Text(e, {40, 28, 300, 60}, "FAX", Font("DejaVu Sans", 40, true));
    TagText(e, kSender, "$F", {330, 44, 230, 30}, Font("DejaVu Sans", 14, true));
    Rule(e, {40, 96, 520, 5});
    TagText(e, kRecipient, "To:  $R", {40, 118, 520, 24}, Font("DejaVu Sans", 12));
    TagText(e, kStation, "Fax:  $I", {40, 146, 520, 24}, Font("DejaVu Sans", 12));
    TagText(e, kSender, "From:  $F", {40, 174, 520, 24}, Font("DejaVu Sans", 12));
    TagText(e, kDate, "Date:  $D", {40, 202, 200, 24}, Font("DejaVu Sans", 12));
    // "$N" is the number of pages of the fax document: the cover page is not one of them.
    TagText(e, kPages, "Pages (not counting this one):  $N", {250, 202, 310, 24}, Font("DejaVu Sans", 12));
    TagText(e, kTitle, "Re:  $S", {40, 230, 520, 24}, Font("DejaVu Sans", 12, true));
    Rule(e, {40, 264, 520, 2});
    Tag(e, kAction, {40, 276, 520, 20}, Font("DejaVu Sans", 8));
    Rule(e, {40, 302, 520, 2});
    Tag(e, kMessage, {40, 320, 520, 380}, Font("DejaVu Sans", 12));
    Text(e, {40, 730, 520, 20}, "If any page did not arrive clearly, please call the sender.",
         Font("DejaVu Sans", 8, false, true));
}

// Narrower than the other two pages: the body runs from x 60 to 540.
void Classic(TFmCover& e) {
    Text(e, {60, 40, 480, 56}, "Facsimile Transmittal", Font("DejaVu Serif", 28, false, true));
    Rule(e, {60, 100, 480, 2});
    Rule(e, {60, 104, 480, 1});
    TagText(e, kDate, "$D", {60, 124, 480, 24}, Font("DejaVu Serif", 12));
    const char* labels[] = {"To:", "Fax:", "From:", "Subject:", "Pages:"};
    const Entry tags[] = {kRecipient, kStation, kSender, kTitle, kPages};
    const char* texts[] = {"$R", "$I", "$F", "$S", "$N"};
    // The three arrays run in parallel, so a new row needs an entry in each and a higher loop
    // bound. Rows start at y 170, 198, 226, 254 and 282; the last ends at 306, above the rule at
    // 320. Each label ends at x 150, where its value begins.
    for (int i = 0; i < 5; ++i) {
        const int y = 170 + 28 * i;
        Text(e, {60, y, 90, 24}, labels[i], Font("DejaVu Serif", 13, true));
        TagText(e, tags[i], texts[i], {150, y, 390, 24}, Font("DejaVu Serif", 13));
    }
    Rule(e, {60, 320, 480, 1});
    Tag(e, kMessage, {60, 340, 480, 340}, Font("DejaVu Serif", 13));
    Rule(e, {60, 700, 480, 1});
    Tag(e, kAction, {50, 710, 500, 20}, Font("DejaVu Serif", 8));
}

// The row at y 280 holds three fields: date from x 40 to 240, time from 240 to 360 and pages from
// 380 to 560.
void Urgent(TFmCover& e) {
    Rule(e, {40, 30, 520, 70});
    Text(e, {40, 112, 520, 60}, "URGENT FAX", Font("DejaVu Sans", 36, true));
    Text(e, {40, 176, 520, 24}, "Please deliver this fax at once.", Font("DejaVu Sans", 13, false, true));
    TagText(e, kRecipient, "For:  $R", {40, 220, 520, 26}, Font("DejaVu Sans", 14, true));
    TagText(e, kSender, "From:  $F", {40, 252, 520, 24}, Font("DejaVu Sans", 12));
    TagText(e, kDate, "Sent:  $D", {40, 280, 200, 24}, Font("DejaVu Sans", 12));
    TagText(e, kTime, "$T", {240, 280, 120, 24}, Font("DejaVu Sans", 12));
    TagText(e, kPages, "Pages:  $N", {380, 280, 180, 24}, Font("DejaVu Sans", 12));
    TagText(e, kTitle, "Re:  $S", {40, 308, 520, 24}, Font("DejaVu Sans", 12, true));
    Tag(e, kAction, {40, 340, 520, 20}, Font("DejaVu Sans", 8));
    Rule(e, {40, 366, 520, 3});
    Tag(e, kMessage, {40, 384, 520, 300}, Font("DejaVu Sans", 12));
    Rule(e, {40, 700, 520, 1});
    // The text has two lines split by CR LF, hence a height of 40 where the one-line notes have
    // 20.
    Text(e, {40, 708, 520, 40},
         "This fax may hold confidential information. If it reached you by mistake,\r\n"
         "please tell the sender and destroy it.",
         Font("DejaVu Sans", 8));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Qt needs the application object before any font or widget is made, so it comes before the
    // editor.
    QApplication app(argc, argv);
    const std::filesystem::path folder = argv[1];
    // A folder that already exists is no error here.
    std::filesystem::create_directories(folder);
    TFmCover editor;
    // The prompts are replaced before the first template is begun, so that a run without a user is
    // not held up by a dialog: questions get "no", errors and warnings go to stderr, and sounds
    // are dropped.
    editor.Prompts.AskYesNo = [](const QString&) { return false; };
    editor.Prompts.Error = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    editor.Prompts.Warn = editor.Prompts.Error;
    editor.Prompts.Sound = [](const std::string&) {};
    int failures = 0;
    // One editor serves all the samples, so each round must begin with a new template before
    // drawing.
    for (auto [name, draw] :
         {std::pair{"Standard", &Standard}, std::pair{"Classic", &Classic}, std::pair{"Urgent", &Urgent}}) {
        editor.NewTemplate1Click();
        draw(editor);
        // Drawing leaves its last field selected; the selection is dropped before the page is
        // saved and rendered.
        Page(editor).ClearSelection();
        const std::string file = (folder / (std::string(name) + ".fcp")).string();
        // Rendering is tried only once the save has succeeded. A failure in either counts once,
        // and the loop still goes on to the remaining samples.
        if (editor.SaveTemplateFile(file) && editor.RenderTemplate(file))
            std::printf("%s\n", file.c_str());
        else
            ++failures;
    }
    // Exit status is 1 if any sample failed, and 2 is kept for wrong usage.
    return failures == 0 ? 0 : 1;
}
