// LoadMap: the compiled map file named by `path` becomes the world under
// rootNode, its textures are registered, and the camera goes to the origin.
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/text.h"
#include "map/mapreader.h"
#include "viewer/viewerapp.h"
#include "world/bsptree.h"
#include "world/texturesize.h"

namespace {

// The map's folder: its path up to and including the last backslash; empty
// (the current folder) for a path without one.
std::string FolderOf(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    return slash ? std::string(path, slash + 1) : std::string();
}

// Texture names come from the file and become file names beside it. Only a
// base name may: one with a path separator, a drive colon or ".." would
// reach outside the map's folder, so it opens nothing.
bool IsBaseName(const std::string& name) {
    return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

void CViewerApp::LoadMap() {
    CMapContents map;
    // Everything is read and checked before anything changes, so a refused
    // file leaves the world, the textures and the camera as they were.
    MapReadResult result = ReadMapFile(path, map);
    if (result != MAP_READ_OK) {
        loadError = MapReadText(result);
        return;
    }
    loadError.clear();

    CTextureSizeIndex sizes;
    if (map.hasTextureNames) {
        const std::string folder = FolderOf(path);
        const auto count = static_cast<int32_t>(map.textureNames.size());
        delete[] textureTable;
        textureTable = new CTexture*[count]();
        textureCount = count;
        // File names are found without regard to case, so names that differ
        // only in case are one bitmap: it is loaded and measured once.
        struct CLoadedBitmap {
            CTexture* texture;
            int32_t width;
            int32_t height;
        };
        std::unordered_map<std::string, CLoadedBitmap> loaded;
        for (int32_t i = 0; i < count; ++i) {
            const std::string& name = map.textureNames[i];
            int32_t width = 0;
            int32_t height = 0;
            if (IsBaseName(name)) {
                auto [known, added] = loaded.try_emplace(LowerCase(name), CLoadedBitmap{});
                if (added) {
                    std::string bitmap = folder + name + ".bmp";
                    AddTexture(bitmap.c_str(), name.c_str(), 0);
                    CLoadedBitmap& entry = known->second;
                    entry.texture = GetTexture(name.c_str());
                    // A texture has its bitmap's size. Without one the faces
                    // draw untextured and keep the default size, so a
                    // bitmap that failed is not decoded a second time.
                    if (entry.texture) {
                        entry.width = static_cast<int32_t>(entry.texture->GetWidth());
                        entry.height = static_cast<int32_t>(entry.texture->GetHeight());
                    }
                }
                textureTable[i] = known->second.texture;
                width = known->second.width;
                height = known->second.height;
            }
            sizes.InsertOrFind(name, i, width, height);
        }
    }

    BuildWorld(rootNode, map, &sizes, this);

    camera.position = CVector(0, 0, 0);
    camera.yaw = 0;
    camera.pitch = 0;
}
