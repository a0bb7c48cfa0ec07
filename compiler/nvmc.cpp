#include "compiler/nvmc.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <new>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "compiler/brush.h"
#include "compiler/brushmap.h"
#include "compiler/brushuse.h"
#include "compiler/facegeom.h"
#include "compiler/facesplit.h"
#include "compiler/lightblocks.h"
#include "compiler/mapoutput.h"
#include "compiler/mapparser.h"
#include "compiler/pipeline.h"
#include "compiler/portals.h"
#include "compiler/progress.h"
#include "compiler/pvs.h"
#include "compiler/safeoutput.h"
#include "compiler/seal.h"
#include "compiler/startpoint.h"
#include "compiler/threadpool.h"
#include "compiler/treewalk.h"
#include "compiler/viscells.h"
#include "compiler/visibility.h"
#include "core/error.h"
#include "core/matrix.h"
#include "platform/win32.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string FormatVector(const CVector& v) {
    char text[96];
    std::snprintf(text, sizeof(text), "(%.0f %.0f %.0f)", v.x, v.y, v.z);
    return text;
}

void CollectNames(const CNameNode* node, std::vector<std::string>& names) {
    std::vector<const CNameNode*> stack;
    if (node) stack.push_back(node);
    while (!stack.empty()) {
        const CNameNode* n = stack.back();
        stack.pop_back();
        if (n->index >= 0) {
            if (static_cast<size_t>(n->index) >= names.size()) names.resize(n->index + 1);
            names[n->index] = UnquotedText(n->name.GetText());
        }
        if (n->after) stack.push_back(n->after);
        if (n->before) stack.push_back(n->before);
    }
}

// Moves every face of the set by -offset, with its plane and mapping.
void MoveFaceSet(CFaceSet& set, const CVector& offset) {
    for (int32_t i = 0; i < set.count; ++i) {
        CFace& face = set.faces[i];
        for (int32_t k = 0; k < face.vertexCount; ++k)
            face.vertices[k].SetPosition(face.vertices[k].Position() - offset);
        // n . (p' + offset) + d = n . p' + (d + n . offset)
        set.planes[i].d += Dot(set.planes[i].normal, offset);
        CTexMapping& m = face.mapping;
        m.sOffset += static_cast<int32_t>(std::lround(Dot(m.sAxis, offset) / m.sScale));
        m.tOffset += static_cast<int32_t>(std::lround(Dot(m.tAxis, offset) / m.tScale));
    }
}

// The move of the map: the start point rounded to whole units (the origin
// without --recentre), nudged by part of a unit where that keeps every
// plane off the origin. The tree builder sorts a face lying in a splitting
// plane by the plane's distance term alone, so it cannot tell the two faces
// of a plane through the origin apart.
CVector RecentreOffset(const CFaceSet& set, const CVector& start) {
    CVector base(std::round(start.x), std::round(start.y), std::round(start.z));
    const CVector nudges[] = {{0, 0, 0},
                              {0.5f, 0.5f, 0.5f},
                              {0.25f, 0.5f, 0.75f},
                              {0.75f, 0.25f, 0.5f},
                              {0.5f, 0.75f, 0.25f}};
    CVector best = base;
    float bestClearance = -1;
    for (const CVector& nudge : nudges) {
        CVector offset = base + nudge;
        float clearance = 1e30f;
        for (int32_t i = 0; i < set.count; ++i)
            clearance =
                std::min(clearance, std::fabs(set.planes[i].d + Dot(set.planes[i].normal, offset)));
        if (clearance > bestClearance) {
            bestClearance = clearance;
            best = offset;
        }
        if (clearance >= 0.25f) break;
    }
    return best;
}

// Whether the flood went outside the world: to the leaf of some point beyond
// every face.
CBuildNode* OutsideReachedLeaf(CBuildNode* root, const CVector& low, const CVector& high) {
    CVector margin(64, 64, 64);
    CVector a = low - margin, b = high + margin;
    for (int corner = 0; corner < 8; ++corner) {
        CVector p((corner & 1) ? b.x : a.x, (corner & 2) ? b.y : a.y, (corner & 4) ? b.z : a.z);
        CBuildNode* leaf = FindLeaf(root, p);
        if (leaf && leaf->reached) return leaf;
    }
    return nullptr;
}

// The place of the hole: the path of portals by which the flood reached the
// outside, and on it the last portal inside the world's bounds.
bool LeakPlace(const CBuildNode* outside, const CFloodPaths& via, const CVector& low,
               const CVector& high, CVector& place, int32_t& steps, std::vector<CVector>& trail) {
    if (!via.count(outside)) return false;
    std::vector<const CPortal*> path;
    for (const CBuildNode* leaf = outside; via.count(leaf) && via.at(leaf);) {
        const CPortal* portal = via.at(leaf);
        path.push_back(portal);
        leaf = portal->leafA == leaf ? portal->leafB : portal->leafA;
    }
    std::reverse(path.begin(), path.end());
    steps = static_cast<int32_t>(path.size());
    // The line through the centres of the path's portals leaves the world's
    // bounds through the hole (portals of the open outside are huge, their
    // centres far out): the place is where it crosses the bounds.
    place = trail.front();
    auto inside = [&](const CVector& p) {
        return p.x >= low.x && p.y >= low.y && p.z >= low.z && p.x <= high.x && p.y <= high.y &&
               p.z <= high.z;
    };
    for (const CPortal* portal : path) {
        CVector centre(0, 0, 0);
        for (int32_t i = 0; i < portal->polygon.vertexCount; ++i)
            centre += portal->polygon.vertices[i].Position();
        if (portal->polygon.vertexCount > 0)
            centre /= static_cast<float>(portal->polygon.vertexCount);
        trail.push_back(centre);
        if (inside(centre)) {
            place = centre;
            continue;
        }
        // Where the segment from the last point inside leaves the box.
        CVector from = place, d = centre - place;
        float t = 1;
        const float lo[3] = {low.x, low.y, low.z}, hi[3] = {high.x, high.y, high.z};
        const float f[3] = {from.x, from.y, from.z}, v[3] = {d.x, d.y, d.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (v[axis] > 0) t = std::min(t, (hi[axis] - f[axis]) / v[axis]);
            if (v[axis] < 0) t = std::min(t, (lo[axis] - f[axis]) / v[axis]);
        }
        place = from + d * std::max(0.0f, t);
        break;
    }
    return true;
}

