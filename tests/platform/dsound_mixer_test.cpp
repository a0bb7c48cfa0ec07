// DirectSound over the mixer: the primary format and its cooperative level,
// static buffers with Lock/Unlock, play positions of the silent output on
// the virtual clock, and the mixer's conversion between formats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/audio_mixer.h"
#include "platform/dsound.h"
#include "platform/testing.h"

namespace {

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
    WORD align = static_cast<WORD>(channels * bits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "sound test";
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
        window = CreateWindowExA(0, "sound test", "Sound", 0, 0, 0, 64, 64, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_EQ(DirectSoundCreate(nullptr, &sound, nullptr), DS_OK);
    }
    void TearDown() override {
        for (IDirectSoundBuffer* buffer : buffers) buffer->Release();
        if (sound) sound->Release();
        Platform::ResetForTest();
    }
    IDirectSoundBuffer* Secondary(WAVEFORMATEX format, DWORD bytes, HRESULT expected = DS_OK) {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_STATIC;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &format;
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ(sound->CreateSoundBuffer(&desc, &buffer, nullptr), expected);
        if (buffer) buffers.push_back(buffer);
        return buffer;
    }
    HWND window = nullptr;
    IDirectSound* sound = nullptr;
    std::vector<IDirectSoundBuffer*> buffers;
};

TEST_F(SoundTest, PrimaryFormatNeedsPriorityAndAPcmFormat) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    EXPECT_EQ(sound->CreateSoundBuffer(&desc, &primary, nullptr), DSERR_PRIOLEVELNEEDED);
    ASSERT_EQ(sound->SetCooperativeLevel(window, DSSCL_NORMAL), DS_OK);
    ASSERT_EQ(sound->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    buffers.push_back(primary);
    WAVEFORMATEX format = Pcm(2, 22050, 16);
    EXPECT_EQ(primary->SetFormat(&format), DSERR_PRIOLEVELNEEDED);
    ASSERT_EQ(sound->SetCooperativeLevel(window, DSSCL_PRIORITY), DS_OK);

    struct CCase {
        const char* what;
        WAVEFORMATEX format;
    };
    WAVEFORMATEX badAlign = Pcm(2, 22050, 16);
    badAlign.nBlockAlign = 2;
    WAVEFORMATEX badRate = Pcm(1, 11025, 8);
    badRate.nAvgBytesPerSec = 1;
    WAVEFORMATEX adpcm = Pcm(1, 11025, 8);
    adpcm.wFormatTag = 2;
    const CCase bad[] = {
        {"12 bits", Pcm(1, 11025, 12)},
        {"no channels", Pcm(0, 11025, 8)},
        {"block alignment", badAlign},
        {"byte rate", badRate},
        {"not PCM", adpcm},
    };
    for (const CCase& c : bad) EXPECT_EQ(primary->SetFormat(&c.format), DSERR_BADFORMAT) << c.what;

    ASSERT_EQ(primary->SetFormat(&format), DS_OK);
    EXPECT_GE(Platform::FindTrace("sound format 2x22050x16"), 0);
    WAVEFORMATEX seen{};
    ASSERT_EQ(primary->GetFormat(&seen, sizeof(seen), nullptr), DS_OK);
    EXPECT_EQ(seen.nBlockAlign, 4);
    EXPECT_EQ(seen.nAvgBytesPerSec, 88200u);
}

TEST_F(SoundTest, SecondaryBuffersRefuseBadDescriptions) {
    ASSERT_EQ(sound->SetCooperativeLevel(window, DSSCL_PRIORITY), DS_OK);
    Secondary(Pcm(1, 8000, 8), 2, DSERR_INVALIDPARAM);
    Secondary(Pcm(1, 8000, 12), 100, DSERR_BADFORMAT);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwBufferBytes = 100;
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(sound->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_INVALIDPARAM);  // no format
    desc.dwSize = 20;
    EXPECT_EQ(sound->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(SoundTest, LockHandsOutTheBufferInTwoPartsAcrossItsEnd) {
    ASSERT_EQ(sound->SetCooperativeLevel(window, DSSCL_PRIORITY), DS_OK);
    IDirectSoundBuffer* buffer = Secondary(Pcm(1, 8000, 8), 16);
    ASSERT_NE(buffer, nullptr);
    void *first = nullptr, *second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    ASSERT_EQ(buffer->Lock(12, 8, &first, &firstBytes, &second, &secondBytes, 0), DS_OK);
    EXPECT_EQ(firstBytes, 4u);
    EXPECT_EQ(secondBytes, 4u);
    EXPECT_EQ(static_cast<BYTE*>(second) + 12, static_cast<BYTE*>(first));
    EXPECT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);
    BYTE foreign[4];
    EXPECT_EQ(buffer->Unlock(foreign, 4, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Unlock(first, 5, nullptr, 0), DSERR_INVALIDPARAM);  // past the end
    EXPECT_EQ(buffer->Lock(16, 1, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 17, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(12, 8, &first, &firstBytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
}

// 8000 one-byte frames a second: the silent output moves 8 bytes per
// millisecond of the virtual clock.
TEST_F(SoundTest, SilentOutputAdvancesPlayPositions) {
    Platform::SetVirtualClock(true);
    ASSERT_EQ(sound->SetCooperativeLevel(window, DSSCL_PRIORITY), DS_OK);
    IDirectSoundBuffer* once = Secondary(Pcm(1, 8000, 8), 800);  // 100 ms
    IDirectSoundBuffer* loop = Secondary(Pcm(1, 8000, 8), 800);
    ASSERT_TRUE(once && loop);
    ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    Platform::AdvanceVirtualClock(30);
    DWORD play = 0, status = 0;
    ASSERT_EQ(once->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 240u);
    ASSERT_EQ(once->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_PLAYING));
    Platform::AdvanceVirtualClock(100);
    ASSERT_EQ(once->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);  // played to its end
    ASSERT_EQ(loop->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 240u);  // 130 ms into a 100 ms loop
    ASSERT_EQ(loop->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
    ASSERT_EQ(loop->Stop(), DS_OK);
    Platform::AdvanceVirtualClock(10);
    ASSERT_EQ(loop->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 240u);
}

// Mixing 8-bit mono at 11025 Hz into 16-bit stereo at 22050 Hz: each
// sample is repeated for two output frames on both channels.
TEST(AudioMixer, ConvertsRateChannelsAndDepth) {
    Platform::ResetForTest();
    Platform::SetVirtualClock(true);  // the silent output stands still
    Platform::CAudioMixer mixer;
    mixer.SetOutputFormat({2, 22050, 16});
    int voice = mixer.AddVoice({1, 11025, 8}, 3);
    const uint8_t samples[3] = {128, 192, 64};
    mixer.WriteVoice(voice, 0, samples, 3);
    mixer.Play(voice, false);
    int16_t out[16];
    std::memset(out, 0x7F, sizeof(out));
    mixer.Mix(reinterpret_cast<uint8_t*>(out), sizeof(out));
    const int16_t expected[16] = {0,      0,      0,      0,      16384, 16384, 16384, 16384,
                                  -16384, -16384, -16384, -16384, 0,     0,     0,     0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << "sample " << i;
    bool looping = true;
    EXPECT_FALSE(mixer.Playing(voice, &looping));
}

TEST(AudioMixer, SumsVoicesAndClips) {
    Platform::ResetForTest();
    Platform::SetVirtualClock(true);  // the silent output stands still
    Platform::CAudioMixer mixer;
    mixer.SetOutputFormat({1, 8000, 16});
    const int16_t loud[2] = {30000, -30000};
    for (int i = 0; i < 2; ++i) {
        int voice = mixer.AddVoice({1, 8000, 16}, 4);
        mixer.WriteVoice(voice, 0, reinterpret_cast<const uint8_t*>(loud), 4);
        mixer.Play(voice, true);
    }
    int16_t out[4];
    mixer.Mix(reinterpret_cast<uint8_t*>(out), sizeof(out));
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32767);
    EXPECT_EQ(out[2], 32767);  // looped
}

}  // namespace
