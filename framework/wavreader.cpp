// The RIFF walk of a WAVE file: "RIFF"/"WAVE", its "fmt " chunk and its
// "data" chunk, read through the mmio buffer.
#include "framework/wavreader.h"

#include <algorithm>
#include <cstring>
#include <new>

CWavReader::~CWavReader() {
    Close();
}

HRESULT CWavReader::Open(const char* fileName) {
    format.reset();
    Close();
    file = mmioOpenA(fileName, nullptr, MMIO_READ | MMIO_ALLOCBUF);
    if (!file) return E_FAIL;
    bool ok = [&] {
        riffChunk = MMCKINFO{};
        if (mmioDescend(file, &riffChunk, nullptr, 0) != MMSYSERR_NOERROR) return false;
        if (riffChunk.ckid != FOURCC_RIFF || riffChunk.fccType != mmioFOURCC('W', 'A', 'V', 'E'))
            return false;
        MMCKINFO formatChunk{};
        formatChunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
        if (mmioDescend(file, &formatChunk, &riffChunk, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
            return false;
        if (formatChunk.cksize < 16) return false;
        BYTE head[16];
        if (mmioRead(file, reinterpret_cast<char*>(head), 16) != 16) return false;
        WORD tag = static_cast<WORD>(head[0] | (head[1] << 8));
        if (tag == WAVE_FORMAT_PCM) {
            // Whatever follows the first 16 bytes of a PCM format is ignored.
            format.reset(new (std::nothrow) BYTE[sizeof(WAVEFORMATEX)]);
            if (!format) return false;
            std::memcpy(format.get(), head, 16);
            std::memset(format.get() + 16, 0, 2);
        } else {
            // The extra bytes have to lie inside the chunk.
            WORD extra = 0;
            if (formatChunk.cksize < 18) return false;
            if (mmioRead(file, reinterpret_cast<char*>(&extra), 2) != 2) return false;
            if (18u + extra > formatChunk.cksize) return false;
            format.reset(new (std::nothrow) BYTE[sizeof(WAVEFORMATEX) + extra]);
            if (!format) return false;
            std::memcpy(format.get(), head, 16);
            std::memcpy(format.get() + 16, &extra, 2);
            if (extra && mmioRead(file, reinterpret_cast<char*>(format.get()) + 18, extra) != extra)
                return false;
        }
        return mmioAscend(file, &formatChunk, 0) == MMSYSERR_NOERROR;
    }();
    if (ok && SUCCEEDED(Rewind())) return S_OK;
    format.reset();
    Close();
    return E_FAIL;
}

HRESULT CWavReader::Rewind() {
    if (!file) return E_FAIL;
    if (mmioSeek(file, static_cast<LONG>(riffChunk.dwDataOffset + 4), SEEK_SET) == -1)
        return E_FAIL;
    dataChunk = MMCKINFO{};
    dataChunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(file, &dataChunk, &riffChunk, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return E_FAIL;
    return S_OK;
}

HRESULT CWavReader::ReadData(UINT count, BYTE* destination, UINT* read) {
    if (read) *read = 0;
    if (!file || !destination) return E_FAIL;
    MMIOINFO info;
    if (mmioGetInfo(file, &info, 0) != MMSYSERR_NOERROR) return E_FAIL;
    count = std::min<UINT>(count, dataChunk.cksize);
    dataChunk.cksize -= count;
    UINT done = 0;
    while (done < count) {
        if (info.pchNext == info.pchEndRead) {
            if (mmioAdvance(file, &info, MMIO_READ) != MMSYSERR_NOERROR) return E_FAIL;
            if (info.pchNext == info.pchEndRead) return E_FAIL;
        }
        UINT take = std::min<UINT>(count - done, static_cast<UINT>(info.pchEndRead - info.pchNext));
        std::memcpy(destination + done, info.pchNext, take);
        info.pchNext += take;
        done += take;
    }
    if (mmioSetInfo(file, &info, 0) != MMSYSERR_NOERROR) return E_FAIL;
    if (read) *read = count;
    return S_OK;
}

HRESULT CWavReader::Close() {
    if (file) mmioClose(file, 0);
    file = nullptr;
    return 0;
}