// The process's resident high-water mark, where the system reports it.
size_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return static_cast<size_t>(std::atoll(line.c_str() + 6)) * 1024;
    return 0;
}

// The packages a map's "wad" key names, each looked for as written (beside
// the map when relative), then by its file name beside the map and in the
// textures folder. One not found comes back as '?' and its name.
std::vector<std::string> MapWadFiles(const std::string& key, const CNvmcSettings& settings) {
    std::vector<std::string> found;
    const std::filesystem::path mapFolder = std::filesystem::path(settings.input).parent_path();
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find(';', start);
        if (end == std::string::npos) end = key.size();
        std::string name = key.substr(start, end - start);
        start = end + 1;
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
            name.pop_back();
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
            name.erase(0, 1);
        if (name.empty()) continue;
        std::replace(name.begin(), name.end(), '\\', '/');
        const std::filesystem::path written(name);
        std::vector<std::filesystem::path> tries{
            written.is_absolute() ? written : mapFolder / written, mapFolder / written.filename()};
        if (!settings.texturesDir.empty())
            tries.push_back(std::filesystem::path(settings.texturesDir) / written.filename());
        std::string hit;
        for (const auto& path : tries) {
            std::error_code ignored;
            if (std::filesystem::is_regular_file(path, ignored)) {
                hit = path.string();
                break;
            }
        }
        found.push_back(hit.empty() ? "?" + name : hit);
    }
    return found;
}

// What the stages of one compile hand on to each other. Each stage writes
// its lines to log and returns false after an error it has reported.
struct CCompile {
    CCompile(const CNvmcSettings& settings, std::ostream& log)
        : settings(settings), log(log), threads(ThreadCount(settings.threads)) {}
    CCompile(const CCompile&) = delete;
    CCompile& operator=(const CCompile&) = delete;
    ~CCompile() {
        if (portalCount > 0) FreePortals(portals, portalCount);
    }

    const CNvmcSettings& settings;
    std::ostream& log;
    const int threads;
    CBrushMap map;
    CFaceSet set;             // the world's faces, until the tree takes them
    CPassableFaces passable;  // by face id: faces that close no portal
    CVector low{0, 0, 0};     // bounds of the world's faces
    CVector high{0, 0, 0};
    std::unique_ptr<CBuildNode> tree;
    std::vector<CPortal> portals;
    int32_t portalCount = 0;
    std::vector<CVector> seeds;  // where the flood starts
    CFloodPaths floodPaths;
    std::vector<COpenPortalPart> openParts;
    std::vector<CBuildNode*> leaves;    // written, in output order
    std::vector<std::string> names;     // texture names by index
    std::vector<uint8_t> textureKinds;  // how each texture takes light, by index
    std::vector<uint8_t> rows;
    std::vector<uint8_t> blocks;
};

// The input files exist; the brush map is read into faces with the ids the
// tree keeps, and the faces that close no portal are marked.
bool ReadSource(CCompile& c, CNvmcOutput&, CNvmcStats& stats) {
    const CNvmcSettings& settings = c.settings;
    std::error_code error;
    if (!std::filesystem::is_regular_file(settings.input, error)) {
        c.log << "nvmc: cannot read " << settings.input << std::endl;
        return false;
    }
    if (!settings.lightFile.empty() &&
        !std::filesystem::is_regular_file(settings.lightFile, error)) {
        c.log << "nvmc: error: --lights " << settings.lightFile << ": no such file" << std::endl;
        return false;
    }
    if (!settings.logsDir.empty() && !std::filesystem::is_directory(settings.logsDir, error)) {
        c.log << "nvmc: error: --logs " << settings.logsDir << ": no such folder" << std::endl;
        return false;
    }
    if (!ReadBrushMap(settings.input, c.map)) {
        c.log << "nvmc: cannot read " << settings.input << std::endl;
        return false;
    }
    constexpr size_t SHOWN = 50;
    for (size_t i = 0; i < c.map.messages.size() && i < SHOWN; ++i)
        c.log << c.map.messages[i] << "\n";
    if (c.map.messages.size() > SHOWN)
        c.log << "nvmc: and " << c.map.messages.size() - SHOWN << " more\n";
    if (c.map.errorCount > 0) {
        c.log << "nvmc: " << settings.input << ": " << c.map.errorCount
              << (c.map.errorCount == 1 ? " error" : " errors") << "; nothing written" << std::endl;
        return false;
    }
    CFaceList& list = c.map.faces;
    if (!MakeFaceSet(list, c.set)) {
        c.log << "nvmc: " << settings.input << " holds no world brushes" << std::endl;
        return false;
    }
    // Brush entities and liquids are no walls: none of their faces closes a
    // portal. The set numbers the list's faces of three corners or more in
    // order.
    c.passable.assign(c.set.count, 0);
    int32_t id = 0;
    for (const CFaceListNode* node = list.faceList; node && id < c.set.count; node = node->next)
        if (node->face.vertexCount >= 3 && node->face.vertices)
            c.passable[id++] = c.map.passableFaces.count(node) ? 1 : 0;
    // The set holds copies of the faces: the list keeps only its indexes.
    for (CFaceListNode* node = list.faceList; node; node = node->next) node->face.Clear();
    CollectNames(list.nameTree, c.names);
    // The faces the conventions keep in the tree but never draw take a
    // texture index of their own after the map's.
    const int32_t hiddenTexture = static_cast<int32_t>(c.names.size());
    c.names.push_back("skip");
    // How each texture takes light, by texture index.
    for (const std::string& name : c.names) {
        CTextureConvention convention = TextureConvention(name);
        c.textureKinds.push_back(!convention.drawn ? LIGHT_TEXTURE_HIDDEN
                                 : convention.sky  ? LIGHT_TEXTURE_SKY
                                                   : LIGHT_TEXTURE_LIT);
    }
    const int32_t against =
        HideFacesAgainstSolids(c.set, c.passable, c.map.solids, hiddenTexture, c.threads);
    const int32_t insides = AddLiquidInsides(c.set, c.passable, c.names, hiddenTexture);
    stats.brushFaces = c.set.count;
    if (settings.verbose && (against > 0 || insides > 0))
        c.log << "nvmc: " << against << " faces of brush entities and liquids lie against walls, "
              << insides << " liquid faces turned inwards" << std::endl;
    if (settings.verbose)
        c.log << "nvmc: " << c.map.entities.size() << " entities, " << c.set.count
              << " brush faces, " << list.nameCount << " textures" << std::endl;
    return true;
}

