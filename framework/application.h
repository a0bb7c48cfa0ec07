// CApplication: the base class of every application and the home of all
// framework state (window, startup record, DirectX objects, input snapshots,
// frame clock, object trees, texture manager). Each DirectX layer's members
// are defined in its own unit: display.cpp, image.cpp, d3d_device.cpp,
// d3d_wrapper.cpp, input.cpp, joystick.cpp, sound.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/error.h"
#include "core/namedtree.h"
#include "framework/appconfig.h"
#include "platform/d3d.h"
#include "platform/ddraw.h"
#include "platform/dinput.h"
#include "platform/dsound.h"
#include "platform/win32.h"

class CMatrix;
class CTexture;
class CTextureRegistry;
class CJoystick;
class CSoundNode;
class CMaterial;
class CLight;
class CPixelFormatList;
class CDeviceDescList;

// Answer for a key, a mouse button or a joystick button: current and
// previous snapshot compared.
enum InputState {
    INPUT_PRESSED = 1,   // down now, up before
    INPUT_HELD = 2,      // down in both
    INPUT_RELEASED = 3,  // up now, down before
    INPUT_UP = 4,        // up in both
};

class CApplication {
public:
    CApplication();
    virtual ~CApplication();  // slot 0

    // Hooks, in slot order.
    virtual uint32_t OnError(CError& error);                            // 1
    virtual uint32_t OnInit();                                          // 2
    virtual uint32_t OnRender();                                        // 3
    virtual uint32_t OnCleanup();                                       // 4
    virtual uint32_t OnInput();                                         // 5
    virtual uint32_t SpareHook();                                       // 6
    virtual uint32_t OnUpdate();                                        // 7
    virtual bool AcceptDevice(const D3DDEVICEDESC7* desc);              // 8
    virtual bool AcceptZBufferFormat(const DDPIXELFORMAT* format);      // 9
    virtual DDPIXELFORMAT ChooseZBufferFormat(CPixelFormatList& list);  // 10
    virtual D3DDEVICEDESC7 ChooseDevice(CDeviceDescList& list);         // 11
    virtual bool ConfirmTextureFormat(DDPIXELFORMAT* chosen,
                                      const DDPIXELFORMAT* candidate);  // 12
    virtual uint32_t DrawCursor();                                      // 13

    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // ---- lifecycle (application.cpp, mainloop.cpp)
    int32_t Run(const AppConfig* config, HINSTANCE instance);
    int32_t CreateMainWindow(const AppConfig* config);
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    int32_t MainLoop();
    void Quit(uint32_t code);
    // One frame of the main loop (also used by tests).
    void RunFrame();

    // ---- display (display.cpp)
    uint32_t CreateDD(const AppConfig* config);
    uint32_t Flip();
    uint32_t Shutdown(unsigned layers);
    void* AllocMem(size_t size);
    IDirectDrawSurface7* GetBackBuffer() const { return backBuffer; }
    IDirectDraw7* GetDirectDraw() const { return directDraw; }
    IDirectInput7* GetDirectInput() const { return directInput; }
    IDirect3D7* GetDirect3D() const { return direct3D; }
    IDirectSound* GetDirectSound() const { return directSound; }
    HWND GetWindow() const { return window; }
    HINSTANCE GetInstance() const { return instance; }
    RECT GetScreenRect() const { return screenRect; }
    DDPIXELFORMAT GetDisplayPixelFormat() const { return displayFormat; }
    bool IsActive() const { return active; }
    bool IsHardwareDevice() const { return hardwareDevice; }
    const AppConfig* GetConfig() const { return config; }

    // ---- 2D drawing (image.cpp)
    uint32_t Draw(const RECT* destination, IDirectDrawSurface7* source, const RECT* sourceRect,
                  DWORD flags, DWORD colour);
    uint32_t ColourToPixel(float red, float green, float blue,
                           const DDPIXELFORMAT* format = nullptr);
    static DWORD CountBits(DWORD mask);
    IDirectDrawSurface7* CreateImage(DWORD width, DWORD height, COLORREF colour);
    IDirectDrawSurface7* LoadImage(const char* name, int width, int height);
    static uint32_t SelectSolidPen(HDC dc, int width, COLORREF colour);
    static uint32_t SelectSolidBrush(HDC dc, COLORREF colour);

    // ---- Direct3D device (d3d_device.cpp)
    uint32_t CreateD3D(const AppConfig* config);
    uint32_t EnumerateDevices(const AppConfig* config, CDeviceDescList& list);
    uint32_t CreateZBuffer(const DDPIXELFORMAT* format);
    uint32_t SetupViewport();
    uint32_t SetupProjection(const AppConfig* config);
    const D3DDEVICEDESC7& GetDeviceDesc() const { return deviceDesc; }

