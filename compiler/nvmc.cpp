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
#include "compiler/pvs.h"
#include "compiler/safeoutput.h"
#include "compiler/seal.h"
#include "compiler/startpoint.h"
#include "compiler/threadpool.h"
#include "compiler/treewalk.h"
#include "compiler/visibility.h"
#include "core/error.h"
#include "core/matrix.h"
#include "platform/win32.h"

namespace {

using CClock = std::chrono::steady_clock;

double SecondsSince(CClock::time_point start) {
    return std::chrono::duration<double>(CClock::now() - start).count();
}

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

// Where the core's fixed-path logs (tokens.txt, vis.txt) go during a run:
// the --logs folder, or else a scratch folder removed afterwards, also when
// a signal stops the run. Drive C: is restored for the caller.
class CScratchDrive {
public:
    explicit CScratchDrive(const std::string& logsDir) {
        if (const char* previous = std::getenv("NORVIK_DRIVE_C")) {
            hadDrive = true;
            savedDrive = previous;
        }
        std::string drive = logsDir;
        if (drive.empty()) {
            std::error_code error;
            std::string temp = std::filesystem::temp_directory_path(error).string();
            if (error) temp = "/tmp";
            folder = UnusedPathIn(temp, "nvmc-");
            if (!std::filesystem::create_directory(folder, error)) {
                folder.clear();
                return;
            }
            cleanup.push_back(std::make_unique<CRemoveOnSignal>(folder));
            for (const char* log : {"tokens.txt", "vis.txt"})
                cleanup.push_back(std::make_unique<CRemoveOnSignal>(folder + "/" + log));
            drive = folder;
        }
        setenv("NORVIK_DRIVE_C", drive.c_str(), 1);
    }
    ~CScratchDrive() {
        if (hadDrive)
            setenv("NORVIK_DRIVE_C", savedDrive.c_str(), 1);
        else
            unsetenv("NORVIK_DRIVE_C");
        if (folder.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    std::string folder;  // the scratch folder; empty with --logs
    bool hadDrive = false;
    std::string savedDrive;
    std::vector<std::unique_ptr<CRemoveOnSignal>> cleanup;
};

// A stream buffer that forwards to another stream and keeps a copy.
class CTeeBuffer : public std::stringbuf {
public:
    CTeeBuffer(std::ostream& target, bool forward) : target(target), forward(forward) {}
    int sync() override {
        if (forward) target << str().substr(written);
        target.flush();
        written = str().size();
        return 0;
    }

private:
    std::ostream& target;
    bool forward;
    size_t written = 0;
};

double ReportedSeconds(const std::string& report, const char* prefix) {
    size_t at = report.find(prefix);
    if (at == std::string::npos) return 0;
    return std::atof(report.c_str() + at + std::strlen(prefix));
}

double Seconds(DWORD start) {
    return (WinClock() - start) / 1000.0;
}

// The portals of every plane, both ways, as BuildPortals makes them, with
// the planes shared out over threads: each plane's pieces depend only on
// the tree. The array comes out in BuildPortals' order. Pieces keep to the
// side of their own plane they took.
int32_t BuildPortalsInParallel(CPlane* planes, int32_t planeCount, CBuildNode* root, int threads,
                               std::vector<CPortal>& out, const CPassableFaces& passable) {
    return BuildPortals(planes, planeCount, root, out, threads, passable, true);
}

// Tree, unique planes, portals and the flood, reported as the compile
// pipeline reports them; the portal stage runs on threads. Passable faces
// (of liquids) neither bound a leaf nor cover a portal.
bool RunGeometryStages(CFaceSet& set, const CVector& start, int threads,
                       const CPassableFaces& passable, std::vector<CPortal>& portals,
                       int32_t& portalCount, std::unique_ptr<CBuildNode>& tree, std::ostream& log) {
    portalCount = 0;
    log << "======= Creating tree. =======" << std::endl;
    DWORD clock = WinClock();
    tree = BuildTree(&set, nullptr);
    if (!tree) return false;
    log << "Tree created in " << Seconds(clock) << " seconds." << std::endl;
    int32_t bounded = BoundSingleFaceLeaves(tree, passable);
    log << "Leaves bounded by their single face: " << bounded << std::endl;

    log << "\n= Creating unique plane set. =" << std::endl;
    clock = WinClock();
    std::unique_ptr<CPlane[]> unique;
    int32_t uniqueCount = 0;
    MakeUniquePlaneSet(set.planes.data(), set.count, unique, uniqueCount);
    if (!unique) return false;
    log << "Set created in " << Seconds(clock) << " seconds." << std::endl;
    log << "Original plane count:\t" << set.count << std::endl;
    log << "Unique plane count:\t" << uniqueCount << std::endl;

    // Every splitting plane of the tree gets a square of its own. The set
    // merges planes whose normals agree within the vector compare, and the
    // twin it keeps can tilt off a node's plane by more than the cut's band
    // at the square's corners: the square is then split by that node instead
    // of passed to both sides, and the two leaves get no portal.
    std::vector<CPlane> portalPlanes(unique.get(), unique.get() + uniqueCount);
    {
        auto key = [](const CPlane& plane) {
            std::array<uint32_t, 4> bits;
            std::memcpy(bits.data(), &plane.normal.x, 4);
            std::memcpy(bits.data() + 1, &plane.normal.y, 4);
            std::memcpy(bits.data() + 2, &plane.normal.z, 4);
            std::memcpy(bits.data() + 3, &plane.d, 4);
            return bits;
        };
        std::set<std::array<uint32_t, 4>> known;
        for (const CPlane& plane : portalPlanes) {
            known.insert(key(plane));
            known.insert(key(-plane));
        }
        WalkTree(tree.get(), CFirstChild::Front, [&](const CBuildNode* node) {
            if (node->HasFaces()) return false;
            if (known.insert(key(node->plane)).second) {
                known.insert(key(-node->plane));
                portalPlanes.push_back(node->plane);
            }
            return true;
        });
    }
    log << "Splitting planes added:\t" << portalPlanes.size() - uniqueCount << std::endl;

    log << "\n===== Creating portals. ======" << std::endl;
    clock = WinClock();
    portalCount =
        BuildPortalsInParallel(portalPlanes.data(), static_cast<int32_t>(portalPlanes.size()),
                               tree.get(), threads, portals, passable);
    LinkPortals(portals, portalCount);
    log << "Portals created in " << Seconds(clock) << " seconds." << std::endl;

    log << "\n==== Setting visibility. =====" << std::endl;
    clock = WinClock();
    SetVisibility(tree.get(), start);
    log << "Visibility set in " << Seconds(clock) << " seconds." << std::endl;
    return true;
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
           "  --visrounds N     rounds of the full visibility pass, 1..16 (default 3):\n"
           "                    fewer compile faster, more give tighter rows\n"
           "  --ambient N       lightmap floor, 0..255\n"
           "  --luxel UNITS     split faces whose luxels would be coarser (default 16; 0: never)\n"
           "  --threads N       threads for visibility and light (default: all)\n"
           "  --notextures      write no bitmaps\n"
           "  --logs DIR        write the compiler's token and flood logs into DIR\n"
           "  --quiet           no progress\n";
}

bool ParseNvmcArguments(int argc, const char* const* argv, CNvmcSettings& settings,
                        std::string& error) {
    std::vector<std::string> files;
    auto number = [&](int& i, float& out) {
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        out = std::strtof(argv[++i], &end);
        return end && *end == 0 && std::isfinite(out);
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        float value = 0;
        if (arg == "--lights" && i + 1 < argc) {
            settings.lightFile = argv[++i];
        } else if (arg == "--textures" && i + 1 < argc) {
            settings.texturesDir = argv[++i];
        } else if (arg == "--start") {
            float x, y, z;
            if (!number(i, x) || !number(i, y) || !number(i, z)) {
                error = "--start needs three numbers";
                return false;
            }
            settings.start = CVector(x, y, z);
            settings.haveStart = true;
        } else if (arg == "--wad" && i + 1 < argc) {
            settings.wadFiles.push_back(argv[++i]);
        } else if (arg == "--logs" && i + 1 < argc) {
            settings.logsDir = argv[++i];
        } else if (arg == "--leakfile" && i + 1 < argc) {
            settings.leakFile = argv[++i];
        } else if (arg == "--recentre" || arg == "--recenter") {
            settings.recentre = true;
        } else if (arg == "--no-recentre" || arg == "--no-recenter") {
            settings.recentre = false;
        } else if (arg == "--leaktest") {
            settings.leakTest = true;
        } else if (arg == "--fastvis") {
            settings.fastVis = true;
        } else if (arg == "--notextures") {
            settings.writeTextures = false;
        } else if (arg == "--quiet") {
            settings.verbose = false;
        } else if (arg == "--luxel") {
            if (!number(i, value) || value < 0 || value > 4096) {
                error = "--luxel needs a number of units from 0 (no splitting) to 4096";
                return false;
            }
            settings.luxel = value;
        } else if (arg == "--ambient") {
            if (!number(i, value) || value < 0 || value > 255) {
                error = "--ambient needs a number from 0 to 255";
                return false;
            }
            settings.ambient = value;
        } else if (arg == "--visrounds") {
            if (!number(i, value) || value < 1 || value > PVS_MAX_ROUNDS ||
                value != std::floor(value)) {
                error =
                    "--visrounds needs a whole number from 1 to " + std::to_string(PVS_MAX_ROUNDS);
                return false;
            }
            settings.visRounds = static_cast<int>(value);
        } else if (arg == "--threads") {
            if (!number(i, value) || value < 1 || value > 256 || value != std::floor(value)) {
                error = "--threads needs a whole number from 1 to 256";
                return false;
            }
            settings.threads = static_cast<int>(value);
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown or incomplete option " + arg;
            return false;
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
    const int threads = ThreadCount(settings.threads);
    auto progress = [&](const char* stage, double seconds) {
        if (settings.verbose)
            err << "nvmc: " << stage << " " << std::fixed << std::setprecision(3) << seconds << " s"
                << std::defaultfloat << std::endl;
    };

    // Parse.
    auto clock = CClock::now();
    {
        std::error_code error;
        if (!std::filesystem::is_regular_file(settings.input, error)) {
            err << "nvmc: cannot read " << settings.input << std::endl;
            return 1;
        }
        if (!settings.lightFile.empty() &&
            !std::filesystem::is_regular_file(settings.lightFile, error)) {
            err << "nvmc: error: --lights " << settings.lightFile << ": no such file" << std::endl;
            return 1;
        }
        if (!settings.logsDir.empty() && !std::filesystem::is_directory(settings.logsDir, error)) {
            err << "nvmc: error: --logs " << settings.logsDir << ": no such folder" << std::endl;
            return 1;
        }
    }
    CBrushMap map;
    if (!ReadBrushMap(settings.input, map)) {
        err << "nvmc: cannot read " << settings.input << std::endl;
        return 1;
    }
    {
        constexpr size_t SHOWN = 50;
        for (size_t i = 0; i < map.messages.size() && i < SHOWN; ++i)
            err << map.messages[i] << "\n";
        if (map.messages.size() > SHOWN)
            err << "nvmc: and " << map.messages.size() - SHOWN << " more\n";
        if (map.errorCount > 0) {
            err << "nvmc: " << settings.input << ": " << map.errorCount
                << (map.errorCount == 1 ? " error" : " errors") << "; nothing written" << std::endl;
            return 1;
        }
        err.flush();
    }
    CFaceList& list = map.faces;
    const std::vector<CMapEntity>& entities = map.entities;
    std::vector<CConvexBrush>& brushes = map.solids;
    const std::unordered_set<const CFaceListNode*>& passableFaces = map.passableFaces;
    CFaceSet set;
    if (!MakeFaceSet(list, set)) {
        err << "nvmc: " << settings.input << " holds no world brushes" << std::endl;
        return 1;
    }
    // Brush entities and liquids are no walls: none of their faces closes a
    // portal. The set numbers the list's faces of three
    // corners or more in order.
    CPassableFaces passable(set.count, 0);
    {
        int32_t id = 0;
        for (const CFaceListNode* node = list.faceList; node && id < set.count; node = node->next)
            if (node->face.vertexCount >= 3 && node->face.vertices)
                passable[id++] = passableFaces.count(node) ? 1 : 0;
    }
    stats.brushFaces = set.count;
    // The set holds copies of the faces: the list keeps only its indexes.
    for (CFaceListNode* node = list.faceList; node; node = node->next) node->face.Clear();
    stats.parseSeconds = SecondsSince(clock);
    progress("parsed", stats.parseSeconds);
    if (settings.verbose)
        err << "nvmc: " << entities.size() << " entities, " << set.count << " brush faces, "
            << list.nameCount << " textures" << std::endl;

    // The start point, and the move that puts it at the origin.
    CVector start = MapToWorld(settings.start);
    bool haveStart = settings.haveStart;
    if (!haveStart) {
        for (const CMapEntity& entity : entities) {
            std::string className = Lower(entity.Value("classname"));
            CVector origin;
            if ((className == "info_player_start" || className == "info_player_deathmatch" ||
                 className == "info_player_coop") &&
                entity.VectorValue("origin", origin)) {
                start = MapToWorld(origin);
                haveStart = true;
                if (className == "info_player_start") break;
            }
        }
    }
    // The world's bounds, and a start point in open space within them.
    CVector low = set.faces[0].vertices[0].Position(), high = low;
    for (const CFace& face : set.faces)
        for (int32_t k = 0; k < face.vertexCount; ++k) {
            CVector p = face.vertices[k].Position();
            low = CVector(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
            high = CVector(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
        }
    // Beyond the limit the base squares of faces and portals would not
    // cover the map: refuse it rather than lose parts of it.
    for (const CConvexBrush& brush : brushes)
        for (const CVector& corner : {brush.low, brush.high})
            if (std::max({std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z)}) >
                COMPILER_MAP_LIMIT) {
                err << "nvmc: error: brush " << brush.number << " of entity " << brush.entity
                    << " reaches " << FormatVector(WorldToMap(corner)) << ", beyond the limit of "
                    << COMPILER_MAP_LIMIT << " units from the origin on each axis" << std::endl;
                return 1;
            }
    if (std::max({std::fabs(low.x), std::fabs(low.y), std::fabs(low.z), std::fabs(high.x),
                  std::fabs(high.y), std::fabs(high.z)}) > COMPILER_MAP_LIMIT) {
        err << "nvmc: error: the map spans " << FormatVector(WorldToMap(low)) << " to "
            << FormatVector(WorldToMap(high)) << ", beyond the limit of " << COMPILER_MAP_LIMIT
            << " units from the origin on each axis" << std::endl;
        return 1;
    }
    if (haveStart) {
        std::string problem = StartPointProblem(brushes, start);
        if (!problem.empty()) {
            err << "nvmc: error: " << problem << "; choose another with --start X Y Z" << std::endl;
            return 1;
        }
        problem = StartPointOutside(start, low, high);
        if (!problem.empty()) err << "nvmc: warning: " << problem << std::endl;
    } else {
        std::vector<CVector> candidates;
        for (const CMapEntity& entity : entities) {
            CVector origin;
            if (entity.brushCount == 0 && entity.VectorValue("origin", origin))
                candidates.push_back(MapToWorld(origin));
        }
        if (!ChooseOpenPoint(brushes, candidates, low, high, start)) {
            err << "nvmc: error: no player start, and no open point inside the world; give one "
                   "with --start X Y Z"
                << std::endl;
            return 1;
        }
        err << "nvmc: warning: no player start and no --start; starting at "
            << FormatVector(WorldToMap(start)) << std::endl;
    }
    CVector offset(0, 0, 0);
    // Even with --no-recentre the map moves by part of a unit when a plane
    // runs through the origin.
    offset = RecentreOffset(set, settings.recentre ? start : CVector(0, 0, 0));
    if (offset.x != 0 || offset.y != 0 || offset.z != 0) {
        MoveFaceSet(set, offset);
        for (CConvexBrush& brush : brushes) {
            for (CPlane& plane : brush.planes) plane.d += Dot(plane.normal, offset);
            brush.low -= offset;
            brush.high -= offset;
        }
        low -= offset;
        high -= offset;
    }
    if (!settings.recentre && (offset.x != 0 || offset.y != 0 || offset.z != 0) && settings.verbose)
        err << "nvmc: note: planes run through the origin; the map is moved by " << offset.x << " "
            << offset.z << " " << offset.y << " so that the tree can tell their two sides apart"
            << std::endl;
    out.offset = offset;
    out.start = start - offset;
    for (const CMapEntity& entity : entities)
        if (Lower(entity.Value("classname")) == "worldspawn") {
            out.wadKey = entity.Value("wad");
            if (out.wadKey.empty()) out.wadKey = entity.Value("_wad");
            break;
        }

    // Tree, unique planes, portals and the flood, with the pipeline's report.
    FillFacePlanes(&set);
    std::vector<CPortal> portals;
    int32_t portalCount = 0;
    std::unique_ptr<CBuildNode> tree;
    clock = CClock::now();
    CTeeBuffer teeBuffer(err, settings.verbose);
    std::ostream report(&teeBuffer);
    bool compiled = false;
    try {
        compiled = RunGeometryStages(set, out.start, threads, passable, portals, portalCount, tree,
                                     report);
    } catch (const CError& error) {
        report.flush();
        err << "nvmc: " << (error.GetMessage() ? error.GetMessage() : "error") << std::endl;
        return 1;
    }
    report.flush();
    double pipelineSeconds = SecondsSince(clock);
    stats.treeSeconds = ReportedSeconds(teeBuffer.str(), "Tree created in ");
    stats.portalSeconds = std::max(0.0, pipelineSeconds - stats.treeSeconds);
    stats.portals = portalCount;
    FreeFaceSet(set);  // the tree holds its own copies
    if (!compiled || !tree) {
        err << "nvmc: the tree or its portals could not be built" << std::endl;
        if (tree) FreePortals(portals, portalCount);
        return 1;
    }
    progress("tree, portals and flood", pipelineSeconds);

    // Walls made of several faces, cracks and slivers of space where brushes
    // meet: close the portals they leave open, then flood again through the
    // portals that stay open.
    clock = CClock::now();
    CSealStats seal;
    SealPortals(portals, portalCount, threads, &seal, passable);
    {
        std::vector<CBuildNode*> all = FaceLeaves(tree.get(), CFirstChild::Back);
        seal.slivers = CloseSliverLeaves(all, threads);
        seal.hidden = CloseHiddenLeaves(all, brushes, threads);
    }
    // Every point entity stands in playable space, also where only a
    // teleporter leads: the flood starts from each of them too.
    std::vector<CVector> seeds{out.start};
    for (const CMapEntity& entity : entities) {
        CVector origin;
        if (entity.brushCount == 0 && !IsWorldBrushEntity(entity.Value("classname")) &&
            entity.VectorValue("origin", origin))
            seeds.push_back(MapToWorld(origin) - offset);
    }
    CFloodPaths floodPaths;
    std::vector<COpenPortalPart> openParts;
    seal.reached = FloodOpenPortals(tree.get(), seeds, brushes, &floodPaths, threads, &openParts);
    stats.sealSeconds = SecondsSince(clock);
    stats.sealedPortals = seal.closed + seal.narrow;
    progress("sealing and flood", stats.sealSeconds);
    if (settings.verbose)
        err << "nvmc: sealing closed " << seal.closed << " of " << seal.examined
            << " portals with faces on their plane (" << seal.byNeighbours
            << " with the faces of neighbouring leaves), and " << seal.narrow
            << " narrower than the tolerance; " << seal.slivers << " sliver leaves, " << seal.hidden
            << " inside brushes; " << seal.reached << " nodes reached" << std::endl;

    // Leaks: the flood reached a leaf beyond every face.
    CBuildNode* outside = OutsideReachedLeaf(tree.get(), low, high);
    if (outside) {
        stats.leaked = true;
        CVector place = out.start;
        int32_t steps = 0;
        std::vector<CVector> trail{out.start};
        // The way the flood went out, from the seed it started at.
        const CBuildNode* first = outside;
        for (auto it = floodPaths.find(first); it != floodPaths.end() && it->second;
             it = floodPaths.find(first))
            first = it->second->leafA == first ? it->second->leafB : it->second->leafA;
        for (const CVector& seed : seeds)
            if (FindLeaf(tree.get(), seed) == first) {
                trail.assign(1, seed);
                place = seed;
                break;
            }
        LeakPlace(outside, floodPaths, low, high, place, steps, trail);
        stats.leakPoint = WorldToMap(place + offset);
        if (!settings.leakFile.empty()) {
            // The path from the start to the outside, one point a line, in
            // the map file's coordinates.
            std::ofstream file(settings.leakFile);
            for (const CVector& point : trail) {
                CVector p = WorldToMap(point + offset);
                file << p.x << " " << p.y << " " << p.z << "\n";
            }
        }
        err << "nvmc: " << (settings.leakTest ? "error" : "warning")
            << ": leak: the world is open to the outside, near " << FormatVector(stats.leakPoint)
            << " (" << steps << " portals from the start)" << std::endl;
        if (settings.leakTest) {
            FreePortals(portals, portalCount);
            return 1;
        }
    }

    std::vector<CBuildNode*> leaves = OutputLeaves(tree.get());
    stats.treeLeaves = static_cast<int32_t>(FaceLeaves(tree.get()).size());
    stats.leaves = static_cast<int32_t>(leaves.size());
    PrepareFaces(leaves);
    // How each texture takes light, by texture index.
    std::vector<std::string> names;
    CollectNames(list.nameTree, names);
    std::vector<uint8_t> textureKinds;
    for (const std::string& name : names) {
        CTextureConvention convention = TextureConvention(name);
        textureKinds.push_back(!convention.drawn ? LIGHT_TEXTURE_HIDDEN
                               : convention.sky  ? LIGHT_TEXTURE_SKY
                                                 : LIGHT_TEXTURE_LIT);
    }
    stats.splitFaces = SplitLeafFacesForLuxels(leaves, settings.luxel, textureKinds);
    if (settings.verbose && settings.luxel > 0)
        err << "nvmc: " << stats.splitFaces << " faces added for luxels of at most "
            << settings.luxel << " units" << std::endl;

    if (settings.verbose)
        err << "nvmc: " << leaves.size() << " reached leaves of " << stats.treeLeaves << ", "
            << portalCount << " portals; memory so far " << PeakResidentBytes() / (1024 * 1024)
            << " MB" << std::endl;

    // Visibility rows.
    clock = CClock::now();
    CPvsStats pvs;
    std::vector<uint8_t> rows = ComputeVisibilityRows(leaves, openParts, settings.fastVis, threads,
                                                      &pvs, settings.visCells, settings.visRounds);
    openParts = {};
    stats.visSeconds = SecondsSince(clock);
    stats.visibleShare = pvs.visibleShare;
    stats.faceShare = pvs.faceShare;
    // Light needs the tree only.
    FreePortals(portals, portalCount);
    portalCount = 0;
    progress(settings.fastVis ? "visibility (fast)" : "visibility", stats.visSeconds);
    if (settings.verbose)
        err << "nvmc: " << leaves.size() << " leaves of " << stats.treeLeaves << ", " << pvs.portals
            << " one-way portals between " << pvs.cells << " cells, " << pvs.chainSteps
            << " chain steps; a leaf sees " << std::setprecision(3) << 100.0 * pvs.visibleShare
            << " % of the leaves, " << 100.0 * pvs.faceShare << " % of the faces"
            << std::defaultfloat << std::endl;

    // Light.
    clock = CClock::now();
    std::vector<CEntityKeys> entityKeys;
    for (const CMapEntity& entity : entities) entityKeys.push_back(entity.keys);
    const CLightScene scene = ReadLightScene(entityKeys, offset);
    CLightSettings lightSettings;
    lightSettings.lightFile = settings.lightFile;
    lightSettings.ambient = settings.ambient;
    lightSettings.threads = threads;
    lightSettings.textureKinds = textureKinds;
    CLightStats lightStats;
    const int32_t rowBytes = (static_cast<int32_t>(leaves.size()) + 7) / 8;
    std::vector<uint8_t> blocks = ComputeLightBlocks(
        tree.get(), leaves, rows, rowBytes, list.nameTree, scene, lightSettings, &lightStats);
    stats.lights = lightStats.pointLights;
    stats.lightSeconds = SecondsSince(clock);
    progress("light", stats.lightSeconds);
    if (settings.verbose)
        err << "nvmc: " << lightStats.pointLights << " of " << scene.lights.size()
            << " lights in open space (" << scene.styledLights
            << " with a style other than the steady one left out), " << lightStats.suns
            << " sky lights through " << lightStats.skyFaces << " sky faces, "
            << lightStats.glowingFaces << " glowing faces" << std::endl;

    // Tables.
    std::vector<uint8_t> hidden(names.size(), 0);
    for (size_t i = 0; i < names.size(); ++i) hidden[i] = !TextureConvention(names[i]).drawn;
    for (const CBuildNode* leaf : leaves)
        for (const CFace& face : leaf->faces)
            if (face.textureIndex >= 0 && face.textureIndex < static_cast<int32_t>(hidden.size()) &&
                hidden[face.textureIndex])
                ++stats.hiddenFaces;
    out.tables =
        MakeMapTables(tree.get(), leaves, names, std::move(rows), std::move(blocks), hidden);
    stats.faces = static_cast<int32_t>(out.tables.faces.size());
    if (settings.verbose)
        err << "nvmc: " << stats.faces << " faces written, " << stats.hiddenFaces
            << " of tool textures left out" << std::endl;
    if (!TablesContainPoint(out.tables, CVector(0, 0, 0)))
        err << "nvmc: warning: the origin is not in open space; the viewer starts its camera "
               "there"
            << (settings.recentre ? "" : " (without --no-recentre the start point moves to it)")
            << std::endl;
    FreePortals(portals, portalCount);
    stats.peakBytes = PeakResidentBytes();
    return 0;
}

int RunNvmc(const CNvmcSettings& settings, std::ostream& err, CNvmcStats* statsOut) {
    CNvmcStats stats;
    CNvmcOutput out;
    std::string error;
    // Everything that would stop the write is checked before the compile.
    if (!CheckOutputPath(settings.input, settings.output, error)) {
        err << "nvmc: error: " << error << std::endl;
        return 1;
    }
    if (settings.writeTextures && !settings.texturesDir.empty()) {
        std::error_code ignored;
        if (!std::filesystem::is_directory(settings.texturesDir, ignored)) {
            err << "nvmc: error: --textures " << settings.texturesDir << ": no such folder"
                << std::endl;
            return 1;
        }
    }
    for (const std::string& wad : settings.wadFiles) {
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(wad, ignored)) {
            err << "nvmc: error: --wad " << wad << ": no such file" << std::endl;
            return 1;
        }
    }
    int code = CompileMap(settings, out, stats, err);
    if (statsOut) *statsOut = stats;
    if (code != 0) return code;
    auto clock = CClock::now();
    if (!ReplaceFile(
            settings.output,
            [&](const std::string& path) { return WriteMapFile(path.c_str(), out.tables); },
            error)) {
        err << "nvmc: error: " << error << std::endl;
        return 1;
    }
    if (settings.writeTextures) {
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
            return 1;
        }
        if (!report.missing.empty()) {
            err << "nvmc: warning: " << report.missing.size()
                << " textures found nowhere, written as placeholders:";
            for (const CTextureUse& use : report.missing)
                err << " " << use.name << " (" << use.faces
                    << (use.faces == 1 ? " face)" : " faces)");
            err << std::endl;
        }
        if (settings.verbose)
            err << "nvmc: textures: " << report.copied << " bitmaps copied, " << report.converted
                << " images converted, " << report.unpacked << " from packages, " << report.kept
                << " kept beside the map, " << report.missing.size() << " placeholders"
                << std::endl;
    }
    stats.writeSeconds = SecondsSince(clock);
    if (settings.verbose)
        err << "nvmc: wrote " << settings.output << ": " << out.tables.faces.size() << " faces, "
            << out.tables.leaves.size() << " leaves, " << out.tables.nodes.size() << " nodes, "
            << out.tables.textureNames.size() << " textures in " << std::fixed
            << std::setprecision(3) << stats.writeSeconds << " s; peak memory "
            << stats.peakBytes / (1024 * 1024) << " MB" << std::defaultfloat << std::endl;
    if (statsOut) *statsOut = stats;
    return 0;
}

int NvmcMain(int argc, const char* const* argv, std::ostream& err) {
    try {
        CNvmcSettings settings;
        std::string error;
        if (!ParseNvmcArguments(argc, argv, settings, error)) {
            err << "nvmc: " << error << "\n" << NvmcUsage();
            return 2;
        }
        return RunNvmc(settings, err);
    } catch (const std::bad_alloc&) {
        err << "nvmc: error: out of memory" << std::endl;
    } catch (const std::exception& exception) {
        err << "nvmc: error: " << exception.what() << std::endl;
    }
    return 1;
}
