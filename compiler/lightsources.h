// The light of a brush map as level editors write it: point lights and
// spotlights from light entities, and from the world entity the minimum
// light, the sun, the sky dome and the darkening of corners. Positions and
// directions are in the compiled map's coordinates (y up, less the offset).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/vector.h"

// How a light's level falls with distance d (wait scales d):
// linear: light - d; inverse: light * 128 / d; inverse square:
// light * (128 / d)^2; none: light everywhere; inverse square shifted:
// light * (128 / (d + 128))^2. Distances below one unit count as one.
enum class CFalloff : int32_t {
    LINEAR = 0,
    INVERSE = 1,
    INVERSE_SQUARE = 2,
    NONE = 3,
    INVERSE_SQUARE_SHIFTED = 5,
};

struct CLightSource {
    CVector position{0, 0, 0};
    float light = 300;        // level at the light (linear) or at 128 units
    CVector colour{1, 1, 1};  // 0..1 per channel
    float wait = 1;           // distance scale: larger fades sooner
    CFalloff falloff = CFalloff::LINEAR;
    float angleScale = 0.5f;  // share of the level scaled by the angle of incidence
    bool spot = false;
    CVector direction{0, 0, -1};  // unit, where a spotlight points
    float cosOuter = -1;          // cosine of half the cone: nothing outside
    float cosInner = -1;          // full level inside; between the two a linear fade
    bool dirt = true;             // darkened in corners when the world turns dirt on
};

// A distant light: parallel rays arriving from the sky.
struct CSunSource {
    CVector direction{0, -1, 0};  // unit, the way the light travels
    float light = 0;
    CVector colour{1, 1, 1};
    float angleScale = 0.5f;
    bool dirt = true;
};

struct CDirtSettings {
    bool enabled = false;
    float depth = 128;  // rays further than this find nothing
    float scale = 1;
    float gain = 1;
    float angle = 88;  // degrees off the normal the rays spread
};

struct CLightScene {
    std::vector<CLightSource> lights;
    std::vector<CSunSource> suns;  // the sun and the dome's lights
    float minLight = 0;            // floor of every luxel, 0..255
    CVector minColour{1, 1, 1};
    bool minLightDirt = false;
    // The share of a light entity's level that goes into the lightmap (the
    // world's _range): a surface lit to its light's full level saturates
    // only at twice the stored range. Sky light is given in stored units.
    float range = 0.5f;
    float distanceScale = 1;  // every light's wait is scaled by it (the world's _dist)
    CDirtSettings dirt;
    int32_t styledLights = 0;  // lights with a style other than the steady one, left out
    int32_t unlitLights = 0;   // lights whose level is zero or not a number
};

// One entity: its key/value pairs as the map gives them.
using CEntityKeys = std::vector<std::pair<std::string, std::string>>;

// The light records of a map's entities (world entity first, as the map
// writes it); offset is subtracted from every position.
CLightScene ReadLightScene(const std::vector<CEntityKeys>& entities, const CVector& offset);

// The level of a light at distance d before the angle and the cone: never
// negative for a positive light, zero beyond a linear light's reach.
float FalloffLevel(const CLightSource& light, float distance);
// How far the light reaches with a level of at least one unit.
float LightReach(const CLightSource& light);
// The share of the level that arrives at incidence cosine (0 <= cosine <= 1).
inline float AngleShare(float cosine, float angleScale) {
    return (1 - angleScale) + angleScale * cosine;
}
// The share of a spotlight's level towards the unit direction toPoint (1 for
// a point light).
float ConeShare(const CLightSource& light, const CVector& toPoint);
// The unit vector of yaw (around the vertical, from +x) and pitch (90 up,
// -90 down) in degrees, in the compiled map's coordinates.
CVector AngleDirection(float yaw, float pitch);
// Directions of count lights spread evenly over the upper (or lower)
// half of the sky, the way their light travels.
std::vector<CVector> DomeDirections(int32_t count, bool upper);
// The share of light a luxel keeps when occlusion (0..1, the mean nearness
// of the dirt rays' hits) darkens it.
float DirtShare(const CDirtSettings& dirt, float occlusion);
// The unit directions of the dirt rays around the normal n.
std::vector<CVector> DirtRays(const CDirtSettings& dirt, const CVector& n);
