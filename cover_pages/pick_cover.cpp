/*
 * Lets the user choose a cover page template, preview it and type what goes on it. Showing the
 * dialog fills the list and selects the default cover; each selection change then records the
 * chosen path, shows the rendered page and enables only the inputs whose tags the template
 * contains. Editing a template runs the editor and then goes through the same loading step again.
 * After the dialog closes, the caller reads the results through Title, Message and Action.
 */
#include "cover_pages/pick_cover.h"

#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "cover_pages/cover_editor.h"
#include "cover_pages/cover_files.h"
#include "platform/core/file_names.h"
#include "platform/core/text_codec.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace ov::cover {
namespace fs = std::filesystem;

namespace {

// The order matters: a caption's index here is the number Action returns for its button.
constexpr const char* kActionCaptions[5] = {"&Urgent", "For &Your Review", "Please &Comment", "&Please Reply",
                                            "Please &Recycle"};

} // namespace

// The editor may be null; the edit button then stays disabled and the rest of the dialog still
// works.
TFmPickCover::TFmPickCover(TFmCover* editor, QWidget* parent) : QDialog(parent), editor_(editor) {
    setWindowTitle("Fax Cover Pages");
    // A fixed dialog border and no system menu buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Prompts = CoverPrompts::Dialogs(this);
    // Held as a replaceable function. The default runs the editor modally, so btnEditClick goes on
    // only once the editor is closed.
    ExecuteEditor = [](TFmCover& e) { e.exec(); };

    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    Label1 = new QLabel("Select Cover Page", this);
    ListView1 = new QListWidget(this);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setIconSize(QSize(16, 16));
    FaxViewer1 = new docs::TFaxViewer(this);
    FaxViewer1->setMinimumSize(380, 250);
    Label1->setBuddy(ListView1);
    left->addWidget(Label1);
    left->addWidget(ListView1, 1);
    left->addWidget(FaxViewer1, 2);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    lblTitle = new QLabel("&Fax Title", this);
    edTitle = new QLineEdit(this);
    lblTitle->setBuddy(edTitle);
    lblMessage = new QLabel("&Message", this);
    memoMessage = new QPlainTextEdit(this);
    lblMessage->setBuddy(memoMessage);
    gbAction = new QGroupBox("  Action  ", this);
    auto* actions = new QVBoxLayout(gbAction);
    // The buttons share gbAction as parent, which makes Qt keep at most one of them checked.
    for (std::size_t i = 0; i < rbActions.size(); ++i) {
        rbActions[i] = new QRadioButton(kActionCaptions[i], gbAction);
        actions->addWidget(rbActions[i]);
    }
    btnEdit = new QPushButton("Edit Cover Page Template...", this);
    btnOk = new QPushButton("OK", this);
    btnCancel = new QPushButton("Cancel", this);
    btnOk->setDefault(true);
    right->addWidget(lblTitle);
    right->addWidget(edTitle);
    right->addWidget(lblMessage);
    right->addWidget(memoMessage, 1);
    right->addWidget(gbAction);
    right->addWidget(btnEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    right->addLayout(buttons);
    layout->addLayout(right, 1);

    // Nothing is selected yet, so only the list and Cancel respond; ListView1Change and
    // LoadTemplateInfo enable the rest.
    for (QWidget* w : std::initializer_list<QWidget*>{lblTitle, edTitle, lblMessage, memoMessage, gbAction,
                                                      btnEdit, btnOk})
        w->setEnabled(false);

    connect(ListView1, &QListWidget::itemSelectionChanged, this, [this] { ListView1Change(); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(760, 520);
    // The window cannot be resized, so it takes the layout's own size where that exceeds 760 x
    // 520; larger fonts or longer captions are not cut off.
    setFixedSize(sizeHint().expandedTo(QSize(760, 520)));
}

void TFmPickCover::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// Runs each time the dialog is shown, so templates added or removed since the last time are picked
// up.
void TFmPickCover::FormShow() {
    ListView1->clear();
    CoverFolder = app::AddTrailingBackslash(CoverPagesFolder().string());
    const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const std::string& name : ListedTemplates(CoverFolder))
        new QListWidgetItem(icon, QString::fromStdString(name), ListView1);
    const std::string& default_cover = app::Globals().DefaultCoverPage;
    // With no default cover nothing is selected, and OK stays disabled until the user picks an
    // entry.
    if (default_cover.empty()) return;
    // The entry of the default cover page's file name, wherever that file lies.
    const std::string wanted = fs::path(default_cover).filename().string();
    for (int i = 0; i < ListView1->count(); ++i) {
        if (platform::EqualsNoCase(ListView1->item(i)->text().toStdString(), wanted)) {
            // Selecting the row raises itemSelectionChanged, so ListView1Change loads the default
            // cover without a direct call here.
            ListView1->setCurrentRow(i);
            ListView1->item(i)->setSelected(true);
            break;
        }
    }
}

// An empty string stands for no selection; the callers test for that.
std::string TFmPickCover::SelectedCaption() const {
    const QList<QListWidgetItem*> items = ListView1->selectedItems();
    return items.isEmpty() ? std::string() : items.front()->text().toStdString();
}

void TFmPickCover::ListView1Change() {
    const std::string caption = SelectedCaption();
    const bool selected = !caption.empty();
    btnEdit->setEnabled(selected && editor_);
    btnOk->setEnabled(selected);
    if (!selected) return;
    // CoverFolder was given its trailing separator in FormShow, so joining the two strings yields
    // a full path.
    ChosenTemplate = CoverFolder + caption;
    LoadTemplateInfo(ChosenTemplate);
}

// The preview and the tag scan fail separately: a page that cannot be shown is reported, and the
// tags are still read. Called both on a new selection and after editing, so it must cope with the
// path it has already loaded.
void TFmPickCover::LoadTemplateInfo(const std::string& path) {
    const QString page = QString::fromStdString(RenderedPageFile(path).string());
    try {
        // The same name again (after the editor saved the template) shows the page as it is now.
        if (FaxViewer1->FileName() == page) FaxViewer1->SetFileName(QString());
        FaxViewer1->SetFileName(page);
        FaxViewer1->BeginUpdate();
        FaxViewer1->SetScaling(true);
        // Multiplier over divisor gives the scale, so PreviewZoom is a percentage: 50 would show
        // the page at half size.
        FaxViewer1->SetHorizMult(std::uint32_t(PreviewZoom));
        FaxViewer1->SetVertMult(std::uint32_t(PreviewZoom));
        FaxViewer1->SetHorizDiv(100);
        FaxViewer1->SetVertDiv(100);
        FaxViewer1->EndUpdate();
    } catch (const std::exception& e) {
        // The page cannot be shown; the template may still be chosen.
        if (Prompts.Error) Prompts.Error(QString::fromLocal8Bit(e.what()));
    }
    // With the error code, a failed check counts as a missing file instead of throwing out of a
    // signal handler.
    std::error_code ec;
    if (fs::exists(path, ec)) {
        TemplateTags tags;
        try {
            tags = ScanTemplateTags(path);
        } catch (const std::exception& e) {
            if (Prompts.Error) Prompts.Error(QString::fromLocal8Bit(e.what()));
            return;
        }
        lblTitle->setEnabled(tags.HasTitle);
        edTitle->setEnabled(tags.HasTitle);
        lblTitle->setText(tags.HasTitle ? "&Fax Title" : "(File does not contain a Title tag)");
        lblMessage->setEnabled(tags.HasMessage);
        memoMessage->setEnabled(tags.HasMessage);
        lblMessage->setText(tags.HasMessage ? "&Message" : "(File does not contain a Message tag)");
        gbAction->setEnabled(tags.HasAction);
        for (QRadioButton* rb : rbActions)
            rb->setEnabled(tags.HasAction);
        gbAction->setTitle(tags.HasAction ? "  Action  " : "  File contains no Action tag");
    }
    btnOk->setEnabled(!SelectedCaption().empty());
    // Focus goes to the first input the template uses, the title before the message; with neither,
    // it stays where it was.
    if (!edTitle->isEnabled()) {
        if (memoMessage->isEnabled()) memoMessage->setFocus();
    } else {
        edTitle->setFocus();
    }
}

void TFmPickCover::btnEditClick() {
    if (!editor_) return;
    editor_->FileToOpen = ChosenTemplate;
    if (ExecuteEditor) ExecuteEditor(*editor_);
    // The editor may have changed the template's page and tags, and the selection has not changed,
    // so no signal would refresh them.
    LoadTemplateInfo(ChosenTemplate);
}

// Returns 0 to 4 for the checked button, or 5 when none is checked; "Please Comment" gives 2.
std::uint8_t TFmPickCover::Action() const {
    for (std::size_t i = 0; i < rbActions.size(); ++i)
        if (rbActions[i]->isChecked()) return std::uint8_t(i);
    return 5;
}

// Existing CR LF pairs are first reduced to LF, so that the second step cannot turn them into CR
// CR LF: "a\r\nb\nc" ends as "a\r\nb\r\nc".
std::string TFmPickCover::Message() const {
    return platform::ToCp1252(memoMessage->toPlainText().replace("\r\n", "\n").replace('\n', "\r\n"));
}

std::string TFmPickCover::Title() const {
    return platform::ToCp1252(edTitle->text());
}

} // namespace ov::cover
