// The sound layer through the platform: the primary format, WAV files in
// static buffers under ids from 0, playing and stopping by id, the messages
// of its failures, and the sound list's order.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/sound.h"
#include "tests/framework/input_fixture.h"
#include "tests/support/riff_builder.h"

#include "tests/support/temp_drive.h"

namespace {

using namespace riff;

class SoundLayerTest : public CInputAppTest {
protected:
    void SetUp() override {
        CInputAppTest::SetUp();
        drive = std::make_unique<CTempDrive>("norvik_sound");
        ASSERT_FALSE(drive->folder.empty());
    }
    void TearDown() override {
        CInputAppTest::TearDown();
        drive.reset();
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        return drive->Write(name, bytes);
    }
    std::string Pcm(const std::string& name) {
        return Write(name, Wave(Format(1, 1, 8000, 8), std::string(80, '\x90')));
    }
    std::unique_ptr<CTempDrive> drive;
};

TEST_F(SoundLayerTest, PrimaryFormatComesFromTheRecord) {
    struct CCase {
        uint32_t channels, rate, bits;
        WORD blockAlign;
        DWORD bytesPerSecond;
    };
    const CCase cases[] = {{2, 22050, 16, 4, 88200},
                           {1, 11025, 8, 1, 11025},
                           {0x10002, 44100, 0x10010, 4, 176400}};  // low 16 bits used
    for (const CCase& c : cases) {
        NewApp();
        config.soundChannels = c.channels;
        config.soundRate = c.rate;
        config.soundBits = c.bits;
        ASSERT_EQ(app->CreateDS(&config), 0u);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        IDirectSoundBuffer* primary = nullptr;
        ASSERT_EQ(app->GetDirectSound()->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
        WAVEFORMATEX format{};
        ASSERT_EQ(primary->GetFormat(&format, sizeof(format), nullptr), DS_OK);
        primary->Release();
        EXPECT_EQ(format.nBlockAlign, c.blockAlign) << c.rate;
        EXPECT_EQ(format.nAvgBytesPerSec, c.bytesPerSecond) << c.rate;
    }
    EXPECT_GE(Platform::FindTrace("cooperative level IDirectSound 2"), 0);
    EXPECT_EQ(app->CreateDS(nullptr), 2u);
}

TEST_F(SoundLayerTest, EachFailingStepRaisesItsMessage) {
    struct CCase {
        const char* fault;
        const char* message;
    };
    const CCase cases[] = {
        {"DirectSoundCreate", "CreateDS: Failed to create DirectSound."},
        {"IDirectSound::SetCooperativeLevel", "CreateDS: Failed to set cooperative level."},
        {"IDirectSound::CreateSoundBuffer", "CreateDS: Failed to create primary sound buffer."},
        {"IDirectSoundBuffer::SetFormat", "CreateDS: Failed to set sound format."},
    };
    for (const CCase& c : cases) {
        NewApp();
        Platform::InjectFault(c.fault, E_FAIL);
        EXPECT_EQ(Raised([&] { app->CreateDS(&config); }), c.message) << c.fault;
    }
    NewApp();
    config.soundBits = 12;
    EXPECT_EQ(Raised([&] { app->CreateDS(&config); }), "CreateDS: Failed to set sound format.");
}

TEST_F(SoundLayerTest, SoundsGetIdsFromZeroAndPlayByThem) {
    ASSERT_EQ(app->CreateDS(&config), 0u);
    std::string file = Pcm("beep.wav");
    EXPECT_EQ(app->NextSoundId(), 0u);
    EXPECT_EQ(app->LoadWAV(file.c_str(), 0), 0u);
    EXPECT_EQ(app->LoadWAV(file.c_str(), DSBCAPS_CTRLVOLUME), 1u);
    EXPECT_EQ(app->LoadWAV(file.c_str(), 0), 2u);
    EXPECT_EQ(app->NextSoundId(), 3u);
    EXPECT_TRUE(app->StartSound(1, true));
    EXPECT_GE(Platform::FindTrace("sound play"), 0);
    EXPECT_NE(Platform::TraceLines()[Platform::FindTrace("sound play")].find("looping"),
              std::string::npos);
    EXPECT_TRUE(app->StopSound(1));
    EXPECT_FALSE(app->StartSound(3, false));
    EXPECT_FALSE(app->StartSound(-1, false));
    EXPECT_FALSE(app->StopSound(7));
    Platform::InjectFault("IDirectSoundBuffer::Play", E_FAIL);
    EXPECT_FALSE(app->StartSound(0, false));

    ReleaseSoundLayer(*app);
    EXPECT_EQ(app->GetDirectSound(), nullptr);
    EXPECT_EQ(app->NextSoundId(), 0u);
    EXPECT_FALSE(app->StopSound(0));
    ReleaseSoundLayer(*app);
}

TEST_F(SoundLayerTest, LoadWavMessages) {
    EXPECT_EQ(Raised([&] { app->LoadWAV("C:\\none.wav", 0); }),
              "LoadWAV: DirectSound must be initalized before reading sound files.");
    ASSERT_EQ(app->CreateDS(&config), 0u);

    // The whole name is kept, however long (the text was once composed in a
    // 276-character buffer).
    std::string longName = "C:\\" + std::string(600, 'x') + ".wav";
    EXPECT_EQ(Raised([&] { app->LoadWAV(longName.c_str(), 0); }),
              "LoadWAV: File not found.\r\n" + longName);
    std::string damaged = Write("cut.wav", Wave(Format(1, 1, 8000, 8), "abcd").substr(0, 30));
    EXPECT_EQ(Raised([&] { app->LoadWAV(damaged.c_str(), 0); }),
              "LoadWAV: File not found.\r\n" + damaged);

    std::string adpcm =
        Write("adpcm.wav", Wave(Format(2, 1, 8000, 4, 256) + U16(0), std::string(256, 'a')));
    EXPECT_EQ(Raised([&] { app->LoadWAV(adpcm.c_str(), 0); }),
              "LoadWAV: Can not create sound buffer.");

    // Longer than one mmio buffer, so that reading it needs a refill.
    std::string file = Write("long.wav", Wave(Format(1, 1, 8000, 8), std::string(10000, 'a')));
    Platform::InjectFault("mmioAdvance", E_FAIL);
    EXPECT_EQ(Raised([&] { app->LoadWAV(file.c_str(), 0); }),
              "LoadWAV: Failed to read sound file.");
    EXPECT_EQ(app->NextSoundId(), 0u);
}

// A buffer that cannot be locked is kept, silent.
TEST_F(SoundLayerTest, AFailedLockLeavesTheSoundSilent) {
    ASSERT_EQ(app->CreateDS(&config), 0u);
    std::string file = Pcm("beep.wav");
    Platform::InjectFault("IDirectSoundBuffer::Lock", E_FAIL);
    EXPECT_EQ(app->LoadWAV(file.c_str(), 0), 0u);
    EXPECT_TRUE(app->StartSound(0, false));
}

TEST(SoundList, InsertKeepsIncreasingIdsAndRefusesDuplicates) {
    CSoundNode head(5, nullptr);
    EXPECT_TRUE(head.InsertSound(3, nullptr));  // before the head
    EXPECT_TRUE(head.InsertSound(9, nullptr));
    EXPECT_TRUE(head.InsertSound(7, nullptr));
    EXPECT_TRUE(head.InsertSound(0x80000000u, nullptr));  // ids compare unsigned
    EXPECT_FALSE(head.InsertSound(5, nullptr));
    EXPECT_FALSE(head.InsertSound(9, nullptr));
    std::vector<uint32_t> ids;
    for (CSoundNode* node = &head; node; node = node->next) ids.push_back(node->id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 5, 7, 9, 0x80000000u}));
    for (CSoundNode* node = head.next; node;) {
        CSoundNode* next = node->next;
        delete node;
        node = next;
    }
}

}  // namespace
