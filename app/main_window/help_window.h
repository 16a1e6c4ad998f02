#pragma once
// The program's own help window: the HTML help installed with the program, shown in a text browser
// so that it works whether or not the desktop has a launcher for web pages.
#include <QDialog>
#include <QString>

class QTextBrowser;

namespace ov::app {

class THelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit THelpWindow(QWidget* parent = nullptr);
    // Shows `page` (a file of the help folder) at `anchor` (may be empty). A missing page shows a
    // short text that says where the help was looked for, never an empty window.
    void ShowPage(const QString& folder, const QString& page, const QString& anchor = QString());
    QTextBrowser* Browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

// The help page the Help menu opens for a help context (0 general, 660 scanning, 240 printing,
// 670 faxing); an unknown context opens the general page.
QString HelpPageForContext(int context);

} // namespace ov::app
