#include "platform/desktop/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>

namespace ov::desktop {

namespace {

// The widest a label asks to be for its text; a layout may still give it more.
constexpr int kMaxHintWidth = 640;

} // namespace

QString ShownText(const QString& text) {
    return text.size() > kShownChars ? text.left(kShownChars) + QChar(0x2026) : text;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setText(const QString& text) {
    // One line: line breaks from outside show as blanks.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (line == full_) return;
    full_ = line;
    ShowFitting();
    updateGeometry();
}

void ElidedLabel::clear() {
    setText(QString());
}

int ElidedLabel::Around() const {
    // The frame, the margins and the indent around the text.
    return width() - contentsRect().width() + 2 * margin() + TextIndent();
}

int ElidedLabel::TextIndent() const {
    // A label in a frame keeps its text off the frame by about an "x" unless told otherwise; a
    // text laid out without it has its last letters drawn under the frame.
    if (indent() >= 0) return indent();
    return frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) : 0;
}

QSize ElidedLabel::sizeHint() const {
    const int text_width = fontMetrics().horizontalAdvance(ShownText(full_));
    const int width = std::min(text_width + Around() + 1, kMaxHintWidth);
    return {std::max(width, minimumWidth()), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const int few = fontMetrics().horizontalAdvance(QStringLiteral("Xx") + QChar(0x2026));
    return {few + Around(), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    ShowFitting();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) ShowFitting();
}

void ElidedLabel::ShowFitting() {
    const int width = std::max(0, contentsRect().width() - 2 * margin() - TextIndent());
    QLabel::setText(fontMetrics().elidedText(ShownText(full_), Qt::ElideRight, width));
}

} // namespace ov::desktop
