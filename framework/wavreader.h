// CWavReader: walks a RIFF WAVE file through the multimedia file functions
// to its format and sample data.
#pragma once

#include <memory>

#include "platform/dsound.h"
#include "platform/mmio.h"
#include "platform/win32.h"

class CWavReader {
public:
    CWavReader() = default;
    ~CWavReader();
    CWavReader(const CWavReader&) = delete;
    CWavReader& operator=(const CWavReader&) = delete;

    // Opens the file, reads its format and positions at the sample data.
    HRESULT Open(const char* fileName);
    // Back to the start of the sample data, with every byte left again.
    HRESULT Rewind();
    // Reads up to count sample bytes (no more than are left) into destination.
    HRESULT ReadData(UINT count, BYTE* destination, UINT* read);
    HRESULT Close();

    // The format (18 bytes plus its extra bytes), null until a file is open.
    const WAVEFORMATEX* GetFormat() const {
        return reinterpret_cast<const WAVEFORMATEX*>(format.get());
    }
    // Sample bytes not yet read.
    DWORD GetSize() const { return dataChunk.cksize; }

private:
    std::unique_ptr<BYTE[]> format;  // a WAVEFORMATEX and its extra bytes
    HMMIO file = nullptr;
    MMCKINFO dataChunk{};  // cksize: sample bytes not yet read
    MMCKINFO riffChunk{};
};
