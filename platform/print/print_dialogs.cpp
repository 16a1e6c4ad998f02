/*
 * Keeps the choices of the options dialog in a PrintOptionsForm and lets the controls only display
 * them. A change made by the user goes through one wrapper into the form, and ShowForm then writes
 * the form's state back to the controls, with showing_ set so that these writes do not count as
 * new changes. The progress window runs no loop of its own: its caller drives it with Start and
 * then Step, which also handles the click on Cancel.
 */
#include "platform/print/print_dialogs.h"

#include "platform/desktop/window_placement.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace ov::print {

// The buttons do not know the edit they belong to: they only emit Stepped, and the owner connects
// it to a number.
TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Up = new QToolButton(this);
    Down = new QToolButton(this);
    for (QToolButton* b : {Up, Down}) {
        b->setArrowType(b == Up ? Qt::UpArrow : Qt::DownArrow);
        b->setAutoRepeat(true);
        b->setFixedSize(16, 11);
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
    }
    connect(Up, &QToolButton::clicked, this, [this] { emit Stepped(+1); });
    connect(Down, &QToolButton::clicked, this, [this] { emit Stepped(-1); });
}

namespace {
// At most five digits can be typed, so up to 99999, and the field may be empty meanwhile. The
// validator does not limit text set by the program.
QLineEdit* NumberEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    // Digits only: every other key is swallowed.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), edit));
    edit->setMaximumWidth(60);
    return edit;
}
// QLineEdit::setText moves the cursor to the end, so equal text is left alone: someone typing in
// the middle of a number keeps the place when ShowForm runs after the key.
void SetText(QLineEdit* edit, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (edit->text() != t) edit->setText(t);
}
} // namespace

TFmGetNumCopies::TFmGetNumCopies(PrintOptionsForm& form, QWidget* parent) : QDialog(parent), form_(form) {
    setWindowTitle("Select Print Options");
    setModal(true);

    Edit1 = NumberEdit(this);
    UpDown1 = new TUpDown(this);
    auto* copies_label = new QLabel("&Copies:", this);
    copies_label->setBuddy(Edit1);
    Button1 = new QPushButton("Ok", this);
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);

    GroupBox1 = new QGroupBox(" Pages to Print  ", this);
    rbPrintAll = new QRadioButton("Print &All Pages", GroupBox1);
    rbPrintPage = new QRadioButton("Print &Page(s):", GroupBox1);
    Edit2 = NumberEdit(GroupBox1);
    UpDown2 = new TUpDown(GroupBox1);
    Edit3 = NumberEdit(GroupBox1);
    UpDown3 = new TUpDown(GroupBox1);
    auto* to_label = new QLabel("to  ", GroupBox1);
    auto* range = new QGridLayout(GroupBox1);
    range->addWidget(rbPrintAll, 0, 0, 1, 6);
    range->addWidget(rbPrintPage, 1, 0);
    range->addWidget(Edit2, 1, 1);
    range->addWidget(UpDown2, 1, 2);
    range->addWidget(to_label, 1, 3);
    range->addWidget(Edit3, 1, 4);
    range->addWidget(UpDown3, 1, 5);

    ComboBox1 = new QComboBox(this);
    auto* printer_label = new QLabel("Pri&nter:", this);
    printer_label->setBuddy(ComboBox1);
    Ordercombo = new QComboBox(this);
    Ordercombo->addItems({"Front to Back", "Back to Front"});
    auto* order_label = new QLabel("Or&der:", this);
    order_label->setBuddy(Ordercombo);
    cbCollate = new QCheckBox("C&ollate Copies", this);

    auto* grid = new QGridLayout(this);
    auto* copies_row = new QHBoxLayout;
    copies_row->addWidget(copies_label);
    copies_row->addWidget(Edit1);
    copies_row->addWidget(UpDown1);
    copies_row->addStretch();
    grid->addLayout(copies_row, 0, 0);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 1, 3, 1);
    grid->addWidget(GroupBox1, 1, 0);
    auto* choices = new QGridLayout;
    choices->addWidget(printer_label, 0, 0);
    choices->addWidget(ComboBox1, 0, 1);
    choices->addWidget(order_label, 1, 0);
    choices->addWidget(Ordercombo, 1, 1);
    choices->addWidget(cbCollate, 2, 1);
    grid->addLayout(choices, 2, 0);
    // Each call puts the second widget right after the first, so the chain is built from front to
    // back. The spinners are left out, as they take no focus.
    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, rbPrintAll);
    setTabOrder(rbPrintAll, rbPrintPage);
    setTabOrder(rbPrintPage, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, ComboBox1);
    setTabOrder(ComboBox1, Ordercombo);
    setTabOrder(Ordercombo, cbCollate);
    for (QLineEdit* edit : {Edit1, Edit2, Edit3})
        edit->installEventFilter(this);

    // The items keep the order of Printers(), because the index in the box goes to ChoosePrinter
    // as it is.
    for (const std::string& name : form_.Printers())
        ComboBox1->addItem(QString::fromStdString(name));

    // Makes a slot from a change to the form: it does nothing while ShowForm is writing, otherwise
    // it makes the change and shows the form again. The slot holds its own copy of `change`,
    // because the connections outlive this constructor.
    auto act = [this](auto&& change) {
        return [this, change](auto&&... args) {
            if (showing_) return;
            change(args...);
            ShowForm();
        };
    };
    connect(Edit1, &QLineEdit::textEdited, this,
            act([this](const QString& t) { form_.SetCopiesText(t.toStdString()); }));
    connect(Edit2, &QLineEdit::textEdited, this,
            act([this](const QString& t) { form_.SetFirstPageText(t.toStdString()); }));
    connect(Edit3, &QLineEdit::textEdited, this,
            act([this](const QString& t) { form_.SetLastPageText(t.toStdString()); }));
    connect(UpDown1, &TUpDown::Stepped, this, act([this](int d) { form_.StepCopies(d); }));
    connect(UpDown2, &TUpDown::Stepped, this, act([this](int d) { form_.StepFirstPage(d); }));
    connect(UpDown3, &TUpDown::Stepped, this, act([this](int d) { form_.StepLastPage(d); }));
    // One of the two radio buttons is enough: they exclude each other, so choosing rbPrintPage
    // switches rbPrintAll off and arrives here as false.
    connect(rbPrintAll, &QRadioButton::toggled, this, act([this](bool on) { form_.SetPrintAll(on); }));
    connect(ComboBox1, &QComboBox::activated, this, act([this](int index) { form_.ChoosePrinter(index); }));
    connect(Ordercombo, &QComboBox::activated, this,
            act([this](int index) { form_.SetReverse(index == 1); }));
    connect(cbCollate, &QCheckBox::toggled, this, act([this](bool on) { form_.SetCollate(on); }));
    // Each change has already reached the form, so the buttons only set the dialog's result, which
    // tells the caller whether to use the form.
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    ShowForm();
}

