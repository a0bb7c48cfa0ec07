// The application's texture operations, forwarded to the texture manager.
// Placeholder until the texture manager lands.
#include "framework/application.h"

bool CApplication::AddTexture(const char*, const char*, int) {
    return false;
}
bool CApplication::ReleaseTexture(const char*) {
    return false;
}
CTexture* CApplication::GetTexture(const char*) {
    return nullptr;
}
CTexture* CApplication::AcquireTexture(const char*) {
    return nullptr;
}

void CTextureManagerDeleter::operator()(CTextureManager*) const {}