    // ---- Direct3D wrapper (d3d_wrapper.cpp)
    IDirect3DDevice7* GetD3DDevice();
    void BeginScene();
    void EndScene();
    uint32_t ClearZBuffer();
    HRESULT SetWorldMatrix(const CMatrix& matrix);
    HRESULT SetViewMatrix(const CMatrix& matrix);
    void SetRenderState(DWORD state, DWORD value);
    void SetTextureStageState(DWORD stage, DWORD type, DWORD value);
    HRESULT SetTexture(DWORD stage, CTexture* texture);
    void DrawPrimitive(DWORD primitiveType, DWORD vertexFormat, void* vertices, DWORD vertexCount,
                       DWORD flags);
    void SetMaterial(const CMaterial& material);
    CMaterial GetMaterial();
    HRESULT SetLight(DWORD index, const CLight& light, bool enable);
    CLight GetLight(DWORD index);
    HRESULT EnableLight(DWORD index, bool enable);
    bool AddTexture(const char* path, const char* name, int mipmapLevels);
    bool ReleaseTexture(const char* name);
    CTexture* GetTexture(const char* name);
    CTexture* AcquireTexture(const char* name);
    // Installs the texture registry (the texture layer's); the textures of
    // the one it replaces are destroyed. Without one, nothing is registered.
    void SetTextureRegistry(std::unique_ptr<CTextureRegistry> registry);
    CTextureRegistry* GetTextureRegistry() { return textures.get(); }

    // ---- keyboard and mouse (input.cpp)
    uint32_t CreateDI(const AppConfig* config);
    uint32_t InitKeyboard();
    uint32_t InitMouse();
    bool ReadInput();
    InputState KeyState(int key) const;
    InputState MouseButtonState(int button) const;
    DIMOUSESTATE GetMouseState() const { return mouseState; }
    const BYTE* GetKeyStates() const { return keyStates; }
    POINT GetCursorPosition() const { return cursor; }
    float GetCursorSpeed() const { return cursorSpeed; }
    void SetCursorSpeed(float speed) { cursorSpeed = speed; }
    void ClampToScreen(POINT* point) const;
    // Exclusive use of the mouse captures the pointer (a camera turned by the
    // mouse); shared use leaves it free for the desktop. False without a mouse
    // or when the level cannot be set.
    bool SetMouseCapture(bool capture);
    double GetFrameTime() const { return frameTime; }
    bool AcquireDevice(IDirectInputDevice7* device);
    bool UnacquireDevice(IDirectInputDevice7* device);
    bool IsCursorTracking() const { return trackCursor; }

    // ---- joysticks (joystick.cpp)
    int32_t GetJoystickCount() const { return joystickCount; }
    // Null for an index outside 0 ... count - 1.
    CJoystick* GetJoystick(int32_t index) const;
    void DestroyJoysticks();

    // ---- sound (sound.cpp)
    uint32_t CreateDS(const AppConfig* config);
    uint32_t LoadWAV(const char* fileName, DWORD flags);
    bool StartSound(int id, bool loop);
    bool StopSound(int id);
    uint32_t NextSoundId() const;
    void ReleaseSounds();

protected:
    // The layers' release at Shutdown (input.cpp, sound.cpp).
    friend void ReleaseInputLayer(CApplication& app);
    friend void ReleaseSoundLayer(CApplication& app);

    // Run's recovery from a CError: release, report, close the window.
    void Recover(CError& error);

    // Fields in the order of the framework's table.
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    const AppConfig* config = nullptr;
    IDirectDraw7* directDraw = nullptr;
    IDirectInput7* directInput = nullptr;
    IDirectSound* directSound = nullptr;
    IDirect3D7* direct3D = nullptr;
    IDirectDrawSurface7* primarySurface = nullptr;
    IDirectDrawSurface7* backBuffer = nullptr;
    IDirectInputDevice7* mouseDevice = nullptr;
    IDirectInputDevice7* keyboardDevice = nullptr;
    IDirectDrawSurface7* zBuffer = nullptr;
    IDirect3DDevice7* d3dDevice = nullptr;
    bool active = false;
    DDPIXELFORMAT displayFormat{};
    RECT screenRect{0, 0, 640, 480};
    bool directInputReady = false;
    bool mouseReady = false;
    bool keyboardReady = false;
    DIMOUSESTATE previousMouseState{};
    DIMOUSESTATE mouseState{};
    BYTE previousKeyStates[256]{};
    BYTE keyStates[256]{};
    DWORD lastClock = 0;
    double frameTime = 0.0;
    bool hardwareDevice = false;
    D3DDEVICEDESC7 deviceDesc{};
    bool trackCursor = false;
    POINT cursor{0, 0};
    float cursorSpeed = 0.0f;
    CJoystick* joysticks = nullptr;  // array of joystickCount, owned
    int32_t joystickCount = 0;
    CNamedTree sceneObjects;
    CNamedTree overlayObjects;
    CSoundNode* sounds = nullptr;                // head of the sound list, owned
    std::unique_ptr<CTextureRegistry> textures;  // null: no texture layer
    CNamedTree fontObjects;
};

// Globals of the main loop.
extern CApplication* theApplication;
extern uint32_t frameStatus;
extern bool quitFlag;

CApplication* GetApplication();
LRESULT StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Allocates through the running application; null without one.
void* AllocMem(size_t size);
