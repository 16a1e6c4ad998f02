#pragma once
// "Company Information": edits the company name, fax number and e-mail address of "company.ini".
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace ov::app {

class TFmCompany : public QDialog {
    Q_OBJECT
public:
    explicit TFmCompany(QWidget* parent = nullptr);

    QLineEdit* edCompanyName;
    QLineEdit* edFaxNumber;
    QLineEdit* edEmail;
    QPushButton* btnOk;
    QPushButton* btnCancel;

public slots:
    void btnOkClick();
};

// The main window's command "Company Information...": shows the dialog modally.
void CompanyInformation1Click(QWidget* parent);

} // namespace ov::app
