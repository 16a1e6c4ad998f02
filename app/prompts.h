#pragma once
// The questions and messages the main window puts to the user, and its sound effects. The program
// shows message boxes; tests put their own answers in place.
#include <QString>
#include <string>

class QWidget;

namespace ov::app {

class Prompts {
public:
    enum class Answer { Yes, No, Cancel, Ok };
    enum class Buttons { YesNo, YesNoCancel, OkCancel }; // OkCancel: an information box
    virtual ~Prompts() = default;
    // A confirmation question.
    virtual Answer Ask(const QString& text, Buttons buttons) = 0;
    // An information message with an OK button.
    virtual void Inform(const QString& text) = 0;
    // A warning with an OK button.
    virtual void Warn(const QString& text) = 0;
    // A warning that waits for no answer: what the program is doing goes on while it shows (over
    // the main window, once that is on screen).
    virtual void Notify(const QString& text) { Warn(text); }
    // An error message with an OK button.
    virtual void Error(const QString& text) = 0;
    // A sound effect from the sounds folder ("alert.wav", "error.wav", ...).
    virtual void Sound(const std::string& file_name) = 0;
};

// A count with the words that follow it in the number it takes: Counted(1, "Entry", "Entries") is
// "1 Entry", Counted(3, ...) "3 Entries".
QString Counted(qsizetype n, const QString& one, const QString& many);

// Message boxes over `parent`, and the program's sound effects.
class DialogPrompts : public Prompts {
public:
    explicit DialogPrompts(QWidget* parent) : parent_(parent) {}
    Answer Ask(const QString& text, Buttons buttons) override;
    void Inform(const QString& text) override;
    void Warn(const QString& text) override;
    void Notify(const QString& text) override;
    void Error(const QString& text) override;
    void Sound(const std::string& file_name) override;

private:
    QWidget* parent_;
};

} // namespace ov::app
