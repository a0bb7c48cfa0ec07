// Fuzzes the RIFF walk of the multimedia file functions (every chunk, with a
// small buffer whose size the input picks) and the WAV reader's open, reads
// and rewinds.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "framework/wavreader.h"
#include "platform/mmio.h"
#include "tests/support/temp_drive.h"

namespace {

const std::string& DriveFolder() {
    static const CTempDrive drive("norvik_fuzz_wav");
    static const std::string folder = drive.folder.string();
    return folder;
}

// Walks every chunk inside parent, descending into RIFF and LIST chunks.
void Walk(HMMIO file, const MMCKINFO* parent, int depth) {
    if (depth > 8) return;
    MMCKINFO chunk{};
    for (int count = 0; count < 256; ++count) {
        if (mmioDescend(file, &chunk, parent, 0) != MMSYSERR_NOERROR) return;
        if (chunk.ckid == FOURCC_RIFF || chunk.ckid == FOURCC_LIST) {
            Walk(file, &chunk, depth + 1);
        } else {
            char bytes[64];
            mmioRead(file, bytes, static_cast<LONG>(chunk.cksize < 64 ? chunk.cksize : 64));
        }
        if (mmioAscend(file, &chunk, 0) != MMSYSERR_NOERROR) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ofstream(DriveFolder() + "/fuzz.wav", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    MMIOINFO info{};
    info.cchBuffer = size ? 1 + data[0] % 64 : 8;
    if (HMMIO file = mmioOpenA("C:\\fuzz.wav", &info, MMIO_READ | MMIO_ALLOCBUF)) {
        Walk(file, nullptr, 0);
        mmioClose(file, 0);
    }
    CWavReader reader;
    if (FAILED(reader.Open("C:\\fuzz.wav"))) return 0;
    std::vector<BYTE> samples(4096);
    UINT step = size > 1 ? 1 + data[1] % 1000 : 100;
    for (int pass = 0; pass < 2; ++pass) {
        UINT read = 0;
        while (SUCCEEDED(reader.ReadData(step, samples.data(), &read)) && read > 0) {
        }
        reader.Rewind();
    }
    return 0;
}
