// Buffered, read-only multimedia files over CreateFileA/ReadFile, and the
// RIFF chunk walk with every chunk kept inside its parent.
#include "platform/mmio.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/testing.h"

namespace {

struct CMmioFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint64_t size = 0;
    bool buffered = false;
    std::vector<char> buffer;
    uint64_t bufferOffset = 0;  // file offset of buffer[0]; the position when unbuffered
    size_t valid = 0;           // bytes of the buffer read from the file
    size_t next = 0;            // next byte to read, 0 ... valid

    uint64_t Position() const { return bufferOffset + next; }

    // Reads the bytes at `at` into the buffer; false when the file fails.
    bool Fill(uint64_t at) {
        bufferOffset = at;
        next = 0;
        valid = 0;
        if (at >= size) return true;
        if (SetFilePointer(handle, static_cast<LONG>(at), nullptr, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER)
            return false;
        DWORD want = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), size - at));
        DWORD got = 0;
        if (!ReadFile(handle, buffer.data(), want, &got, nullptr)) return false;
        valid = got;
        return true;
    }

    void SeekTo(uint64_t at) {
        if (buffered && at >= bufferOffset && at <= bufferOffset + valid) {
            next = static_cast<size_t>(at - bufferOffset);
            return;
        }
        bufferOffset = at;
        valid = 0;
        next = 0;
    }

    // Reads up to `count` bytes; -1 when the file fails.
    long long Read(char* out, uint64_t count) {
        uint64_t done = 0;
        while (done < count) {
            if (buffered) {
                if (next >= valid) {
                    if (Position() >= size) break;
                    if (!Fill(Position())) return -1;
                    if (valid == 0) break;
                }
                size_t take = static_cast<size_t>(std::min<uint64_t>(valid - next, count - done));
                std::memcpy(out + done, buffer.data() + next, take);
                next += take;
                done += take;
            } else {
                uint64_t at = bufferOffset;
                if (at >= size) break;
                DWORD want = static_cast<DWORD>(std::min<uint64_t>(count - done, size - at));
                DWORD got = 0;
                if (SetFilePointer(handle, static_cast<LONG>(at), nullptr, FILE_BEGIN) ==
                        INVALID_SET_FILE_POINTER ||
                    !ReadFile(handle, out + done, want, &got, nullptr))
                    return -1;
                if (got == 0) break;
                bufferOffset += got;
                done += got;
            }
        }
        return static_cast<long long>(done);
    }
};

std::map<HMMIO, std::unique_ptr<CMmioFile>>& Files() {
    static std::map<HMMIO, std::unique_ptr<CMmioFile>> files;
    return files;
}
intptr_t nextHandle = 0x2000;

CMmioFile* Lookup(HMMIO file) {
    auto it = Files().find(file);
    return it == Files().end() ? nullptr : it->second.get();
}

DWORD ReadLE32(const unsigned char* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

}  // namespace

HMMIO mmioOpenA(LPCSTR fileName, LPMMIOINFO info, DWORD flags) {
    auto fail = [info](UINT error) -> HMMIO {
        if (info) info->wErrorRet = error;
        return nullptr;
    };
    if (Platform::CheckFault("mmioOpenA")) return fail(MMIOERR_CANNOTOPEN);
    if (!fileName) return fail(MMSYSERR_INVALPARAM);
    if (flags & (MMIO_WRITE | MMIO_READWRITE)) return fail(MMIOERR_CANNOTWRITE);
    HANDLE handle = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(MMIOERR_FILENOTFOUND);
    DWORD high = 0;
    DWORD low = GetFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE || high != 0 || low > 0x7FFFFFFF) {
        // Offsets are 32-bit signed in MMIOINFO: larger files are refused.
        CloseHandle(handle);
        return fail(MMIOERR_CANNOTOPEN);
    }
    auto file = std::make_unique<CMmioFile>();
    file->handle = handle;
    file->size = low;
    if (flags & MMIO_ALLOCBUF) {
        LONG size = info && info->cchBuffer > 0 ? info->cchBuffer : MMIO_DEFAULTBUFFER;
        file->buffered = true;
        file->buffer.assign(static_cast<size_t>(std::min<LONG>(size, 1 << 20)), 0);
    }
    HMMIO id = reinterpret_cast<HMMIO>(nextHandle++);
    Files()[id] = std::move(file);
    if (info) info->wErrorRet = MMSYSERR_NOERROR;
    return id;
}

MMRESULT mmioClose(HMMIO file, UINT) {
    auto it = Files().find(file);
    if (it == Files().end()) return MMSYSERR_INVALHANDLE;
    CloseHandle(it->second->handle);
    Files().erase(it);
    return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO file, char* buffer, LONG count) {
    CMmioFile* f = Lookup(file);
    if (!f || !buffer || count < 0 || Platform::CheckFault("mmioRead")) return -1;
    return static_cast<LONG>(f->Read(buffer, static_cast<uint64_t>(count)));
}

LONG mmioSeek(HMMIO file, LONG offset, int origin) {
    CMmioFile* f = Lookup(file);
    if (!f || Platform::CheckFault("mmioSeek")) return -1;
    long long base;
    switch (origin) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<long long>(f->Position());
            break;
        case SEEK_END:
            base = static_cast<long long>(f->size);
            break;
        default:
            return -1;
    }
    long long target = base + offset;
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    f->SeekTo(static_cast<uint64_t>(target));
    return static_cast<LONG>(target);
}

