// The application's registry of named textures: a balanced tree of entries
// keyed by name, each owning its texture and counting its references.
#pragma once

#include <cstdint>
#include <memory>

#include "core/avltree.h"
#include "framework/texture_registry.h"
#include "textures/texture.h"

class CApplication;

class CTextureEntry : public CAVLNode {
public:
    // A new entry has one reference. `texture` may be null only for the
    // search probes the manager builds.
    CTextureEntry(const char* name, CTexture* texture);
    ~CTextureEntry() override;  // releases and deletes the texture

    // Names compare byte-wise, case-sensitively.
    bool IsEqual(const CAVLNode* other) const override;
    // True when the other entry's name sorts after this one's.
    bool IsGreater(const CAVLNode* other) const override;

    void AddRef() { SetKey(GetKey() + 1); }
    // True when no reference is left.
    bool ReleaseRef() {
        SetKey(GetKey() - 1);
        return GetKey() <= 0;
    }

    CTexture* GetTexture() const { return texture.get(); }
    const char* GetName() const { return name.get(); }

private:
    std::unique_ptr<CTexture> texture;
    std::unique_ptr<char[]> name;
};

class CTextureManager : public CAVLTree {
public:
    CTextureManager();
    ~CTextureManager() override;

    // Loads the bitmap at path as a texture of its own size and registers it
    // under name. False when the bitmap cannot be made into a texture, and
    // also when the entry went in but the tree had to be rebalanced.
    bool AddTexture(CApplication* app, const char* path, const char* name, int mipmapLevels);
    // The named texture without taking a reference; null when unknown.
    CTexture* GetTexture(const char* name) const;
    // As GetTexture, taking a reference.
    CTexture* AcquireTexture(const char* name);
    // Drops one reference; true when that removed and deleted the entry.
    bool ReleaseTexture(const char* name);

private:
    CTextureEntry* FindEntry(const char* name) const;

    CAVLNode* root = nullptr;
};

// The application's texture registry: a texture manager behind the
// framework's interface. Install it with
// app.SetTextureRegistry(std::make_unique<CManagedTextures>()).
class CManagedTextures final : public CTextureRegistry {
public:
    bool AddTexture(CApplication* app, const char* path, const char* name,
                    int mipmapLevels) override {
        return manager.AddTexture(app, path, name, mipmapLevels);
    }
    bool ReleaseTexture(const char* name) override { return manager.ReleaseTexture(name); }
    CTexture* GetTexture(const char* name) override { return manager.GetTexture(name); }
    CTexture* AcquireTexture(const char* name) override { return manager.AcquireTexture(name); }
    void DestroyAll() override { manager.DestroyAll(); }
    IDirectDrawSurface7* SurfaceOf(CTexture* texture) override {
        return texture ? texture->GetSurface() : nullptr;
    }

    CTextureManager manager;
};
