#include "tools/samplegen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "core/face.h"
#include "map/bitmapfile.h"

namespace {

struct CCell {
    bool open = false;
    int floor = 0;
    int ceiling = 0;
    const char* wallTexture = "";
    const char* floorTexture = "";
    const char* ceilingTexture = "";

    bool operator==(const CCell& o) const {
        if (open != o.open) return false;
        if (!open) return true;
        return floor == o.floor && ceiling == o.ceiling &&
               std::strcmp(wallTexture, o.wallTexture) == 0 &&
               std::strcmp(floorTexture, o.floorTexture) == 0 &&
               std::strcmp(ceilingTexture, o.ceilingTexture) == 0;
    }
};

// A solid interval [low, high] of a wall.
struct CSpan {
    int low, high;
    bool operator==(const CSpan& o) const { return low == o.low && high == o.high; }
};

struct CLeafBox {
    int x0, z0, x1, z1;  // cells
    CCell cell;
};

enum SurfaceKind { SURFACE_WALL_X, SURFACE_WALL_Z, SURFACE_FLOOR };

class CBuilder {
public:
    explicit CBuilder(const CSampleLevel& level) : level_(level) {
        minX_ = minZ_ = 1 << 30;
        maxX_ = maxZ_ = -(1 << 30);
        for (const auto& a : level.areas) {
            minX_ = std::min(minX_, a.x0);
            minZ_ = std::min(minZ_, a.z0);
            maxX_ = std::max(maxX_, a.x1);
            maxZ_ = std::max(maxZ_, a.z1);
        }
        minX_ -= 1;
        minZ_ -= 1;
        maxX_ += 1;
        maxZ_ += 1;
        width_ = maxX_ - minX_;
        depth_ = maxZ_ - minZ_;
        cells_.assign(static_cast<size_t>(width_ * depth_), CCell{});
        leafOf_.assign(cells_.size(), -1);
        for (const auto& a : level.areas)
            for (int z = a.z0; z < a.z1; ++z)
                for (int x = a.x0; x < a.x1; ++x) {
                    CCell& c = At(x, z);
                    c.open = !a.solid;
                    c.floor = a.floor;
                    c.ceiling = a.ceiling;
                    c.wallTexture = a.wallTexture ? a.wallTexture : "";
                    c.floorTexture = a.floorTexture ? a.floorTexture : "";
                    c.ceilingTexture = a.ceilingTexture ? a.ceilingTexture : "";
                }
    }

    CMapTables Build() {
        tables_.nodes.clear();
        // A level with no open space still gets a root node (both sides solid).
        if (BuildRegion(minX_, minZ_, maxX_, maxZ_) == 0) tables_.nodes.push_back(MapNodeRecord{});
        for (size_t i = 0; i < boxes_.size(); ++i) BuildLeafFaces(static_cast<int>(i));
        BuildVisibility();
        return std::move(tables_);
    }

private:
    CCell& At(int x, int z) {
        return cells_[static_cast<size_t>((z - minZ_) * width_ + (x - minX_))];
    }
    const CCell& Get(int x, int z) const {
        static const CCell solid;
        if (x < minX_ || x >= maxX_ || z < minZ_ || z >= maxZ_) return solid;
        return cells_[static_cast<size_t>((z - minZ_) * width_ + (x - minX_))];
    }
    int LeafAt(int x, int z) const {
        if (x < minX_ || x >= maxX_ || z < minZ_ || z >= maxZ_) return -1;
        return leafOf_[static_cast<size_t>((z - minZ_) * width_ + (x - minX_))];
    }

    // True when the point lies in open space.
    bool IsOpen(float x, float y, float z) const {
        int cx = static_cast<int>(std::floor(x / SAMPLE_CELL));
        int cz = static_cast<int>(std::floor(z / SAMPLE_CELL));
        const CCell& c = Get(cx, cz);
        return c.open && y > c.floor - 0.01f && y < c.ceiling + 0.01f;
    }

    bool IsClear(const CVector& a, const CVector& b) const {
        CVector d = b - a;
        float length = d.Length();
        int steps = std::max(1, static_cast<int>(length / 4.0f));
        for (int i = 0; i <= steps; ++i) {
            float t = static_cast<float>(i) / static_cast<float>(steps);
            if (!IsOpen(a.x + d.x * t, a.y + d.y * t, a.z + d.z * t)) return false;
        }
        return true;
    }

