// Placeholder for the 2D drawing layer until it lands.
#include "framework/application.h"

uint32_t CApplication::Draw(const RECT*, IDirectDrawSurface7*, const RECT*, DWORD, DWORD) {
    throw CError("Draw: Blt failed.");
}

uint32_t CApplication::ColourToPixel(float, float, float, const DDPIXELFORMAT*) {
    return 0;
}

DWORD CApplication::CountBits(DWORD mask) {
    DWORD count = 0;
    for (; mask; mask &= mask - 1) ++count;
    return count;
}

IDirectDrawSurface7* CApplication::CreateImage(DWORD, DWORD, COLORREF) {
    throw CError("CreateImage: DirectDraw interface in not available.");
}

IDirectDrawSurface7* CApplication::LoadImage(const char*, int, int) {
    throw CError("LoadImage: File not found.");
}

uint32_t CApplication::SelectSolidPen(HDC, int, COLORREF) {
    return 1;
}
uint32_t CApplication::SelectSolidBrush(HDC, COLORREF) {
    return 1;
}
