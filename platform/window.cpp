// Window classes, windows, the message queue and message boxes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "platform/automation.h"
#include "platform/backend.h"
#include "platform/brightness.h"
#include "platform/d3d.h"
#include "platform/ddraw.h"
#include "platform/input_devices.h"
#include "platform/internal.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace Platform {
namespace {

struct CWindowClass {
    WNDCLASSEXA desc;
    std::string name;
};

struct CWindow {
    std::string className;
    std::string title;
    WNDPROC proc = nullptr;
    bool destroying = false;
};

struct CWindowState {
    std::map<std::string, CWindowClass> classes;
    std::map<HWND, CWindow> windows;
    std::deque<MSG> queue;
    intptr_t nextWindow = 0x10;
    HWND mainWindow = nullptr;
    std::unique_ptr<CBackend> backend;
};

CWindowState& WS() {
    static CWindowState state;
    return state;
}

CWindow* Find(HWND window) {
    auto it = WS().windows.find(window);
    return it == WS().windows.end() ? nullptr : &it->second;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

// True when both host paths name the same existing file (through links too).
bool SameFile(const char* a, const char* b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

}  // namespace

CBackend& Backend() {
    auto& state = WS();
    if (!state.backend) state.backend = MakeHeadlessBackend();
    return *state.backend;
}

void UseHeadlessBackend() {
    WS().backend = MakeHeadlessBackend();
}

bool UseSdlBackend(bool fullscreen) {
    auto backend = MakeSdlBackend(fullscreen);
    if (!backend) return false;
    WS().backend = std::move(backend);
    return true;
}

HWND MainWindow() {
    return WS().mainWindow;
}

void CloseMainWindowFromOutside() {
    if (WS().mainWindow) PostMessageA(WS().mainWindow, WM_CLOSE, 0, 0);
}

void ResetWindows() {
    auto& state = WS();
    state.classes.clear();
    state.windows.clear();
    state.queue.clear();
    state.mainWindow = nullptr;
}

void ResetForTest() {
    StopAutomation();
    ResetInputDevices();
    ResetTestState();
    ResetWindows();
    ResetFiles();
    OfferHardwareDevices(false, false);
    SetZBufferFormats(nullptr, 0);
    UseRgb555ForSixteenBit(false);
    UseHeadlessBackend();
}

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The program's one argument: a folder becomes drive C:, a map file makes
// its folder drive C: and the Windows command line names the map there.
bool TakeArgument(const char* argument, std::string* commandLine) {
    std::string path = argument;
    if (IsFolder(path)) {
        setenv("NORVIK_DRIVE_C", path.c_str(), 1);
        return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "norvik: %s: no such map file or folder\n", argument);
        return false;
    }
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    setenv("NORVIK_DRIVE_C", folder.c_str(), 1);
    if (commandLine) *commandLine = "C:\\" + name;
    return true;
}

}  // namespace

