#include "viewer/viewerapp.h"

#include <cstring>

#include "platform/gdi.h"

CViewerApp::CViewerApp() = default;

CViewerApp::~CViewerApp() {
    delete[] textureTable;
    delete[] path;
}

void CViewerApp::SetPath(const char* text) {
    delete[] path;
    path = nullptr;
    if (!text) return;
    size_t length = std::strlen(text);
    path = new char[length + 1];
    std::memcpy(path, text, length + 1);
}

uint32_t CViewerApp::OnInit() {
    state = VIEWER_BROWSING;
    entryCount = -1;
    selected = 0;
    repeatTimer = 0.0;
    repeatCount = 0;
    SetPath("C:\\*");
    entries = nullptr;
    titleFont = CreateFontA(64, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                            OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, "Harrington");
    listFont = CreateFontA(32, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                           "Century Gothic");
    SetWorldMatrix(CMatrix(true));
    SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    AddTexture("c:\\test.bmp", "test", 1);
    AddTexture("c:\\lightmaptest.bmp", "lightmaptest", 0);
    renderMode = RENDER_LIGHTMAPPED;
    return 0;
}

// The browser's and the camera's steps are dispatched here once they exist;
// until then the viewer loads the chosen map and draws it.
uint32_t CViewerApp::OnInput() {
    return 0;
}

uint32_t CViewerApp::OnUpdate() {
    if (state == VIEWER_LOADING) LoadStep();
    return 0;
}

uint32_t CViewerApp::OnRender() {
    if (state == VIEWER_VIEWING) ViewRender();
    return 0;
}

uint32_t CViewerApp::OnCleanup() {
    if (titleFont) DeleteObject(titleFont);
    if (listFont) DeleteObject(listFont);
    titleFont = nullptr;
    listFont = nullptr;
    delete[] path;
    path = nullptr;
    return 0;
}

uint32_t CViewerApp::LoadStep() {
    LoadMap();
    state = VIEWER_VIEWING;  // whether or not the load succeeded
    return 0;
}
