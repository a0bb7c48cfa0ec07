// The texture layer as the Direct3D wrapper and Shutdown see it. Builds
// without the texture layer as well, where there are no textures.
#include "framework/texture_access.h"

#if __has_include("textures/texturemanager.h")
#include "textures/texture.h"
#include "textures/texturemanager.h"

IDirectDrawSurface7* TextureSurface(CTexture* texture) {
    return texture ? texture->GetSurface() : nullptr;
}

void DestroyAllTextures(CTextureManager* manager) {
    if (manager) manager->DestroyAll();
}
#else
IDirectDrawSurface7* TextureSurface(CTexture*) {
    return nullptr;
}

void DestroyAllTextures(CTextureManager*) {}
#endif
