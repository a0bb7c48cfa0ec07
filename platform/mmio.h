// Norvik's multimedia file functions: buffered reading and RIFF chunk
// navigation over the file layer (read-only).
#pragma once

#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END

#include "platform/win32.h"

using FOURCC = DWORD;
using MMRESULT = UINT;

#define mmioFOURCC(a, b, c, d)                           \
    (static_cast<FOURCC>(static_cast<BYTE>(a)) |         \
     (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |  \
     (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) | \
     (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24))

#define FOURCC_RIFF mmioFOURCC('R', 'I', 'F', 'F')
#define FOURCC_LIST mmioFOURCC('L', 'I', 'S', 'T')

#define MMSYSERR_NOERROR 0
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_INVALPARAM 11
#define MMIOERR_FILENOTFOUND 257
#define MMIOERR_OUTOFMEMORY 258
#define MMIOERR_CANNOTOPEN 259
#define MMIOERR_CANNOTCLOSE 260
#define MMIOERR_CANNOTREAD 261
#define MMIOERR_CANNOTWRITE 262
#define MMIOERR_CANNOTSEEK 263
#define MMIOERR_CANNOTEXPAND 264
#define MMIOERR_CHUNKNOTFOUND 265
#define MMIOERR_UNBUFFERED 266

#define MMIO_READ 0x00000000
#define MMIO_WRITE 0x00000001
#define MMIO_READWRITE 0x00000002
#define MMIO_ALLOCBUF 0x00010000
#define MMIO_FINDCHUNK 0x0010
#define MMIO_FINDRIFF 0x0020
#define MMIO_FINDLIST 0x0040
#define MMIO_DEFAULTBUFFER 8192

struct MMCKINFO {
    FOURCC ckid;
    DWORD cksize;        // bytes of chunk data, without the header and pad byte
    FOURCC fccType;      // form or list type of RIFF and LIST chunks
    DWORD dwDataOffset;  // file offset of the chunk data
    DWORD dwFlags;
};
static_assert(sizeof(MMCKINFO) == 20);
using LPMMCKINFO = MMCKINFO*;

// The state of a buffered file: its buffer, the next byte to read and the
// end of the bytes read into the buffer.
struct MMIOINFO {
    DWORD dwFlags;
    FOURCC fccIOProc;
    void* pIOProc;
    UINT wErrorRet;
    void* htask;
    LONG cchBuffer;
    char* pchBuffer;
    char* pchNext;
    char* pchEndRead;
    char* pchEndWrite;
    LONG lBufOffset;   // file offset of the buffer's first byte
    LONG lDiskOffset;  // file offset just after the buffer's valid bytes
    DWORD adwInfo[3];
    DWORD dwReserved1;
    DWORD dwReserved2;
    HMMIO hmmio;
};
using LPMMIOINFO = MMIOINFO*;

// Only MMIO_READ (optionally with MMIO_ALLOCBUF) is supported.
HMMIO mmioOpenA(LPCSTR fileName, LPMMIOINFO info, DWORD flags);
MMRESULT mmioClose(HMMIO file, UINT flags);
LONG mmioRead(HMMIO file, char* buffer, LONG count);
// origin: SEEK_SET, SEEK_CUR or SEEK_END (0, 1, 2). New position or -1.
LONG mmioSeek(HMMIO file, LONG offset, int origin);
// Finds the next chunk inside parent (or the file) that the flags ask for
// and positions the file at its data (after the form type of RIFF and LIST
// chunks). A chunk whose data runs past its parent is refused.
MMRESULT mmioDescend(HMMIO file, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags);
// Positions the file after the chunk and its pad byte.
MMRESULT mmioAscend(HMMIO file, LPMMCKINFO chunk, UINT flags);
MMRESULT mmioGetInfo(HMMIO file, LPMMIOINFO info, UINT flags);
MMRESULT mmioSetInfo(HMMIO file, const MMIOINFO* info, UINT flags);
// Reading: refills the buffer with the bytes that follow it.
MMRESULT mmioAdvance(HMMIO file, LPMMIOINFO info, UINT flags);