    // Returns a child reference for the region: 0 solid, or node k + 1.
    int BuildRegion(int x0, int z0, int x1, int z1) {
        const CCell& first = Get(x0, z0);
        bool uniform = true;
        for (int z = z0; z < z1 && uniform; ++z)
            for (int x = x0; x < x1 && uniform; ++x) uniform = Get(x, z) == first;
        if (uniform) {
            if (!first.open) return 0;
            return MakeLeafChain(x0, z0, x1, z1, first);
        }
        // Split where a column or a row changes, nearest the middle.
        int bestX = 0, bestZ = 0, bestXCost = 1 << 30, bestZCost = 1 << 30;
        for (int x = x0 + 1; x < x1; ++x) {
            bool differs = false;
            for (int z = z0; z < z1 && !differs; ++z) differs = !(Get(x, z) == Get(x - 1, z));
            int cost = std::abs(2 * x - x0 - x1);
            if (differs && cost < bestXCost) bestXCost = cost, bestX = x;
        }
        for (int z = z0 + 1; z < z1; ++z) {
            bool differs = false;
            for (int x = x0; x < x1 && !differs; ++x) differs = !(Get(x, z) == Get(x, z - 1));
            int cost = std::abs(2 * z - z0 - z1);
            if (differs && cost < bestZCost) bestZCost = cost, bestZ = z;
        }
        int index = static_cast<int>(tables_.nodes.size());
        tables_.nodes.push_back(MapNodeRecord{});
        bool splitX = bestXCost <= bestZCost;
        CPlane plane;
        int front, back;
        if (splitX) {
            plane.normal = CVector(1, 0, 0);
            plane.d = -static_cast<float>(bestX * SAMPLE_CELL);
            back = BuildRegion(x0, z0, bestX, z1);
            front = BuildRegion(bestX, z0, x1, z1);
        } else {
            plane.normal = CVector(0, 0, 1);
            plane.d = -static_cast<float>(bestZ * SAMPLE_CELL);
            back = BuildRegion(x0, z0, x1, bestZ);
            front = BuildRegion(x0, bestZ, x1, z1);
        }
        tables_.nodes[static_cast<size_t>(index)] = MapNodeRecord{plane, front, back, 0};
        return index + 1;
    }

    // Ceiling node (above: solid) over a floor node (below: solid) over the
    // leaf of the box.
    int MakeLeafChain(int x0, int z0, int x1, int z1, const CCell& cell) {
        int leaf = static_cast<int>(boxes_.size());
        boxes_.push_back(CLeafBox{x0, z0, x1, z1, cell});
        for (int z = z0; z < z1; ++z)
            for (int x = x0; x < x1; ++x)
                leafOf_[static_cast<size_t>((z - minZ_) * width_ + (x - minX_))] = leaf;
        int ceilingNode = static_cast<int>(tables_.nodes.size());
        tables_.nodes.push_back(MapNodeRecord{});
        int floorNode = ceilingNode + 1;
        tables_.nodes.push_back(MapNodeRecord{});
        CPlane up;
        up.normal = CVector(0, 1, 0);
        up.d = -static_cast<float>(cell.ceiling);
        tables_.nodes[static_cast<size_t>(ceilingNode)] = MapNodeRecord{up, 0, floorNode + 1, 0};
        CPlane floorPlane;
        floorPlane.normal = CVector(0, 1, 0);
        floorPlane.d = -static_cast<float>(cell.floor);
        tables_.nodes[static_cast<size_t>(floorNode)] = MapNodeRecord{floorPlane, -leaf - 1, 0, 0};
        return ceilingNode + 1;
    }

    int VertexIndex(const CVector& v) {
        auto key = std::make_tuple(v.x, v.y, v.z);
        auto it = vertexIds_.find(key);
        if (it != vertexIds_.end()) return it->second;
        int id = static_cast<int>(tables_.vertices.size());
        tables_.vertices.push_back(v);
        vertexIds_[key] = id;
        return id;
    }

