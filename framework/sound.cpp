// The sound layer: DirectSound in priority mode with the record's primary
// format, WAV files in static buffers under ids, and the layer's release.
#include "framework/sound.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "framework/application.h"
#include "framework/layers.h"
#include "framework/wavreader.h"

CSoundNode::~CSoundNode() {
    if (buffer) buffer->Release();
}

bool CSoundNode::InsertSound(uint32_t soundId, IDirectSoundBuffer* soundBuffer) {
    for (CSoundNode* node = this;; node = node->next) {
        if (node->id == soundId) return false;
        if (node->id > soundId) {
            // Linking before `node`: it keeps its place in the chain and takes
            // the new contents, its old ones move to a node right after it.
            auto* moved = new CSoundNode(node->id, node->buffer);
            moved->next = node->next;
            node->id = soundId;
            node->buffer = soundBuffer;
            node->next = moved;
            return true;
        }
        if (!node->next) {
            node->next = new CSoundNode(soundId, soundBuffer);
            return true;
        }
    }
}

uint32_t CApplication::CreateDS(const AppConfig* cfg) {
    if (!cfg) return 2;
    if (FAILED(DirectSoundCreate(nullptr, &directSound, nullptr)))
        throw CError("CreateDS: Failed to create DirectSound.");
    if (FAILED(directSound->SetCooperativeLevel(window, DSSCL_PRIORITY)))
        throw CError("CreateDS: Failed to set cooperative level.");
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(DSBUFFERDESC);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    if (FAILED(directSound->CreateSoundBuffer(&desc, &primary, nullptr)))
        throw CError("CreateDS: Failed to create primary sound buffer.");
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(cfg->soundChannels & 0xFFFF);
    format.nSamplesPerSec = cfg->soundRate;
    format.wBitsPerSample = static_cast<WORD>(cfg->soundBits & 0xFFFF);
    format.nBlockAlign = static_cast<WORD>((format.wBitsPerSample / 8) * format.nChannels);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.cbSize = 0;
    if (FAILED(primary->SetFormat(&format))) {
        primary->Release();
        throw CError("CreateDS: Failed to set sound format.");
    }
    primary->Release();
    return 0;
}

uint32_t CApplication::LoadWAV(const char* fileName, DWORD flags) {
    CWavReader reader;
    if (!directSound)
        throw CError("LoadWAV: DirectSound must be initalized before reading sound files.");
    if (FAILED(reader.Open(fileName))) {
        // Composed without a fixed-size buffer, so a long name cannot overflow it.
        std::string message = "LoadWAV: File not found.\r\n";
        if (fileName) message += fileName;
        throw CError(message.c_str());
    }
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(DSBUFFERDESC);
    desc.dwFlags = flags | DSBCAPS_STATIC;
    desc.dwBufferBytes = reader.GetSize();
    desc.lpwfxFormat = const_cast<WAVEFORMATEX*>(reader.GetFormat());
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(directSound->CreateSoundBuffer(&desc, &buffer, nullptr)))
        throw CError("LoadWAV: Can not create sound buffer.");
    reader.Rewind();
    DWORD size = reader.GetSize();
    BYTE* data = new (std::nothrow) BYTE[size ? size : 1];
    if (!data) {
        buffer->Release();
        throw CError("LoadWAV: Failed to allocate memory for the sound file.");
    }
    UINT read = 0;
    if (FAILED(reader.ReadData(size, data, &read))) {
        buffer->Release();
        delete[] data;
        throw CError("LoadWAV: Failed to read sound file.");
    }
    reader.Rewind();
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    // A buffer that cannot be locked stays silent rather than being written
    // through a pointer it never handed out.
    if (SUCCEEDED(buffer->Lock(0, size, &first, &firstBytes, &second, &secondBytes, 0)) && first) {
        std::memcpy(first, data, std::min<DWORD>(size, firstBytes));
        buffer->Unlock(first, firstBytes, second, secondBytes);
    }
    delete[] data;
    uint32_t id = NextSoundId();
    if (!sounds)
        sounds = new CSoundNode(id, buffer);
    else if (!sounds->InsertSound(id, buffer))
        buffer->Release();
    return id;
}

bool CApplication::StartSound(int id, bool loop) {
    for (CSoundNode* node = sounds; node; node = node->next)
        if (node->id == static_cast<uint32_t>(id))
            return SUCCEEDED(node->buffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0));
    return false;
}

bool CApplication::StopSound(int id) {
    for (CSoundNode* node = sounds; node; node = node->next) {
        if (node->id == static_cast<uint32_t>(id)) {
            node->buffer->Stop();
            return true;
        }
    }
    return false;
}

uint32_t CApplication::NextSoundId() const {
    uint32_t counter = 0;
    for (CSoundNode* node = sounds; node && node->id == counter; node = node->next) ++counter;
    return counter;
}

void CApplication::ReleaseSounds() {
    while (sounds) {
        CSoundNode* next = sounds->next;
        delete sounds;
        sounds = next;
    }
}

void ReleaseSoundLayer(CApplication& app) {
    app.ReleaseSounds();
    if (app.directSound) app.directSound->Release();
    app.directSound = nullptr;
}