// The map's player start or --start, in map coordinates before any move.
bool FindPlayerStart(const CCompile& c, CVector& start) {
    start = MapToWorld(c.settings.start);
    if (c.settings.haveStart) return true;
    bool found = false;
    for (const CMapEntity& entity : c.map.entities) {
        std::string className = Lower(entity.Value("classname"));
        CVector origin;
        if ((className == "info_player_start" || className == "info_player_deathmatch" ||
             className == "info_player_coop") &&
            entity.VectorValue("origin", origin)) {
            start = MapToWorld(origin);
            found = true;
            if (className == "info_player_start") break;
        }
    }
    return found;
}

// Beyond the limit the base squares of faces and portals would not cover
// the map: refuse it rather than lose parts of it.
bool CheckMapLimit(const CCompile& c) {
    for (const CConvexBrush& brush : c.map.solids)
        for (const CVector& corner : {brush.low, brush.high})
            if (std::max({std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z)}) >
                COMPILER_MAP_LIMIT) {
                c.log << "nvmc: error: brush " << brush.number << " of entity " << brush.entity
                      << " reaches " << FormatVector(WorldToMap(corner)) << ", beyond the limit of "
                      << COMPILER_MAP_LIMIT << " units from the origin on each axis" << std::endl;
                return false;
            }
    if (std::max({std::fabs(c.low.x), std::fabs(c.low.y), std::fabs(c.low.z), std::fabs(c.high.x),
                  std::fabs(c.high.y), std::fabs(c.high.z)}) > COMPILER_MAP_LIMIT) {
        c.log << "nvmc: error: the map spans " << FormatVector(WorldToMap(c.low)) << " to "
              << FormatVector(WorldToMap(c.high)) << ", beyond the limit of " << COMPILER_MAP_LIMIT
              << " units from the origin on each axis" << std::endl;
        return false;
    }
    return true;
}

// A start point in open space: the player start or --start when it is one,
// else the first open point entity or an open point near the middle.
bool ChooseStart(const CCompile& c, CVector& start) {
    if (FindPlayerStart(c, start)) {
        std::string problem = StartPointProblem(c.map.solids, start);
        if (!problem.empty()) {
            c.log << "nvmc: error: " << problem << "; choose another with --start X Y Z"
                  << std::endl;
            return false;
        }
        problem = StartPointOutside(start, c.low, c.high);
        if (!problem.empty()) c.log << "nvmc: warning: " << problem << std::endl;
        return true;
    }
    std::vector<CVector> candidates;
    for (const CMapEntity& entity : c.map.entities) {
        CVector origin;
        if (entity.brushCount == 0 && entity.VectorValue("origin", origin))
            candidates.push_back(MapToWorld(origin));
    }
    if (!ChooseOpenPoint(c.map.solids, candidates, c.low, c.high, start)) {
        c.log << "nvmc: error: no player start, and no open point inside the world; give one "
                 "with --start X Y Z"
              << std::endl;
        return false;
    }
    c.log << "nvmc: warning: no player start and no --start; starting at "
          << FormatVector(WorldToMap(start)) << std::endl;
    return true;
}

