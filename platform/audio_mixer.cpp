// Mixing and conversion of PCM voices, in SDL's audio callback or silently.
#include "platform/audio_mixer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/backend.h"
#include "platform/testing.h"

namespace Platform {
namespace {

float ReadSample(const uint8_t* p, int bits) {
    switch (bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16:
            return static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0f;
        case 24: {
            int32_t v = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                                             (uint32_t(p[2]) << 24));
            return static_cast<float>(v / 2147483648.0);
        }
        default: {
            int32_t v = static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) |
                                             (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
            return static_cast<float>(v / 2147483648.0);
        }
    }
}

void WriteSample(uint8_t* p, int bits, float value) {
    value = std::clamp(value, -1.0f, 1.0f);
    switch (bits) {
        case 8:
            p[0] = static_cast<uint8_t>(std::lround(value * 127.0f) + 128);
            break;
        case 16: {
            int16_t v = static_cast<int16_t>(std::lround(value * 32767.0f));
            std::memcpy(p, &v, 2);
            break;
        }
        default: {
            // 24-bit output is opened as 32-bit.
            int32_t v = static_cast<int32_t>(std::llround(value * 2147483647.0));
            std::memcpy(p, &v, 4);
            break;
        }
    }
}

int OutputBits(int bits) {
    return bits == 24 ? 32 : bits;
}

}  // namespace

bool ReadPcmFormat(const WAVEFORMATEX* format, CPcmFormat* out) {
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM) return false;
    int channels = format->nChannels, bits = format->wBitsPerSample;
    if (channels < 1 || channels > 8) return false;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (format->nSamplesPerSec < 100 || format->nSamplesPerSec > 384000) return false;
    if (format->nBlockAlign != channels * bits / 8) return false;
    if (format->nAvgBytesPerSec != format->nSamplesPerSec * format->nBlockAlign) return false;
    if (out) *out = CPcmFormat{channels, static_cast<int>(format->nSamplesPerSec), bits};
    return true;
}

CAudioMixer::CAudioMixer() : lastClock_(WinClock()) {}

CAudioMixer::~CAudioMixer() {
    CloseDevice();
}

void CAudioMixer::CloseDevice() {
    // Closing waits for a running callback, so it happens outside the lock.
    uint32_t device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device = device_;
        device_ = 0;
    }
    if (device) SDL_CloseAudioDevice(device);
}

void CAudioMixer::SetOutputFormat(const CPcmFormat& format) {
    CloseDevice();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        AdvanceSilentLocked();
        output_ = format;
        output_.bits = OutputBits(format.bits);
    }
    silentReason_.clear();
    if (Backend().Mode() == VideoMode::HEADLESS) return;
    SilenceAlsaErrors();
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        NoDevice("no sound driver");
        return;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = format.rate;
    wanted.channels = static_cast<Uint8>(format.channels);
    wanted.format = output_.bits == 8 ? AUDIO_U8 : output_.bits == 16 ? AUDIO_S16LSB : AUDIO_S32LSB;
    wanted.samples = 1024;
    wanted.callback = &CAudioMixer::Callback;
    wanted.userdata = this;
    // SDL converts from exactly this format to whatever the device takes.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (!device) {
        NoDevice("no sound device");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device_ = device;
    }
    SDL_PauseAudioDevice(device, 0);
}

void CAudioMixer::NoDevice(const char* what) {
    const char* detail = SDL_GetError();
    silentReason_ = detail && *detail ? std::string(what) + ": " + detail : what;
}

std::string CAudioMixer::SilentReason() const {
    return silentReason_;
}

CPcmFormat CAudioMixer::OutputFormat() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

bool CAudioMixer::Silent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_ == 0;
}

int CAudioMixer::AddVoice(const CPcmFormat& format, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    int id = nextVoice_++;
    CVoice& voice = voices_[id];
    voice.format = format;
    voice.data.assign(bytes, format.bits == 8 ? 0x80 : 0);
    return id;
}

void CAudioMixer::RemoveVoice(int voice) {
    std::lock_guard<std::mutex> lock(mutex_);
    voices_.erase(voice);
}

void CAudioMixer::WriteVoice(int voice, size_t offset, const uint8_t* data, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = voices_.find(voice);
    if (it == voices_.end() || offset > it->second.data.size()) return;
    count = std::min(count, it->second.data.size() - offset);
    std::memcpy(it->second.data.data() + offset, data, count);
}

