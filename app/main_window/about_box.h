#pragma once
// The program's version texts, the splash window shown during start-up and the About box.
#include <QDialog>
#include <QString>
#include <QWidget>

class QLabel;

namespace ov::desktop {
class KeyPresses;
}

namespace ov::app {

// The version block of the program.
struct TVersionInfo {
    static QString ProductName() { return QStringLiteral("Orvane Fax 2000"); }
    static QString ProductVersion();
    static QString FileVersion();
    static QString LegalCopyright();
};

// Borderless, centred; shows the product, its version, build and legal notice.
class TSplashForm : public QWidget {
    Q_OBJECT
public:
    explicit TSplashForm(QWidget* parent = nullptr);
    // Shows the window and paints it at once.
    void ShowNow();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TFmAbout : public QDialog {
    Q_OBJECT
public:
    // The support address and the web site the box links to.
    static constexpr const char* kSupportEmail = "support@orvanefax.example";
    static constexpr const char* kWebSite = "http://www.orvanefax.example";

    explicit TFmAbout(QWidget* parent = nullptr);
    QLabel* EmailLabel() const { return email_; }
    QLabel* WebLabel() const { return web_; }
    // What a click on the address or web-site label asks the desktop to open.
    static QString EmailUrl(const QString& caption) { return "mailto:" + caption; }
    static QString WebUrl(const QString& caption) { return caption + "/index.htm"; }

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    QLabel* email_;
    QLabel* web_;
    desktop::KeyPresses* keys_;
};

} // namespace ov::app
