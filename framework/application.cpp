// Construction, the default hooks and Run: the whole life of an application.
#include "framework/application.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>

#include "core/colour.h"
#include "core/vertex.h"
#include "framework/texture_registry.h"

CApplication* theApplication = nullptr;

CApplication::CApplication() {
    theApplication = this;
}

CApplication::~CApplication() {
    Shutdown(31);
    // fontObjects, textures, overlayObjects and sceneObjects are destroyed in
    // reverse declaration order by the members' destructors.
}

CApplication* GetApplication() {
    return theApplication;
}

uint32_t CApplication::OnError(CError&) {
    return 0;
}
uint32_t CApplication::OnInit() {
    return 0;
}
uint32_t CApplication::OnRender() {
    return 0;
}
uint32_t CApplication::OnCleanup() {
    return 0;
}
uint32_t CApplication::SpareHook() {
    return 0;
}
uint32_t CApplication::OnUpdate() {
    return 0;
}

uint32_t CApplication::OnInput() {
    if (KeyState(DIK_ESCAPE) == INPUT_RELEASED) return 1;
    if (KeyState(DIK_E) == INPUT_RELEASED) throw CError("You are having an error.");
    return 0;
}

bool CApplication::AcceptZBufferFormat(const DDPIXELFORMAT* format) {
    return format && (format->dwFlags & DDPF_ZBUFFER);
}

bool CApplication::ConfirmTextureFormat(DDPIXELFORMAT* chosen, const DDPIXELFORMAT* candidate) {
    if (!candidate || !(candidate->dwFlags & DDPF_RGB)) return false;
    if (!config || candidate->dwRGBBitCount != config->bitsPerPixel) return false;
    if (!candidate->dwRBitMask || !candidate->dwGBitMask || !candidate->dwBBitMask) return false;
    char text[128];
    int length = std::snprintf(text, sizeof(text), "%u\r\n%u\r\n%u\r\n%u\r\n\r\n",
                               candidate->dwRGBAlphaBitMask, candidate->dwRBitMask,
                               candidate->dwGBitMask, candidate->dwBBitMask);
    HANDLE file = CreateFileA("confirm format.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        SetFilePointer(file, 0, nullptr, FILE_END);
        DWORD written = 0;
        WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
        CloseHandle(file);
    }
    if (chosen) *chosen = *candidate;
    return true;
}

uint32_t CApplication::DrawCursor() {
    CTexture* texture = GetTexture("mouse");
    if (!texture) return 0;
    if (!config || !(config->layers & LAYER_DIRECT3D)) return 0;
    float x = static_cast<float>(cursor.x);
    float y = static_cast<float>(cursor.y);
    DWORD white = MakeColour(1, 1, 1, 1);
    CTLVertex quad[4] = {
        CTLVertex(CVector(x, y, 1.0f), white, 0, 0, 0, 0),
        CTLVertex(CVector(x + 32, y, 1.0f), white, 1, 0, 0, 0),
        CTLVertex(CVector(x + 32, y + 32, 1.0f), white, 1, 1, 0, 0),
        CTLVertex(CVector(x, y + 32, 1.0f), white, 0, 1, 0, 0),
    };
    SetTexture(0, texture);
    SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    DrawPrimitive(D3DPT_TRIANGLEFAN, FVF_TLVERTEX, quad, 4, 0);
    SetTexture(0, nullptr);
    return 0;
}

int32_t CApplication::Run(const AppConfig* cfg, HINSTANCE inst) {
    instance = inst;
    if (!cfg) return 2;
    try {
        DeleteFileA("ERRORLOG.TXT");
        config = cfg;
        int32_t created = CreateMainWindow(cfg);
        if (created != 0) return created;
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        if (cfg->layers & LAYER_DIRECTDRAW) CreateDD(cfg);
        if (cfg->layers & LAYER_DIRECTINPUT) CreateDI(cfg);
        if (cfg->layers & LAYER_DIRECTSOUND) CreateDS(cfg);
        if (cfg->layers & LAYER_DIRECT3D) CreateD3D(cfg);
        OnInit();
        return MainLoop();
    } catch (CError& error) {
        Recover(error);
    } catch (int code) {
        // The core geometry raises plain integers on internal inconsistencies
        // (1024, 2048). Nothing can continue after them either: release the
        // layers so that the display is restored, and report it as an error.
        char text[64];
        std::snprintf(text, sizeof(text), "Internal error %d.", code);
        CError error(text);
        Recover(error);
    } catch (const std::bad_alloc&) {
        // What failed to fit has been unwound and freed by now, so the
        // recovery has room to run.
        CError error("Out of memory.");
        Recover(error);
    } catch (const std::exception& exception) {
        CError error(exception.what());
        Recover(error);
    }
    return 0;
}

void CApplication::Recover(CError& error) {
    Shutdown(31);
    OnError(error);
    OnCleanup();
    Shutdown(31);
    error.Show(window);
    if (window) DestroyWindow(window);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}
