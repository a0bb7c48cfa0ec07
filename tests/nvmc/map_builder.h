// Brush map text for tests: axis-aligned boxes in the editor's coordinates
// (z up), rooms made of six wall boxes with doorways, and point entities.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/plane.h"

struct CTestBox {
    float x0, y0, z0, x1, y1, z1;
    std::string texture = "wall";
};

// One brush: six plane lines whose planes face out of the box once the
// parser has exchanged the second and third coordinates.
inline std::string BrushText(const CTestBox& b) {
    struct CSide {
        CVector points[3];
        CVector outward;  // editor coordinates
        const char* axes;
    };
    const float x0 = b.x0, y0 = b.y0, z0 = b.z0, x1 = b.x1, y1 = b.y1, z1 = b.z1;
    const char* xAxes = "[ 0 1 0 0 ] [ 0 0 -1 0 ]";
    const char* yAxes = "[ 1 0 0 0 ] [ 0 0 -1 0 ]";
    const char* zAxes = "[ 1 0 0 0 ] [ 0 -1 0 0 ]";
    CSide sides[6] = {
        {{{x0, y0, z0}, {x0, y1, z0}, {x0, y0, z1}}, {-1, 0, 0}, xAxes},
        {{{x1, y0, z0}, {x1, y1, z0}, {x1, y0, z1}}, {1, 0, 0}, xAxes},
        {{{x0, y0, z0}, {x1, y0, z0}, {x0, y0, z1}}, {0, -1, 0}, yAxes},
        {{{x0, y1, z0}, {x1, y1, z0}, {x0, y1, z1}}, {0, 1, 0}, yAxes},
        {{{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}}, {0, 0, -1}, zAxes},
        {{{x0, y0, z1}, {x1, y0, z1}, {x0, y1, z1}}, {0, 0, 1}, zAxes},
    };
    std::string text = "{\n";
    for (CSide& side : sides) {
        auto world = [](const CVector& v) { return CVector(v.x, v.z, v.y); };
        CPlane plane(world(side.points[0]), world(side.points[1]), world(side.points[2]));
        if (Dot(plane.normal, world(side.outward)) < 0) std::swap(side.points[1], side.points[2]);
        char line[256];
        for (const CVector& p : side.points) {
            std::snprintf(line, sizeof(line), "( %g %g %g ) ", p.x, p.y, p.z);
            text += line;
        }
        text += b.texture + " " + side.axes + " 0 1 1\n";
    }
    return text + "}\n";
}

// A doorway in one wall of a room: the wall's axis (0 for x, 1 for y), which
// side (0 low, 1 high), and its span along the wall and height.
struct CTestDoor {
    int axis;
    int side;
    float from, to;  // along the wall, editor coordinates
    float height;    // from the floor
};

// A room with open space [x0, x1] x [y0, y1] x [z0, z1] and walls of
// thickness t around it; doorways leave gaps in their walls. Bit
// axis * 2 + side of omit leaves a wall out (a neighbour builds it).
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

inline std::string EntityText(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = "{\n";
    for (const auto& [k, v] : keys) text += "\"" + k + "\" \"" + v + "\"\n";
    return text + "}\n";
}

inline std::string WorldText(const std::vector<CTestBox>& boxes) {
    std::string text = "// a test map\n{\n\"classname\" \"worldspawn\"\n";
    for (const CTestBox& box : boxes) text += BrushText(box);
    return text + "}\n";
}
