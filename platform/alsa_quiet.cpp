// The ALSA library writes its configuration errors (a machine without a
// sound card has several at every start) straight to standard error. SDL
// loads the same library for its audio, so a handler set here silences them;
// the mixer reports a missing device in the trace instead.
#include <alsa/asoundlib.h>

#include "platform/audio_mixer.h"

namespace Platform {
namespace {

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void SilenceAlsaErrors() {
    static const bool done = [] {
        snd_lib_error_set_handler(&IgnoreAlsaError);
        return true;
    }();
    (void)done;
}

}  // namespace Platform
