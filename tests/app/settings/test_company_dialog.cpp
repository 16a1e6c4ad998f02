/*
 * Drives the company information dialog through its own widgets and checks what reaches the global
 * settings and company.ini. The fixture loads the settings, then puts known company values into
 * the globals, because a form shows what they hold when it is built. Settings keep text as
 * single-byte characters and widgets as Unicode, so the tests write expected text in both forms.
 * The last test fills a paper size list instead.
 */
#include "app/settings/company_dialog.h"
#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "platform/ini/ini_file.h"
#include "tests/app/app_test_env.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ov::app {
namespace {

class CompanyDialog : public test::AppCoreTest {
protected:
    void SetUp() override {
        test::AppCoreTest::SetUp();
        LoadSettings();
        Globals().CompanyName = "Caf\xe9 Fax";
        Globals().CompanyFaxNumber = "555 0100";
        Globals().CompanyEmail = "a@b.example";
    }
};

TEST_F(CompanyDialog, ShowsTheValuesAndOkSavesThemAsTyped) {
    TFmCompany form;
    EXPECT_EQ(form.windowTitle(), "Company Information");
    EXPECT_EQ(form.edCompanyName->text(), QString::fromUtf8("Café Fax"));
    EXPECT_EQ(form.edFaxNumber->text(), "555 0100");
    EXPECT_EQ(form.edEmail->text(), "a@b.example");
    QStringList captions;
    for (auto* label : form.findChildren<QLabel*>())
        captions << label->text();
    EXPECT_TRUE(captions.contains("&Company Name:") && captions.contains("&Fax Number:") &&
                captions.contains("&Email Address:"));

    form.show();
    form.edCompanyName->clear();
    QTest::keyClicks(form.edCompanyName, " M");
    form.edCompanyName->insert(QString::fromUtf8("ü")); // typed keys are ASCII only
    QTest::keyClicks(form.edCompanyName, "ller & Co, ; ");
    form.edEmail->setText("");
    QTest::mouseClick(form.btnOk, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // \xfc is the single byte for ü, and the escape ends at the l, which is no hex digit. The
    // blanks at both ends must survive.
    EXPECT_EQ(Globals().CompanyName, " M\xfcller & Co, ; ");
    EXPECT_EQ(Globals().CompanyEmail, "");
    const ini::IniFile ini(Globals().DataDir + "/company.ini");
    EXPECT_EQ(ini.ReadString("settings", "Name", ""), " M\xfcller & Co, ; ");
    EXPECT_EQ(ini.ReadString("settings", "FaxNumber", ""), "555 0100");
}

TEST_F(CompanyDialog, CancelChangesNothing) {
    TFmCompany form;
    form.show();
    form.edCompanyName->setText("Other");
    QTest::mouseClick(form.btnCancel, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(Globals().CompanyName, "Caf\xe9 Fax");
    // SetUp changed the company values in memory alone, so a file here would mean that Cancel
    // saved.
    EXPECT_FALSE(std::filesystem::exists(Globals().DataDir + "/company.ini"));
}

TEST_F(CompanyDialog, PaperSizeListFillsAComboBox) {
    test::WriteFile(Root() / "papers.ini", "[papersizes]\nx=Lettre \xe0 part\ny=A4\n");
    QComboBox combo;
    combo.addItem("stale");
    // The "stale" item must go, since filling replaces the list; the keys x and y are not shown.
    FillPaperSizeList(&combo);
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), QString::fromUtf8("Lettre à part"));
    EXPECT_EQ(combo.itemText(1), "A4");
}

} // namespace
} // namespace ov::app
