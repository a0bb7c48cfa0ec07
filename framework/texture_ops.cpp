// The application's texture operations, forwarded to its texture registry.
#include "framework/application.h"
#include "framework/texture_registry.h"

void CApplication::SetTextureRegistry(std::unique_ptr<CTextureRegistry> registry) {
    if (textures) textures->DestroyAll();
    textures = std::move(registry);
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
