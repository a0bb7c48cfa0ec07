// The viewer's construction, start-up, per-frame dispatch and clean-up.
#include "viewer/viewerapp.h"

#include <cstring>
#include <new>

#include "core/matrix.h"
#include "platform/gdi.h"
#include "textures/texturemanager.h"

namespace {

const char* TOP_PATTERN = "C:\\*";

char* CopyText(const char* text) {
    size_t length = std::strlen(text) + 1;
    char* copy = new char[length];
    std::memcpy(copy, text, length);
    return copy;
}

HFONT MakeFont(int height, const char* face) {
    return CreateFontA(height, 0, 0, 0, 400, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

}  // namespace

CViewerApp::CViewerApp() {
    SetTextureRegistry(std::make_unique<CManagedTextures>());
}

CViewerApp::~CViewerApp() {
    // The world tree frees itself with rootNode; the texture table's
    // textures belong to the manager.
    delete[] textureTable;
    textureTable = nullptr;
    FreeEntries(&entries);
    delete[] path;
    path = nullptr;
}

void CViewerApp::SetPath(const char* text) {
    char* copy = CopyText(text);
    delete[] path;
    path = copy;
}

void CViewerApp::EnterState(int16_t next) {
    state = next;
    // The pointer is the camera's only while a map is viewed.
    if (next != VIEWER_LOADING) SetMouseCapture(next == VIEWER_VIEWING);
}

uint32_t CViewerApp::OnInit() {
    EnterState(VIEWER_BROWSING);
    entryCount = -1;
    selected = 0;
    repeatTimer = 0.0;
    repeatCount = 0;
    SetPath(TOP_PATTERN);
    FreeEntries(&entries);
    titleFont = MakeFont(64, "Harrington");
    listFont = MakeFont(32, "Century Gothic");
    overlayFont = MakeFont(18, "Courier New");
    SetWorldMatrix(CMatrix(true));
    SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    AddTexture("c:\\test.bmp", "test", 1);
    AddTexture("c:\\lightmaptest.bmp", "lightmaptest", 0);
    renderMode = RENDER_LIGHTMAPPED;
    if (!startMap.empty()) {
        SetPath(startMap.c_str());
        EnterState(VIEWER_LOADING);
    }
    return 0;
}

uint32_t CViewerApp::OnInput() {
    OverlayInput();
    switch (state) {
        case VIEWER_BROWSING:
            BrowserInput();
            break;
        case VIEWER_VIEWING:
            ViewerInput();
            break;
        default:
            break;
    }
    return 0;
}

uint32_t CViewerApp::OnUpdate() {
    switch (state) {
        case VIEWER_BROWSING:
            ListFolder();
            break;
        case VIEWER_LOADING:
            LoadStep();
            break;
        case VIEWER_VIEWING:
            ViewUpdate();
            break;
        default:
            break;
    }
    return 0;
}

uint32_t CViewerApp::OnRender() {
    switch (state) {
        case VIEWER_BROWSING:
            BrowserRender();
            break;
        case VIEWER_VIEWING:
            ViewRender();
            DrawLoadError();
            break;
        default:
            break;
    }
    DrawOverlay();
    return 0;
}

uint32_t CViewerApp::OnCleanup() {
    FreeEntries(&entries);
    if (titleFont) DeleteObject(titleFont);
    if (listFont) DeleteObject(listFont);
    if (overlayFont) DeleteObject(overlayFont);
    titleFont = nullptr;
    listFont = nullptr;
    overlayFont = nullptr;
    delete[] path;
    path = nullptr;
    return 0;
}

uint32_t CViewerApp::LoadStep() {
    LoadMap();
    EnterState(VIEWER_VIEWING);
    return 0;
}

// A failed load leaves the world empty; say why over it, in the list font,
// centred on the screen. Drawn with GDI after the viewer's 3D scene.
void CViewerApp::DrawLoadError() {
    if (loadError.empty()) return;
    IDirectDrawSurface7* backBuffer = GetBackBuffer();
    if (!backBuffer) return;
    HDC dc = nullptr;
    if (FAILED(backBuffer->GetDC(&dc)) || !dc) return;
    RECT screen = GetScreenRect();
    RECT line{screen.left, (screen.top + screen.bottom) / 2 - 16, screen.right,
              (screen.top + screen.bottom) / 2 + 16};
    HGDIOBJ oldFont = listFont ? SelectObject(dc, listFont) : nullptr;
    SetTextColor(dc, 0x00C8C8C8);
    SetBkMode(dc, TRANSPARENT);
    DrawTextA(dc, loadError.c_str(), static_cast<int>(loadError.size()), &line, DT_CENTER);
    RECT hint{screen.left, line.bottom + 8, screen.right, line.bottom + 40};
    const char* escape = "Press Escape to return to the map list.";
    DrawTextA(dc, escape, static_cast<int>(std::strlen(escape)), &hint, DT_CENTER);
    if (oldFont) SelectObject(dc, oldFont);
    backBuffer->ReleaseDC(dc);
}
