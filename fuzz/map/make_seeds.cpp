// Writes the loader's seed corpus: small valid maps made by the map writer.
// Usage: make_map_seeds <folder>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "map/mapwriter.h"

namespace {

CPlane Plane(float nx, float ny, float nz, float d) {
    CPlane plane;
    plane.normal = CVector(nx, ny, nz);
    plane.d = d;
    return plane;
}

CTexMapping Mapping() {
    CTexMapping m{};
    m.sAxis = CVector(1, 0, 0);
    m.tAxis = CVector(0, 1, 0);
    m.sScale = 0.5f;
    m.tScale = 0.5f;
    return m;
}

void AddQuad(CMapTables& t, float x, int32_t texture) {
    auto base = static_cast<int32_t>(t.vertices.size());
    t.vertices.insert(t.vertices.end(), {{x, 0, 0}, {x, 2, 0}, {x, 2, 2}, {x, 0, 2}});
    t.faces.push_back({0, texture, {base, base + 1, base + 2, base + 3}});
    for (size_t i = 0; i < MAP_LIGHTMAP_BYTES; ++i)
        t.lightmaps.push_back(static_cast<uint8_t>(i * 7 + t.faces.size()));
}

CMapTables TwoLeaves() {
    CMapTables t;
    t.mappings = {Mapping()};
    t.textureNames = {"wall", "floor"};
    AddQuad(t, -1, 0);
    AddQuad(t, 1, 1);
    AddQuad(t, 2, 7);
    t.leaves = {MakeLeafRecord(0, 1), MakeLeafRecord(1, 2)};
    t.nodes = {MakeNodeRecord(Plane(1, 0, 0, 0), LeafReference(1), LeafReference(0))};
    SetVisible(t.visibility, 2, 0, 1);
    SetVisible(t.visibility, 2, 1, 0);
    SetVisible(t.visibility, 2, 1, 1);
    return t;
}

CMapTables NestedTree() {
    CMapTables t = TwoLeaves();
    t.leaves.push_back(MakeLeafRecord(2, 1));
    t.leaves[1] = MakeLeafRecord(1, 1);
    t.nodes = {MakeNodeRecord(Plane(1, 0, 0, 0), NodeReference(1), LeafReference(0)),
               MakeNodeRecord(Plane(0, 0, 1, -1), LeafReference(2), LeafReference(1))};
    t.visibility.clear();
    SetVisible(t.visibility, 3, 2, 0);
    t.lightmaps.resize(MAP_LIGHTMAP_BYTES + 5);
    return t;
}

CMapTables NineLeafChain() {
    CMapTables t;
    t.mappings = {Mapping()};
    AddQuad(t, 0, 0);
    for (int i = 0; i < 9; ++i) t.leaves.push_back(MakeLeafRecord(0, i == 4 ? 1 : 0));
    for (int i = 0; i < 8; ++i)
        t.nodes.push_back(MakeNodeRecord(Plane(1, 0, 0, static_cast<float>(-i)), LeafReference(i),
                                         i < 7 ? NodeReference(i + 1) : LeafReference(8)));
    SetVisible(t.visibility, 9, 1, 8);
    SetVisible(t.visibility, 9, 4, 4);
    return t;
}

CMapTables HostileNames() {
    CMapTables t = TwoLeaves();
    t.textureNames = {"wall", "..\\secret", "C:\\secret", "wall", "", "maps/../secret"};
    return t;
}

// Names of what stands beside the fuzzed map in place of bitmaps: a pipe, a
// folder, links leading off the drive, case variants and a bitmap too wide.
CMapTables HostileFiles() {
    CMapTables t = TwoLeaves();
    t.textureNames = {"pipe", "folder", "away", "up", "case", "CASE", "wide", "WALL", "wall"};
    return t;
}

bool Write(const std::string& path, const std::vector<uint8_t>& image) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_map_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = Write(folder + "/empty.nvm", WriteMapImage(CMapTables{})) &&
              Write(folder + "/two_leaves.nvm", WriteMapImage(TwoLeaves())) &&
              Write(folder + "/nested.nvm", WriteMapImage(NestedTree())) &&
              Write(folder + "/nine_leaves.nvm", WriteMapImage(NineLeafChain())) &&
              Write(folder + "/names.nvm", WriteMapImage(HostileNames())) &&
              Write(folder + "/files.nvm", WriteMapImage(HostileFiles()));
    return ok ? 0 : 1;
}
