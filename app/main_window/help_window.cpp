/*
 * Shows the installed HTML help in a non-modal dialog around one text browser. HelpPageForContext
 * turns a help context into a page name, and ShowPage loads that page, or a notice when the file
 * is missing, and brings the window forward. Back follows the browser's own history.
 */
#include "app/main_window/help_window.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace ov::app {

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Orvane Fax 2000 Help");
    setModal(false);
    resize(720, 600);
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    auto* back = new QPushButton("&Back", this);
    auto* contents = new QPushButton("&Contents", this);
    auto* close = new QPushButton("Close", this);
    buttons->addWidget(back);
    buttons->addWidget(contents);
    buttons->addStretch(1);
    buttons->addWidget(close);
    browser_ = new QTextBrowser(this);
    // Links to the web or to mail leave the window for the desktop's own programs.
    browser_->setOpenExternalLinks(true);
    layout->addLayout(buttons);
    layout->addWidget(browser_, 1);
    // backwardAvailable is emitted only when the history changes, so the state before the first
    // page is set by hand.
    back->setEnabled(false);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(contents, &QPushButton::clicked, this, [this] {
        // Resolved against the page now shown: from help/faxing.html this gives help/index.html,
        // so the help folder need not be remembered.
        QUrl home = browser_->source().resolved(QUrl("index.html"));
        browser_->setSource(home);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void THelpWindow::ShowPage(const QString& folder, const QString& page, const QString& anchor) {
    QString path = QDir(folder).filePath(page);
    if (!QFileInfo(path).isFile()) {
        // The folder name goes into HTML, so it is escaped; a "<" or "&" in it would otherwise be
        // read as markup.
        browser_->setHtml(QStringLiteral("<h1>Help is not installed</h1><p>The help pages were looked for in "
                                         "<tt>%1</tt>. Installing the program again puts them "
                                         "back.</p>")
                              .arg(folder.toHtmlEscaped()));
    } else {
        QUrl url = QUrl::fromLocalFile(path);
        // The anchor is set separately because fromLocalFile takes a "#" as part of the file name.
        if (!anchor.isEmpty()) url.setFragment(anchor);
        browser_->setSource(url);
    }
    // The window may already be open behind others, so showing it is not enough.
    show();
    raise();
    activateWindow();
}

QString HelpPageForContext(int context) {
    switch (context) {
    case 660:
        return QStringLiteral("scanning.html");
    case 240:
        return QStringLiteral("printing.html");
    case 670:
        return QStringLiteral("faxing.html");
    default:
        return QStringLiteral("index.html");
    }
}

} // namespace ov::app
