#include "map/mapwriter.h"

#include <algorithm>
#include <cstring>

#include "platform/win32.h"

namespace {

template <class T>
void Append(std::vector<uint8_t>& image, const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    image.insert(image.end(), bytes, bytes + sizeof(T));
}

}  // namespace

std::vector<uint8_t> WriteMapImage(const CMapTables& tables) {
    MapHeader header{};
    header.magic = MAP_MAGIC;
    std::vector<uint8_t> image(MAP_HEADER_SIZE, 0);

    auto lump = [&](MapLumpIndex which, auto&& writeBody) {
        size_t start = image.size();
        writeBody();
        if (image.size() > start) {
            header.lumps[which].offset = static_cast<uint32_t>(start);
            header.lumps[which].length = static_cast<uint32_t>(image.size() - start);
        }
    };
    lump(MAP_LUMP_VERTICES, [&] {
        for (const CVector& v : tables.vertices) Append(image, MapVertexRecord{v.x, v.y, v.z});
    });
    lump(MAP_LUMP_MAPPINGS, [&] {
        for (const CTexMapping& m : tables.mappings) Append(image, m);
    });
    lump(MAP_LUMP_NAMES, [&] {
        for (const std::string& name : tables.textureNames) {
            MapTextureName record{};
            std::memcpy(record.name, name.data(), std::min(name.size(), sizeof(record.name) - 1));
            Append(image, record);
        }
    });
    lump(MAP_LUMP_FACES, [&] {
        for (const CMapWriterFace& face : tables.faces) {
            Append(image, static_cast<int32_t>(face.vertexIndices.size()));
            Append(image, face.mappingIndex);
            Append(image, face.textureIndex);
            for (int32_t index : face.vertexIndices) Append(image, index);
        }
    });
    lump(MAP_LUMP_LEAVES, [&] {
        for (const MapLeafRecord& leaf : tables.leaves) Append(image, leaf);
    });
    lump(MAP_LUMP_NODES, [&] {
        for (const MapNodeRecord& node : tables.nodes) Append(image, node);
    });
    lump(MAP_LUMP_VISIBILITY,
         [&] { image.insert(image.end(), tables.visibility.begin(), tables.visibility.end()); });
    lump(MAP_LUMP_LIGHTMAPS,
         [&] { image.insert(image.end(), tables.lightmaps.begin(), tables.lightmaps.end()); });

    std::memcpy(image.data(), &header, sizeof(header));
    return image;
}

bool WriteMapFile(const char* path, const CMapTables& tables) {
    std::vector<uint8_t> image = WriteMapImage(tables);
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == image.size();
}

void SetVisible(std::vector<uint8_t>& visibility, int32_t leafCount, int32_t from, int32_t to) {
    size_t rowBytes = (static_cast<size_t>(leafCount) + 7) / 8;
    size_t needed = rowBytes * static_cast<size_t>(leafCount);
    if (visibility.size() < needed) visibility.resize(needed, 0);
    visibility[static_cast<size_t>(from) * rowBytes + to / 8] |=
        static_cast<uint8_t>(1u << (to % 8));
}

MapLeafRecord MakeLeafRecord(int32_t firstFace, int32_t faceCount) {
    MapLeafRecord leaf{};
    leaf.firstFace = firstFace;
    leaf.faceCount = faceCount;
    leaf.plane.d = 0;
    leaf.plane.normal = CVector(0, 0, 0);
    return leaf;
}

MapNodeRecord MakeNodeRecord(const CPlane& plane, int32_t front, int32_t back) {
    MapNodeRecord node{};
    node.plane = plane;
    node.front = front;
    node.back = back;
    return node;
}