    int TextureIndex(const char* name) {
        for (size_t i = 0; i < tables_.textureNames.size(); ++i)
            if (tables_.textureNames[i] == name) return static_cast<int>(i);
        tables_.textureNames.emplace_back(name);
        return static_cast<int>(tables_.textureNames.size() - 1);
    }

    int MappingIndex(SurfaceKind kind) {
        auto it = mappingIds_.find(kind);
        if (it != mappingIds_.end()) return it->second;
        CTexMapping m{};
        m.sScale = 1.0f;
        m.tScale = 1.0f;
        switch (kind) {
            case SURFACE_WALL_X:  // walls running along x
                m.sAxis = CVector(1, 0, 0);
                m.tAxis = CVector(0, -1, 0);
                break;
            case SURFACE_WALL_Z:
                m.sAxis = CVector(0, 0, 1);
                m.tAxis = CVector(0, -1, 0);
                break;
            case SURFACE_FLOOR:
                m.sAxis = CVector(1, 0, 0);
                m.tAxis = CVector(0, 0, 1);
                break;
        }
        int id = static_cast<int>(tables_.mappings.size());
        tables_.mappings.push_back(m);
        mappingIds_[kind] = id;
        return id;
    }

    void AddFace(const CVector (&corners)[4], const CVector& normal, SurfaceKind kind,
                 const char* texture) {
        CMapWriterFace face;
        face.mappingIndex = MappingIndex(kind);
        face.textureIndex = TextureIndex(texture);
        for (const auto& c : corners) face.vertexIndices.push_back(VertexIndex(c));
        tables_.faces.push_back(std::move(face));
        Light(corners, normal);
    }

