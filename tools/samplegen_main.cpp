// norvik-samplegen FOLDER: writes the sample levels, their texture bitmaps
// and the start-up bitmaps into FOLDER (laid out like drive C:).
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tools/samplegen.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    std::string maps = root + "/maps";
    std::error_code error;
    std::filesystem::create_directories(maps, error);  // a write below reports a failure
    for (const auto& level : SampleLevels()) {
        CMapTables tables = BuildSampleLevel(level);
        std::string path = maps + "/" + level.name + ".nvm";
        if (!WriteMapFile(path.c_str(), tables)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu faces, %zu leaves, %zu nodes\n", path.c_str(), tables.faces.size(),
                    tables.leaves.size(), tables.nodes.size());
        for (const auto& name : tables.textureNames)
            if (!WriteSampleTexture(maps + "/" + name + ".bmp", name, 128)) return 1;
    }
    if (!WriteSampleTexture(root + "/test.bmp", "test", 64) ||
        !WriteSampleTexture(root + "/lightmaptest.bmp", "lightmaptest", 16))
        return 1;
    return 0;
}
