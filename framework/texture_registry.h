// What the application needs of its registry of named textures. The texture
// layer implements it; an application that draws textures installs one
// (SetTextureRegistry), so the framework never names the texture classes.
#pragma once

#include "platform/ddraw.h"

class CApplication;
class CTexture;

class CTextureRegistry {
public:
    virtual ~CTextureRegistry() = default;

    // Loads the bitmap at path and registers it under name.
    virtual bool AddTexture(CApplication* app, const char* path, const char* name,
                            int mipmapLevels) = 0;
    // Drops one reference; true when that removed and deleted the entry.
    virtual bool ReleaseTexture(const char* name) = 0;
    // The named texture, without and with taking a reference; null when unknown.
    virtual CTexture* GetTexture(const char* name) = 0;
    virtual CTexture* AcquireTexture(const char* name) = 0;
    // Releases and deletes every texture.
    virtual void DestroyAll() = 0;
    // The surface a texture binds to a stage; null for a null texture.
    virtual IDirectDrawSurface7* SurfaceOf(CTexture* texture) = 0;
};