void CAudioMixer::Play(int voice, bool loop) {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceSilentLocked();
    auto it = voices_.find(voice);
    if (it == voices_.end()) return;
    it->second.playing = true;
    it->second.looping = loop;
}

void CAudioMixer::Stop(int voice) {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceSilentLocked();
    auto it = voices_.find(voice);
    if (it != voices_.end()) it->second.playing = false;
}

DWORD CAudioMixer::Position(int voice) {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceSilentLocked();
    auto it = voices_.find(voice);
    if (it == voices_.end()) return 0;
    return static_cast<DWORD>(it->second.position) * it->second.format.BlockAlign();
}

void CAudioMixer::SetPosition(int voice, DWORD bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceSilentLocked();
    auto it = voices_.find(voice);
    if (it == voices_.end()) return;
    size_t frames = it->second.data.size() / it->second.format.BlockAlign();
    it->second.position = std::min<double>(bytes / it->second.format.BlockAlign(), frames);
}

bool CAudioMixer::Playing(int voice, bool* looping) {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceSilentLocked();
    auto it = voices_.find(voice);
    if (it == voices_.end()) return false;
    if (looping) *looping = it->second.looping;
    return it->second.playing;
}

void CAudioMixer::AdvanceSilentLocked() {
    DWORD now = WinClock();
    DWORD elapsed = now - lastClock_;
    lastClock_ = now;
    if (device_ != 0 || elapsed == 0) return;
    for (auto& [id, voice] : voices_) {
        if (!voice.playing) continue;
        size_t frames = voice.data.size() / voice.format.BlockAlign();
        if (frames == 0) continue;
        voice.position += elapsed * static_cast<double>(voice.format.rate) / 1000.0;
        if (voice.position < static_cast<double>(frames)) continue;
        if (voice.looping) {
            voice.position = std::fmod(voice.position, static_cast<double>(frames));
        } else {
            // A sound played once stops at its end and rewinds.
            voice.playing = false;
            voice.position = 0.0;
        }
    }
}

void CAudioMixer::Mix(uint8_t* out, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    MixLocked(out, bytes);
}

void CAudioMixer::Callback(void* self, uint8_t* stream, int length) {
    static_cast<CAudioMixer*>(self)->Mix(stream, length > 0 ? static_cast<size_t>(length) : 0);
}

void CAudioMixer::MixLocked(uint8_t* out, size_t bytes) {
    const int outChannels = output_.channels;
    const int outBits = output_.bits;
    const size_t outFrame = static_cast<size_t>(outChannels) * (outBits / 8);
    const size_t frames = bytes / outFrame;
    std::vector<float> mix(frames * outChannels, 0.0f);
    for (auto& [id, voice] : voices_) {
        if (!voice.playing) continue;
        const CPcmFormat& in = voice.format;
        const size_t inFrame = in.BlockAlign();
        const size_t inFrames = voice.data.size() / inFrame;
        if (inFrames == 0) continue;
        const double step = static_cast<double>(in.rate) / output_.rate;
        for (size_t f = 0; f < frames && voice.playing; ++f) {
            size_t index = static_cast<size_t>(voice.position);
            if (index >= inFrames) {
                if (!voice.looping) {
                    voice.playing = false;
                    voice.position = 0.0;
                    break;
                }
                voice.position = std::fmod(voice.position, static_cast<double>(inFrames));
                index = static_cast<size_t>(voice.position);
            }
            const uint8_t* frame = voice.data.data() + index * inFrame;
            const int bytesPerSample = in.bits / 8;
            for (int c = 0; c < outChannels; ++c) {
                float value;
                if (outChannels == 1 && in.channels > 1) {
                    value = 0.0f;
                    for (int s = 0; s < in.channels; ++s)
                        value += ReadSample(frame + s * bytesPerSample, in.bits);
                    value /= in.channels;
                } else {
                    int source = c < in.channels ? c : c % in.channels;
                    value = ReadSample(frame + source * bytesPerSample, in.bits);
                }
                mix[f * outChannels + c] += value;
            }
            voice.position += step;
        }
    }
    for (size_t i = 0; i < frames * outChannels; ++i)
        WriteSample(out + i * (outBits / 8), outBits, mix[i]);
    // A partial frame at the end stays silent.
    size_t done = frames * outFrame;
    if (done < bytes) std::memset(out + done, outBits == 8 ? 0x80 : 0, bytes - done);
}

}  // namespace Platform