    // The lightmap of a face, in the frame the viewer computes for it.
    void Light(const CVector (&corners)[4], const CVector& normal) {
        CFace face;
        face.vertexCount = 4;
        face.vertices = std::make_unique<CLVertex[]>(4);
        for (int i = 0; i < 4; ++i) face.vertices[i].SetPosition(corners[i]);
        CVector n, corner, uStep, vStep;
        ComputeLightmapFrame(face, &n, &corner, &uStep, &vStep);
        for (int y = 0; y < MAP_LIGHTMAP_SIDE; ++y) {
            for (int x = 0; x < MAP_LIGHTMAP_SIDE; ++x) {
                CVector p = corner + uStep * (x + 0.5f) + vStep * (y + 0.5f) + normal * 1.0f;
                float rgb[3] = {level_.ambient, level_.ambient, level_.ambient};
                for (const auto& light : level_.lights) {
                    CVector toLight = light.position - p;
                    float distance = toLight.Length();
                    if (distance >= light.radius || distance < 1e-3f) continue;
                    float lambert = Dot(normal, toLight) / distance;
                    if (lambert <= 0) continue;
                    if (!IsClear(p, light.position)) continue;
                    float falloff = 1.0f - distance / light.radius;
                    float amount = 1.6f * lambert * falloff * falloff;
                    rgb[0] += light.red * amount;
                    rgb[1] += light.green * amount;
                    rgb[2] += light.blue * amount;
                }
                for (float c : rgb)
                    tables_.lightmaps.push_back(
                        static_cast<uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)));
            }
        }
    }

    // Solid parts of a wall between a box of heights (floor, ceiling) and the
    // neighbouring cell.
    static std::vector<CSpan> WallSpans(const CCell& self, const CCell& other) {
        if (!other.open || other.floor >= self.ceiling || other.ceiling <= self.floor)
            return {CSpan{self.floor, self.ceiling}};
        std::vector<CSpan> spans;
        if (other.floor > self.floor) spans.push_back(CSpan{self.floor, other.floor});
        if (other.ceiling < self.ceiling) spans.push_back(CSpan{other.ceiling, self.ceiling});
        return spans;
    }

    // One side of a leaf box: the cells a0 .. a1 - 1 along it, whose
    // neighbours lie at the cell coordinate `outside`.
    void BuildSide(int leaf, bool alongX, int outside, int a0, int a1, float plane,
                   const CVector& normal) {
        const CLeafBox& box = boxes_[static_cast<size_t>(leaf)];
        int runStart = a0;
        std::vector<CSpan> runSpans;
        auto flush = [&](int runEnd) {
            for (const auto& span : runSpans) {
                float s0 = static_cast<float>(runStart * SAMPLE_CELL);
                float s1 = static_cast<float>(runEnd * SAMPLE_CELL);
                float lo = static_cast<float>(span.low);
                float hi = static_cast<float>(span.high);
                CVector c[4];
                if (alongX) {
                    c[0] = CVector(s0, hi, plane);
                    c[1] = CVector(s1, hi, plane);
                    c[2] = CVector(s1, lo, plane);
                    c[3] = CVector(s0, lo, plane);
                } else {
                    c[0] = CVector(plane, hi, s0);
                    c[1] = CVector(plane, hi, s1);
                    c[2] = CVector(plane, lo, s1);
                    c[3] = CVector(plane, lo, s0);
                }
                AddFace(c, normal, alongX ? SURFACE_WALL_X : SURFACE_WALL_Z, box.cell.wallTexture);
            }
        };
        for (int a = a0; a < a1; ++a) {
            const CCell& other = alongX ? Get(a, outside) : Get(outside, a);
            std::vector<CSpan> spans = WallSpans(box.cell, other);
            // An opening into a neighbouring leaf: the two always see each other.
            if (other.open && other.floor < box.cell.ceiling && other.ceiling > box.cell.floor) {
                int neighbour = alongX ? LeafAt(a, outside) : LeafAt(outside, a);
                if (neighbour >= 0) adjacent_.emplace_back(leaf, neighbour);
            }
            if (a == a0) {
                runSpans = spans;
            } else if (!(spans == runSpans)) {
                flush(a);
                runStart = a;
                runSpans = spans;
            }
        }
        flush(a1);
    }

    void BuildLeafFaces(int leaf) {
        const CLeafBox& b = boxes_[static_cast<size_t>(leaf)];
        MapLeafRecord record{};
        record.firstFace = static_cast<int32_t>(tables_.faces.size());
        float X0 = static_cast<float>(b.x0 * SAMPLE_CELL),
              X1 = static_cast<float>(b.x1 * SAMPLE_CELL);
        float Z0 = static_cast<float>(b.z0 * SAMPLE_CELL),
              Z1 = static_cast<float>(b.z1 * SAMPLE_CELL);
        float F = static_cast<float>(b.cell.floor), C = static_cast<float>(b.cell.ceiling);
        CVector floorFace[4] = {CVector(X0, F, Z0), CVector(X1, F, Z0), CVector(X1, F, Z1),
                                CVector(X0, F, Z1)};
        AddFace(floorFace, CVector(0, 1, 0), SURFACE_FLOOR, b.cell.floorTexture);
        CVector ceilingFace[4] = {CVector(X0, C, Z1), CVector(X1, C, Z1), CVector(X1, C, Z0),
                                  CVector(X0, C, Z0)};
        AddFace(ceilingFace, CVector(0, -1, 0), SURFACE_FLOOR, b.cell.ceilingTexture);
        BuildSide(leaf, true, b.z0 - 1, b.x0, b.x1, Z0, CVector(0, 0, 1));
        BuildSide(leaf, true, b.z1, b.x0, b.x1, Z1, CVector(0, 0, -1));
        BuildSide(leaf, false, b.x0 - 1, b.z0, b.z1, X0, CVector(1, 0, 0));
        BuildSide(leaf, false, b.x1, b.z0, b.z1, X1, CVector(-1, 0, 0));
        record.faceCount = static_cast<int32_t>(tables_.faces.size()) - record.firstFace;
        tables_.leaves.push_back(record);
    }

    void SamplePoints(const CLeafBox& b, std::vector<CVector>& out) const {
        const int n = 4;
        float X0 = static_cast<float>(b.x0 * SAMPLE_CELL) + 2,
              X1 = static_cast<float>(b.x1 * SAMPLE_CELL) - 2;
        float Z0 = static_cast<float>(b.z0 * SAMPLE_CELL) + 2,
              Z1 = static_cast<float>(b.z1 * SAMPLE_CELL) - 2;
        float F = static_cast<float>(b.cell.floor) + 2, C = static_cast<float>(b.cell.ceiling) - 2;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < 3; ++k)
                    out.emplace_back(X0 + (X1 - X0) * i / (n - 1), F + (C - F) * k / 2,
                                     Z0 + (Z1 - Z0) * j / (n - 1));
    }

    // A leaf sees another when some line between sample points of the two
    // boxes stays in open space; leaves joined by an opening always do.
    void BuildVisibility() {
        int leaves = static_cast<int>(boxes_.size());
        int rowBytes = (leaves + 7) / 8;
        tables_.visibility.assign(static_cast<size_t>(leaves * rowBytes), 0);
        auto mark = [&](int i, int j) {
            tables_.visibility[static_cast<size_t>(i * rowBytes + j / 8)] |=
                static_cast<uint8_t>(1u << (j % 8));
        };
        std::vector<std::vector<CVector>> samples(static_cast<size_t>(leaves));
        for (int i = 0; i < leaves; ++i)
            SamplePoints(boxes_[static_cast<size_t>(i)], samples[static_cast<size_t>(i)]);
        for (int i = 0; i < leaves; ++i) mark(i, i);
        for (auto [a, b] : adjacent_) {
            mark(a, b);
            mark(b, a);
        }
        for (int i = 0; i < leaves; ++i) {
            for (int j = i + 1; j < leaves; ++j) {
                bool visible = false;
                for (const auto& p : samples[static_cast<size_t>(i)]) {
                    for (const auto& q : samples[static_cast<size_t>(j)])
                        if (IsClear(p, q)) {
                            visible = true;
                            break;
                        }
                    if (visible) break;
                }
                if (visible) {
                    mark(i, j);
                    mark(j, i);
                }
            }
        }
    }

    const CSampleLevel& level_;
    int minX_, minZ_, maxX_, maxZ_, width_, depth_;
    std::vector<CCell> cells_;
    std::vector<int> leafOf_;
    std::vector<CLeafBox> boxes_;
    std::vector<std::pair<int, int>> adjacent_;
    std::map<std::tuple<float, float, float>, int> vertexIds_;
    std::map<SurfaceKind, int> mappingIds_;
    CMapTables tables_;
};

