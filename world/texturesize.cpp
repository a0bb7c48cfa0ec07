#include "world/texturesize.h"

#include <algorithm>
#include <cstring>

const TextureSizeNode* CTextureSizeIndex::InsertOrFind(const std::string& fullName, int32_t index,
                                                       int32_t width, int32_t height) {
    std::string name = fullName.substr(0, 31);
    auto found = byName.find(name);
    if (found != byName.end()) return &found->second;
    TextureSizeNode node{};
    std::memcpy(node.name, name.data(), name.size());
    node.index = index;
    node.width = width;
    node.height = height;
    const TextureSizeNode* added = &byName.emplace(name, node).first->second;
    if (index >= 0) {
        if (byIndex.size() <= static_cast<size_t>(index)) byIndex.resize(index + 1, nullptr);
        if (!byIndex[index]) byIndex[index] = added;
    }
    return added;
}

const TextureSizeNode* CTextureSizeIndex::FindByIndex(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= byIndex.size()) return nullptr;
    return byIndex[index];
}
