// The fixture world of the loading and rendering tests: two rooms side by
// side, A (x 0..4) and B (x 4..8), both 4 deep (z) and 3 high (y), joined by
// a doorway in the wall at x = 4 (z 1.5..2.5, up to y = 2). One plane at
// x = 4 splits them: room B is leaf 1 in front, room A leaf 0 behind. Each
// sees the other. Two 16 x 16 bitmaps, "floor" and "wall", and lightmaps
// that darken each face towards one edge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "map/mapwriter.h"
#include "tests/support/device_app.h"

namespace TwoRooms {

constexpr int32_t FLOOR = 0;  // texture indices
constexpr int32_t WALL = 1;

inline CTexMapping Mapping(CVector s, CVector t) {
    CTexMapping m{};
    m.sAxis = s;
    m.tAxis = t;
    m.sScale = 0.125f;  // 16 texels per 2 units
    m.tScale = 0.125f;
    return m;
}

// Adds the quad a, b, c, d as a face and its lightmap block.
inline void AddQuad(CMapTables& t, CVector a, CVector b, CVector c, CVector d, int32_t mapping,
                    int32_t texture) {
    auto base = static_cast<int32_t>(t.vertices.size());
    t.vertices.insert(t.vertices.end(), {a, b, c, d});
    t.faces.push_back({mapping, texture, {base, base + 1, base + 2, base + 3}});
    // Brighter along the lightmap's u axis, tinted by the face number.
    auto face = static_cast<int>(t.faces.size());
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            auto level = static_cast<uint8_t>(96 + x * 10);
            t.lightmaps.push_back(level);
            t.lightmaps.push_back(static_cast<uint8_t>(level - (face % 3) * 20));
            t.lightmaps.push_back(static_cast<uint8_t>(level - (face % 2) * 30));
        }
    }
}

// Floor, ceiling and the walls at z = 0, z = 4 of the room between x0 and x1.
inline void AddRoomShell(CMapTables& t, float x0, float x1) {
    const float h = 3, d = 4;
    AddQuad(t, {x0, 0, 0}, {x1, 0, 0}, {x1, 0, d}, {x0, 0, d}, 0, FLOOR);
    AddQuad(t, {x0, h, 0}, {x0, h, d}, {x1, h, d}, {x1, h, 0}, 0, FLOOR);
    AddQuad(t, {x0, 0, 0}, {x0, h, 0}, {x1, h, 0}, {x1, 0, 0}, 1, WALL);
    AddQuad(t, {x0, 0, d}, {x1, 0, d}, {x1, h, d}, {x0, h, d}, 1, WALL);
}

inline CMapTables Tables() {
    CMapTables t;
    t.mappings = {Mapping({1, 0, 0}, {0, 0, 1}), Mapping({1, 0, 0}, {0, -1, 0}),
                  Mapping({0, 0, 1}, {0, -1, 0})};
    t.textureNames = {"floor", "wall"};
    // Room A: its shell, the far wall at x = 0 and the doorway wall at x = 4.
    AddRoomShell(t, 0, 4);
    AddQuad(t, {0, 0, 0}, {0, 0, 4}, {0, 3, 4}, {0, 3, 0}, 2, WALL);
    AddQuad(t, {4, 0, 0}, {4, 3, 0}, {4, 3, 1.5f}, {4, 0, 1.5f}, 2, WALL);
    AddQuad(t, {4, 0, 2.5f}, {4, 3, 2.5f}, {4, 3, 4}, {4, 0, 4}, 2, WALL);
    AddQuad(t, {4, 2, 1.5f}, {4, 3, 1.5f}, {4, 3, 2.5f}, {4, 2, 2.5f}, 2, WALL);
    const int32_t roomAFaces = static_cast<int32_t>(t.faces.size());
    // Room B: its shell and the far wall at x = 8.
    AddRoomShell(t, 4, 8);
    AddQuad(t, {8, 0, 0}, {8, 3, 0}, {8, 3, 4}, {8, 0, 4}, 2, WALL);
    const int32_t roomBFaces = static_cast<int32_t>(t.faces.size()) - roomAFaces;

    t.leaves = {MakeLeafRecord(0, roomAFaces), MakeLeafRecord(roomAFaces, roomBFaces)};
    CPlane split;
    split.normal = CVector(1, 0, 0);
    split.d = -4;
    t.nodes = {MakeNodeRecord(split, LeafReference(1), LeafReference(0))};
    SetVisible(t.visibility, 2, 0, 1);
    SetVisible(t.visibility, 2, 1, 0);
    return t;
}

// Writes the map as C:\maps\rooms.nvm with its two bitmaps beside it and
// returns the map's drive path.
inline std::string Write(const std::filesystem::path& drive, const CMapTables& tables = Tables()) {
    std::filesystem::create_directories(drive / "maps");
    WriteBitmap(drive / "maps" / "floor.bmp", 16, 16,
                [](int x, int y) { return ((x / 4 + y / 4) % 2) ? 0xC0C0C0u : 0x604020u; });
    WriteBitmap(drive / "maps" / "wall.bmp", 16, 16, [](int x, int y) {
        return (y % 8 == 0 || (x + (y / 8) * 8) % 16 == 0) ? 0x303030u : 0xB04030u;
    });
    WriteMapFile("C:\\maps\\rooms.nvm", tables);
    return "C:\\maps\\rooms.nvm";
}

}  // namespace TwoRooms
