#include "compiler/lightsources.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace {

constexpr float PI = 3.14159265f;
constexpr float DEGREES = PI / 180.0f;
// The distance at which an inverse light gives its own level.
constexpr float INVERSE_BASE = 128.0f;
// Cone of a spotlight without an angle, in degrees.
constexpr float DEFAULT_CONE = 40.0f;
// Lights of a dome when the map does not say.
constexpr int32_t DOME_LIGHTS = 32;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class CKeys {
public:
    explicit CKeys(const CEntityKeys& keys) {
        // The first of repeated keys counts, as editors show it.
        for (const auto& [key, value] : keys) values.emplace(Lower(key), value);
    }
    bool Has(const char* key) const { return values.count(key) != 0; }
    std::string Text(const char* key) const {
        auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    }
    // Up to four numbers of a key; how many were read.
    int Numbers(const char* key, float* out, int most = 4) const {
        std::string text = Text(key);
        int got = 0;
        const char* p = text.c_str();
        while (got < most) {
            char* end = nullptr;
            float value = std::strtof(p, &end);
            if (end == p || !std::isfinite(value)) break;
            out[got++] = value;
            p = end;
        }
        return got;
    }
    float Number(const char* key, float fallback) const {
        float value = 0;
        return Numbers(key, &value, 1) == 1 ? value : fallback;
    }
    // A colour in 0..1 from 0..1 or 0..255 values.
    bool Colour(const char* key, CVector& colour) const {
        float c[3];
        if (Numbers(key, c, 3) != 3) return false;
        float scale = std::max({c[0], c[1], c[2]}) > 1.0f ? 1.0f / 255.0f : 1.0f;
        colour = CVector(std::max(c[0], 0.0f) * scale, std::max(c[1], 0.0f) * scale,
                         std::max(c[2], 0.0f) * scale);
        return true;
    }

private:
    std::unordered_map<std::string, std::string> values;
};

// Map file coordinates (z up) to the compiled map's (y up).
CVector FromMap(const CVector& v) {
    return CVector(v.x, v.z, v.y);
}

bool Origin(const CKeys& keys, CVector& origin) {
    float v[3];
    if (keys.Numbers("origin", v, 3) != 3) return false;
    origin = FromMap(CVector(v[0], v[1], v[2]));
    return true;
}

CVector Unit(const CVector& v) {
    float length = v.Length();
    return length > 0 ? v / length : CVector(0, 0, 0);
}

}  // namespace

float FalloffLevel(const CLightSource& light, float distance) {
    float d = std::max(distance * light.wait, 0.0f);
    float level = light.light;
    switch (light.falloff) {
        case CFalloff::LINEAR:
            // The level drops one unit per unit of distance, toward zero.
            if (level >= 0) return std::max(level - d, 0.0f);
            return std::min(level + d, 0.0f);
        case CFalloff::INVERSE:
            return level * INVERSE_BASE / std::max(d, 1.0f);
        case CFalloff::INVERSE_SQUARE: {
            float r = INVERSE_BASE / std::max(d, 1.0f);
            return level * r * r;
        }
        case CFalloff::INVERSE_SQUARE_SHIFTED: {
            float r = INVERSE_BASE / (d + INVERSE_BASE);
            return level * r * r;
        }
        case CFalloff::NONE:
            return level;
    }
    return level;
}

float LightReach(const CLightSource& light) {
    float level = std::fabs(light.light);
    float wait = light.wait > 0 ? light.wait : 1;
    switch (light.falloff) {
        case CFalloff::LINEAR:
            return level / wait;
        case CFalloff::INVERSE:
            return std::max(level, 1.0f) * INVERSE_BASE / wait;
        case CFalloff::INVERSE_SQUARE:
        case CFalloff::INVERSE_SQUARE_SHIFTED:
            return std::sqrt(std::max(level, 1.0f)) * INVERSE_BASE / wait;
        case CFalloff::NONE:
            break;
    }
    return 1e9f;
}

float ConeShare(const CLightSource& light, const CVector& toPoint) {
    if (!light.spot) return 1;
    float c = Dot(light.direction, toPoint);
    if (c < light.cosOuter) return 0;
    if (c >= light.cosInner || light.cosInner <= light.cosOuter) return 1;
    return (c - light.cosOuter) / (light.cosInner - light.cosOuter);
}

CVector AngleDirection(float yaw, float pitch) {
    float y = yaw * DEGREES, p = pitch * DEGREES;
    return FromMap(CVector(std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p)));
}

std::vector<CVector> DomeDirections(int32_t count, bool upper) {
    std::vector<CVector> out;
    if (count <= 0) return out;
    // A spiral over the half sphere, evenly by solid angle.
    const float golden = PI * (3.0f - std::sqrt(5.0f));
    for (int32_t i = 0; i < count; ++i) {
        float height = 1.0f - (i + 0.5f) / count;  // sine of the elevation, 1..0
        float ring = std::sqrt(std::max(0.0f, 1.0f - height * height));
        float around = golden * i;
        CVector from(ring * std::cos(around), height, ring * std::sin(around));
        out.push_back(upper ? -from : CVector(from.x, -from.y, from.z) * -1.0f);
    }
    return out;
}

