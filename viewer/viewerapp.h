// CViewerApp: the program's one application. A small state machine:
// browsing the folders of drive C:, loading a chosen map, viewing it.
//
// Units: viewerapp.cpp (construction, OnInit, the hooks, OnCleanup,
// LoadStep), overlay.cpp (help and frame counter), browser.cpp (the map browser), viewerinput.cpp
// (the camera's input and update steps), loadmap.cpp (LoadMap), render.cpp (ViewRender,
// SetMapTexture).
#pragma once

#include <cstdint>
#include <string>

#include "viewer/camera.h"
#include "world/bsptree.h"
#include "world/worldapp.h"

constexpr int16_t VIEWER_BROWSING = 0;
constexpr int16_t VIEWER_LOADING = 1;
constexpr int16_t VIEWER_VIEWING = 2;

constexpr int32_t RENDER_LIGHTMAPPED = 0;
constexpr int32_t RENDER_WIREFRAME = 1;
constexpr int32_t RENDER_ALL_LEAVES = 2;

// One entry of the browser's listing: a file name, or a folder name followed
// by one backslash.
struct DirEntry {
    char* name;  // owned
    int32_t length;
    DirEntry* next;
};

// Appends a copy of name at the end of the list starting at slot; returns the
// slot that received the entry, or null when slot is null.
DirEntry** AppendEntry(DirEntry** slot, const char* name);
// Frees the list starting at *slot and sets *slot to null.
void FreeEntries(DirEntry** slot);

class CViewerApp : public CWorldApp {
public:
    CViewerApp();
    ~CViewerApp() override;

    uint32_t OnInit() override;
    uint32_t OnRender() override;
    uint32_t OnCleanup() override;
    uint32_t OnInput() override;
    uint32_t OnUpdate() override;

    // State steps; each returns 0.
    uint32_t BrowserInput();
    uint32_t ListFolder();
    uint32_t BrowserRender();
    uint32_t LoadStep();
    uint32_t ViewerInput();
    uint32_t ViewUpdate();
    uint32_t ViewRender();

    void LoadMap();
    // Binds textureTable[index] to stage 0; an index outside the table does
    // nothing.
    void SetMapTexture(int32_t index) override;

    // Why the last load failed, or empty after a successful load. Shown over
    // the empty viewing state.
    const std::string& GetLoadError() const { return loadError; }

    // Settings of the program's user, read by WinMain: a map to open at the
    // start (a path on drive C:, empty for the browser), and lightmaps
    // filtered bilinearly instead of the device's point filtering.
    std::string startMap;
    bool smoothLightmaps = false;

    // Fields, in declaration order.
    int16_t state = VIEWER_BROWSING;
    DirEntry* entries = nullptr;
    char* path = nullptr;     // owned: the search pattern, or the chosen map's path
    int32_t entryCount = -1;  // -1: the listing is to be rebuilt
    int32_t selected = 0;
    int32_t firstVisible = 0;
    int32_t visibleRows = 0;
    HFONT titleFont = nullptr;
    HFONT listFont = nullptr;
    double repeatTimer = 0.0;  // seconds
    int32_t repeatCount = 0;
    CBspNode rootNode;
    CCamera camera;
    CTexture** textureTable = nullptr;  // owned array; the textures are the manager's
    int32_t textureCount = 0;
    int32_t renderMode = RENDER_LIGHTMAPPED;

private:
    // Sets the state and the mouse's use: captured while viewing, free in
    // the browser.
    void EnterState(int16_t next);
    void SetPath(const char* text);
    void DrawLoadError();
    // The help (F1) and the frame counter (F2) over the frame (overlay.cpp).
    void OverlayInput();
    void DrawOverlay();
    std::string loadError;
    HFONT overlayFont = nullptr;
    bool showHelp = false;
    bool showFrameRate = false;
    double rateTime = 0.0;  // seconds counted towards the next frame rate
    int32_t rateFrames = 0;
    std::string rateText;
};

// The viewer's startup record: every layer at 1024 x 768 x 16, either device.
AppConfig ViewerStartupRecord();

// The Windows entry point: fills the startup record, runs a CViewerApp and
// returns 0.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
