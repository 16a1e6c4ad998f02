#pragma once
// Short sound effects from the "sounds" folder of the program folder ("alert.wav", "error.wav",
// "gotit.wav", "beep.wav", "open.wav"), found without regard to case.
#include <functional>
#include <string>

namespace ov::app {

// Nothing when DisableSound is on. Otherwise plays SoundsDir + file_name through the sound card;
// a missing file, or one that cannot be played, gives the default beep instead.
void PlaySoundEffect(const std::string& file_name);

// Where sounds go. `play` starts a file and returns false when it cannot (it may also call `beep`
// later, when playback fails after starting). The default plays through Qt Multimedia and beeps
// with the function given to SetBeepFunction.
struct SoundOutput {
    std::function<bool(const std::string& path)> play;
    std::function<void()> beep;
};
// An empty output restores the default.
void SetSoundOutput(SoundOutput output);
// The desktop's beep (QApplication::beep in the program); unset: the terminal bell on stderr.
void SetBeepFunction(std::function<void()> beep);

} // namespace ov::app