float DirtShare(const CDirtSettings& dirt, float occlusion) {
    if (!dirt.enabled || occlusion <= 0) return 1;
    float amount = std::pow(std::min(occlusion, 1.0f), dirt.gain) * dirt.scale;
    return 1 - std::clamp(amount, 0.0f, 1.0f);
}

std::vector<CVector> DirtRays(const CDirtSettings& dirt, const CVector& n) {
    // Rings of rays around the normal, out to the dirt angle.
    constexpr int RINGS = 2, AROUND = 8;
    CVector a = std::fabs(n.y) < 0.9f ? CVector(0, 1, 0) : CVector(1, 0, 0);
    CVector t = Unit(Cross(n, a));
    CVector b = Cross(n, t);
    std::vector<CVector> rays{n};
    float spread = std::clamp(dirt.angle, 1.0f, 90.0f) * DEGREES;
    for (int ring = 1; ring <= RINGS; ++ring) {
        float off = spread * ring / RINGS;
        for (int k = 0; k < AROUND; ++k) {
            float around = 2 * PI * (k + 0.5f * (ring & 1)) / AROUND;
            rays.push_back(Unit(n * std::cos(off) +
                                (t * std::cos(around) + b * std::sin(around)) * std::sin(off)));
        }
    }
    return rays;
}

