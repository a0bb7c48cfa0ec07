// DirectSound over the mixer: the primary buffer sets the output format,
// static secondary buffers hold PCM data that plays once or loops.
#include "platform/dsound.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/audio_mixer.h"
#include "platform/testing.h"

namespace Platform {
namespace {

// How the trace tells a silent output: with the reason when a device was
// looked for and not found.
std::string SilentNote(const CAudioMixer& mixer) {
    std::string reason = mixer.SilentReason();
    return reason.empty() ? " (silent output)" : " (silent output: " + reason + ")";
}

// State shared by the DirectSound object and its buffers, which may outlive it.
struct CSoundDevice {
    CAudioMixer mixer;
    DWORD level = 0;  // cooperative level, 0 until set
};

class CPrimaryBuffer : public CComObject<IDirectSoundBuffer> {
public:
    CPrimaryBuffer(std::shared_ptr<CSoundDevice> device, DWORD flags)
        : device_(std::move(device)), flags_(flags) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirectSoundBuffer, object);
    }
    HRESULT GetCaps(DSBCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
        caps->dwFlags = flags_;
        caps->dwBufferBytes = 0;
        return DS_OK;
    }
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        if (play) *play = 0;
        if (write) *write = 0;
        return DS_OK;
    }
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, DWORD* written) override {
        CPcmFormat out = device_->mixer.OutputFormat();
        WAVEFORMATEX wave{WAVE_FORMAT_PCM,
                          static_cast<WORD>(out.channels),
                          static_cast<DWORD>(out.rate),
                          static_cast<DWORD>(out.rate * out.BlockAlign()),
                          static_cast<WORD>(out.BlockAlign()),
                          static_cast<WORD>(out.bits),
                          0};
        return CopyFormat(wave, format, size, written);
    }
    HRESULT GetStatus(DWORD* status) override {
        if (!status) return DSERR_INVALIDPARAM;
        *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
        return DS_OK;
    }
    HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override {
        // Writing the primary buffer needs DSSCL_WRITEPRIMARY, which the
        // mixer does not offer.
        return DSERR_PRIOLEVELNEEDED;
    }
    HRESULT Play(DWORD reserved, DWORD, DWORD flags) override {
        if (reserved || !(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT SetFormat(LPCWAVEFORMATEX format) override {
        HRESULT hr;
        if (CheckFault("IDirectSoundBuffer::SetFormat", &hr)) return hr;
        if (!format) return DSERR_INVALIDPARAM;
        if (device_->level < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
        CPcmFormat pcm;
        if (!ReadPcmFormat(format, &pcm)) return DSERR_BADFORMAT;
        device_->mixer.SetOutputFormat(pcm);
        TraceEvent("sound format " + std::to_string(pcm.channels) + "x" + std::to_string(pcm.rate) +
                   "x" + std::to_string(pcm.bits) +
                   (device_->mixer.Silent() ? SilentNote(device_->mixer) : ""));
        return DS_OK;
    }
    HRESULT Stop() override { return DS_OK; }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }

    static HRESULT CopyFormat(const WAVEFORMATEX& wave, LPWAVEFORMATEX format, DWORD size,
                              DWORD* written) {
        if (!format) {
            if (!written) return DSERR_INVALIDPARAM;
            *written = sizeof(WAVEFORMATEX);
            return DS_OK;
        }
        if (size < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
        std::memcpy(format, &wave, sizeof(wave));
        if (written) *written = sizeof(WAVEFORMATEX);
        return DS_OK;
    }

private:
    ~CPrimaryBuffer() override = default;
    std::shared_ptr<CSoundDevice> device_;
    DWORD flags_;
};

class CSecondaryBuffer : public CComObject<IDirectSoundBuffer> {
public:
    CSecondaryBuffer(std::shared_ptr<CSoundDevice> device, DWORD flags, const WAVEFORMATEX& format,
                     const CPcmFormat& pcm, DWORD bytes)
        : device_(std::move(device)), flags_(flags), format_(format), staging_(bytes) {
        format_.cbSize = 0;
        voice_ = device_->mixer.AddVoice(pcm, bytes);
        std::memset(staging_.data(), pcm.bits == 8 ? 0x80 : 0, bytes);
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirectSoundBuffer, object);
    }
    HRESULT GetCaps(DSBCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
        caps->dwFlags = flags_;
        caps->dwBufferBytes = Size();
        return DS_OK;
    }
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        DWORD position = device_->mixer.Position(voice_);
        if (play) *play = position;
        if (write) *write = position;
        return DS_OK;
    }
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, DWORD* written) override {
        return CPrimaryBuffer::CopyFormat(format_, format, size, written);
    }
    HRESULT GetStatus(DWORD* status) override {
        if (!status) return DSERR_INVALIDPARAM;
        bool looping = false;
        bool playing = device_->mixer.Playing(voice_, &looping);
        *status = playing ? (DSBSTATUS_PLAYING | (looping ? DSBSTATUS_LOOPING : 0)) : 0;
        return DS_OK;
    }
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                 DWORD* secondBytes, DWORD flags) override {
        HRESULT hr;
        if (CheckFault("IDirectSoundBuffer::Lock", &hr)) return hr;
        if (!first || !firstBytes) return DSERR_INVALIDPARAM;
        if (flags & DSBLOCK_FROMWRITECURSOR) offset = device_->mixer.Position(voice_);
        if (flags & DSBLOCK_ENTIREBUFFER) {
            offset = 0;
            bytes = Size();
        }
        if (bytes == 0 || bytes > Size() || offset >= Size()) return DSERR_INVALIDPARAM;
        DWORD head = std::min(bytes, Size() - offset);
        DWORD wrapped = bytes - head;
        if (wrapped && (!second || !secondBytes)) return DSERR_INVALIDPARAM;
        *first = staging_.data() + offset;
        *firstBytes = head;
        if (second) *second = wrapped ? staging_.data() : nullptr;
        if (secondBytes) *secondBytes = wrapped;
        return DS_OK;
    }
    HRESULT Play(DWORD reserved, DWORD, DWORD flags) override {
        HRESULT hr;
        if (CheckFault("IDirectSoundBuffer::Play", &hr)) return hr;
        if (reserved) return DSERR_INVALIDPARAM;
        bool loop = flags & DSBPLAY_LOOPING;
        device_->mixer.Play(voice_, loop);
        TraceEvent("sound play " + std::to_string(voice_) + (loop ? " looping" : ""));
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD position) override {
        if (position >= Size()) return DSERR_INVALIDPARAM;
        device_->mixer.SetPosition(voice_, position);
        return DS_OK;
    }
    HRESULT SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
    HRESULT Stop() override {
        HRESULT hr;
        if (CheckFault("IDirectSoundBuffer::Stop", &hr)) return hr;
        device_->mixer.Stop(voice_);
        TraceEvent("sound stop " + std::to_string(voice_));
        return DS_OK;
    }
    HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) override {
        HRESULT hr;
        if (CheckFault("IDirectSoundBuffer::Unlock", &hr)) return hr;
        if (!Within(first, firstBytes) || (secondBytes && !Within(second, secondBytes)))
            return DSERR_INVALIDPARAM;
        if (first && firstBytes) Commit(static_cast<uint8_t*>(first), firstBytes);
        if (second && secondBytes) Commit(static_cast<uint8_t*>(second), secondBytes);
        return DS_OK;
    }

