/*
 * Puts the main window's questions and messages into Qt message boxes titled with the application
 * name. Ask, Inform, Warn and Error return once the user has closed the box. Notify returns at
 * once, and if the parent window is not yet visible it leaves the box to a helper that waits for
 * the window.
 */
#include "app/prompts.h"

#include "app_core/sound_effects.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

namespace ov::app {

QString Counted(qsizetype n, const QString& one, const QString& many) {
    return QString::number(n) + " " + (n == 1 ? one : many);
}

Prompts::Answer DialogPrompts::Ask(const QString& text, Buttons buttons) {
    if (buttons == Buttons::OkCancel) {
        const QMessageBox::StandardButton b =
            QMessageBox::information(parent_, QApplication::applicationName(), text,
                                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        return b == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
    }
    QMessageBox::StandardButtons choice = QMessageBox::Yes | QMessageBox::No;
    if (buttons == Buttons::YesNoCancel) choice |= QMessageBox::Cancel;
    QMessageBox::StandardButton b =
        QMessageBox::question(parent_, QApplication::applicationName(), text, choice, QMessageBox::Yes);
    // The fall-through to Cancel serves the three-button form; the two-button form offers only Yes
    // and No.
    if (b == QMessageBox::Yes) return Answer::Yes;
    if (b == QMessageBox::No) return Answer::No;
    return Answer::Cancel;
}

void DialogPrompts::Inform(const QString& text) {
    QMessageBox::information(parent_, QApplication::applicationName(), text);
}

void DialogPrompts::Warn(const QString& text) {
    QMessageBox::warning(parent_, QApplication::applicationName(), text);
}

namespace {

// Shows a box once its window is on screen: shown before it, the box would end up behind it.
class ShowWithWindow : public QObject {
public:
    // The box owns this filter, so both go together, and Qt drops a destroyed filter from the
    // window by itself.
    ShowWithWindow(QWidget* window, QWidget* box) : QObject(box), box_(box) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            // The zero timer lets the window finish handling its show event first. With the box as
            // context, the call is dropped if the box is deleted before then.
            QTimer::singleShot(0, box_, [box = box_] { box->show(); });
        }
        return false;
    }

private:
    QWidget* box_;
};

} // namespace

void DialogPrompts::Notify(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok,
                                parent_);
    // Nobody waits for this box, so it deletes itself on closing; one that is never shown is
    // deleted with its parent.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    if (!parent_ || parent_->isVisible())
        box->show();
    else
        new ShowWithWindow(parent_, box);
}

void DialogPrompts::Error(const QString& text) {
    QMessageBox::critical(parent_, QApplication::applicationName(), text);
}

void DialogPrompts::Sound(const std::string&) {
    QApplication::beep();
}

} // namespace ov::app