namespace {

// Minimum light, dirt and the sun and domes of the world entity. Returns the
// world's share of light scaled by the angle of incidence.
float ReadWorldLight(const CKeys& keys, CLightScene& scene) {
    float angleScale =
        std::clamp(keys.Number("_anglescale", keys.Number("_anglesense", 0.5f)), 0.0f, 1.0f);
    scene.minLight = keys.Number("_minlight", keys.Number("light", 0));
    const float range = keys.Number("_range", scene.range);
    if (range > 0) scene.range = range;
    const float distance = keys.Number("_dist", 1);
    if (distance > 0) scene.distanceScale = distance;
    keys.Colour("_minlight_color", scene.minColour);
    scene.minLightDirt = keys.Number("_minlight_dirt", 0) == 1;
    scene.dirt.enabled = keys.Number("_dirt", 0) == 1;
    scene.dirt.depth = std::max(keys.Number("_dirtdepth", 128), 1.0f);
    scene.dirt.scale = std::max(keys.Number("_dirtscale", 1), 0.0f);
    scene.dirt.gain = std::max(keys.Number("_dirtgain", 1), 0.01f);
    scene.dirt.angle = keys.Number("_dirtangle", 88);

    // The sun: one direction, from _sun_mangle (straight down unless set).
    float sunlight = keys.Number("_sunlight", 0);
    if (sunlight != 0) {
        CSunSource sun;
        float m[3] = {0, -90, 0};
        keys.Numbers("_sun_mangle", m, 3);
        sun.direction = AngleDirection(m[0], m[1]);
        sun.light = sunlight;
        keys.Colour("_sunlight_color", sun.colour);
        sun.angleScale = angleScale;
        sun.dirt = keys.Number("_sunlight_dirt", scene.dirt.enabled ? 1 : 0) == 1;
        scene.suns.push_back(sun);
    }
    // The domes: their level shared among many suns.
    const struct {
        const char* key;
        const char* colour;
        bool upper;
    } domes[] = {{"_sunlight2", "_sunlight2_color", true},
                 {"_sunlight3", "_sunlight3_color", false}};
    for (const auto& dome : domes) {
        float level = keys.Number(dome.key, 0);
        if (level == 0) continue;
        CVector colour(1, 1, 1);
        keys.Colour(dome.colour, colour);
        std::vector<CVector> directions = DomeDirections(DOME_LIGHTS, dome.upper);
        for (const CVector& direction : directions) {
            CSunSource sun;
            sun.direction = direction;
            sun.light = level / static_cast<float>(directions.size());
            sun.colour = colour;
            sun.angleScale = angleScale;
            sun.dirt = keys.Number("_sunlight2_dirt", scene.dirt.enabled ? 1 : 0) == 1;
            scene.suns.push_back(sun);
        }
    }
    return angleScale;
}

CFalloff FalloffOf(int delay) {
    switch (delay) {
        case 1:
            return CFalloff::INVERSE;
        case 2:
            return CFalloff::INVERSE_SQUARE;
        case 3:
            return CFalloff::NONE;
        case 5:
            return CFalloff::INVERSE_SQUARE_SHIFTED;
        default:
            return CFalloff::LINEAR;
    }
}

// The yaw of an entity's angle key as a direction, with the editors' -1 for
// straight up and -2 for straight down; pitch tilts any other yaw.
CVector YawDirection(float yaw, float pitch) {
    if (yaw == -1) return CVector(0, 1, 0);
    if (yaw == -2) return CVector(0, -1, 0);
    return AngleDirection(yaw, pitch);
}

// A light aimed at its target or along its mangle is a spotlight whose cone
// is its angle. The spotlight class is aimed by its angles (pitch, yaw) or
// its angle (a yaw) as well, with the default cone. A plain light's angle
// alone aims nothing: it is the cone of a light aimed otherwise.
void AimSpotlight(const CKeys& keys, const std::unordered_map<std::string, CVector>& targets,
                  const CVector& offset, CLightSource& light) {
    CVector aim(0, 0, 0);
    auto target = targets.find(keys.Text("target"));
    float m[3] = {0, 0, 0};
    bool coneKey = true;
    if (!keys.Text("target").empty() && target != targets.end()) {
        aim = target->second - offset - light.position;
    } else if (keys.Numbers("mangle", m, 3) >= 2) {
        aim = AngleDirection(m[0], m[1]);
    } else if (Lower(keys.Text("classname")) == "light_spot") {
        coneKey = false;
        if (keys.Numbers("angles", m, 3) >= 2)
            aim = YawDirection(m[1], keys.Number("pitch", m[0]));
        else
            aim = YawDirection(keys.Number("angle", 0), keys.Number("pitch", 0));
    }
    if (aim.LengthSquared() == 0) return;
    light.spot = true;
    light.direction = Unit(aim);
    float cone = coneKey ? keys.Number("angle", DEFAULT_CONE) : DEFAULT_CONE;
    if (!(cone > 0 && cone < 360)) cone = DEFAULT_CONE;
    float soft = keys.Number("_softangle", 0);
    light.cosOuter = std::cos(0.5f * std::min(cone, 180.0f) * DEGREES);
    light.cosInner = soft > 0 && soft < cone ? std::cos(0.5f * soft * DEGREES) : light.cosOuter;
}

// A light entity's record; false for one left out (no origin, or a style
// other than the steady one, counted in scene).
bool ReadLight(const CKeys& keys, const std::unordered_map<std::string, CVector>& targets,
               const CVector& offset, float angleScale, CLightScene& scene, CLightSource& light) {
    if (!Origin(keys, light.position)) return false;
    light.position -= offset;
    // Only the steady style is drawn; switchable lights (with a target
    // name) take a style of their own.
    if (keys.Number("style", 0) != 0 || !keys.Text("targetname").empty()) {
        ++scene.styledLights;
        return false;
    }
    float v[4];
    const char* levelKey = keys.Has("light") ? "light" : "_light";
    int got = keys.Numbers(levelKey, v, 4);
    if (got == 1 || got == 2 || got == 3) light.light = v[0];
    if (got == 4) {
        // Colour and level in one key, the colour in 0..255.
        light.colour = CVector(v[0], v[1], v[2]) / 255.0f;
        light.light = v[3];
    }
    keys.Colour("_color", light.colour) || keys.Colour("_colour", light.colour);
    light.wait = keys.Number("wait", 1);
    if (!(light.wait > 0)) light.wait = 1;
    light.wait *= scene.distanceScale;
    light.falloff = FalloffOf(static_cast<int>(keys.Number("delay", 0)));
    light.angleScale =
        std::clamp(keys.Number("_anglescale", keys.Number("_anglesense", angleScale)), 0.0f, 1.0f);
    light.dirt = keys.Number("_dirt", 0) != -1;
    AimSpotlight(keys, targets, offset, light);
    if (!std::isfinite(light.light) || light.light == 0) {
        ++scene.unlitLights;
        return false;
    }
    return true;
}

}  // namespace

CLightScene ReadLightScene(const std::vector<CEntityKeys>& entities, const CVector& offset) {
    CLightScene scene;
    std::vector<CKeys> all;
    all.reserve(entities.size());
    for (const CEntityKeys& keys : entities) all.emplace_back(keys);

    // Where each target name stands, for spotlights aimed at it.
    std::unordered_map<std::string, CVector> targets;
    for (const CKeys& keys : all) {
        CVector origin;
        std::string name = keys.Text("targetname");
        if (!name.empty() && Origin(keys, origin)) targets.emplace(name, origin);
    }
    float angleScale = 0.5f;
    for (const CKeys& keys : all)
        if (Lower(keys.Text("classname")) == "worldspawn") {
            angleScale = ReadWorldLight(keys, scene);
            break;
        }
    for (const CKeys& keys : all) {
        if (Lower(keys.Text("classname")).rfind("light", 0) != 0) continue;
        CLightSource light;
        if (ReadLight(keys, targets, offset, angleScale, scene, light))
            scene.lights.push_back(light);
    }
    return scene;
}
