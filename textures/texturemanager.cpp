#include "textures/texturemanager.h"

#include <cstring>
#include <new>

CTextureEntry::CTextureEntry(const char* entryName, CTexture* entryTexture)
    : CAVLNode(1), texture(entryTexture) {
    const char* text = entryName ? entryName : "";
    size_t length = std::strlen(text);
    name = std::make_unique<char[]>(length + 1);
    std::memcpy(name.get(), text, length + 1);
}

CTextureEntry::~CTextureEntry() {
    if (texture) texture->ReleaseSurface();
}

bool CTextureEntry::IsEqual(const CAVLNode* other) const {
    return std::strcmp(name.get(), static_cast<const CTextureEntry*>(other)->name.get()) == 0;
}

bool CTextureEntry::IsGreater(const CAVLNode* other) const {
    return std::strcmp(static_cast<const CTextureEntry*>(other)->name.get(), name.get()) > 0;
}

CTextureManager::CTextureManager() {
    rootSlot = &root;
}

CTextureManager::~CTextureManager() {
    DestroyAll();
}

bool CTextureManager::AddTexture(CApplication* app, const char* path, const char* name,
                                 int mipmapLevels) {
    std::unique_ptr<CTexture> texture(new (std::nothrow) CTexture);
    if (!texture) return false;
    DWORD levels = mipmapLevels > 0 ? static_cast<DWORD>(mipmapLevels) : 0;
    if (texture->LoadFromFile(app, path, 0, 0, levels) != 0) return false;
    auto* entry = new (std::nothrow) CTextureEntry(name, texture.get());
    if (!entry) return false;  // the texture is released and deleted on the way out
    texture.release();
    return Insert(entry, &root, nullptr);
}

CTextureEntry* CTextureManager::FindEntry(const char* name) const {
    if (!name) return nullptr;
    CTextureEntry probe(name, nullptr);
    return static_cast<CTextureEntry*>(Find(&probe, root));
}

CTexture* CTextureManager::GetTexture(const char* name) const {
    CTextureEntry* entry = FindEntry(name);
    return entry ? entry->GetTexture() : nullptr;
}

CTexture* CTextureManager::AcquireTexture(const char* name) {
    CTextureEntry* entry = FindEntry(name);
    if (!entry) return nullptr;
    entry->AddRef();
    return entry->GetTexture();
}

bool CTextureManager::ReleaseTexture(const char* name) {
    CTextureEntry* entry = FindEntry(name);
    if (!entry) return false;
    if (!entry->ReleaseRef()) return false;
    CTextureEntry probe(name, nullptr);
    delete Remove(&probe, &root);
    return true;
}
