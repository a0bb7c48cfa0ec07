// What the Direct3D wrapper and Shutdown need of the texture layer, defined
// with the texture operations (texture_ops.cpp).
#pragma once

#include "platform/ddraw.h"

class CTexture;
class CTextureManager;

// The texture's surface; null for a null texture or one without a surface.
IDirectDrawSurface7* TextureSurface(CTexture* texture);
// Destroys every texture of the manager; nothing for a null manager.
void DestroyAllTextures(CTextureManager* manager);
