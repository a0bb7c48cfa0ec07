// Brush map text for tests: axis-aligned box brushes given in world
// coordinates (y up), written in the file's order of coordinates (z up).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/vector.h"

// One plane line through world points p0, p0 + u, p0 + v; the plane's normal
// is Cross(u, v).
inline std::string PlaneLine(const CVector& p0, const CVector& u, const CVector& v,
                             const std::string& texture = "wall") {
    std::string line;
    for (const CVector& p : {p0, p0 + u, p0 + v}) {
        char text[96];
        std::snprintf(text, sizeof(text), "( %g %g %g ) ", p.x, p.z, p.y);
        line += text;
    }
    return line + texture + " [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n";
}

// A box brush with outward-facing planes; one texture for every side or one
// per side in the order -x, +x, -y, +y, -z, +z.
inline std::string BoxBrush(const CVector& lo, const CVector& hi,
                            const std::vector<std::string>& textures = {"wall"}) {
    auto tex = [&](size_t side) { return textures[textures.size() == 6 ? side : 0]; };
    const CVector X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
    std::string text = "{\n";
    text += PlaneLine(lo, Z, Y, tex(0));
    text += PlaneLine(hi, Y, Z, tex(1));
    text += PlaneLine(lo, X, Z, tex(2));
    text += PlaneLine(hi, Z, X, tex(3));
    text += PlaneLine(lo, Y, X, tex(4));
    text += PlaneLine(hi, X, Y, tex(5));
    return text + "}\n";
}

inline std::string WorldMap(const std::string& brushes, const std::string& extra = "") {
    return "{\n\"classname\" \"worldspawn\"\n" + brushes + "}\n" + extra;
}

// Where the two rooms stand: away from the origin, because faces of opposite
// facing on a plane through the origin are not told apart by the builders.
const CVector TWO_ROOMS_ORIGIN(1024, 512, 768);

// Two rooms of 128 units side by side along x (room A x 0..128, room B
// x 160..288; y and z 0..128, relative to TWO_ROOMS_ORIGIN), sealed by
// 16-unit walls, joined by a doorway through the 32-unit wall between them
// at z 48..80, y 0..96.
inline std::string TwoRoomBrushes(bool withDoorway = true) {
    const CVector o = TWO_ROOMS_ORIGIN;
    auto box = [&o](CVector lo, CVector hi) { return BoxBrush(o + lo, o + hi); };
    std::string text;
    text += box(CVector(-16, -16, -16), CVector(304, 0, 144));    // floor
    text += box(CVector(-16, 128, -16), CVector(304, 144, 144));  // ceiling
    text += box(CVector(-16, 0, -16), CVector(0, 128, 144));      // west
    text += box(CVector(288, 0, -16), CVector(304, 128, 144));    // east
    text += box(CVector(0, 0, -16), CVector(288, 128, 0));        // north
    text += box(CVector(0, 0, 128), CVector(288, 128, 144));      // south
    if (withDoorway) {
        text += box(CVector(128, 0, 0), CVector(160, 128, 48));
        text += box(CVector(128, 0, 80), CVector(160, 128, 128));
        text += box(CVector(128, 96, 48), CVector(160, 128, 80));  // lintel
    } else {
        text += box(CVector(128, 0, 0), CVector(160, 128, 128));
    }
    return text;
}