uint32_t Hash(const std::string& text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

}  // namespace

CMapTables BuildSampleLevel(const CSampleLevel& level) {
    return CBuilder(level).Build();
}

std::vector<CSampleLevel> SampleLevels() {
    std::vector<CSampleLevel> levels;

    // Four rooms of different sizes and heights around a loop of corridors;
    // the camera starts in the middle of the first.
    CSampleLevel halls;
    halls.name = "halls";
    const char* brick = "brick";
    const char* stone = "stone";
    const char* tiles = "tiles";
    const char* plaster = "plaster";
    const char* wood = "wood";
    halls.areas = {
        {-3, -3, 3, 3, -64, 192, false, brick, tiles, plaster},   // entrance room
        {3, -1, 9, 1, -64, 64, false, stone, stone, stone},       // east corridor
        {9, -5, 17, 5, -96, 256, false, brick, wood, plaster},    // east hall, sunken
        {12, 5, 14, 12, -64, 96, false, stone, stone, stone},     // north corridor
        {8, 12, 18, 20, -64, 320, false, brick, tiles, plaster},  // great hall
        {10, 14, 11, 15, 0, 0, true, nullptr, nullptr, nullptr},  // pillars
        {15, 14, 16, 15, 0, 0, true, nullptr, nullptr, nullptr},
        {10, 17, 11, 18, 0, 0, true, nullptr, nullptr, nullptr},
        {15, 17, 16, 18, 0, 0, true, nullptr, nullptr, nullptr},
        {0, 15, 8, 17, -64, 64, false, stone, stone, stone},    // west corridor
        {-6, 12, 0, 20, -32, 128, false, wood, wood, plaster},  // library
        {-2, 3, 0, 12, -64, 96, false, stone, stone, stone},    // south corridor
    };
    halls.lights = {
        {CVector(0, 150, 0), 1.0f, 0.9f, 0.75f, 420},
        {CVector(384, 40, 0), 0.6f, 0.7f, 1.0f, 260},
        {CVector(832, 200, 0), 1.0f, 0.85f, 0.6f, 620},
        {CVector(832, 60, 544), 0.7f, 1.0f, 0.7f, 300},
        {CVector(832, 260, 1024), 1.0f, 0.95f, 0.85f, 700},
        {CVector(256, 40, 1024), 0.9f, 0.6f, 0.4f, 300},
        {CVector(-192, 100, 1024), 1.0f, 0.8f, 0.5f, 420},
        {CVector(-64, 60, 480), 0.6f, 0.6f, 1.0f, 300},
    };
    levels.push_back(halls);

    // A single tall room with a gallery of pillars and coloured lights.
    CSampleLevel court;
    court.name = "court";
    court.areas = {
        {-6, -6, 6, 6, -64, 384, false, stone, tiles, plaster},
        {-4, -4, -3, -3, 0, 0, true, nullptr, nullptr, nullptr},
        {3, -4, 4, -3, 0, 0, true, nullptr, nullptr, nullptr},
        {-4, 3, -3, 4, 0, 0, true, nullptr, nullptr, nullptr},
        {3, 3, 4, 4, 0, 0, true, nullptr, nullptr, nullptr},
        {6, -1, 12, 1, -64, 96, false, brick, stone, stone},
        {12, -3, 16, 3, -64, 128, false, brick, wood, plaster},
    };
    court.lights = {
        {CVector(-200, 250, -200), 1.0f, 0.5f, 0.4f, 600},
        {CVector(200, 250, 200), 0.4f, 0.6f, 1.0f, 600},
        {CVector(0, 350, 0), 0.9f, 0.9f, 0.8f, 500},
        {CVector(896, 80, 0), 1.0f, 0.9f, 0.6f, 320},
    };
    levels.push_back(court);
    return levels;
}

