// The application's texture operations, forwarded to its texture manager.
#include "framework/application.h"
#include "textures/texturemanager.h"

void CTextureManagerDeleter::operator()(CTextureManager* manager) const {
    delete manager;
}

bool CApplication::AddTexture(const char* path, const char* name, int mipmapLevels) {
    return textures && textures->AddTexture(this, path, name, mipmapLevels);
}
bool CApplication::ReleaseTexture(const char* name) {
    return textures && textures->ReleaseTexture(name);
}
CTexture* CApplication::GetTexture(const char* name) {
    return textures ? textures->GetTexture(name) : nullptr;
}
CTexture* CApplication::AcquireTexture(const char* name) {
    return textures ? textures->AcquireTexture(name) : nullptr;
}
