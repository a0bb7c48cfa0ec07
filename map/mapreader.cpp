#include "map/mapreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "core/error.h"
#include "platform/win32.h"

namespace {

using CBytes = CMapBytes;
// Reads one lump that is known to lie inside the file; false on a failed
// seek or a short read.
using CLumpReader = std::function<bool(const MapLump& lump, CBytes& bytes)>;

int32_t WordAt(const CBytes& bytes, size_t word) {
    int32_t value;
    std::memcpy(&value, bytes.data() + word * 4, 4);
    return value;
}

// Copies the whole records of a fixed-size lump.
template <class Record>
std::vector<Record> Records(const CBytes& bytes) {
    std::vector<Record> records(bytes.size() / sizeof(Record));
    if (!records.empty())
        std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Record));
    return records;
}

bool ReadVertices(const CBytes& bytes, CMapContents& map) {
    static_assert(sizeof(CVector) == sizeof(MapVertexRecord));
    const size_t count = bytes.size() / sizeof(MapVertexRecord);
    map.vertices.resize(count);
    if (count > 0) std::memcpy(map.vertices.data(), bytes.data(), count * sizeof(CVector));
    // Non-finite positions would spread into every coordinate computed from
    // them; they only come from damage.
    for (const CVector& v : map.vertices)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
    return true;
}

void ReadNames(const CBytes& bytes, CMapContents& map) {
    map.hasTextureNames = true;
    for (const MapTextureName& record : Records<MapTextureName>(bytes)) {
        // A record without its terminator is cut to 31 characters.
        map.textureNames.emplace_back(record.name, strnlen(record.name, sizeof(record.name) - 1));
    }
}

bool ReadFaces(const CBytes& bytes, CMapContents& map) {
    const size_t words = bytes.size() / 4;
    const size_t vertexCount = map.vertices.size();
    const size_t mappingCount = map.mappings.size();
    // The records' sizes first, as far as their counts are sound, so that
    // the tables are allocated once.
    size_t faceCount = 0, indexCount = 0;
    for (size_t at = 0; words - at >= MAP_FACE_HEADER_WORDS;) {
        int32_t count = WordAt(bytes, at);
        if (count < 0 || static_cast<size_t>(count) > words - at - MAP_FACE_HEADER_WORDS) break;
        ++faceCount;
        indexCount += static_cast<size_t>(count);
        at += MAP_FACE_HEADER_WORDS + static_cast<size_t>(count);
    }
    map.faces.reserve(faceCount);
    map.vertexIndices.reserve(indexCount);
    size_t cursor = 0;
    while (cursor < words) {
        if (words - cursor < MAP_FACE_HEADER_WORDS) return false;  // record header cut off
        int32_t count = WordAt(bytes, cursor);
        int32_t mapping = WordAt(bytes, cursor + 1);
        int32_t texture = WordAt(bytes, cursor + 2);
        // A negative count would walk backwards; a record must end inside the lump.
        if (count < 0 || static_cast<size_t>(count) > words - cursor - MAP_FACE_HEADER_WORDS)
            return false;
        if (mapping < 0 || static_cast<size_t>(mapping) >= mappingCount) return false;
        size_t first = cursor + MAP_FACE_HEADER_WORDS;
        map.faces.push_back({count, mapping, texture, map.vertexIndices.size()});
        for (int32_t j = 0; j < count; ++j) {
            int32_t index = WordAt(bytes, first + j);
            if (index < 0) throw CError("Invalid index");
            if (static_cast<size_t>(index) >= vertexCount) return false;
            map.vertexIndices.push_back(index);
        }
        cursor = first + count;
    }
    return true;
}

bool ReadLeaves(const CBytes& bytes, CMapContents& map) {
    map.leaves = Records<MapLeafRecord>(bytes);
    const int64_t faceCount = static_cast<int64_t>(map.faces.size());
    // Every face belongs to at most one leaf. Leaves sharing faces would let
    // a small file make each face, and its lightmap, once per leaf.
    std::vector<bool> owned(map.faces.size(), false);
    for (const MapLeafRecord& leaf : map.leaves) {
        if (leaf.faceCount < 0) return false;
        if (leaf.faceCount == 0) continue;
        if (leaf.firstFace < 0) return false;
        if (static_cast<int64_t>(leaf.firstFace) + leaf.faceCount > faceCount) return false;
        for (int32_t i = 0; i < leaf.faceCount; ++i) {
            size_t face = static_cast<size_t>(leaf.firstFace) + static_cast<size_t>(i);
            if (owned[face]) return false;
            owned[face] = true;
        }
    }
    return true;
}