// setChecked emits toggled just as a click does; without showing_ such a signal would change the
// form and call ShowForm from inside itself.
void TFmGetNumCopies::ShowForm() {
    showing_ = true;
    SetText(Edit1, form_.CopiesText());
    SetText(Edit2, form_.FirstPageText());
    SetText(Edit3, form_.LastPageText());
    rbPrintAll->setChecked(form_.PrintAll());
    // Qt does not switch off the checked button of an exclusive pair directly; it goes off when
    // the other one is checked, so both are set.
    rbPrintPage->setChecked(!form_.PrintAll());
    rbPrintPage->setEnabled(form_.PrintPagesEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{Edit2, UpDown2, Edit3, UpDown3})
        w->setEnabled(form_.PageFieldsEnabled());
    ComboBox1->setCurrentIndex(form_.PrinterIndex());
    Ordercombo->setCurrentIndex(form_.Reverse() ? 1 : 0);
    Ordercombo->setEnabled(form_.OrderEnabled());
    cbCollate->setChecked(form_.Collate());
    cbCollate->setEnabled(form_.CollateEnabled());
    showing_ = false;
}

bool TFmGetNumCopies::eventFilter(QObject* watched, QEvent* event) {
    // The arrow keys in an edit step it as its spinner does.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const int delta = key == Qt::Key_Up ? 1 : -1;
            if (watched == Edit1) emit UpDown1->Stepped(delta);
            if (watched == Edit2) emit UpDown2->Stepped(delta);
            if (watched == Edit3) emit UpDown3->Stepped(delta);
            // True stops the arrow key here; other keys go on to the edit.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

TFmPrintStatus::TFmPrintStatus(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setWindowTitle("Printing...");
    setWindowModality(Qt::ApplicationModal);
    Label1 = new QLabel(this);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(true);
    CancelButton = new QPushButton("Cancel", this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1);
    layout->addWidget(CancelButton, 0, Qt::AlignHCenter);
    // On the bar, not the window: a window with a minimum of its own does not grow with its text.
    ProgressBar1->setMinimumWidth(300);
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        Label1->setText("Cancelling...");
    });
    desktop::PlaceOnScreen(this);
}

// Clearing the flag lets one window serve several prints in turn. Events are handled once here so
// that the window can appear before the work begins.
void TFmPrintStatus::Start(const QString& text) {
    cancelled_ = false;
    ProgressBar1->setValue(0);
    Label1->setText(text);
    show();
    raise();
    QApplication::processEvents();
}

// Events are handled after the update and before the answer, so a waiting click on Cancel makes
// this same call return false. After a cancel the text is no longer replaced and "Cancelling..."
// stays to be read.
bool TFmPrintStatus::Step(int percent, const QString& text) {
    if (!cancelled_) {
        Label1->setText(text);
        ProgressBar1->setValue(percent);
    }
    QApplication::processEvents();
    return !cancelled_;
}

} // namespace ov::print