// The brushes' bounds, the start point, and the move that puts it at the
// origin, applied to the faces and the brushes.
bool PlaceBrushes(CCompile& c, CNvmcOutput& out, CNvmcStats&) {
    const CNvmcSettings& settings = c.settings;
    c.low = c.high = c.set.faces[0].vertices[0].Position();
    for (const CFace& face : c.set.faces)
        for (int32_t k = 0; k < face.vertexCount; ++k) {
            CVector p = face.vertices[k].Position();
            c.low = CVector(std::min(c.low.x, p.x), std::min(c.low.y, p.y), std::min(c.low.z, p.z));
            c.high =
                CVector(std::max(c.high.x, p.x), std::max(c.high.y, p.y), std::max(c.high.z, p.z));
        }
    CVector start;
    if (!CheckMapLimit(c) || !ChooseStart(c, start)) return false;
    // Even with --no-recentre the map moves by part of a unit when a plane
    // runs through the origin.
    const CVector offset = RecentreOffset(c.set, settings.recentre ? start : CVector(0, 0, 0));
    const bool moved = offset.x != 0 || offset.y != 0 || offset.z != 0;
    if (moved) {
        MoveFaceSet(c.set, offset);
        for (CConvexBrush& brush : c.map.solids) MoveBrush(brush, offset);
        c.low -= offset;
        c.high -= offset;
    }
    if (!settings.recentre && moved && settings.verbose)
        c.log << "nvmc: note: planes run through the origin; the map is moved by " << offset.x
              << " " << offset.z << " " << offset.y
              << " so that the tree can tell their two sides apart" << std::endl;
    out.offset = offset;
    out.start = start - offset;
    for (const CMapEntity& entity : c.map.entities)
        if (Lower(entity.Value("classname")) == "worldspawn") {
            out.wadKey = entity.Value("wad");
            if (out.wadKey.empty()) out.wadKey = entity.Value("_wad");
            break;
        }
    return true;
}

// The tree of the faces, the world's own splitting first and the faces that
// seal nothing only inside its leaves; each leaf made from a single face is
// bounded by it.
bool BuildWorldTree(CCompile& c, CNvmcOutput&, CNvmcStats& stats) {
    FillFacePlanes(&c.set);
    c.tree = BuildTree(&c.set, nullptr, c.passable);
    if (!c.tree) {
        c.log << "nvmc: the tree could not be built" << std::endl;
        return false;
    }
    const int32_t bounded = BoundSingleFaceLeaves(c.tree, c.passable);
    stats.treeLeaves = static_cast<int32_t>(FaceLeaves(c.tree.get()).size());
    if (c.settings.verbose)
        c.log << "nvmc: " << stats.treeLeaves << " leaves, " << bounded
              << " bounded by their single face" << std::endl;
    return true;
}

// The planes portals are cut on: the unique planes of the faces, and every
// splitting plane of the tree that is not among them. The set merges planes
// whose normals agree within the vector compare, and the twin it keeps can
// tilt off a node's plane by more than the cut's band at the square's
// corners: the square is then split by that node instead of passed to both
// sides, and the two leaves get no portal.
bool PortalPlanes(const CCompile& c, std::vector<CPlane>& planes, int32_t& uniqueCount) {
    std::unique_ptr<CPlane[]> unique;
    uniqueCount = 0;
    MakeUniquePlaneSet(c.set.planes.data(), c.set.count, unique, uniqueCount);
    if (!unique) return false;
    planes.assign(unique.get(), unique.get() + uniqueCount);
    auto key = [](const CPlane& plane) {
        std::array<uint32_t, 4> bits;
        std::memcpy(bits.data(), &plane.normal.x, 4);
        std::memcpy(bits.data() + 1, &plane.normal.y, 4);
        std::memcpy(bits.data() + 2, &plane.normal.z, 4);
        std::memcpy(bits.data() + 3, &plane.d, 4);
        return bits;
    };
    std::set<std::array<uint32_t, 4>> known;
    for (const CPlane& plane : planes) {
        known.insert(key(plane));
        known.insert(key(-plane));
    }
    WalkTree(c.tree.get(), CFirstChild::Front, [&](const CBuildNode* node) {
        if (node->HasFaces()) return false;
        if (known.insert(key(node->plane)).second) {
            known.insert(key(-node->plane));
            planes.push_back(node->plane);
        }
        return true;
    });
    return true;
}

// The portals of every plane, both ways, on threads (each plane's pieces
// depend only on the tree), linked into their leaves. With --logs the
// compiler core's own flood from the start records its leaves there; the
// sealing floods again, so without logs it is not run.
bool BuildWorldPortals(CCompile& c, CNvmcOutput& out, CNvmcStats& stats) {
    int32_t uniqueCount = 0;
    std::vector<CPlane> planes;
    if (!PortalPlanes(c, planes, uniqueCount)) {
        c.log << "nvmc: the portals could not be built" << std::endl;
        return false;
    }
    // Pieces keep to the side of their own plane they took. Passable faces
    // cover no portal.
    c.portalCount = BuildPortals(planes.data(), static_cast<int32_t>(planes.size()), c.tree.get(),
                                 c.portals, c.threads, c.passable, true);
    LinkPortals(c.portals, c.portalCount);
    if (!c.settings.logsDir.empty()) SetVisibility(c.tree.get(), out.start);
    FreeFaceSet(c.set);  // the tree holds its own copies
    stats.portals = c.portalCount;
    if (c.settings.verbose)
        c.log << "nvmc: " << uniqueCount << " unique planes of " << stats.brushFaces << ", "
              << planes.size() - uniqueCount << " splitting planes added, " << c.portalCount
              << " portals" << std::endl;
    return true;
}

