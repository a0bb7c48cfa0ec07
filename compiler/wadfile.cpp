#include "compiler/wadfile.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t WAD_HEADER_BYTES = 12;
constexpr size_t WAD_ENTRY_BYTES = 32;
constexpr size_t MIPTEX_HEADER_BYTES = 40;  // name[16], width, height, offsets[4]
constexpr char WAD_TYPE_PALETTE = 0x40;
constexpr char WAD_TYPE_MIPTEX2 = 0x44;  // WAD2 texture
constexpr char WAD_TYPE_MIPTEX3 = 0x43;  // WAD3 texture, palette after the mip levels
constexpr int32_t WAD_MAX_SIDE = 4096;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Name16(const uint8_t* p) {
    size_t n = 0;
    while (n < 16 && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string At(size_t offset) {
    return " at byte " + std::to_string(offset);
}

// The 256 colours as 0x00RRGGBB.
std::vector<uint32_t> Colours(const uint8_t* rgb) {
    std::vector<uint32_t> colours(256);
    for (int i = 0; i < 256; ++i)
        colours[i] = static_cast<uint32_t>(rgb[i * 3]) << 16 |
                     static_cast<uint32_t>(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    return colours;
}

// One lump of the directory.
struct CWadEntry {
    uint64_t offset, bytes;
    char type;
    std::string name;
    size_t at;  // of the directory entry
};

// The header and the directory, with the palette lump's colours (empty for
// none). False with the fault when either is damaged.
bool ReadWadDirectory(const uint8_t* data, size_t size, std::vector<CWadEntry>& entries,
                      std::vector<uint32_t>& shared, std::string& error) {
    const uint64_t count = Le32(data + 4), directory = Le32(data + 8);
    if (directory > size || count > (size - directory) / WAD_ENTRY_BYTES) {
        error = "its directory of " + std::to_string(count) + " entries runs past the end" + At(8);
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(directory + i * WAD_ENTRY_BYTES);
        const uint8_t* e = data + at;
        CWadEntry entry{Le32(e), Le32(e + 4), static_cast<char>(e[12]), Name16(e + 16), at};
        if (entry.offset > size || entry.bytes > size - entry.offset) {
            error = "lump \"" + entry.name + "\" runs past the end of the file" + At(at);
            return false;
        }
        if (e[13] != 0) {
            error = "lump \"" + entry.name + "\" is compressed, which no editor writes" + At(at);
            return false;
        }
        if (entry.type == WAD_TYPE_PALETTE && entry.bytes >= 768)
            shared = Colours(data + entry.offset);
        entries.push_back(std::move(entry));
    }
    return true;
}

// One texture lump (already known to lie inside the file) in the colours of
// its own palette (WAD3) or the shared one; a WAD2 package without one gets
// the grey ramp. False with the fault when the lump is damaged.
bool ReadWadTexture(const uint8_t* data, const CWadEntry& entry, bool wad3,
                    std::vector<uint32_t>& shared, CWadContents& out, std::string& error) {
    const uint8_t* lump = data + entry.offset;
    const std::string where = "texture \"" + entry.name + "\"";
    if (entry.bytes < MIPTEX_HEADER_BYTES) {
        error = where + " is shorter than its header" + At(entry.offset);
        return false;
    }
    const uint32_t width = Le32(lump + 16), height = Le32(lump + 20), first = Le32(lump + 24);
    if (width == 0 || height == 0 || width > WAD_MAX_SIDE || height > WAD_MAX_SIDE) {
        error = where + " has a size of " + std::to_string(width) + " x " + std::to_string(height) +
                At(entry.offset + 16);
        return false;
    }
    const uint64_t texels = static_cast<uint64_t>(width) * height;
    if (first > entry.bytes || texels > entry.bytes - first) {
        error = where + "'s pixels run past the end of its lump" + At(entry.offset + 24);
        return false;
    }
    std::vector<uint32_t> own;
    const std::vector<uint32_t>* colours = &shared;
    if (wad3) {
        // The palette follows the four mip levels: a count, then the colours.
        const uint64_t at = static_cast<uint64_t>(first) + texels +
                            static_cast<uint64_t>(width / 2) * (height / 2) +
                            static_cast<uint64_t>(width / 4) * (height / 4) +
                            static_cast<uint64_t>(width / 8) * (height / 8);
        if (at + 2 + 768 > entry.bytes) {
            error = where + "'s palette runs past the end of its lump" + At(entry.offset);
            return false;
        }
        own = Colours(lump + at + 2);
        colours = &own;
    } else if (shared.empty()) {
        std::vector<uint8_t> grey(768);
        for (int i = 0; i < 768; ++i) grey[i] = static_cast<uint8_t>(i / 3);
        shared = Colours(grey.data());
        out.greyPalette = true;
    }
    CWadTexture texture;
    texture.name = Name16(lump);
    if (texture.name.empty()) texture.name = entry.name;
    texture.width = static_cast<int32_t>(width);
    texture.height = static_cast<int32_t>(height);
    texture.pixels.resize(static_cast<size_t>(texels));
    const uint8_t* index = lump + first;
    for (size_t i = 0; i < texture.pixels.size(); ++i) texture.pixels[i] = (*colours)[index[i]];
    out.textures.push_back(std::move(texture));
    return true;
}

}  // namespace

bool ReadWadImage(const uint8_t* data, size_t size, CWadContents& out, std::string& error,
                  const std::vector<uint8_t>& palette) {
    out = CWadContents();
    if (size < WAD_HEADER_BYTES ||
        (std::memcmp(data, "WAD2", 4) != 0 && std::memcmp(data, "WAD3", 4) != 0)) {
        error = "not a WAD2 or WAD3 texture package";
        return false;
    }
    const bool wad3 = data[3] == '3';
    std::vector<CWadEntry> entries;
    std::vector<uint32_t> shared;
    if (!ReadWadDirectory(data, size, entries, shared, error)) return false;
    if (shared.empty() && palette.size() >= 768) shared = Colours(palette.data());
    for (const CWadEntry& entry : entries)
        if (entry.type == (wad3 ? WAD_TYPE_MIPTEX3 : WAD_TYPE_MIPTEX2) &&
            !ReadWadTexture(data, entry, wad3, shared, out, error))
            return false;
    return true;
}

bool ReadWadFile(const std::string& path, CWadContents& out, std::string& error,
                 const std::vector<uint8_t>& palette) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot read";
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (!ReadWadImage(bytes.data(), bytes.size(), out, error, palette)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}
