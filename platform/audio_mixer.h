// The mixer behind DirectSound: voices of PCM data converted to the output
// format and mixed in SDL's audio callback, or, without an audio device, a
// silent output whose play positions still advance with the clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dsound.h"
#include "platform/win32.h"

namespace Platform {

struct CPcmFormat {
    int channels = 2;
    int rate = 22050;
    int bits = 16;
    int BlockAlign() const { return channels * (bits / 8); }
};

// Integer PCM with 1 ... 8 channels of 8, 16, 24 or 32 bits at 100 ... 384000
// samples per second, whose block alignment and byte rate agree.
bool ReadPcmFormat(const WAVEFORMATEX* format, CPcmFormat* out);

class CAudioMixer {
public:
    CAudioMixer();
    ~CAudioMixer();
    CAudioMixer(const CAudioMixer&) = delete;
    CAudioMixer& operator=(const CAudioMixer&) = delete;

    // Opens the output in this format: the SDL audio device where the
    // backend has a window and SDL finds a device, else the silent output.
    void SetOutputFormat(const CPcmFormat& format);
    CPcmFormat OutputFormat() const;
    bool Silent() const;
    // Why the output is silent although the backend has a window (no sound
    // device); empty otherwise.
    std::string SilentReason() const;

    int AddVoice(const CPcmFormat& format, size_t bytes);
    void RemoveVoice(int voice);
    void WriteVoice(int voice, size_t offset, const uint8_t* data, size_t count);
    void Play(int voice, bool loop);
    void Stop(int voice);
    // Play position in bytes.
    DWORD Position(int voice);
    void SetPosition(int voice, DWORD bytes);
    bool Playing(int voice, bool* looping);

    // Mixes `bytes` bytes of output in the output format into `out`.
    void Mix(uint8_t* out, size_t bytes);

private:
    void NoDevice(const char* what);

    struct CVoice {
        CPcmFormat format;
        std::vector<uint8_t> data;
        double position = 0.0;  // in source frames
        bool playing = false;
        bool looping = false;
    };
    static void Callback(void* self, uint8_t* stream, int length);
    void CloseDevice();
    // The silent output: moves every playing voice on by the time elapsed.
    void AdvanceSilentLocked();
    void MixLocked(uint8_t* out, size_t bytes);

    mutable std::mutex mutex_;  // guards everything below: the callback runs on SDL's thread
    std::map<int, CVoice> voices_;
    int nextVoice_ = 1;
    CPcmFormat output_;
    uint32_t device_ = 0;  // SDL audio device, 0 for the silent output
    DWORD lastClock_ = 0;
    std::string silentReason_;
};

// Keeps the ALSA library's own error messages off the terminal.
void SilenceAlsaErrors();

}  // namespace Platform
