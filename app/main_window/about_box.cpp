/*
 * Supplies the program's version texts and the two windows that show them: a splash painted by
 * hand and an About dialog built from labels. Both windows take their texts from the same
 * functions, so they cannot disagree. In the dialog a click on a link travels through
 * linkActivated to QDesktopServices, and a released key is first put to the KeyPresses object.
 */
#include "app/main_window/about_box.h"

#include "platform/desktop/key_presses.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace ov::app {

// This and FileVersion both return OV_VERSION, so the "Version" and "Build" lines show the same
// text. QStringLiteral needs the macro to be a string literal.
QString TVersionInfo::ProductVersion() {
    return QStringLiteral(OV_VERSION);
}
QString TVersionInfo::FileVersion() {
    return QStringLiteral(OV_VERSION);
}
QString TVersionInfo::LegalCopyright() {
    return QStringLiteral("Copyright (C) Orvane. All rights reserved.");
}

TSplashForm::TSplashForm(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName("SplashForm");
    resize(420, 220);
    // On a 1920x1080 screen at the origin the centre is (959, 539) and the window's own is (209,
    // 109), so the corner lands at (750, 430).
    if (QScreen* screen = this->screen()) move(screen->geometry().center() - rect().center());
}

// repaint() runs paintEvent directly instead of waiting for the event loop, which start-up keeps
// busy.
void TSplashForm::ShowNow() {
    show();
    repaint();
}

void TSplashForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x1f, 0x3a, 0x68));
    p.setPen(Qt::white);
    QFont f = font();
    f.setPointSize(20);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 40, width(), 40), Qt::AlignCenter, TVersionInfo::ProductName());
    f.setPointSize(9);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, 110, width(), 20), Qt::AlignCenter, "Version: " + TVersionInfo::ProductVersion());
    p.drawText(QRect(0, 130, width(), 20), Qt::AlignCenter, "Build: " + TVersionInfo::FileVersion());
    p.drawText(QRect(0, 180, width(), 20), Qt::AlignCenter, TVersionInfo::LegalCopyright());
}

TFmAbout::TFmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("FmAbout");
    setWindowTitle("About " + TVersionInfo::ProductName());
    keys_ = new desktop::KeyPresses(this);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(TVersionInfo::ProductName(), this);
    QFont big = title->font();
    big.setPointSize(16);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    layout->addWidget(new QLabel(TVersionInfo::ProductName(), this));
    layout->addWidget(new QLabel("Build: " + TVersionInfo::FileVersion(), this));
    layout->addWidget(new QLabel("Version: " + TVersionInfo::ProductVersion(), this));
    layout->addWidget(new QLabel(TVersionInfo::LegalCopyright(), this));
    email_ = new QLabel(kSupportEmail, this);
    web_ = new QLabel(kWebSite, this);
    for (QLabel* link : {email_, web_}) {
        link->setCursor(Qt::PointingHandCursor);
        layout->addWidget(link);
    }
    // A click on a label opens the address or the site.
    email_->setText(QString("<a href=\"%1\">%2</a>").arg(EmailUrl(kSupportEmail), kSupportEmail));
    // The label shows the bare site address, while the link behind it has "/index.htm" added.
    web_->setText(QString("<a href=\"%1\">%2</a>").arg(WebUrl(kWebSite), kWebSite));
    for (QLabel* link : {email_, web_}) {
        link->setTextFormat(Qt::RichText);
        // When this is on, QLabel opens the link itself and does not emit linkActivated, so the
        // handler below would stay silent.
        link->setOpenExternalLinks(false);
        connect(link, &QLabel::linkActivated, this,
                [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    }
}

// Escape closes the box here only if ReleasedHere accepts the release; other releases go on to
// QDialog.
void TFmAbout::keyReleaseEvent(QKeyEvent* event) {
    if (keys_->ReleasedHere(*event) && event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyReleaseEvent(event);
}

} // namespace ov::app
