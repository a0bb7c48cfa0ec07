// The main window, its window procedure and the main loop.
#include <cstdio>

#include "framework/application.h"

uint32_t frameStatus = 0;
bool quitFlag = false;

int32_t CApplication::CreateMainWindow(const AppConfig* cfg) {
    if (!cfg) return 2;
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = StaticWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = cfg->windowClass;
    if (!RegisterClassExA(&windowClass)) return 4;
    window = CreateWindowExA(0, cfg->windowClass, cfg->title, WS_OVERLAPPEDWINDOW, 0, 0,
                             static_cast<int>(cfg->width), static_cast<int>(cfg->height), nullptr,
                             nullptr, instance, const_cast<AppConfig*>(cfg));
    if (!window) return 4;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    return 0;
}

LRESULT StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CApplication* app = GetApplication();
    if (!app) return -1;
    return app->WindowProc(window, message, wParam, lParam);
}

LRESULT CApplication::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            active = true;
            return 0;
        case WM_DESTROY:
            active = false;
            OnCleanup();
            Shutdown(31);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

void CApplication::Quit(uint32_t code) {
    frameStatus |= code | 1;
}

int32_t CApplication::MainLoop() {
    lastClock = WinClock();
    frameTime = 0.0;
    quitFlag = false;
    while (!quitFlag) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            GetMessageA(&msg, nullptr, 0, 0);
            if (msg.message == WM_QUIT) quitFlag = true;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            continue;
        }
        // A minimised or hidden window shows nothing: sleep until the window
        // system has news, and leave the pause out of the next frame time.
        if (IsIconic(window)) {
            WaitMessage();
            lastClock = WinClock();
            continue;
        }
        RunFrame();
    }
    return 0;
}

void CApplication::RunFrame() {
    DWORD now = WinClock();
    frameTime = static_cast<DWORD>(now - lastClock) / 1000.0;
    lastClock = now;
    frameStatus = 0;
    ReadInput();
    frameStatus |= OnInput();
    frameStatus |= OnUpdate();
    fontObjects.UpdateAll(this);
    sceneObjects.UpdateAll(this);
    overlayObjects.UpdateAll(this);
    if (IsActive()) {
        frameStatus |= OnRender();
        uint32_t layers = config ? config->layers : 0;
        if (layers & (LAYER_DIRECTDRAW | LAYER_DIRECT3D)) {
            BeginScene();
            sceneObjects.RenderAll(this);
            ClearZBuffer();
            overlayObjects.RenderAll(this);
            if (!trackCursor) EndScene();
        }
        if (trackCursor) {
            frameStatus |= DrawCursor();
            if (layers & LAYER_DIRECT3D) EndScene();
        }
        frameStatus |= Flip();
    }
    if (frameStatus != 0) {
        OnCleanup();
        Shutdown(31);
        if (!(frameStatus & 1)) {
            {
                CError old("Old style error thrown.  No information");
                OnError(old);
            }
            char text[32];
            std::snprintf(text, sizeof(text), "Error: %i", static_cast<int>(frameStatus));
            MessageBoxA(window, text, nullptr, MB_OK);
        }
        DestroyWindow(window);
        quitFlag = true;
    }
}