// Faces up to the last one that can be drawn; only they need a lightmap.
size_t LitFaceCount(const CMapContents& map) {
    for (size_t i = map.faces.size(); i > 0; --i)
        if (map.faces[i - 1].vertexCount >= 3) return i;
    return 0;
}

// Walks the nodes reachable from node 0 and checks that they form a tree:
// every reference is inside its table, no node is reached twice (which
// would be a cycle or a node with two owners), no leaf is linked twice, every
// leaf is linked, and no chain is deeper than MAP_MAX_TREE_DEPTH.
bool CheckTree(const CMapContents& map) {
    const size_t nodeCount = map.nodes.size();
    const size_t leafCount = map.leaves.size();
    if (nodeCount == 0) return leafCount == 0;
    std::vector<bool> nodeSeen(nodeCount, false);
    std::vector<bool> leafSeen(leafCount, false);
    size_t leavesLinked = 0;
    struct CPending {
        size_t node;
        int depth;
    };
    std::vector<CPending> pending{{0, 1}};
    nodeSeen[0] = true;
    while (!pending.empty()) {
        CPending at = pending.back();
        pending.pop_back();
        const MapNodeRecord& record = map.nodes[at.node];
        for (int32_t reference : {record.back, record.front}) {
            if (reference > 0) {
                size_t child = static_cast<size_t>(reference) - 1;
                if (child >= nodeCount || nodeSeen[child]) return false;
                if (at.depth >= MAP_MAX_TREE_DEPTH) return false;
                nodeSeen[child] = true;
                pending.push_back({child, at.depth + 1});
            } else if (reference < 0) {
                size_t leaf = static_cast<size_t>(-(static_cast<int64_t>(reference) + 1));
                if (leaf >= leafCount || leafSeen[leaf]) return false;
                leafSeen[leaf] = true;
                ++leavesLinked;
            }
        }
    }
    return leavesLinked == leafCount;
}

MapReadResult ReadContents(uint64_t fileSize, const CLumpReader& readLump, CMapContents& map) {
    CBytes headerBytes;
    if (fileSize < MAP_HEADER_SIZE || !readLump({0, MAP_HEADER_SIZE}, headerBytes))
        return MAP_READ_INVALID;
    MapHeader header;
    std::memcpy(&header, headerBytes.data(), sizeof(header));
    if (header.magic != MAP_MAGIC) return MAP_READ_INVALID;
    // A lump that does not fit in the file is refused before anything is
    // allocated for it, so no buffer is ever larger than the file.
    for (const MapLump& lump : header.lumps) {
        if (static_cast<uint64_t>(lump.offset) + lump.length > fileSize) return MAP_READ_INVALID;
    }

    CBytes bytes;
    auto read = [&](MapLumpIndex which) {
        bytes.clear();
        const MapLump& lump = header.lumps[which];
        return lump.length == 0 || readLump(lump, bytes);
    };
    auto readUpTo = [&](MapLumpIndex which, uint64_t used) {
        bytes.clear();
        MapLump lump = header.lumps[which];
        lump.length = static_cast<uint32_t>(std::min<uint64_t>(lump.length, used));
        return lump.length == 0 || readLump(lump, bytes);
    };
    const MapLump* lumps = header.lumps;

    if (!read(MAP_LUMP_VERTICES) || !ReadVertices(bytes, map)) return MAP_READ_INVALID;
    if (!read(MAP_LUMP_MAPPINGS)) return MAP_READ_INVALID;
    map.mappings = Records<CTexMapping>(bytes);
    if (!read(MAP_LUMP_NAMES)) return MAP_READ_INVALID;
    if (lumps[MAP_LUMP_NAMES].length > 0) ReadNames(bytes, map);
    if (!read(MAP_LUMP_FACES) || !ReadFaces(bytes, map)) return MAP_READ_INVALID;
    if (!read(MAP_LUMP_LEAVES) || !ReadLeaves(bytes, map)) return MAP_READ_INVALID;
    if (!read(MAP_LUMP_NODES)) return MAP_READ_INVALID;
    map.nodes = Records<MapNodeRecord>(bytes);
    if (!CheckTree(map)) return MAP_READ_INVALID;
    // Visibility and lightmaps are read only as far as their rows and blocks
    // are used, so a lump longer than its records costs nothing.
    map.rowBytes = static_cast<int32_t>((map.leaves.size() + 7) / 8);
    map.hasVisibility = lumps[MAP_LUMP_VISIBILITY].length > 0;
    if (!readUpTo(MAP_LUMP_VISIBILITY, map.leaves.size() * static_cast<uint64_t>(map.rowBytes)))
        return MAP_READ_INVALID;
    map.visibility = std::move(bytes);
    bytes = CBytes();
    if (!readUpTo(MAP_LUMP_LIGHTMAPS, LitFaceCount(map) * uint64_t{MAP_LIGHTMAP_BYTES}))
        return MAP_READ_INVALID;
    map.lightmaps = std::move(bytes);
    return MAP_READ_OK;
}

