#pragma once
// "Fax Selected Pages": the pages of the shown document as thumbnails; the chosen ones are faxed.
#include <QDialog>
#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

namespace ov::app {

class TFmGetPagesToFax : public QDialog {
    Q_OBJECT
public:
    explicit TFmGetPagesToFax(QWidget* parent = nullptr);
    // OK is enabled only while a page is selected.
    void ListView1Change();

    QLabel* Label1; // what to do
    QListWidget* ListView1;
    QPushButton *OkButton, *CancelButton;
};

} // namespace ov::app
