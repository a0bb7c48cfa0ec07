#include "compiler/lightcheck.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "compiler/brushuse.h"
#include "core/face.h"

namespace {

// A point is on a face within this distance of its plane.
constexpr float PLANE_TOLERANCE = 0.5f;
// And inside its polygon within this much.
constexpr float EDGE_TOLERANCE = 0.1f;
constexpr float NORMAL_AGREEMENT = 0.9f;
constexpr float DARK = 8.0f;
constexpr float CELL = 128.0f;

CVector FromMap(const CVector& v) {
    return CVector(v.x, v.z, v.y);
}

struct CCheckFace {
    CVector normal{0, 0, 0};
    float d = 0;
    std::vector<CVector> corners;
    CVector low{0, 0, 0}, high{0, 0, 0};
};

CFace FaceOf(const CMapTables& tables, int32_t f) {
    const CMapWriterFace& record = tables.faces[f];
    CFace face;
    face.vertexCount = static_cast<int32_t>(record.vertexIndices.size());
    face.vertices.reset(new CLVertex[std::max(face.vertexCount, 1)]);
    for (int32_t k = 0; k < face.vertexCount; ++k) {
        int32_t v = record.vertexIndices[k];
        if (v >= 0 && v < static_cast<int32_t>(tables.vertices.size()))
            face.vertices[k].SetPosition(tables.vertices[v]);
    }
    return face;
}

// Whether the projection of p lies in the convex polygon, by the sign of
// every edge (tolerant of near-collinear corners).
bool Contains(const CCheckFace& face, const CVector& p) {
    const size_t n = face.corners.size();
    for (size_t i = 0; i < n; ++i) {
        CVector a = face.corners[i], b = face.corners[(i + 1) % n];
        CVector inward = Cross(face.normal, b - a);
        float length = inward.Length();
        if (length < 1e-6f) continue;
        if (Dot(inward, p - a) / length < -EDGE_TOLERANCE) return false;
    }
    return true;
}

int64_t CellKey(int x, int y, int z) {
    return (int64_t(x & 0x1fffff) << 42) | (int64_t(y & 0x1fffff) << 21) | int64_t(z & 0x1fffff);
}

int CellOf(float v) {
    return static_cast<int>(std::floor(v / CELL));
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    double upper = values[middle];
    if (values.size() % 2) return upper;
    double lower = *std::max_element(values.begin(), values.begin() + middle);
    return 0.5 * (lower + upper);
}

}  // namespace

bool ParseLightPoints(const std::string& text, std::vector<CLightPoint>& points,
                      std::string& error) {
    points.clear();
    std::istringstream in(text);
    std::string line;
    int64_t number = 0;
    bool header = true;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            if (line.rfind("x\t", 0) == 0) continue;
        }
        std::istringstream fields(line);
        CLightPoint point;
        float v[6];
        for (float& value : v) fields >> value;
        fields >> point.texture >> point.rgb[0] >> point.rgb[1] >> point.rgb[2];
        bool finite = true;
        for (float value : v) finite = finite && std::isfinite(value);
        for (float value : point.rgb) finite = finite && std::isfinite(value);
        if (!fields || !finite) {
            error = "line " + std::to_string(number) +
                    ": expected x y z nx ny nz texture r g b, tab-separated";
            return false;
        }
        point.position = CVector(v[0], v[1], v[2]);
        point.normal = CVector(v[3], v[4], v[5]);
        points.push_back(point);
    }
    return true;
}