MapReadResult ReadChecked(uint64_t fileSize, const CLumpReader& readLump, CMapContents& out) {
    out.Clear();
    MapReadResult result;
    try {
        result = ReadContents(fileSize, readLump, out);
    } catch (...) {
        out.Clear();
        throw;
    }
    if (result != MAP_READ_OK) out.Clear();
    return result;
}

struct CFileCloser {
    void operator()(void* file) const { CloseHandle(file); }
};

}  // namespace

const char* MapReadText(MapReadResult result) {
    switch (result) {
        case MAP_READ_OK:
            return nullptr;
        case MAP_READ_UNOPENABLE:
            return "Unable to open file.";
        case MAP_READ_INVALID:
            break;
    }
    return "Invalid file.";
}

void CMapContents::Clear() {
    *this = CMapContents();
}

bool CMapContents::IsVisible(int32_t from, int32_t to) const {
    if (!hasVisibility || from < 0 || to < 0) return false;
    size_t byte = static_cast<size_t>(from) * static_cast<size_t>(rowBytes) + to / 8;
    return byte < visibility.size() && (visibility[byte] >> (to % 8)) & 1;
}

const uint8_t* CMapContents::LightmapBlock(int32_t face) const {
    if (face < 0) return nullptr;
    size_t start = static_cast<size_t>(face) * MAP_LIGHTMAP_BYTES;
    if (start > lightmaps.size() || lightmaps.size() - start < MAP_LIGHTMAP_BYTES) return nullptr;
    return lightmaps.data() + start;
}

MapReadResult ReadMapFile(const char* path, CMapContents& out) {
    out.Clear();
    if (!path) return MAP_READ_UNOPENABLE;
    HANDLE handle =
        CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return MAP_READ_UNOPENABLE;
    std::unique_ptr<void, CFileCloser> file(handle);

    DWORD sizeHigh = 0;
    DWORD sizeLow = GetFileSize(handle, &sizeHigh);
    // Every size up to the largest the lumps' offsets can reach is a size;
    // the all-ones word is one too unless the call reports an error.
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return MAP_READ_INVALID;
    uint64_t fileSize = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;

    auto readLump = [handle](const MapLump& lump, CBytes& bytes) {
        LONG high = 0;
        DWORD at = SetFilePointer(handle, static_cast<LONG>(lump.offset), &high, FILE_BEGIN);
        if (at != lump.offset || high != 0) return false;
        bytes.resize(lump.length);
        DWORD got = 0;
        if (!ReadFile(handle, bytes.data(), lump.length, &got, nullptr)) return false;
        return got == lump.length;
    };
    return ReadChecked(fileSize, readLump, out);
}

MapReadResult ReadMapImage(const uint8_t* data, size_t size, CMapContents& out) {
    out.Clear();
    if (!data) size = 0;
    auto readLump = [data, size](const MapLump& lump, CBytes& bytes) {
        if (static_cast<uint64_t>(lump.offset) + lump.length > size) return false;
        bytes.assign(data + lump.offset, data + lump.offset + lump.length);
        return true;
    };
    return ReadChecked(size, readLump, out);
}