private:
    ~CSecondaryBuffer() override { device_->mixer.RemoveVoice(voice_); }

    DWORD Size() const { return static_cast<DWORD>(staging_.size()); }
    // Unlocked regions must lie inside the buffer that Lock handed out.
    bool Within(const void* p, DWORD bytes) const {
        if (!p) return bytes == 0;
        const uint8_t* begin = staging_.data();
        const uint8_t* at = static_cast<const uint8_t*>(p);
        return at >= begin && at <= begin + staging_.size() &&
               bytes <= static_cast<size_t>(begin + staging_.size() - at);
    }
    void Commit(const uint8_t* at, DWORD bytes) {
        device_->mixer.WriteVoice(voice_, static_cast<size_t>(at - staging_.data()), at, bytes);
    }

    std::shared_ptr<CSoundDevice> device_;
    DWORD flags_;
    WAVEFORMATEX format_;
    std::vector<uint8_t> staging_;  // what Lock hands out; Unlock passes it to the mixer
    int voice_ = 0;
};

class CDirectSound : public CComObject<IDirectSound> {
public:
    CDirectSound() : device_(std::make_shared<CSoundDevice>()) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirectSound, object);
    }

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                              IUnknown*) override {
        HRESULT hr;
        if (CheckFault("IDirectSound::CreateSoundBuffer", &hr)) return hr;
        if (!desc || !buffer || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (device_->level == 0) return DSERR_PRIOLEVELNEEDED;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            if (desc->dwBufferBytes || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
            *buffer = new CPrimaryBuffer(device_, desc->dwFlags);
            return DS_OK;
        }
        if (!desc->lpwfxFormat) return DSERR_INVALIDPARAM;
        CPcmFormat pcm;
        if (!ReadPcmFormat(desc->lpwfxFormat, &pcm)) return DSERR_BADFORMAT;
        if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
            return DSERR_INVALIDPARAM;
        try {
            *buffer = new CSecondaryBuffer(device_, desc->dwFlags, *desc->lpwfxFormat, pcm,
                                           desc->dwBufferBytes);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        HRESULT hr;
        if (CheckFault("IDirectSound::SetCooperativeLevel", &hr)) return hr;
        if (!IsWindow(window) || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
            return DSERR_INVALIDPARAM;
        device_->level = level;
        TraceEvent("cooperative level IDirectSound " + std::to_string(level));
        return DS_OK;
    }

private:
    ~CDirectSound() override = default;
    std::shared_ptr<CSoundDevice> device_;
};

}  // namespace
}  // namespace Platform

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** sound, IUnknown*) {
    HRESULT hr;
    if (Platform::CheckFault("DirectSoundCreate", &hr)) return hr;
    if (!sound) return DSERR_INVALIDPARAM;
    *sound = nullptr;
    // Only the default output exists.
    if (device) return DSERR_NODRIVER;
    *sound = new Platform::CDirectSound();
    Platform::TraceEvent("DirectSound created");
    return DS_OK;
}