// Leaks: whether the flood reached a leaf beyond every face. A leak is
// reported with its place, and its path goes to --leakfile.
bool LeakFound(const CCompile& c, const CNvmcOutput& out, CNvmcStats& stats) {
    const CNvmcSettings& settings = c.settings;
    CBuildNode* outside = OutsideReachedLeaf(c.tree.get(), c.low, c.high);
    if (!outside) return false;
    stats.leaked = true;
    CVector place = out.start;
    int32_t steps = 0;
    std::vector<CVector> trail{out.start};
    // The way the flood went out, from the seed it started at.
    const CBuildNode* first = outside;
    for (auto it = c.floodPaths.find(first); it != c.floodPaths.end() && it->second;
         it = c.floodPaths.find(first))
        first = it->second->leafA == first ? it->second->leafB : it->second->leafA;
    for (const CVector& seed : c.seeds)
        if (FindLeaf(c.tree.get(), seed) == first) {
            trail.assign(1, seed);
            place = seed;
            break;
        }
    LeakPlace(outside, c.floodPaths, c.low, c.high, place, steps, trail);
    stats.leakPoint = WorldToMap(place + out.offset);
    if (!settings.leakFile.empty()) {
        // The path from the start to the outside, one point a line, in the
        // map file's coordinates.
        std::ofstream file(settings.leakFile);
        for (const CVector& point : trail) {
            CVector p = WorldToMap(point + out.offset);
            file << p.x << " " << p.y << " " << p.z << "\n";
        }
    }
    c.log << "nvmc: " << (settings.leakTest ? "error" : "warning")
          << ": leak: the world is open to the outside, near " << FormatVector(stats.leakPoint)
          << " (" << steps << " portals from the start)" << std::endl;
    return true;
}

// Walls made of several faces, cracks and slivers of space where brushes
// meet: close the portals they leave open, then flood again through the
// portals that stay open, from the start and from every point entity (each
// stands in playable space, also where only a teleporter leads).
bool SealWorld(CCompile& c, CNvmcOutput& out, CNvmcStats& stats) {
    CSealStats seal;
    SealPortals(c.portals, c.portalCount, c.threads, &seal, c.passable);
    std::vector<CBuildNode*> all = FaceLeaves(c.tree.get(), CFirstChild::Back);
    seal.slivers = CloseSliverLeaves(all, c.threads);
    seal.hidden = CloseHiddenLeaves(all, c.map.solids, c.threads);
    c.seeds.assign(1, out.start);
    for (const CMapEntity& entity : c.map.entities) {
        CVector origin;
        if (entity.brushCount == 0 && !IsWorldBrushEntity(entity.Value("classname")) &&
            entity.VectorValue("origin", origin))
            c.seeds.push_back(MapToWorld(origin) - out.offset);
    }
    seal.reached = FloodOpenPortals(c.tree.get(), c.seeds, c.map.solids, &c.floodPaths, c.threads,
                                    &c.openParts);
    stats.sealedPortals = seal.closed + seal.narrow;
    if (c.settings.verbose)
        c.log << "nvmc: sealing closed " << seal.closed << " of " << seal.examined
              << " portals with faces on their plane (" << seal.byNeighbours
              << " with the faces of neighbouring leaves), and " << seal.narrow
              << " narrower than the tolerance; " << seal.slivers << " sliver leaves, "
              << seal.hidden << " inside brushes; " << seal.reached << " nodes reached"
              << std::endl;
    return !LeakFound(c, out, stats) || !c.settings.leakTest;
}

// The rows of the leaves that are written; the portals go after them.
bool ComputeRows(CCompile& c, CNvmcOutput&, CNvmcStats& stats) {
    c.leaves = OutputLeaves(c.tree.get());
    stats.leaves = static_cast<int32_t>(c.leaves.size());
    PrepareFaces(c.leaves);
    stats.splitFaces = SplitLeafFacesForLuxels(c.leaves, c.settings.luxel, c.textureKinds);
    if (c.settings.verbose && c.settings.luxel > 0)
        c.log << "nvmc: " << stats.splitFaces << " faces added for luxels of at most "
              << c.settings.luxel << " units" << std::endl;
    if (c.settings.verbose)
        c.log << "nvmc: " << c.leaves.size() << " reached leaves of " << stats.treeLeaves << ", "
              << c.portalCount << " portals; memory so far " << PeakResidentBytes() / (1024 * 1024)
              << " MB" << std::endl;
    CPvsStats pvs;
    c.rows = ComputeCellRows(c.leaves, std::move(c.openParts), c.settings.fastVis, c.threads, &pvs,
                             c.settings.visCells, c.settings.visRounds);
    c.openParts = {};
    // Light needs the tree only.
    FreePortals(c.portals, c.portalCount);
    c.portalCount = 0;
    stats.visibleShare = pvs.visibleShare;
    stats.faceShare = pvs.faceShare;
    stats.visCells = pvs.cells;
    if (c.settings.verbose)
        c.log << "nvmc: " << pvs.portals << " one-way portals between " << pvs.cells << " cells, "
              << pvs.chainSteps << " chain steps; a leaf sees " << std::setprecision(3)
              << 100.0 * pvs.visibleShare << " % of the leaves, " << 100.0 * pvs.faceShare
              << " % of the faces" << std::defaultfloat << std::endl;
    return true;
}

// The passable brushes that cast shadows, moved as the map was.
std::vector<CConvexBrush> ShadowBrushes(const CBrushMap& map, const CVector& offset) {
    std::vector<CConvexBrush> shadows;
    for (const CKeptBrush& brush : map.brushes) {
        if (brush.use != EBrushUse::BRUSH_PASSABLE || brush.liquid || brush.volume.planes.empty())
            continue;
        const int32_t e = brush.volume.entity;
        if (e < 0 || e >= static_cast<int32_t>(map.entities.size())) continue;
        const CMapEntity& entity = map.entities[static_cast<size_t>(e)];
        if (!CastsShadow(entity.Value("classname"), entity.Value("_shadow"))) continue;
        CConvexBrush moved = brush.volume;
        MoveBrush(moved, offset);
        shadows.push_back(std::move(moved));
    }
    return shadows;
}

