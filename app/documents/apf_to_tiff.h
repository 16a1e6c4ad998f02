#pragma once
// An APF fax file made into a TIFF document for viewing, editing and the fax history.
#include <QDialog>
#include <string>

class QLabel;
class QProgressBar;

namespace ov::app {

// "Processing Fax File...": the page being converted and the progress through it.
class TFmStatus : public QDialog {
    Q_OBJECT
public:
    explicit TFmStatus(QWidget* parent = nullptr);
    QLabel* Label1;
    QProgressBar* ProgressBar1;
};

// Unpacks every page of `apf` into the TIFF document `tif` (normal resolution doubled in height).
// `progress_parent`: the parent of the "Processing Fax File..." window (null: no window). `pages`:
// receives the APF file's page count. The document appears only once written whole, replacing
// one of that name. True when the TIFF file exists afterwards; a failure leaves no TIFF file,
// and `why` says what went wrong.
bool ConvertApfToTiff(const std::string& apf, const std::string& tif, QWidget* progress_parent, int* pages,
                      std::string* why = nullptr);

} // namespace ov::app
