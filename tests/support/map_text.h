// Brush map text for tests: plane lines, box brushes, rooms of wall boxes
// with doorways, and entities. Boxes are given in world coordinates (y up,
// BoxBrush) or in the editor's (z up, CTestBox); the text has the file's
// order of coordinates (z up).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/vector.h"

// The texture axes an editor gives a plane: those of the axis plane nearest
// to it, in the file's coordinates, with zero offsets.
inline const char* EditorTextureAxes(const CVector& worldNormal) {
    const float x = std::fabs(worldNormal.x), y = std::fabs(worldNormal.z),
                z = std::fabs(worldNormal.y);
    if (z >= x && z >= y) return "[ 1 0 0 0 ] [ 0 -1 0 0 ]";
    if (x >= y) return "[ 0 1 0 0 ] [ 0 0 -1 0 ]";
    return "[ 1 0 0 0 ] [ 0 0 -1 0 ]";
}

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
    return line + texture + " " + EditorTextureAxes(Cross(u, v)) + " 0 1 1\n";
}

// A box brush in world coordinates with outward-facing planes; one texture
// for every side or one per side in the order -x, +x, -y, +y, -z, +z. Each
// plane line runs through corners of the box, and the sides are written in
// the editor's order of axes (x, then the file's y, then its z).
inline std::string BoxBrush(const CVector& lo, const CVector& hi,
                            const std::vector<std::string>& textures = {"wall"}) {
    auto tex = [&](size_t side) { return textures[textures.size() == 6 ? side : 0]; };
    const CVector size = hi - lo;
    const CVector X(size.x, 0, 0), Y(0, size.y, 0), Z(0, 0, size.z);
    std::string text = "{\n";
    text += PlaneLine(lo, Z, Y, tex(0));
    text += PlaneLine(lo + X, Y, Z, tex(1));
    text += PlaneLine(lo, Y, X, tex(4));
    text += PlaneLine(lo + Z, X, Y, tex(5));
    text += PlaneLine(lo, X, Z, tex(2));
    text += PlaneLine(lo + Y, Z, X, tex(3));
    return text + "}\n";
}

// The world entity holding brushes, then extra text (other entities).
inline std::string WorldMap(const std::string& brushes, const std::string& extra = "") {
    return "{\n\"classname\" \"worldspawn\"\n" + brushes + "}\n" + extra;
}

// A box in the editor's coordinates (z up).
struct CTestBox {
    float x0, y0, z0, x1, y1, z1;
    std::string texture = "wall";
};

// One brush of a box given in the editor's coordinates.
inline std::string BrushText(const CTestBox& b) {
    return BoxBrush(CVector(b.x0, b.z0, b.y0), CVector(b.x1, b.z1, b.y1), {b.texture});
}

// A doorway in one wall of a room: the wall's axis (0 for x, 1 for y), which
// side (0 low, 1 high), and its span along the wall and height.
struct CTestDoor {
    int axis;
    int side;
    float from, to;  // along the wall, editor coordinates
    float height;    // from the floor
};

// A room with open space [x0, x1] x [y0, y1] x [z0, z1] (editor coordinates)
// and walls of thickness t around it; doorways leave gaps in their walls.
// Bit axis * 2 + side of omit leaves a wall out (a neighbour builds it).
inline std::vector<CTestBox> RoomBoxes(float x0, float y0, float z0, float x1, float y1, float z1,
                                       const std::vector<CTestDoor>& doors = {}, int omit = 0,
                                       float t = 16, const std::string& texture = "wall") {
    std::vector<CTestBox> boxes;
    boxes.push_back({x0 - t, y0 - t, z0 - t, x1 + t, y1 + t, z0, "floor"});
    boxes.push_back({x0 - t, y0 - t, z1, x1 + t, y1 + t, z1 + t, "ceiling"});
    for (int axis = 0; axis < 2; ++axis) {
        for (int side = 0; side < 2; ++side) {
            if (omit & (1 << (axis * 2 + side))) continue;  // a neighbour's wall
            // The wall as a strip along the other axis, cut at its doors.
            float lo = axis == 0 ? y0 - t : x0 - t;
            float hi = axis == 0 ? y1 + t : x1 + t;
            if (axis == 1) {
                lo = x0;  // the x walls already cover the corners
                hi = x1;
            }
            float c0 = axis == 0 ? (side ? x1 : x0 - t) : (side ? y1 : y0 - t);
            float c1 = c0 + t;
            auto box = [&](float a0, float a1, float h0, float h1) {
                if (a1 <= a0 || h1 <= h0) return;
                if (axis == 0)
                    boxes.push_back({c0, a0, h0, c1, a1, h1, texture});
                else
                    boxes.push_back({a0, c0, h0, a1, c1, h1, texture});
            };
            float at = lo;
            for (const CTestDoor& door : doors) {
                if (door.axis != axis || door.side != side) continue;
                box(at, door.from, z0, z1);
                box(door.from, door.to, z0 + door.height, z1);  // lintel
                at = door.to;
            }
            box(at, hi, z0, z1);
        }
    }
    return boxes;
}

// A point entity, or any entity without brushes.
inline std::string EntityText(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = "{\n";
    for (const auto& [k, v] : keys) text += "\"" + k + "\" \"" + v + "\"\n";
    return text + "}\n";
}

// A map whose world entity holds the boxes, after a comment line.
inline std::string WorldText(const std::vector<CTestBox>& boxes) {
    std::string brushes;
    for (const CTestBox& box : boxes) brushes += BrushText(box);
    return "// a test map\n" + WorldMap(brushes);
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
