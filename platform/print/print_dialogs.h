#pragma once
// The print options dialog and the progress window of printing.
#include "platform/print/print_options.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace ov::print {

// A pair of small arrow buttons that step the edit beside it, as a spin box's arrows do.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);
    QToolButton* Up;
    QToolButton* Down;
signals:
    void Stepped(int delta);
};

// "Select Print Options": a thin view of a PrintOptionsForm, which it shows after every change.
class TFmGetNumCopies : public QDialog {
    Q_OBJECT
public:
    explicit TFmGetNumCopies(PrintOptionsForm& form, QWidget* parent = nullptr);

    QLineEdit* Edit1; // copies
    TUpDown* UpDown1;
    QPushButton* Button1; // "Ok"
    QPushButton* Button2; // "Cancel"
    QGroupBox* GroupBox1;
    QRadioButton* rbPrintAll;
    QRadioButton* rbPrintPage;
    QLineEdit* Edit2; // first page
    TUpDown* UpDown2;
    QLineEdit* Edit3; // last page
    TUpDown* UpDown3;
    QComboBox* ComboBox1;  // printer
    QComboBox* Ordercombo; // "Front to Back", "Back to Front"
    QCheckBox* cbCollate;

    // Shows the form's state in the controls.
    void ShowForm();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PrintOptionsForm& form_;
    bool showing_ = false;
};

// "Printing...": a line of text, a percentage bar and a Cancel button. While it is shown the rest
// of the program waits for the print.
class TFmPrintStatus : public QDialog {
    Q_OBJECT
public:
    explicit TFmPrintStatus(QWidget* parent = nullptr);

    QLabel* Label1;
    QProgressBar* ProgressBar1;
    QPushButton* CancelButton;

    // Shows the window without waiting; the bar at 0.
    void Start(const QString& text);
    // Shows the text and the bar, handles the events due; false once Cancel has been clicked.
    bool Step(int percent, const QString& text);
    bool Cancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};

} // namespace ov::print
