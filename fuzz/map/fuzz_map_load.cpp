// Fuzzes LoadMap end to end on the headless software device: the file road,
// texture names turned into bitmap paths beside the map, the tree, and the
// lightmaps painted from the lump.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.h"
#include "platform/testing.h"
#include "textures/texturemanager.h"
#include "viewer/viewerapp.h"

namespace {

// The viewer with its display made directly (without the first frame's
// text) and the software device.
class CFuzzViewer : public CViewerApp {
public:
    CFuzzViewer() {
        folder = std::filesystem::temp_directory_path() /
                 ("norvik_fuzz_map_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "maps");
        setenv("NORVIK_DRIVE_C", folder.c_str(), 1);
        // A bitmap the seeds' names find, and one outside the map's folder.
        WriteBitmap(folder / "maps" / "wall.bmp");
        WriteBitmap(folder / "secret.bmp");

        Platform::UseHeadlessBackend();
        config = AppConfig{};
        config.layers = LAYER_DIRECTDRAW | LAYER_DIRECT3D;
        config.title = "Norvik";
        config.windowClass = "Tessel v2.0";
        config.width = 64;
        config.height = 48;
        config.bitsPerPixel = 16;
        config.allowSoftwareDevice = 1;
        config.nearPlane = 1;
        config.farPlane = 100;
        config.fieldOfView = 1.0f;
        CreateMainWindow(&config);
        void* created = nullptr;
        DirectDrawCreateEx(nullptr, &created, IID_IDirectDraw7, nullptr);
        directDraw = static_cast<IDirectDraw7*>(created);
        directDraw->SetCooperativeLevel(window, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
        directDraw->SetDisplayMode(config.width, config.height, config.bitsPerPixel, 0, 0);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        desc.ddsCaps.dwCaps =
            DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
        desc.dwBackBufferCount = 1;
        directDraw->CreateSurface(&desc, &primarySurface, nullptr);
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_BACKBUFFER;
        primarySurface->GetAttachedSurface(&caps, &backBuffer);
        CreateD3D(&config);
        const char* mapPath = "C:\\maps\\fuzz.nvm";
        path = new char[std::strlen(mapPath) + 1];
        std::strcpy(path, mapPath);
    }
    ~CFuzzViewer() override {
        Forget();
        Shutdown(31);
        std::filesystem::remove_all(folder);
    }
    // Drops the world and every texture, so that runs do not pile up.
    void Forget() {
        rootNode.Clear();
        GetTextureRegistry()->DestroyAll();
        delete[] textureTable;
        textureTable = nullptr;
        textureCount = 0;
    }
    static void WriteBitmap(const std::filesystem::path& file) {
        uint8_t bytes[54 + 4 * 4 * 3] = {'B', 'M'};
        auto put = [&](size_t at, uint32_t v, int n) { std::memcpy(&bytes[at], &v, n); };
        put(2, sizeof(bytes), 4);
        put(10, 54, 4);
        put(14, 40, 4);
        put(18, 4, 4);
        put(22, 4, 4);
        put(26, 1, 2);
        put(28, 24, 2);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    }

    AppConfig config;
    std::filesystem::path folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CFuzzViewer* viewer = new CFuzzViewer;  // lives for the whole run
    {
        std::ofstream out(viewer->folder / "maps" / "fuzz.nvm", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        viewer->LoadMap();
    } catch (const CError&) {
        // "Invalid index"
    }
    CVector origin(0, 0, 0);
    viewer->rootNode.ContainsPoint(&origin);
    viewer->Forget();
    return 0;
}