// The lightmap blocks of the written faces.
bool LightFaces(CCompile& c, CNvmcOutput& out, CNvmcStats& stats) {
    std::vector<CEntityKeys> entityKeys;
    for (const CMapEntity& entity : c.map.entities) entityKeys.push_back(entity.keys);
    const CLightScene scene = ReadLightScene(entityKeys, out.offset);
    CLightSettings lightSettings;
    lightSettings.lightFile = c.settings.lightFile;
    lightSettings.ambient = c.settings.ambient;
    lightSettings.threads = c.threads;
    lightSettings.textureKinds = c.textureKinds;
    lightSettings.occluders = ShadowBrushes(c.map, out.offset);
    CLightStats lightStats;
    const int32_t rowBytes = (static_cast<int32_t>(c.leaves.size()) + 7) / 8;
    c.blocks = ComputeLightBlocks(c.tree.get(), c.leaves, c.rows, rowBytes, c.map.faces.nameTree,
                                  scene, lightSettings, &lightStats);
    stats.lights = lightStats.pointLights;
    if (c.settings.verbose)
        c.log << "nvmc: " << lightStats.pointLights << " of " << scene.lights.size()
              << " lights in open space (" << scene.styledLights
              << " with a style other than the steady one left out), " << lightStats.suns
              << " sky lights through " << lightStats.skyFaces << " sky faces, "
              << lightStats.glowingFaces << " glowing faces" << std::endl;
    return true;
}

// The compiled map's tables; faces of textures that are not drawn stay in
// the tree but are not written.
bool MakeTables(CCompile& c, CNvmcOutput& out, CNvmcStats& stats) {
    std::vector<uint8_t> hidden(c.names.size(), 0);
    for (size_t i = 0; i < c.names.size(); ++i) hidden[i] = !TextureConvention(c.names[i]).drawn;
    for (const CBuildNode* leaf : c.leaves)
        for (const CFace& face : leaf->faces)
            if (face.textureIndex >= 0 && face.textureIndex < static_cast<int32_t>(hidden.size()) &&
                hidden[face.textureIndex])
                ++stats.hiddenFaces;
    out.tables = MakeMapTables(c.tree.get(), c.leaves, c.names, std::move(c.rows),
                               std::move(c.blocks), hidden);
    stats.faces = static_cast<int32_t>(out.tables.faces.size());
    if (c.settings.verbose)
        c.log << "nvmc: " << stats.faces << " faces written, " << stats.hiddenFaces
              << " of tool textures left out" << std::endl;
    if (!TablesContainPoint(out.tables, CVector(0, 0, 0)))
        c.log << "nvmc: warning: the origin is not in open space; the viewer starts its camera "
                 "there"
              << (c.settings.recentre ? "" : " (without --no-recentre the start point moves to it)")
              << std::endl;
    return true;
}

// The stages in order: the name each line gives, whether it counts its
// work for a live share, the stage, and the statistic that keeps its time.
struct CStage {
    const char* name;
    bool counted;
    bool (*run)(CCompile&, CNvmcOutput&, CNvmcStats&);
    double CNvmcStats::*seconds;
};
constexpr CStage COMPILE_STAGES[] = {
    {"parse", false, ReadSource, &CNvmcStats::parseSeconds},
    {"brushes", false, PlaceBrushes, nullptr},
    {"tree", false, BuildWorldTree, &CNvmcStats::treeSeconds},
    {"portals", true, BuildWorldPortals, &CNvmcStats::portalSeconds},
    {"sealing and flood", true, SealWorld, &CNvmcStats::sealSeconds},
    {"visibility", true, ComputeRows, &CNvmcStats::visSeconds},
    {"light", true, LightFaces, &CNvmcStats::lightSeconds},
    {"tables", false, MakeTables, nullptr},
};

EProgressMode ProgressMode(const CNvmcSettings& settings) {
    if (!settings.verbose) return EProgressMode::QUIET;
    return settings.terminal ? EProgressMode::TERMINAL : EProgressMode::PLAIN;
}

}  // namespace

const char* NvmcUsage() {
    return "usage: nvmc [options] INPUT.map OUTPUT.nvm\n"
           "  --lights FILE     glowing textures: name red green blue intensity per line\n"
           "  --textures DIR    textures for the map: NAME.bmp, .png, .tga or .jpg, any case\n"
           "  --wad FILE        a texture package (WAD2 or WAD3) to take textures from;\n"
           "                    the packages named by the map's \"wad\" key are read too\n"
           "  --start X Y Z     start point in map coordinates (default: the player start)\n"
           "  --no-recentre     keep the map's coordinates (by default the map moves so\n"
           "                    that the start point is the origin, where the viewer starts)\n"
           "  --leaktest        fail when the world is not sealed\n"
           "  --leakfile FILE   write the path of a leak, one point a line\n"
           "  --fastvis         conservative visibility, without following lines of sight\n"
           "  --visrounds N     rounds of the full visibility pass, 1..16 (default 2):\n"
           "                    fewer compile faster, more give tighter rows\n"
           "  --ambient N       lightmap floor, 0..255\n"
           "  --luxel UNITS     split faces whose luxels would be coarser (default 16; 0: never)\n"
           "  --threads N       threads for visibility and light (default: all)\n"
           "  --notextures      write no bitmaps\n"
           "  --logs DIR        write the compiler's token and flood logs into DIR\n"
           "  --quiet           no progress\n";
}

