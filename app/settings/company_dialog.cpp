/*
 * Edits the company details and stores them on Ok. The constructor fills the edits from
 * GetCompanyInfo, turning code page 1252 into Qt text; btnOkClick converts the texts back and
 * hands them to AcceptCompanyInfo. Cancel closes the dialog without storing anything.
 */
#include "app/settings/company_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_core/shared_services.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/ini/ini_file.h"

namespace ov::app {

TFmCompany::TFmCompany(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Company Information");
    edCompanyName = new QLineEdit(this);
    edFaxNumber = new QLineEdit(this);
    edEmail = new QLineEdit(this);
    btnOk = new QPushButton("Ok", this);
    btnCancel = new QPushButton("Cancel", this);
    btnOk->setDefault(true);

    auto* form = new QFormLayout;
    const std::pair<const char*, QLineEdit*> rows[] = {
        {"&Company Name:", edCompanyName}, {"&Fax Number:", edFaxNumber}, {"&Email Address:", edEmail}};
    for (const auto& [caption, edit] : rows) {
        auto* label = new QLabel(caption, this);
        // The ampersand in a caption becomes a working shortcut to the edit only through the
        // buddy.
        label->setBuddy(edit);
        edit->setMinimumWidth(260);
        form->addRow(label, edit);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    const CompanyInfo info = GetCompanyInfo();
    edCompanyName->setText(platform::FromCp1252(info.name));
    edFaxNumber->setText(platform::FromCp1252(info.fax_number));
    edEmail->setText(platform::FromCp1252(info.email));

    // Ok is not connected straight to accept, because storing can fail and the dialog must then
    // stay open.
    connect(btnOk, &QPushButton::clicked, this, &TFmCompany::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFmCompany::btnOkClick() {
    try {
        AcceptCompanyInfo({platform::ToCp1252(edCompanyName->text()), platform::ToCp1252(edFaxNumber->text()),
                           platform::ToCp1252(edEmail->text())});
    } catch (const ini::IniWriteError& e) {
        // Not saved: say so and stay open, so the user can try again or cancel.
        platform::LogError(e.what());
        QMessageBox::warning(this, "Company Information", QString::fromStdString(e.what()));
        return;
    }
    // Reached only after AcceptCompanyInfo returned without throwing, so an accepted dialog means
    // the values were handed over.
    accept();
}

void CompanyInformation1Click(QWidget* parent) {
    // exec blocks until the dialog closes, so it can live on the stack; its result is not needed
    // because btnOkClick has already stored the values.
    TFmCompany dialog(parent);
    dialog.exec();
}

} // namespace ov::app
