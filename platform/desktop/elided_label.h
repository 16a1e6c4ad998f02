#pragma once
// Texts that may come from outside (a mail's subject, a server's words, a file name) in one-line
// labels and list cells: shown as far as they fit, cut with "…", and never making a window wider.
#include <QLabel>
#include <QString>

namespace ov::desktop {

// The most characters of one text that a label or a list cell lays out: more than any screen shows.
inline constexpr int kShownChars = 1000;

// `text` for a list cell: its first kShownChars characters, followed by "…" when it was longer.
QString ShownText(const QString& text);

// A one-line label whose text, however long, is cut with "…" to the label's width. It asks for
// the width of its whole text (up to a bound) but takes less: its minimum width is its own
// setMinimumWidth, or the width of a few characters. text() is the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    // In place of QLabel's: what is shown is a cut of this text.
    void setText(const QString& text);
    void clear();
    QString text() const { return full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowFitting();
    int Around() const;
    int TextIndent() const;
    QString full_;
};

} // namespace ov::desktop