bool WriteSampleTexture(const std::string& hostPath, const std::string& name, int size) {
    uint32_t h = Hash(name);
    int baseR = 96 + static_cast<int>(h & 0x7F), baseG = 96 + static_cast<int>((h >> 8) & 0x7F),
        baseB = 96 + static_cast<int>((h >> 16) & 0x7F);
    auto pixel = [&](int x, int y, uint8_t* out) {
        int r = baseR, g = baseG, b = baseB;
        uint32_t noise = Hash(name + std::to_string(x * 131 + y * 7919)) & 31;
        if (name == "brick") {
            int row = y / 16;
            int offset = (row % 2) * 16;
            bool mortar = y % 16 < 2 || (x + offset) % 32 < 2;
            r = mortar ? 180 : 150;
            g = mortar ? 175 : 70;
            b = mortar ? 165 : 50;
        } else if (name == "tiles") {
            bool dark = ((x / 32) + (y / 32)) % 2 == 0;
            bool grout = x % 32 < 1 || y % 32 < 1;
            r = g = b = grout ? 60 : dark ? 110 : 200;
        } else if (name == "plaster") {
            r = 210;
            g = 200;
            b = 180;
        } else if (name == "stone") {
            bool joint = y % 32 < 2 || (x + (y / 32) * 24) % 48 < 2;
            r = g = b = joint ? 70 : 130;
            b += 10;
        } else if (name == "wood") {
            int grain = (x * 3 + static_cast<int>(8 * std::sin(y * 0.15))) % 24;
            r = 130 + grain;
            g = 85 + grain / 2;
            b = 45;
        } else {
            // Other names: their colour with a grid, so every face shows.
            if (x % 32 < 2 || y % 32 < 2) r = g = b = 40;
        }
        int n = static_cast<int>(noise) - 16;
        out[0] = static_cast<uint8_t>(std::clamp(b + n, 0, 255));
        out[1] = static_cast<uint8_t>(std::clamp(g + n, 0, 255));
        out[2] = static_cast<uint8_t>(std::clamp(r + n, 0, 255));
    };
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * static_cast<size_t>(size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint8_t bgr[3];
            pixel(x, y, bgr);
            pixels[static_cast<size_t>(y * size + x)] = (static_cast<uint32_t>(bgr[2]) << 16) |
                                                        (static_cast<uint32_t>(bgr[1]) << 8) |
                                                        bgr[0];
        }
    return WriteBitmapFile(hostPath, size, size, pixels);
}
