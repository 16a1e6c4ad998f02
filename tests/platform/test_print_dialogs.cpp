// The print options dialog and the printing progress window, driven through their controls.
#include "platform/print/print_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace ov::print {
namespace {

// Exercises the two windows with simulated keys and clicks, then compares what the controls show
// with the state behind them. For the options dialog that state is the PrintOptionsForm it is
// built on: input goes in through the dialog, and the choice is read from form.Result(). The
// progress window is driven by Start and Step, and the return value of Step carries a cancel back
// to the printing loop.
TEST(PrintOptionsDialog, ControlsFollowTheForm) {
    PrintOptionsForm form(4, {"laser", "inkjet"}, "inkjet", "", "");
    std::string chosen;
    form.OnPrinterChosen = [&](const std::string& name) { chosen = name; };
    TFmGetNumCopies dialog(form);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Select Print Options");
    EXPECT_EQ(dialog.ComboBox1->currentText(), "inkjet");
    EXPECT_EQ(dialog.Edit1->text(), "1");
    EXPECT_TRUE(dialog.rbPrintAll->isChecked());
    // Page fields wait for the page range button, and collating needs more than one copy.
    EXPECT_FALSE(dialog.Edit2->isEnabled());
    EXPECT_FALSE(dialog.cbCollate->isEnabled());
    EXPECT_TRUE(dialog.Ordercombo->isEnabled());

    // Digits only; the arrow key steps the copies.
    dialog.Edit1->selectAll();
    // The selected 1 is replaced: x is refused and 3 is accepted. Without selectAll the digit
    // would be added to the old text.
    QTest::keyClicks(dialog.Edit1, "x3");
    EXPECT_EQ(dialog.Edit1->text(), "3");
    QTest::keyClick(dialog.Edit1, Qt::Key_Up);
    EXPECT_EQ(dialog.Edit1->text(), "4");
    EXPECT_TRUE(dialog.cbCollate->isEnabled());

    QTest::mouseClick(dialog.rbPrintPage, Qt::LeftButton);
    EXPECT_TRUE(dialog.Edit2->isEnabled() && dialog.Edit3->isEnabled() && dialog.UpDown3->isEnabled());
    dialog.Edit3->selectAll();
    QTest::keyClicks(dialog.Edit3, "3");
    dialog.cbCollate->setChecked(true);
    // The first page's spinner passes the last page and pulls it along, unchecking collation.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(dialog.UpDown2->Up, Qt::LeftButton);
    // Counted from page 1, the clicks give 2, 3 and 4. The third passes the last page, 3, so that
    // one moves to 4 too, and a range of one page leaves nothing to collate.
    EXPECT_EQ(dialog.Edit2->text(), "4");
    EXPECT_EQ(dialog.Edit3->text(), "4");
    EXPECT_FALSE(dialog.cbCollate->isChecked());
    EXPECT_FALSE(dialog.cbCollate->isEnabled());

    dialog.ComboBox1->setCurrentIndex(0);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test emits it
    // itself.
    emit dialog.ComboBox1->activated(0);
    EXPECT_EQ(chosen, "laser");
    emit dialog.Ordercombo->activated(1);
    QTest::mouseClick(dialog.Button1, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Four copies of pages 4 to 4, not collated; the final true comes from the second entry of
    // Ordercombo.
    EXPECT_EQ(form.Result(), (PrintOptions{"laser", 4, 4, 4, false, true}));
}

TEST(PrintOptionsDialog, OnePageDocument) {
    PrintOptionsForm form(1, {"laser"}, "", "", "");
    TFmGetNumCopies dialog(form);
    // With one page there is neither a range nor an order to choose.
    EXPECT_FALSE(dialog.rbPrintPage->isEnabled());
    EXPECT_FALSE(dialog.rbPrintPage->isChecked());
    EXPECT_FALSE(dialog.Edit2->isEnabled());
    EXPECT_FALSE(dialog.UpDown2->isEnabled());
    EXPECT_FALSE(dialog.Ordercombo->isEnabled());
    QTest::mouseClick(dialog.Button2, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(PrintStatusWindow, ShowsProgressUntilCancelled) {
    TFmPrintStatus status;
    status.Start("Setting up...");
    EXPECT_TRUE(status.isVisible());
    EXPECT_EQ(status.windowTitle(), "Printing...");
    EXPECT_EQ(status.ProgressBar1->value(), 0);
    // True tells the caller to go on printing.
    EXPECT_TRUE(status.Step(50, "Printing Copy 1 of Page 2"));
    EXPECT_EQ(status.Label1->text(), "Printing Copy 1 of Page 2");
    EXPECT_EQ(status.ProgressBar1->text(), "50%");
    QTest::mouseClick(status.CancelButton, Qt::LeftButton);
    EXPECT_FALSE(status.Step(75, "Printing Copy 2 of Page 2"));
    // A step after the cancel is refused and leaves the bar at 50 instead of moving it to 75.
    EXPECT_EQ(status.ProgressBar1->value(), 50);
    // Start clears the earlier cancel, so one window can serve several print jobs.
    status.Start("Setting up...");
    EXPECT_TRUE(status.Step(10, "again"));
}

} // namespace
} // namespace ov::print
