#pragma once
// "Fax Cover Pages": the cover page chooser of the recipient dialog. It lists the templates of the
// "CoverPages" folder that have their rendered page, shows the selected one's page small, and
// enables the title, message and action inputs only when the template has tags for them.
#include "cover_pages/cover_dialogs.h"

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace ov::cover {

class TFmCover;

class TFmPickCover : public QDialog {
    Q_OBJECT
public:
    // `editor`: the cover page editor that "Edit Cover Page Template..." opens (none: the button
    // stays disabled).
    explicit TFmPickCover(TFmCover* editor, QWidget* parent = nullptr);

    std::string CoverFolder;    // the "CoverPages" folder, with a trailing "/"
    int PreviewZoom = 20;       // per cent
    std::string ChosenTemplate; // CoverFolder + the selected entry's caption

    CoverPrompts Prompts;
    // Shows the editor modally for a template; the program's runs FmCover.
    std::function<void(TFmCover&)> ExecuteEditor;

    // Fills the list (run when the window is shown).
    void FormShow();
    void ListView1Change();
    void LoadTemplateInfo(const std::string& path);
    void btnEditClick();

    // What the user chose: the selected entry's caption ("" when none), the requested action
    // (0 "&Urgent" ... 4 "Please &Recycle", 5 when none is checked), the message with CR LF line
    // breaks and the title, both Windows-1252.
    std::string SelectedCaption() const;
    std::uint8_t Action() const;
    std::string Message() const;
    std::string Title() const;

    QLabel* Label1;
    QListWidget* ListView1;
    docs::TFaxViewer* FaxViewer1;
    QLabel* lblTitle;
    QLineEdit* edTitle;
    QLabel* lblMessage;
    QPlainTextEdit* memoMessage;
    QGroupBox* gbAction;
    std::array<QRadioButton*, 5> rbActions;
    QPushButton *btnEdit, *btnOk, *btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TFmCover* editor_;
};

} // namespace ov::cover
