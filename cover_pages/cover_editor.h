#pragma once
// "Cover Page Template Designer": the window in which the user makes cover page templates. It
// holds one designer and adds new, open and save (the template, and beside it its page rendered
// to a fax file with the extension ".APF", which the chooser and the preview show), fields and
// ready-made tag fields, design and edit mode, the layout options and the preview.
#include "cover_pages/cover_dialogs.h"
#include "cover_pages/fax_designer.h"
#include "cover_pages/page_geometry.h"

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <string>

class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class QToolBar;
class QToolButton;

namespace ov::desktop {
class KeyPresses;
}

namespace ov::cover {

// The tag menu: each entry adds a text field holding its text.
struct TagEntry {
    const char* Caption;
    const char* Text;
};
inline constexpr std::array<TagEntry, 9> kTagEntries = {{
    {"Fax Date", "Date: $D"},
    {"Fax Time", "Time: $T"},
    {"Station ID", "Station ID: $I"},
    {"Total Number of Pages", "No. of Pages: $N"},
    {"Recipient's Name", "To: $R"},
    {"Sender's Name", "From: $F"},
    {"Title", "Title: $S"},
    {"Message Area", "$M"},
    {"Requested Action",
     "$A[_]Urgent  [_]For your Review  [_]Please Comment  [_]Please Reply  [_]Please Recycle"},
}};
// The "Requested Action" field is as wide as this many letters "X".
inline constexpr int kActionFieldLetters = 62;

class TFmCover : public QDialog {
    Q_OBJECT
public:
    explicit TFmCover(QWidget* parent = nullptr);
    ~TFmCover() override;

    // The template in hand (a path); empty until one is opened or saved.
    std::string FileName;
    // Set by the chooser before the window is shown: the template to open.
    std::string FileToOpen;
    TFaxDesigner* Designer = nullptr;

    // What the window asks of the user; tests put their own in place.
    CoverPrompts Prompts;
    // The open and save dialogs, starting in `folder`; an empty name when cancelled.
    std::function<QString(const QString& folder)> OpenDialog;
    std::function<QString(const QString& folder)> SaveDialog;
    // Runs the layout dialog and the preview modally.
    std::function<int(QDialog&)> ExecuteDialog;

    // --- Commands ---
    void NewTemplate1Click();
    void OpenTemplate1Click();
    // The save dialog, then the template and its rendered page; true when both were written.
    bool SaveTemplate1Click();
    void PreviewClick();
    void LayoutOptions1Click();
    // Adds the tag field of kTagEntries[entry].
    void InsertTag(std::size_t entry);
    void AddTextObjectClick();
    void AddImageObjectClick();
    void DeleteSelectedObjectClick();
    void EditModeClick(bool down);

    // Asks whether to save a changed template (Yes saves with the dialog).
    void AskSaveTemplate();
    // Writes the template to `name`; false (the user told why) when it cannot.
    bool SaveTemplateFile(const std::string& name);
    // Draws the page and converts it to the fax file beside `name`; false (the user told why)
    // when it cannot.
    bool RenderTemplate(const std::string& name);
    // Applies the layout dialog's entries in their order, up to the first one that is not a
    // usable number; returns the message that names that entry (empty when all were applied).
    QString ApplyLayout(const TFmLayout& dialog);
    void EnableFieldTools(bool enabled);
    void SelectionChanged(bool has_selection);
    // Enables the tools from the page's state (run every second while the window shows).
    void ButtonTimerTimer();
    void SetModeText();
    // F2 and F3: edit mode on or off, the Edit button following.
    void SwitchEditMode(bool on);

    // The page the templates are drawn for: the designer's page panel as it is now.
    PageGeometry Geometry() const;

    // --- Widgets ---
    QToolBar* ToolBar1;
    QAction *btnNew, *btnOpen, *btnSave, *btnAddText, *btnAddImage, *btnDelete, *btnEditMode;
    QAction *btnCenterH, *btnCenterV, *btnFont, *btnLoadImage, *btnPreview;
    QToolButton* btnTags;
    QMenu* TagMenu;                                                // all nine entries (the Tags button)
    QMenu* InsertTagObject1;                                       // the first eight ("Objects" menu)
    QAction *NewTemplate1, *OpenTemplate1, *SaveTemplate1, *Exit1; // "&File"
    QAction *InsertTextObject1, *InsertImageObject1, *DeleteSelectedObject1; // "Objects"
    QAction* LayoutOptions1;                                                 // "Layout"
    QFrame* ClientPanel;
    QLabel* FileNameText;
    QLabel* ModeText;
    QProgressBar* ProgressBar1;
    QTimer* ButtonTimer;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NewDesigner();
    void ShowFileName();
    void SetSaveEnabled(bool on);
    // Loads a template into the designer; a file that is refused leaves designer and FileName as
    // they were and tells the user why.
    bool LoadTemplate(const std::string& file);
    TBaseField* SelectedField() const;

    bool closing_ = false;
    desktop::KeyPresses* keys_;
};

} // namespace ov::cover