namespace {

// Options that stand alone.
struct CSwitchOption {
    const char* name;
    void (*set)(CNvmcSettings&);
};
const CSwitchOption SWITCH_OPTIONS[] = {
    {"--recentre", [](CNvmcSettings& s) { s.recentre = true; }},
    {"--recenter", [](CNvmcSettings& s) { s.recentre = true; }},
    {"--no-recentre", [](CNvmcSettings& s) { s.recentre = false; }},
    {"--no-recenter", [](CNvmcSettings& s) { s.recentre = false; }},
    {"--leaktest", [](CNvmcSettings& s) { s.leakTest = true; }},
    {"--fastvis", [](CNvmcSettings& s) { s.fastVis = true; }},
    {"--notextures", [](CNvmcSettings& s) { s.writeTextures = false; }},
    {"--quiet", [](CNvmcSettings& s) { s.verbose = false; }},
};

// Options followed by a file or folder.
struct CPathOption {
    const char* name;
    void (*set)(CNvmcSettings&, const char*);
};
const CPathOption PATH_OPTIONS[] = {
    {"--lights", [](CNvmcSettings& s, const char* path) { s.lightFile = path; }},
    {"--textures", [](CNvmcSettings& s, const char* path) { s.texturesDir = path; }},
    {"--wad", [](CNvmcSettings& s, const char* path) { s.wadFiles.push_back(path); }},
    {"--logs", [](CNvmcSettings& s, const char* path) { s.logsDir = path; }},
    {"--leakfile", [](CNvmcSettings& s, const char* path) { s.leakFile = path; }},
};

// Options followed by one number in low..high (whole: no fraction).
struct CNumberOption {
    const char* name;
    float low, high;
    bool whole;
    const char* needs;  // what a message says it needs; null: the whole numbers in range
    void (*set)(CNvmcSettings&, float);
};
const CNumberOption NUMBER_OPTIONS[] = {
    {"--luxel", 0, 4096, false, "a number of units from 0 (no splitting) to 4096",
     [](CNvmcSettings& s, float v) { s.luxel = v; }},
    {"--ambient", 0, 255, false, "a number from 0 to 255",
     [](CNvmcSettings& s, float v) { s.ambient = v; }},
    {"--visrounds", 1, PVS_MAX_ROUNDS, true, nullptr,
     [](CNvmcSettings& s, float v) { s.visRounds = static_cast<int>(v); }},
    {"--threads", 1, 256, true, nullptr,
     [](CNvmcSettings& s, float v) { s.threads = static_cast<int>(v); }},
};

// The command line as it is read: argument i and those after it.
struct CArgumentReader {
    int argc;
    const char* const* argv;
    int i = 1;

    bool HasValue() const { return i + 1 < argc; }
    // The next argument as a finite number.
    bool Number(float& out) {
        if (!HasValue()) return false;
        char* end = nullptr;
        out = std::strtof(argv[++i], &end);
        return end && *end == 0 && std::isfinite(out);
    }
};

// Reads a number option at the reader's argument; false with a message when
// its number is missing or out of range.
bool ReadNumberOption(const CNumberOption& option, CArgumentReader& reader, CNvmcSettings& settings,
                      std::string& error) {
    float value = 0;
    if (!reader.Number(value) || value < option.low || value > option.high ||
        (option.whole && value != std::floor(value))) {
        error = std::string(option.name) + " needs " +
                (option.needs ? std::string(option.needs)
                              : "a whole number from " + std::to_string(int(option.low)) + " to " +
                                    std::to_string(int(option.high)));
        return false;
    }
    option.set(settings, value);
    return true;
}

// Reads the option at the reader's argument. False with a message for an
// unknown option or a bad value.
bool ReadOption(const std::string& arg, CArgumentReader& reader, CNvmcSettings& settings,
                std::string& error) {
    for (const CSwitchOption& option : SWITCH_OPTIONS)
        if (arg == option.name) {
            option.set(settings);
            return true;
        }
    for (const CPathOption& option : PATH_OPTIONS)
        if (arg == option.name && reader.HasValue()) {
            option.set(settings, reader.argv[++reader.i]);
            return true;
        }
    for (const CNumberOption& option : NUMBER_OPTIONS)
        if (arg == option.name) return ReadNumberOption(option, reader, settings, error);
    if (arg == "--start") {
        float x, y, z;
        if (!reader.Number(x) || !reader.Number(y) || !reader.Number(z)) {
            error = "--start needs three numbers";
            return false;
        }
        settings.start = CVector(x, y, z);
        settings.haveStart = true;
        return true;
    }
    error = "unknown or incomplete option " + arg;
    return false;
}

}  // namespace

