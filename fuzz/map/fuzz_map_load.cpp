// Fuzzes LoadMap end to end on the headless software device: the file road,
// texture names turned into bitmap paths beside the map, the tree, and the
// lightmaps painted from the lump.
#include <sys/stat.h>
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
#include "tests/support/bitmaps.h"
#include "tests/support/headless_app.h"
#include "tests/support/temp_drive.h"
#include "textures/texturemanager.h"
#include "viewer/viewerapp.h"

namespace {

// The viewer with its display made directly (without the first frame's
// text) and the software device.
class CFuzzViewer : public CViewerApp {
public:
    CFuzzViewer() : drive("norvik_fuzz_map") {
        std::filesystem::create_directories(drive.folder / "maps");
        // A bitmap the seeds' names find, and one outside the map's folder.
        WriteFlatBitmap(drive.folder / "maps" / "wall.bmp", 4, 0);
        WriteFlatBitmap(drive.folder / "secret.bmp", 4, 0);
        // What a hostile folder holds beside the map: a pipe, a folder and
        // links off the drive in place of bitmaps, a name only its case
        // tells apart, and a bitmap wider than a texture may be.
        ::mkfifo((drive.folder / "maps" / "pipe.bmp").c_str(), 0644);
        std::filesystem::create_directories(drive.folder / "maps" / "folder.bmp");
        std::error_code ignored;
        std::filesystem::create_symlink("/etc/hostname", drive.folder / "maps" / "away.bmp",
                                        ignored);
        std::filesystem::create_symlink("../../secret.bmp", drive.folder / "maps" / "up.bmp",
                                        ignored);
        WriteFlatBitmap(drive.folder / "maps" / "Case.BMP", 4, 0);
        WriteBitmap(drive.folder / "maps" / "wide.bmp", 4100, 1, [](int, int) { return 0u; });

        Platform::UseHeadlessBackend();
        config = DeviceConfig(64, 48);
        config.farPlane = 100;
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
    }
    // Drops the world and every texture, so that runs do not pile up.
    void Forget() {
        rootNode.Clear();
        GetTextureRegistry()->DestroyAll();
        delete[] textureTable;
        textureTable = nullptr;
        textureCount = 0;
    }
    CTempDrive drive;
    AppConfig config;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CFuzzViewer* viewer = new CFuzzViewer;  // lives for the whole run
    {
        std::ofstream out(viewer->drive.folder / "maps" / "fuzz.nvm",
                          std::ios::binary | std::ios::trunc);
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
