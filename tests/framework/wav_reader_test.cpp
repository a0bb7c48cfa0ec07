// The WAV reader: PCM and non-PCM formats, sample data read in pieces and
// past its end, and files it refuses.
#include <string>
#include <vector>

#include "framework/wavreader.h"
#include "tests/support/drive_test.h"
#include "tests/support/riff_builder.h"

namespace {

using namespace riff;
using WavReaderTest = CDriveTest;

TEST_F(WavReaderTest, PcmFormatIsEighteenBytesWhateverFollowsInItsChunk) {
    std::string fmt = Format(1, 2, 22050, 16) + U16(22) + std::string(22, '\x7F');
    std::string path = WriteDriveFile("pcm.wav", Wave(fmt, "abcdefgh"));
    CWavReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), S_OK);
    const WAVEFORMATEX* format = reader.GetFormat();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format->nChannels, 2);
    EXPECT_EQ(format->nSamplesPerSec, 22050u);
    EXPECT_EQ(format->nAvgBytesPerSec, 88200u);
    EXPECT_EQ(format->nBlockAlign, 4);
    EXPECT_EQ(format->wBitsPerSample, 16);
    EXPECT_EQ(format->cbSize, 0);
    EXPECT_EQ(reader.GetSize(), 8u);
}

TEST_F(WavReaderTest, OtherFormatsKeepTheirExtraBytes) {
    std::string fmt = Format(0x11, 1, 11025, 4, 256) + U16(2) + U16(505);
    std::string path = WriteDriveFile("adpcm.wav", Wave(fmt, std::string(256, '\x01')));
    CWavReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), S_OK);
    const WAVEFORMATEX* format = reader.GetFormat();
    EXPECT_EQ(format->wFormatTag, 0x11);
    ASSERT_EQ(format->cbSize, 2);
    const BYTE* extra = reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX);
    EXPECT_EQ(extra[0] | (extra[1] << 8), 505);
}

TEST_F(WavReaderTest, ReadDataStopsAtTheEndOfTheSamples) {
    // More samples than one mmio buffer holds, and a chunk after them.
    std::string samples;
    for (int i = 0; i < 20001; ++i) samples += static_cast<char>(i * 7);
    std::string path = WriteDriveFile(
        "long.wav", Riff("WAVE", Chunk("fmt ", Format(1, 1, 8000, 8)) + Chunk("data", samples) +
                                     Chunk("LIST", "INFOxxxx")));
    CWavReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), S_OK);
    std::vector<BYTE> data(30000, 0xEE);
    UINT read = 0;
    ASSERT_EQ(reader.ReadData(10, data.data(), &read), S_OK);
    EXPECT_EQ(read, 10u);
    ASSERT_EQ(reader.ReadData(30000, data.data() + 10, &read), S_OK);
    EXPECT_EQ(read, 19991u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 20001), samples);
    EXPECT_EQ(data[20001], 0xEE);
    ASSERT_EQ(reader.ReadData(5, data.data(), &read), S_OK);
    EXPECT_EQ(read, 0u);

    ASSERT_EQ(reader.Rewind(), S_OK);
    EXPECT_EQ(reader.GetSize(), 20001u);
    ASSERT_EQ(reader.ReadData(3, data.data(), &read), S_OK);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 3), samples.substr(0, 3));
    EXPECT_EQ(reader.ReadData(3, nullptr, &read), E_FAIL);
    EXPECT_EQ(read, 0u);
}

TEST_F(WavReaderTest, DamagedOrForeignFilesAreRefused) {
    const std::string fmt = Format(1, 1, 8000, 8);
    struct CCase {
        const char* what;
        std::string bytes;
    };
    const CCase cases[] = {
        {"empty file", ""},
        {"not RIFF", "RIFX" + Wave(fmt, "abcd").substr(4)},
        {"not WAVE", Riff("AVI ", Chunk("fmt ", fmt) + Chunk("data", "abcd"))},
        {"no format", Riff("WAVE", Chunk("data", "abcd"))},
        {"short format", Riff("WAVE", Chunk("fmt ", fmt.substr(0, 14)) + Chunk("data", "abcd"))},
        {"no data", Riff("WAVE", Chunk("fmt ", fmt))},
        {"data past the end", Riff("WAVE", Chunk("fmt ", fmt) + Chunk("data", "abcd", 5000))},
        {"cut in the format", Wave(fmt, "abcd").substr(0, 26)},
        {"extra format bytes past the chunk",
         Riff("WAVE", Chunk("fmt ", Format(2, 1, 8000, 4) + U16(40) + "xx") + Chunk("data", "ab"))},
        {"non-PCM format without its count",
         Riff("WAVE", Chunk("fmt ", Format(2, 1, 8000, 4)) + Chunk("data", "ab"))},
    };
    int n = 0;
    for (const CCase& c : cases) {
        std::string path = WriteDriveFile("bad" + std::to_string(n++) + ".wav", c.bytes);
        CWavReader reader;
        EXPECT_EQ(reader.Open(path.c_str()), E_FAIL) << c.what;
        EXPECT_EQ(reader.GetFormat(), nullptr) << c.what;
    }
    CWavReader reader;
    EXPECT_EQ(reader.Open("C:\\none.wav"), E_FAIL);
    EXPECT_EQ(reader.Rewind(), E_FAIL);
}

TEST_F(WavReaderTest, OpeningAgainReplacesTheFirstFile) {
    std::string first = WriteDriveFile("one.wav", Wave(Format(1, 1, 8000, 8), "ab"));
    std::string second = WriteDriveFile("two.wav", Wave(Format(1, 2, 44100, 16), "abcdefgh"));
    CWavReader reader;
    ASSERT_EQ(reader.Open(first.c_str()), S_OK);
    ASSERT_EQ(reader.Open(second.c_str()), S_OK);
    EXPECT_EQ(reader.GetFormat()->nSamplesPerSec, 44100u);
    EXPECT_EQ(reader.GetSize(), 8u);
    EXPECT_EQ(reader.Close(), 0);
    UINT read = 7;
    EXPECT_EQ(reader.ReadData(1, nullptr, &read), E_FAIL);
}

}  // namespace
