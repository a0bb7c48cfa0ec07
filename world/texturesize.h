// The texture size index of one load: each texture name's bitmap size and
// the texture index where the name first occurs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TextureSizeNode {
    char name[32];  // up to 31 characters
    int32_t index;  // texture index of the name's first occurrence
    int32_t width;  // bitmap size in pixels; 0 when it could not be read
    int32_t height;
};

// Names are kept in a balanced search tree, so names in sorted order cannot
// turn it into a list; a table by texture index answers FindByIndex at once.
class CTextureSizeIndex {
public:
    // Adds the name with its index and size; a name already present keeps
    // its first node unchanged. Names are cut to 31 characters.
    const TextureSizeNode* InsertOrFind(const std::string& name, int32_t index, int32_t width,
                                        int32_t height);
    // The node whose index is `index`; null when none has it (an index past
    // the names, or the later occurrence of a repeated name).
    const TextureSizeNode* FindByIndex(int32_t index) const;
    size_t Size() const { return byName.size(); }

private:
    std::map<std::string, TextureSizeNode, std::less<>> byName;
    std::vector<const TextureSizeNode*> byIndex;
};