MMRESULT mmioDescend(HMMIO file, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags) {
    CMmioFile* f = Lookup(file);
    if (!f) return MMSYSERR_INVALHANDLE;
    if (!chunk) return MMSYSERR_INVALPARAM;
    if (Platform::CheckFault("mmioDescend")) return MMIOERR_CHUNKNOTFOUND;
    uint64_t end = f->size;
    if (parent) end = std::min<uint64_t>(end, uint64_t(parent->dwDataOffset) + parent->cksize);
    const FOURCC wantId = chunk->ckid;
    const FOURCC wantType = chunk->fccType;
    for (;;) {
        uint64_t at = f->Position();
        if (at + 8 > end) return MMIOERR_CHUNKNOTFOUND;
        unsigned char header[12];
        if (f->Read(reinterpret_cast<char*>(header), 8) != 8) return MMIOERR_CANNOTREAD;
        FOURCC id = ReadLE32(header);
        DWORD size = ReadLE32(header + 4);
        uint64_t data = at + 8;
        bool container = id == FOURCC_RIFF || id == FOURCC_LIST;
        // A chunk's data has to lie inside its parent; a container holds its
        // form type and whole padded chunks, so its size is even and at least 4.
        if (data + size > end) return MMIOERR_CHUNKNOTFOUND;
        if (container && (size < 4 || (size & 1))) return MMIOERR_CHUNKNOTFOUND;
        FOURCC type = 0;
        if (container) {
            if (f->Read(reinterpret_cast<char*>(header + 8), 4) != 4) return MMIOERR_CANNOTREAD;
            type = ReadLE32(header + 8);
        }
        bool match;
        if (flags & MMIO_FINDCHUNK)
            match = id == wantId;
        else if (flags & MMIO_FINDRIFF)
            match = id == FOURCC_RIFF && type == wantType;
        else if (flags & MMIO_FINDLIST)
            match = id == FOURCC_LIST && type == wantType;
        else
            match = true;
        if (match) {
            chunk->ckid = id;
            chunk->cksize = size;
            chunk->fccType = type;
            chunk->dwDataOffset = static_cast<DWORD>(data);
            chunk->dwFlags = 0;
            return MMSYSERR_NOERROR;
        }
        // Skip the chunk and its pad byte.
        uint64_t after = data + size + (size & 1);
        if (after > end) return MMIOERR_CHUNKNOTFOUND;
        f->SeekTo(after);
    }
}

MMRESULT mmioAscend(HMMIO file, LPMMCKINFO chunk, UINT) {
    CMmioFile* f = Lookup(file);
    if (!f) return MMSYSERR_INVALHANDLE;
    if (!chunk) return MMSYSERR_INVALPARAM;
    uint64_t after = uint64_t(chunk->dwDataOffset) + chunk->cksize + (chunk->cksize & 1);
    if (after > 0x7FFFFFFF) return MMIOERR_CANNOTSEEK;
    f->SeekTo(after);
    return MMSYSERR_NOERROR;
}

MMRESULT mmioGetInfo(HMMIO file, LPMMIOINFO info, UINT) {
    CMmioFile* f = Lookup(file);
    if (!f) return MMSYSERR_INVALHANDLE;
    if (!info) return MMSYSERR_INVALPARAM;
    std::memset(info, 0, sizeof(*info));
    info->dwFlags = f->buffered ? MMIO_ALLOCBUF : 0;
    info->hmmio = file;
    info->lBufOffset = static_cast<LONG>(f->bufferOffset);
    info->lDiskOffset = static_cast<LONG>(f->bufferOffset + f->valid);
    if (f->buffered) {
        info->cchBuffer = static_cast<LONG>(f->buffer.size());
        info->pchBuffer = f->buffer.data();
        info->pchNext = f->buffer.data() + f->next;
        info->pchEndRead = f->buffer.data() + f->valid;
        info->pchEndWrite = info->pchEndRead;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT mmioSetInfo(HMMIO file, const MMIOINFO* info, UINT) {
    CMmioFile* f = Lookup(file);
    if (!f) return MMSYSERR_INVALHANDLE;
    if (!info) return MMSYSERR_INVALPARAM;
    if (!f->buffered) return MMSYSERR_NOERROR;
    // The caller may only have moved pchNext within the bytes read.
    const char* begin = f->buffer.data();
    if (info->pchBuffer != begin || info->pchNext < begin || info->pchNext > begin + f->valid)
        return MMSYSERR_INVALPARAM;
    f->next = static_cast<size_t>(info->pchNext - begin);
    return MMSYSERR_NOERROR;
}

MMRESULT mmioAdvance(HMMIO file, LPMMIOINFO info, UINT flags) {
    CMmioFile* f = Lookup(file);
    if (!f) return MMSYSERR_INVALHANDLE;
    if (!f->buffered) return MMIOERR_UNBUFFERED;
    if (flags & (MMIO_WRITE | MMIO_READWRITE)) return MMIOERR_CANNOTWRITE;
    if (Platform::CheckFault("mmioAdvance")) return MMIOERR_CANNOTREAD;
    if (!f->Fill(f->bufferOffset + f->valid)) return MMIOERR_CANNOTREAD;
    if (info) return mmioGetInfo(file, info, 0);
    return MMSYSERR_NOERROR;
}
