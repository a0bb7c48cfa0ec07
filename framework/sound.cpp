// Placeholder for the sound layer until it lands.
#include "framework/application.h"

uint32_t CApplication::CreateDS(const AppConfig* cfg) {
    if (!cfg) return 2;
    throw CError("CreateDS: Failed to create DirectSound.");
}

uint32_t CApplication::LoadWAV(const char*, DWORD) {
    throw CError("LoadWAV: DirectSound must be initalized before reading sound files.");
}

bool CApplication::StartSound(int, bool) {
    return false;
}
bool CApplication::StopSound(int) {
    return false;
}
uint32_t CApplication::NextSoundId() const {
    return 0;
}
void CApplication::ReleaseSounds() {}
