// Generates the sample levels: rooms and corridors painted on a grid of
// cells, each open cell with its own floor and ceiling height, compiled into
// a BSP tree of axis-aligned boxes with visibility rows found by casting
// rays and lightmaps lit by point lights with shadows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/texmapping.h"
#include "core/vector.h"
#include "map/mapwriter.h"

// Edge of one grid cell in map units.
constexpr int SAMPLE_CELL = 64;

struct CSampleLight {
    CVector position;
    float red, green, blue;  // 0..1
    float radius;            // no light beyond this distance
};

// A box of cells [x0, x1) x [z0, z1) painted open with the given heights, or
// carved solid (pillars).
struct CSampleArea {
    int x0, z0, x1, z1;
    int floor, ceiling;  // map units
    bool solid;
    const char* wallTexture;
    const char* floorTexture;
    const char* ceilingTexture;
};

struct CSampleLevel {
    std::string name;  // file base name
    std::vector<CSampleArea> areas;
    std::vector<CSampleLight> lights;
    float ambient = 0.12f;
};

// Compiles a level into map tables.
CMapTables BuildSampleLevel(const CSampleLevel& level);
// The levels shipped in samples/.
std::vector<CSampleLevel> SampleLevels();
// Writes a 24-bit Windows bitmap of a procedural texture for a name.
bool WriteSampleTexture(const std::string& hostPath, const std::string& name, int size);
