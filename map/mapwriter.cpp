#include "map/mapwriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/win32.h"

namespace {

// Bytes of each lump, known before anything is written, so that the header
// can go first and the lumps can follow one by one.
struct CLumpSizes {
    uint64_t bytes[MAP_LUMP_COUNT] = {};
};

CLumpSizes MeasureLumps(const CMapTables& tables) {
    CLumpSizes sizes;
    sizes.bytes[MAP_LUMP_VERTICES] = tables.vertices.size() * sizeof(MapVertexRecord);
    sizes.bytes[MAP_LUMP_MAPPINGS] = tables.mappings.size() * sizeof(CTexMapping);
    sizes.bytes[MAP_LUMP_NAMES] = tables.textureNames.size() * sizeof(MapTextureName);
    uint64_t faceBytes = 0;
    for (const CMapWriterFace& face : tables.faces)
        faceBytes += (MAP_FACE_HEADER_WORDS + face.vertexIndices.size()) * sizeof(int32_t);
    sizes.bytes[MAP_LUMP_FACES] = faceBytes;
    sizes.bytes[MAP_LUMP_LEAVES] = tables.leaves.size() * sizeof(MapLeafRecord);
    sizes.bytes[MAP_LUMP_NODES] = tables.nodes.size() * sizeof(MapNodeRecord);
    sizes.bytes[MAP_LUMP_VISIBILITY] = tables.visibility.size();
    sizes.bytes[MAP_LUMP_LIGHTMAPS] = tables.lightmaps.size();
    return sizes;
}

// The header for lumps laid out one after the other in header order; empty
// lumps are absent. False when the file would not fit the header's 32-bit
// offsets and lengths.
bool PlanHeader(const CLumpSizes& sizes, MapHeader& header, uint64_t& total) {
    header = MapHeader{};
    header.magic = MAP_MAGIC;
    total = MAP_HEADER_SIZE;
    for (int which = 0; which < MAP_LUMP_COUNT; ++which) {
        uint64_t length = sizes.bytes[which];
        if (length == 0) continue;
        if (total + length > std::numeric_limits<uint32_t>::max()) return false;
        header.lumps[which].offset = static_cast<uint32_t>(total);
        header.lumps[which].length = static_cast<uint32_t>(length);
        total += length;
    }
    return true;
}

// Emits the file's bytes in order through sink.Put(data, size).
template <class TSink>
void EmitMap(const CMapTables& tables, const MapHeader& header, TSink& sink) {
    auto put = [&](const auto& value) { sink.Put(&value, sizeof(value)); };
    put(header);
    for (const CVector& v : tables.vertices) put(MapVertexRecord{v.x, v.y, v.z});
    if (!tables.mappings.empty())
        sink.Put(tables.mappings.data(), tables.mappings.size() * sizeof(CTexMapping));
    for (const std::string& name : tables.textureNames) {
        MapTextureName record{};
        std::memcpy(record.name, name.data(), std::min(name.size(), sizeof(record.name) - 1));
        put(record);
    }
    for (const CMapWriterFace& face : tables.faces) {
        put(static_cast<int32_t>(face.vertexIndices.size()));
        put(face.mappingIndex);
        put(face.textureIndex);
        if (!face.vertexIndices.empty())
            sink.Put(face.vertexIndices.data(), face.vertexIndices.size() * sizeof(int32_t));
    }
    if (!tables.leaves.empty())
        sink.Put(tables.leaves.data(), tables.leaves.size() * sizeof(MapLeafRecord));
    if (!tables.nodes.empty())
        sink.Put(tables.nodes.data(), tables.nodes.size() * sizeof(MapNodeRecord));
    if (!tables.visibility.empty()) sink.Put(tables.visibility.data(), tables.visibility.size());
    if (!tables.lightmaps.empty()) sink.Put(tables.lightmaps.data(), tables.lightmaps.size());
}

class CImageSink {
public:
    explicit CImageSink(std::vector<uint8_t>& image) : image(image) {}
    void Put(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        image.insert(image.end(), bytes, bytes + size);
    }

private:
    std::vector<uint8_t>& image;
};

// Small records gather in a buffer; large runs (the visibility and lightmap
// lumps) go to the file directly, so the file is never held in memory.
class CFileSink {
public:
    explicit CFileSink(HANDLE file) : file(file) { buffer.reserve(BUFFER_BYTES); }
    void Put(const void* data, size_t size) {
        if (!ok) return;
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (buffer.size() + size > BUFFER_BYTES) {
            Flush();
            if (size >= BUFFER_BYTES) {
                WriteAll(bytes, size);
                return;
            }
        }
        buffer.insert(buffer.end(), bytes, bytes + size);
    }
    void Flush() {
        if (!buffer.empty()) WriteAll(buffer.data(), buffer.size());
        buffer.clear();
    }
    uint64_t Written() const { return written; }
    bool Ok() const { return ok; }

private:
    static constexpr size_t BUFFER_BYTES = 1 << 20;
    void WriteAll(const uint8_t* bytes, size_t size) {
        while (ok && size > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
            DWORD done = 0;
            if (!WriteFile(file, bytes, chunk, &done, nullptr) || done == 0) {
                ok = false;
                return;
            }
            written += done;
            bytes += done;
            size -= done;
        }
    }
    HANDLE file;
    std::vector<uint8_t> buffer;
    uint64_t written = 0;
    bool ok = true;
};

}  // namespace

std::vector<uint8_t> WriteMapImage(const CMapTables& tables) {
    MapHeader header;
    uint64_t total = 0;
    if (!PlanHeader(MeasureLumps(tables), header, total)) return {};
    std::vector<uint8_t> image;
    image.reserve(total);
    CImageSink sink(image);
    EmitMap(tables, header, sink);
    return image;
}

bool WriteMapFile(const char* path, const CMapTables& tables) {
    MapHeader header;
    uint64_t total = 0;
    if (!PlanHeader(MeasureLumps(tables), header, total)) return false;
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CFileSink sink(file);
    EmitMap(tables, header, sink);
    sink.Flush();
    CloseHandle(file);
    return sink.Ok() && sink.Written() == total;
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
