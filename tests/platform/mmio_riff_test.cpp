// The multimedia file functions: buffered reads, seeks, the RIFF walk and
// its refusal of damaged files, and the buffer hand-over of GetInfo,
// Advance and SetInfo.
#include <string>
#include <vector>

#include "platform/mmio.h"
#include "tests/support/drive_test.h"
#include "tests/support/riff_builder.h"

namespace {

using namespace riff;
using MmioTest = CDriveTest;

// Ties an open handle to a scope, so a failed ASSERT, which returns from the test early, still
// closes the file. A failed open leaves null in handle.
class CFile {
public:
    explicit CFile(const std::string& path, LONG bufferSize = 0) {
        MMIOINFO info{};
        // With MMIO_ALLOCBUF a size of 0 asks for the default buffer; tests that pass 4 make
        // ten-byte files need several refills.
        info.cchBuffer = bufferSize;
        handle = mmioOpenA(path.c_str(), &info, MMIO_READ | MMIO_ALLOCBUF);
    }
    ~CFile() {
        if (handle) mmioClose(handle, 0);
    }
    HMMIO handle;
};

TEST_F(MmioTest, DescendsToChunksAndSkipsOddOnesWithTheirPad) {
    std::string path = WriteDriveFile(
        "walk.wav", Riff("WAVE", Chunk("junk", "abc") + Chunk("fmt ", "0123456789ABCDEF") +
                                     Chunk("data", "xyz")));
    CFile file(path);
    ASSERT_NE(file.handle, nullptr);
    MMCKINFO riffChunk{};
    // MMIO_FINDRIFF matches on the form type in fccType, whereas MMIO_FINDCHUNK below matches on
    // ckid.
    riffChunk.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(file.handle, &riffChunk, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    // The data of a RIFF chunk starts right after its id and size, 4 + 4 bytes, so the form type
    // counts as data.
    EXPECT_EQ(riffChunk.dwDataOffset, 8u);
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ASSERT_EQ(mmioDescend(file.handle, &data, &riffChunk, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    // RIFF header 12, "junk" 8 + 3 + pad, "fmt " 8 + 16, "data" header 8.
    EXPECT_EQ(data.dwDataOffset, 12u + 12 + 24 + 8);
    // The size is that of the contents alone; the pad byte after an odd chunk is not counted.
    EXPECT_EQ(data.cksize, 3u);
    char bytes[4] = {};
    EXPECT_EQ(mmioRead(file.handle, bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "xyz");

    // Ascending from "junk" lands on "fmt " past the pad byte.
    ASSERT_EQ(mmioSeek(file.handle, 12, SEEK_SET), 12);
    // With no search flag the descent takes whatever chunk starts at the current position, here
    // "junk" at 12.
    MMCKINFO junk{};
    ASSERT_EQ(mmioDescend(file.handle, &junk, &riffChunk, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioAscend(file.handle, &junk, 0), MMSYSERR_NOERROR);
    // 12 + 8 header bytes + 3 data bytes + 1 pad = 24, the start of "fmt ".
    EXPECT_EQ(mmioSeek(file.handle, 0, SEEK_CUR), 24);

    MMCKINFO missing{};
    missing.ckid = mmioFOURCC('c', 'u', 'e', ' ');
    // A search runs forward from the current position, so it has to start at the first chunk again
    // to cover them all.
    ASSERT_EQ(mmioSeek(file.handle, 12, SEEK_SET), 12);
    EXPECT_EQ(mmioDescend(file.handle, &missing, &riffChunk, MMIO_FINDCHUNK),
              MMIOERR_CHUNKNOTFOUND);
}

// A chunk is found only when it lies inside its parent and the file.
TEST_F(MmioTest, DamagedRiffFilesAreRefused) {
    const std::string fmt = Chunk("fmt ", Format(1, 1, 8000, 8));
    struct CCase {
        const char* what;
        std::string bytes;
        bool riffRefused;  // else the "data" chunk is refused
    };
    // A number after the contents replaces the true size in the header. The true RIFF size here is
    // 4 + 24 + 12 = 40, so the odd case claims 39. The cut headers give their length, 6, because a
    // plain literal would end at its zero byte.
    const CCase cases[] = {
        {"file cut inside the header", std::string("RIFF\x10\0", 6), true},
        {"RIFF size past the end", Riff("WAVE", fmt + Chunk("data", "abcd"), 1000), true},
        {"odd RIFF size", Riff("WAVE", fmt + Chunk("data", "abcd"), 4 + 24 + 12 - 1), true},
        {"RIFF size below the form type", Riff("WAVE", "", 2), true},
        {"data size past the RIFF chunk", Riff("WAVE", fmt + Chunk("data", "abcd", 400)), false},
        {"chunk header cut by the RIFF end", Riff("WAVE", fmt + std::string("data\x04\0", 6)),
         false},
        {"skipped chunk running past the RIFF end",
         Riff("WAVE", fmt + Chunk("junk", "abcd", 100) + Chunk("data", "abcd")), false},
    };
    int n = 0;
    for (const CCase& c : cases) {
        std::string path = WriteDriveFile("damaged" + std::to_string(n++) + ".wav", c.bytes);
        CFile file(path);
        ASSERT_NE(file.handle, nullptr) << c.what;
        MMCKINFO riffChunk{};
        MMRESULT riffResult = mmioDescend(file.handle, &riffChunk, nullptr, 0);
        // Any error will do for a refused RIFF chunk, and there is then no parent to search in.
        // The other cases need a good parent first and one exact error.
        if (c.riffRefused) {
            EXPECT_NE(riffResult, MMSYSERR_NOERROR) << c.what;
            continue;
        }
        ASSERT_EQ(riffResult, MMSYSERR_NOERROR) << c.what;
        MMCKINFO data{};
        data.ckid = mmioFOURCC('d', 'a', 't', 'a');
        EXPECT_EQ(mmioDescend(file.handle, &data, &riffChunk, MMIO_FINDCHUNK),
                  MMIOERR_CHUNKNOTFOUND)
            << c.what;
    }
}

// Ten bytes through a buffer of four arrive as 4, 4 and 2, and a fourth advance brings nothing,
// which ends the loop.
TEST_F(MmioTest, BufferHandOverReadsTheWholeFileAcrossRefills) {
    std::string bytes;
    for (int i = 0; i < 10; ++i) bytes += static_cast<char>('a' + i);
    CFile file(WriteDriveFile("ten.bin", bytes), 4);
    ASSERT_NE(file.handle, nullptr);
    MMIOINFO info;
    ASSERT_EQ(mmioGetInfo(file.handle, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(info.cchBuffer, 4);
    std::string seen;
    // The bound keeps an advance that never reports the end from hanging the test.
    for (int guard = 0; guard < 10; ++guard) {
        if (info.pchNext == info.pchEndRead) {
            ASSERT_EQ(mmioAdvance(file.handle, &info, MMIO_READ), MMSYSERR_NOERROR);
            if (info.pchNext == info.pchEndRead) break;  // end of the file
        }
        while (info.pchNext < info.pchEndRead) seen += *info.pchNext++;
    }
    EXPECT_EQ(seen, bytes);
    // Hands the moved pchNext back to the file, whose position then counts the bytes taken
    // straight from the buffer.
    ASSERT_EQ(mmioSetInfo(file.handle, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioSeek(file.handle, 0, SEEK_CUR), 10);
    char rest[4];
    EXPECT_EQ(mmioRead(file.handle, rest, 4), 0);

    // A pointer outside the bytes read is refused.
    info.pchNext = info.pchEndRead + 1;
    EXPECT_EQ(mmioSetInfo(file.handle, &info, 0), MMSYSERR_INVALPARAM);
}

TEST_F(MmioTest, SeekAndReadAcrossTheBuffer) {
    CFile file(WriteDriveFile("abc.bin", "0123456789"), 4);
    char bytes[8] = {};
    EXPECT_EQ(mmioSeek(file.handle, 3, SEEK_SET), 3);
    // Bytes 3 to 8 do not fit in one four-byte buffer, so this read has to go through a refill.
    EXPECT_EQ(mmioRead(file.handle, bytes, 6), 6);
    EXPECT_EQ(std::string(bytes, 6), "345678");
    EXPECT_EQ(mmioSeek(file.handle, -2, SEEK_END), 8);
    // Only two bytes remain after 8, so the count is short and the position becomes 10.
    EXPECT_EQ(mmioRead(file.handle, bytes, 8), 2);
    // 10 - 20 lies before the start of the file, and 7 on the next line is no seek origin.
    EXPECT_EQ(mmioSeek(file.handle, -20, SEEK_CUR), -1);
    EXPECT_EQ(mmioSeek(file.handle, 0, 7), -1);
}

TEST_F(MmioTest, OpenFailures) {
    MMIOINFO info{};
    EXPECT_EQ(mmioOpenA("C:\\missing.wav", &info, MMIO_READ), nullptr);
    EXPECT_EQ(info.wErrorRet, static_cast<UINT>(MMIOERR_FILENOTFOUND));
    std::string path = WriteDriveFile("there.wav", "RIFF");
    EXPECT_EQ(mmioOpenA(path.c_str(), nullptr, MMIO_WRITE), nullptr);
    // The fault is used up by one call: the next open fails and the one after it, with the same
    // arguments, succeeds.
    Platform::InjectFault("mmioOpenA", E_FAIL);
    EXPECT_EQ(mmioOpenA(path.c_str(), nullptr, MMIO_READ), nullptr);
    HMMIO unbuffered = mmioOpenA(path.c_str(), nullptr, MMIO_READ);
    ASSERT_NE(unbuffered, nullptr);
    // Without MMIO_ALLOCBUF there is no buffer to advance, yet plain reads still work.
    EXPECT_EQ(mmioAdvance(unbuffered, nullptr, MMIO_READ),
              static_cast<MMRESULT>(MMIOERR_UNBUFFERED));
    char bytes[4];
    EXPECT_EQ(mmioRead(unbuffered, bytes, 4), 4);
    EXPECT_EQ(mmioClose(unbuffered, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioClose(unbuffered, 0), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
}

}  // namespace
