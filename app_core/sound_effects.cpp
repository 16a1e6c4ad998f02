/*
 * Finds a named sound and plays it, turning failure into a beep. PlaySoundEffect takes the play
 * and beep functions set in g_output, or the defaults here when one is empty. A failure to start
 * is reported by the return value, while one found later in loading arrives as a Qt signal.
 */
#include "app_core/sound_effects.h"

#include <QCoreApplication>
#include <QSoundEffect>
#include <QUrl>
#include <cstdio>

#include "app_core/settings.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"

namespace ov::app {
namespace {

SoundOutput g_output;
std::function<void()> g_beep;

void DefaultBeep() {
    if (g_beep) {
        g_beep();
    } else {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

// Plays through Qt Multimedia; the effect object deletes itself when done or failed.
bool DefaultPlay(const std::string& path) {
    if (!QCoreApplication::instance()) return false;
    auto* effect = new QSoundEffect(QCoreApplication::instance());
    // By now the caller has been told true and will not beep, so a loading error beeps here.
    // deleteLater, not delete, because the object is still emitting this signal.
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
        if (effect->status() == QSoundEffect::Error) {
            platform::LogWarning("Cannot play " + effect->source().toLocalFile().toStdString());
            DefaultBeep();
            effect->deleteLater();
        }
    });
    QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
        if (!effect->isPlaying()) effect->deleteLater();
    });
    effect->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
    effect->play(); // starts as soon as the file is loaded
    return true;
}

} // namespace

void SetSoundOutput(SoundOutput output) {
    g_output = std::move(output);
}
void SetBeepFunction(std::function<void()> beep) {
    g_beep = std::move(beep);
}

void PlaySoundEffect(const std::string& file_name) {
    const Settings& s = GlobalsWithPaths();
    if (s.DisableSound) return;
    // Each half falls back by itself: an output with only `play` set still beeps by default.
    const auto beep = g_output.beep ? g_output.beep : DefaultBeep;
    const auto file = platform::FindFileNoCase(s.SoundsDir, file_name);
    if (!file) {
        beep();
        return;
    }
    const bool started = g_output.play ? g_output.play(file->string()) : DefaultPlay(file->string());
    if (!started) beep();
}

} // namespace ov::app