bool ReadLightPoints(const std::string& path, std::vector<CLightPoint>& points,
                     std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    if (!ParseLightPoints(text.str(), points, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

float SampleLightmap(const CMapTables& tables, int32_t f, const CVector& p) {
    size_t start = static_cast<size_t>(f) * MAP_LIGHTMAP_BYTES;
    if (f < 0 || start + MAP_LIGHTMAP_BYTES > tables.lightmaps.size()) return 0;
    const uint8_t* block = tables.lightmaps.data() + start;
    CFace face = FaceOf(tables, f);
    CVector normal, corner, uStep, vStep;
    ComputeLightmapFrame(face, &normal, &corner, &uStep, &vStep);
    float uu = uStep.LengthSquared(), vv = vStep.LengthSquared();
    float u = uu > 0 ? Dot(p - corner, uStep) / uu : 0;
    float v = vv > 0 ? Dot(p - corner, vStep) / vv : 0;
    // Texel centres sit at half steps; the edges clamp.
    const float last = MAP_LIGHTMAP_SIDE - 1;
    u = std::clamp(u - 0.5f, 0.0f, last);
    v = std::clamp(v - 0.5f, 0.0f, last);
    int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
    int x1 = std::min(x0 + 1, MAP_LIGHTMAP_SIDE - 1), y1 = std::min(y0 + 1, MAP_LIGHTMAP_SIDE - 1);
    float fx = u - x0, fy = v - y0;
    auto texel = [&](int x, int y) {
        const uint8_t* t = block + (y * MAP_LIGHTMAP_SIDE + x) * 3;
        return (t[0] + t[1] + t[2]) / 3.0f;
    };
    return (texel(x0, y0) * (1 - fx) + texel(x1, y0) * fx) * (1 - fy) +
           (texel(x0, y1) * (1 - fx) + texel(x1, y1) * fx) * fy;
}

namespace {

// The drawn faces with their planes, in a grid of their bounds, to find the
// face a point lies on.
class CFaceIndex {
public:
    explicit CFaceIndex(const CMapTables& tables);
    // The face p (compiled coordinates) lies on facing along n, or -1 with
    // the reason in why.
    int32_t Match(const CVector& p, const CVector& n, EUnmatched& why) const;

private:
    void Add(int32_t f);
    EUnmatched WhyUnmatched(const CVector& p, const CVector& n,
                            const std::vector<int32_t>* near) const;
    bool InSolid(const CVector& p) const;

    const CMapTables& tables;
    std::vector<CCheckFace> faces;
    std::unordered_map<int64_t, std::vector<int32_t>> grid;
};

CFaceIndex::CFaceIndex(const CMapTables& source) : tables(source), faces(source.faces.size()) {
    for (int32_t f = 0; f < static_cast<int32_t>(faces.size()); ++f) Add(f);
}

void CFaceIndex::Add(int32_t f) {
    CCheckFace& face = faces[f];
    for (int32_t v : tables.faces[f].vertexIndices)
        if (v >= 0 && v < static_cast<int32_t>(tables.vertices.size()))
            face.corners.push_back(tables.vertices[v]);
    if (face.corners.size() < 3) return;
    // Newell's normal: sound for slightly uneven polygons.
    CVector n(0, 0, 0), centre(0, 0, 0);
    for (size_t i = 0; i < face.corners.size(); ++i) {
        const CVector& a = face.corners[i];
        const CVector& b = face.corners[(i + 1) % face.corners.size()];
        n += CVector((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x),
                     (a.x - b.x) * (a.y + b.y));
        centre += a;
    }
    float length = n.Length();
    if (length <= 0) return;
    // The corners wind so that this normal is the side the face is seen
    // from, as the frame's normal.
    face.normal = n / length;
    CFace polygon = FaceOf(tables, f);
    CVector frameNormal, corner, uStep, vStep;
    ComputeLightmapFrame(polygon, &frameNormal, &corner, &uStep, &vStep);
    if (Dot(frameNormal, face.normal) < 0) face.normal = face.normal * -1.0f;
    centre = centre / static_cast<float>(face.corners.size());
    face.d = -Dot(face.normal, centre);
    face.low = face.high = face.corners[0];
    for (const CVector& c : face.corners) {
        face.low = CVector(std::min(face.low.x, c.x), std::min(face.low.y, c.y),
                           std::min(face.low.z, c.z));
        face.high = CVector(std::max(face.high.x, c.x), std::max(face.high.y, c.y),
                            std::max(face.high.z, c.z));
    }
    for (int x = CellOf(face.low.x - 1); x <= CellOf(face.high.x + 1); ++x)
        for (int y = CellOf(face.low.y - 1); y <= CellOf(face.high.y + 1); ++y)
            for (int z = CellOf(face.low.z - 1); z <= CellOf(face.high.z + 1); ++z)
                grid[CellKey(x, y, z)].push_back(f);
}

int32_t CFaceIndex::Match(const CVector& p, const CVector& n, EUnmatched& why) const {
    auto cell = grid.find(CellKey(CellOf(p.x), CellOf(p.y), CellOf(p.z)));
    const std::vector<int32_t>* near = cell == grid.end() ? nullptr : &cell->second;
    if (near)
        for (int32_t f : *near) {
            const CCheckFace& face = faces[f];
            if (Dot(face.normal, n) <= NORMAL_AGREEMENT) continue;
            if (std::fabs(Dot(face.normal, p) + face.d) > PLANE_TOLERANCE) continue;
            if (!Contains(face, p)) continue;
            why = EUnmatched::MATCHED;
            return f;
        }
    why = WhyUnmatched(p, n, near);
    return -1;
}

EUnmatched CFaceIndex::WhyUnmatched(const CVector& p, const CVector& n,
                                    const std::vector<int32_t>* near) const {
    if (InSolid(p + n)) return EUnmatched::SOLID;
    EUnmatched why = EUnmatched::NO_FACE;
    for (int32_t f : near ? *near : std::vector<int32_t>()) {
        const CCheckFace& face = faces[f];
        const float agreement = Dot(face.normal, n);
        const float off = std::fabs(Dot(face.normal, p) + face.d);
        if (agreement > NORMAL_AGREEMENT && off <= PLANE_TOLERANCE) return EUnmatched::OUTSIDE;
        if (!Contains(face, p)) continue;
        if (agreement > NORMAL_AGREEMENT && off <= 4.0f) why = EUnmatched::OFF_PLANE;
        if (agreement < -NORMAL_AGREEMENT && off <= PLANE_TOLERANCE && why == EUnmatched::NO_FACE)
            why = EUnmatched::FACING_AWAY;
    }
    return why;
}

// Whether p falls in solid space of the compiled tree (a child reference
// of 0).
bool CFaceIndex::InSolid(const CVector& p) const {
    if (tables.nodes.empty()) return false;
    int32_t reference = NodeReference(0);
    // A tree deeper than its node count has a cycle: call it open.
    for (size_t steps = 0; steps <= tables.nodes.size(); ++steps) {
        if (reference == 0) return true;
        if (reference < 0) return false;
        const size_t node = static_cast<size_t>(reference - 1);
        if (node >= tables.nodes.size()) return false;
        const MapNodeRecord& record = tables.nodes[node];
        reference = record.plane.Distance(p) > 0 ? record.front : record.back;
    }
    return false;
}

void Summarise(const std::vector<double>& ours, const std::vector<double>& theirs,
               CLightCheckResult& result) {
    result.matched = static_cast<int64_t>(ours.size());
    if (ours.empty()) return;
    const double count = static_cast<double>(ours.size());
    double sumA = 0, sumB = 0;
    std::vector<double> differences;
    for (size_t i = 0; i < ours.size(); ++i) {
        sumA += ours[i];
        sumB += theirs[i];
        result.ourDark += ours[i] < DARK;
        result.theirDark += theirs[i] < DARK;
        differences.push_back(std::fabs(ours[i] - theirs[i]));
    }
    result.ourMean = sumA / count;
    result.theirMean = sumB / count;
    result.ourDark /= count;
    result.theirDark /= count;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        double a = ours[i] - result.ourMean, b = theirs[i] - result.theirMean;
        sab += a * b;
        saa += a * a;
        sbb += b * b;
    }
    result.correlation = saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
    result.medianAbsDiff = Median(differences);
}

}  // namespace

const char* UnmatchedName(EUnmatched kind) {
    switch (kind) {
        case EUnmatched::MATCHED:
            return "matched";
        case EUnmatched::UNDRAWN:
            return "undrawn texture";
        case EUnmatched::SOLID:
            return "solid in front";
        case EUnmatched::OUTSIDE:
            return "outside the face in its plane";
        case EUnmatched::OFF_PLANE:
            return "face 0.5-4 units off";
        case EUnmatched::FACING_AWAY:
            return "face facing away";
        case EUnmatched::NO_FACE:
        case EUnmatched::COUNT:
            break;
    }
    return "no face near";
}

CLightCheckResult CheckLight(const CMapTables& tables, const CVector& offset,
                             const std::vector<CLightPoint>& points) {
    CLightCheckResult result;
    result.points = static_cast<int64_t>(points.size());
    const CFaceIndex index(tables);
    std::vector<double> ours, theirs;
    for (const CLightPoint& point : points) {
        const bool drawn = TextureConvention(point.texture).drawn;
        if (!drawn) ++result.undrawn;
        CVector p = FromMap(point.position) - offset;
        EUnmatched why = EUnmatched::MATCHED;
        int32_t match = index.Match(p, FromMap(point.normal), why);
        if (match < 0 && !drawn) why = EUnmatched::UNDRAWN;
        result.kinds.push_back(why);
        ++result.byKind[static_cast<int>(why)];
        if (match < 0) continue;
        ours.push_back(SampleLightmap(tables, match, p));
        theirs.push_back((point.rgb[0] + point.rgb[1] + point.rgb[2]) / 3.0);
    }
    Summarise(ours, theirs, result);
    return result;
}

CDarkShares DarkShares(const CMapTables& tables) {
    double area = 0, black = 0, darkArea = 0;
    for (int32_t f = 0; f < static_cast<int32_t>(tables.faces.size()); ++f) {
        const int32_t texture = tables.faces[f].textureIndex;
        if (texture >= 0 && texture < static_cast<int32_t>(tables.textureNames.size())) {
            CTextureConvention convention = TextureConvention(tables.textureNames[texture]);
            if (!convention.drawn || convention.sky || convention.liquid) continue;
        }
        size_t start = static_cast<size_t>(f) * MAP_LIGHTMAP_BYTES;
        if (start + MAP_LIGHTMAP_BYTES > tables.lightmaps.size()) continue;
        const uint8_t* block = tables.lightmaps.data() + start;
        CFace face = FaceOf(tables, f);
        if (face.vertexCount < 3) continue;
        CVector normal, corner, uStep, vStep;
        ComputeLightmapFrame(face, &normal, &corner, &uStep, &vStep);
        // The texels whose centres lie on the polygon share its area.
        double faceArea = 0;
        for (int32_t i = 1; i + 1 < face.vertexCount; ++i)
            faceArea += 0.5 * Cross(face.vertices[i].Position() - face.vertices[0].Position(),
                                    face.vertices[i + 1].Position() - face.vertices[0].Position())
                                  .Length();
        int inside = 0, zero = 0, dark = 0;
        for (int y = 0; y < MAP_LIGHTMAP_SIDE; ++y)
            for (int x = 0; x < MAP_LIGHTMAP_SIDE; ++x) {
                CVector p = corner + uStep * (x + 0.5f) + vStep * (y + 0.5f);
                bool in = true;
                for (int32_t k = 0; k < face.vertexCount && in; ++k) {
                    CVector a = face.vertices[k].Position();
                    CVector b = face.vertices[(k + 1) % face.vertexCount].Position();
                    in = Dot(Cross(normal, b - a), p - a) >= 0;
                }
                if (!in) continue;
                const uint8_t* t = block + (y * MAP_LIGHTMAP_SIDE + x) * 3;
                ++inside;
                zero += t[0] == 0 && t[1] == 0 && t[2] == 0;
                dark += t[0] + t[1] + t[2] < 3 * DARK;
            }
        if (inside == 0) {
            // A sliver between texel centres: the middle texel stands for it.
            const uint8_t* t = block + (8 * MAP_LIGHTMAP_SIDE + 8) * 3;
            inside = 1;
            zero = t[0] == 0 && t[1] == 0 && t[2] == 0;
            dark = t[0] + t[1] + t[2] < 3 * DARK;
        }
        area += faceArea;
        black += faceArea * zero / inside;
        darkArea += faceArea * dark / inside;
    }
    CDarkShares shares;
    if (area > 0) shares = {black / area, darkArea / area};
    return shares;
}