bool Startup(int argc, char** argv, std::string* commandLine) {
    if (commandLine) commandLine->clear();
    if (argc > 2) {
        std::fprintf(stderr, "usage: norvik [MAP.nvm | FOLDER]\n");
        return false;
    }
    if (argc == 2 && !TakeArgument(argv[1], commandLine)) return false;
    if (const char* drive = std::getenv("NORVIK_DRIVE_C"); drive && *drive && !IsFolder(drive)) {
        std::fprintf(stderr, "NORVIK_DRIVE_C: %s is not a folder\n", drive);
        return false;
    }
    const char* video = std::getenv("NORVIK_VIDEO");
    std::string mode = video ? video : "";
    const char* script = std::getenv("NORVIK_SCRIPT");
    bool scripted = script && *script;
    auto& state = WS();
    if (mode == "headless") {
        // A run without a script shows nothing and goes at the display's
        // pace rather than as fast as it can.
        state.backend = MakeHeadlessBackend(!scripted);
    } else if (mode == "window") {
        state.backend = MakeSdlBackend(false);
    } else if (mode == "fullscreen" || mode.empty()) {
        state.backend = MakeSdlBackend(true);
    } else {
        std::fprintf(stderr, "NORVIK_VIDEO: unknown mode '%s' (fullscreen, window, headless)\n",
                     mode.c_str());
        return false;
    }
    if (!state.backend) {
        if (!scripted) {
            std::fprintf(stderr,
                         "norvik: no display: set DISPLAY (or WAYLAND_DISPLAY) to show the viewer, "
                         "or NORVIK_VIDEO=headless with NORVIK_SCRIPT=FILE for a scripted run\n");
            return false;
        }
        if (!mode.empty()) std::fprintf(stderr, "No display available: running headless.\n");
        state.backend = MakeHeadlessBackend();
    }
    if (const char* level = std::getenv("NORVIK_BRIGHTNESS"); level && *level) {
        char* end = nullptr;
        double value = std::strtod(level, &end);
        if (*end || !(value > 0)) {
            std::fprintf(stderr, "NORVIK_BRIGHTNESS: '%s' is not a positive number\n", level);
            return false;
        }
        Brightness().SetLevel(value);
    }
    const char* trace = std::getenv("NORVIK_TRACE");
    bool tracing = trace && *trace;
    // The trace file is truncated when it opens; it must not be the script.
    if (tracing && scripted && SameFile(trace, script)) {
        std::fprintf(stderr, "NORVIK_TRACE: %s is the script itself\n", trace);
        return false;
    }
    if (tracing) SetTraceFile(trace);
    if (scripted) {
        std::string error;
        if (!StartAutomation(script, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
    }
    return true;
}

int Finish() {
    WS().backend.reset();
    return FailedShotCount() > 0 ? 1 : 0;
}

}  // namespace Platform

using namespace Platform;

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc ||
        windowClass->cbSize != sizeof(WNDCLASSEXA) || CheckFault("RegisterClassExA"))
        return 0;
    auto& classes = WS().classes;
    std::string name = windowClass->lpszClassName;
    if (classes.count(name)) return 0;
    classes[name] = CWindowClass{*windowClass, name};
    classes[name].desc.lpszClassName = classes[name].name.c_str();
    return static_cast<ATOM>(classes.size());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    return className && WS().classes.erase(className) ? TRUE : FALSE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    if (!className || CheckFault("CreateWindowExA")) return nullptr;
    auto& state = WS();
    auto cls = state.classes.find(className);
    if (cls == state.classes.end()) return nullptr;
    HWND window = reinterpret_cast<HWND>(state.nextWindow++);
    CWindow& record = state.windows[window];
    record.className = className;
    record.title = windowName ? windowName : "";
    record.proc = cls->second.desc.lpfnWndProc;
    bool isMain = !parent && !state.mainWindow;
    if (isMain) {
        state.mainWindow = window;
        Backend().OpenWindow(record.title.c_str(), width, height);
    }
    TraceEvent("window created " + record.title);
    CREATESTRUCTA create{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    LRESULT result = record.proc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
    if (result == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

BOOL ShowWindow(HWND window, int) {
    return Find(window) ? TRUE : FALSE;
}
BOOL IsIconic(HWND window) {
    return window && window == WS().mainWindow && Backend().Hidden() ? TRUE : FALSE;
}

BOOL WaitMessage() {
    if (!WS().queue.empty()) return TRUE;
    // Woken at least this often, should the window system stay silent.
    constexpr DWORD LONGEST_WAIT = 250;
    Backend().WaitForEvents(LONGEST_WAIT);
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    return Find(window) ? TRUE : FALSE;
}
BOOL IsWindow(HWND window) {
    return Find(window) ? TRUE : FALSE;
}
HWND GetForegroundWindow() {
    return Backend().HasFocus() ? WS().mainWindow : nullptr;
}
HMODULE GetModuleHandleA(LPCSTR moduleName) {
    // The program's own module; other modules are not loaded.
    return moduleName ? nullptr : reinterpret_cast<HMODULE>(0x400000);
}

BOOL DestroyWindow(HWND window) {
    CWindow* record = Find(window);
    if (!record || record->destroying) return FALSE;
    record->destroying = true;
    WNDPROC proc = record->proc;
    proc(window, WM_DESTROY, 0, 0);
    auto& state = WS();
    state.windows.erase(window);
    // Messages for a destroyed window are dropped.
    for (auto it = state.queue.begin(); it != state.queue.end();)
        it = it->hwnd == window ? state.queue.erase(it) : it + 1;
    if (state.mainWindow == window) {
        state.mainWindow = nullptr;
        Backend().CloseWindow();
    }
    TraceEvent("window destroyed");
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) PostMessageA(window, WM_CLOSE, 0, 0);
            return 0;
        default:
            return 0;
    }
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWindow* record = Find(window);
    return record ? record->proc(window, message, wParam, lParam) : 0;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window && !Find(window)) return FALSE;
    WS().queue.push_back(MSG{window, message, wParam, lParam, WinClock(), POINT{0, 0}});
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    WS().queue.push_back(
        MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, WinClock(), POINT{0, 0}});
}

static bool Matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
    if (window && msg.hwnd != window && msg.message != WM_QUIT) return false;
    if (filterMin == 0 && filterMax == 0) return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    Backend().PumpEvents();
    auto& queue = WS().queue;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!Matches(*it, window, filterMin, filterMax)) continue;
        if (msg) *msg = *it;
        if (removeFlags & PM_REMOVE) queue.erase(it);
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    MSG local;
    if (!msg) msg = &local;
    for (int spins = 0;; ++spins) {
        if (PeekMessageA(msg, window, filterMin, filterMax, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        // Nothing can arrive headless, and without windows nothing will come:
        // answer as if the quit message were there rather than wait forever.
        if (Backend().Mode() == VideoMode::HEADLESS || WS().windows.empty()) {
            *msg = MSG{nullptr, WM_QUIT, 0, 0, WinClock(), POINT{0, 0}};
            return FALSE;
        }
        Sleep(1);
    }
}

BOOL TranslateMessage(const MSG* msg) {
    return msg ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    CWindow* record = Find(msg->hwnd);
    return record ? record->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    TraceEvent(std::string("message box caption=") + (caption ? caption : "(none)") +
               " text=" + (text ? text : "") + " style=" + Hex(type));
    // Windows shows "Error" as the title of a box given no caption.
    Backend().ShowMessageBox(caption ? caption : "Error", text ? text : "", type);
    return IDOK;
}