bool ParseNvmcArguments(int argc, const char* const* argv, CNvmcSettings& settings,
                        std::string& error) {
    std::vector<std::string> files;
    for (CArgumentReader reader{argc, argv}; reader.i < argc; ++reader.i) {
        const std::string arg = argv[reader.i];
        if (arg.size() > 1 && arg[0] == '-') {
            if (!ReadOption(arg, reader, settings, error)) return false;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        error = "expected INPUT.map and OUTPUT.nvm";
        return false;
    }
    settings.input = files[0];
    settings.output = files[1];
    return true;
}

int CompileMap(const CNvmcSettings& settings, CNvmcOutput& out, CNvmcStats& stats,
               std::ostream& err) {
    CScratchDrive drive(settings.logsDir);
    CStageProgress progress(err, ProgressMode(settings));
    // A stage's lines wait until its progress line is done.
    std::ostringstream lines;
    CCompile compile(settings, lines);
    for (const CStage& stage : COMPILE_STAGES) {
        progress.Begin(stage.name, stage.counted);
        bool ok = false;
        try {
            ok = stage.run(compile, out, stats);
        } catch (const CError& error) {
            lines << "nvmc: " << (error.GetMessage() ? error.GetMessage() : "error") << std::endl;
        }
        const double seconds = progress.End();
        if (stage.seconds) stats.*stage.seconds = seconds;
        err << lines.str() << std::flush;
        lines.str("");
        if (!ok) return 1;
    }
    stats.peakBytes = PeakResidentBytes();
    return 0;
}

namespace {

// Writes the map file and, unless told not to, the texture bitmaps beside it.
bool WriteOutput(const CNvmcSettings& settings, const CNvmcOutput& out, std::ostream& err) {
    std::string error;
    if (!ReplaceFile(
            settings.output,
            [&](const std::string& path) { return WriteMapFile(path.c_str(), out.tables); },
            error)) {
        err << "nvmc: error: " << error << std::endl;
        return false;
    }
    if (!settings.writeTextures) return true;
    std::filesystem::path folder = std::filesystem::path(settings.output).parent_path();
    if (folder.empty()) folder = ".";
    CTextureSources sources;
    sources.outputFolder = folder.string();
    sources.texturesDir = settings.texturesDir;
    sources.wadFiles = settings.wadFiles;
    for (const std::string& wad : MapWadFiles(out.wadKey, settings)) {
        if (!wad.empty() && wad[0] == '?')
            err << "nvmc: warning: the map's texture package " << wad.substr(1)
                << " is not found (give it with --wad FILE)" << std::endl;
        else
            sources.wadFiles.push_back(wad);
    }
    std::vector<CTextureUse> uses(out.tables.textureNames.size());
    for (size_t i = 0; i < uses.size(); ++i) uses[i].name = out.tables.textureNames[i];
    for (const CMapWriterFace& face : out.tables.faces)
        if (face.textureIndex >= 0 && static_cast<size_t>(face.textureIndex) < uses.size())
            ++uses[face.textureIndex].faces;
    CTextureReport report;
    if (!WriteTextureBitmaps(uses, sources, report, err, error)) {
        err << "nvmc: error: " << error << std::endl;
        return false;
    }
    if (!report.missing.empty()) {
        err << "nvmc: warning: " << report.missing.size()
            << " textures found nowhere, written as placeholders:";
        for (const CTextureUse& use : report.missing)
            err << " " << use.name << " (" << use.faces << (use.faces == 1 ? " face)" : " faces)");
        err << std::endl;
    }
    if (settings.verbose)
        err << "nvmc: textures: " << report.copied << " bitmaps copied, " << report.converted
            << " images converted, " << report.unpacked << " from packages, " << report.kept
            << " kept beside the map, " << report.missing.size() << " placeholders" << std::endl;
    return true;
}

// Everything that would stop the write, checked before the compile.
bool CheckOutputs(const CNvmcSettings& settings, std::ostream& err) {
    std::string error;
    if (!CheckOutputPath(settings.input, settings.output, error)) {
        err << "nvmc: error: " << error << std::endl;
        return false;
    }
    std::error_code ignored;
    if (settings.writeTextures && !settings.texturesDir.empty() &&
        !std::filesystem::is_directory(settings.texturesDir, ignored)) {
        err << "nvmc: error: --textures " << settings.texturesDir << ": no such folder"
            << std::endl;
        return false;
    }
    for (const std::string& wad : settings.wadFiles)
        if (!std::filesystem::is_regular_file(wad, ignored)) {
            err << "nvmc: error: --wad " << wad << ": no such file" << std::endl;
            return false;
        }
    return true;
}

}  // namespace

int RunNvmc(const CNvmcSettings& settings, std::ostream& errStream, CNvmcStats* statsOut) {
    CWarningCountBuffer counting(errStream);
    std::ostream err(&counting);
    CNvmcStats stats;
    CNvmcOutput out;
    int code = CheckOutputs(settings, err) ? CompileMap(settings, out, stats, err) : 1;
    if (code == 0) {
        CStageProgress progress(err, ProgressMode(settings));
        progress.Begin("write", false);
        const bool written = WriteOutput(settings, out, err);
        stats.writeSeconds = progress.End();
        code = written ? 0 : 1;
    }
    stats.warnings = counting.Count();
    if (code == 0 && settings.verbose)
        err << "nvmc: wrote " << settings.output << ": " << out.tables.faces.size() << " faces, "
            << out.tables.leaves.size() << " leaves, " << out.tables.nodes.size() << " nodes, "
            << out.tables.textureNames.size() << " textures; a leaf sees " << std::fixed
            << std::setprecision(1) << 100.0 * stats.visibleShare
            << " % of the leaves; peak memory " << stats.peakBytes / (1024 * 1024) << " MB; "
            << stats.warnings << (stats.warnings == 1 ? " warning" : " warnings")
            << std::defaultfloat << std::endl;
    err.flush();
    if (statsOut) *statsOut = stats;
    return code;
}

int NvmcMain(int argc, const char* const* argv, std::ostream& err, bool terminal) {
    try {
        CNvmcSettings settings;
        std::string error;
        if (!ParseNvmcArguments(argc, argv, settings, error)) {
            err << "nvmc: " << error << "\n" << NvmcUsage();
            return 2;
        }
        settings.terminal = terminal;
        return RunNvmc(settings, err);
    } catch (const std::bad_alloc&) {
        err << "nvmc: error: out of memory" << std::endl;
    } catch (const std::exception& exception) {
        err << "nvmc: error: " << exception.what() << std::endl;
    }
    return 1;
}
