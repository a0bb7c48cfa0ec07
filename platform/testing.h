// Test support built into the platform: fault injection, the event trace,
// the virtual clock and the presentation of frames.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace Platform {

// ------------------------------------------------------------ fault injection
// Makes the named call fail with `result`, `times` times (FAULT_ALWAYS: every
// call until cleared). Names are function names ("CreateFileA") or
// interface-qualified method names ("IDirectDraw7::SetDisplayMode").
constexpr int FAULT_ALWAYS = -1;
void InjectFault(const char* call, HRESULT result, int times = 1);
void ClearFaults();
// Called at the top of each injectable call. True when the call must fail;
// *result then holds the injected result.
inline bool CheckFault(const char* call, HRESULT* result = nullptr);
// How many faults are armed (testing.cpp); while none is, a check is one
// load and a branch in the caller.
extern size_t armedFaultCount;
bool CheckArmedFault(const char* call, HRESULT* result);
inline bool CheckFault(const char* call, HRESULT* result) {
    return armedFaultCount != 0 && CheckArmedFault(call, result);
}

// ------------------------------------------------------------ event trace
void TraceEvent(std::string line);
const std::vector<std::string>& TraceLines();
void ClearTrace();
// Writes every further trace line to this host file as well (NORVIK_TRACE).
void SetTraceFile(const std::string& hostPath);
// Index of the first trace line starting with `prefix` at or after `from`;
// -1 when there is none.
int FindTrace(const std::string& prefix, int from = 0);

// ------------------------------------------------------------ clock
// With the virtual clock on, WinClock() starts at 0 and advances one frame
// step for each presented frame.
void SetVirtualClock(bool on);
bool IsVirtualClock();
void SetFrameStep(DWORD milliseconds);
DWORD FrameStep();
void AdvanceVirtualClock(DWORD milliseconds);

// ------------------------------------------------------------ presentation
// A frame handed to the display: the new front buffer's pixels.
struct CFrame {
    const void* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;  // bytes per row
    int bitsPerPixel = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    // Already on the display (a hardware device showed it): the backend
    // keeps it without drawing it again.
    bool shown = false;
};
using PresentHook = std::function<void(const CFrame&)>;
// Hooks run for every presented frame, before the backend shows it. Returns
// an id for RemovePresentHook.
int AddPresentHook(PresentHook hook);
void RemovePresentHook(int id);
// Shows a frame: runs the hooks, presents through the backend and advances
// the virtual clock. Counts frames. A waiting present then holds the caller
// to the display's refresh rate.
void PresentFrame(const CFrame& frame, bool wait = false);
uint64_t PresentedFrameCount();

// ------------------------------------------------------------ start-up
// Takes the program's arguments ([MAP.nvm | FOLDER]: the folder, or the map's
// folder, becomes drive C:, and *commandLine names the map as WinMain's
// command line), checks NORVIK_DRIVE_C, reads NORVIK_VIDEO, NORVIK_TRACE and
// NORVIK_SCRIPT and prepares the backend and the automation. Called once by
// main before the program starts. False after printing why the program
// cannot start: a bad argument, a missing drive folder, an unknown video
// mode, a script refused, or no display and no script.
bool Startup(int argc = 0, char** argv = nullptr, std::string* commandLine = nullptr);
// Called by main when the program has returned, to close the backend. The
// process's exit status: 0, or 1 when a scripted screenshot failed.
int Finish();
// Forces the headless backend (tests).
void UseHeadlessBackend();
// Uses the SDL2 backend (tests under Xvfb, or with SDL's dummy video driver);
// false when SDL2 cannot open a display, the backend then stays as it was.
bool UseSdlBackend(bool fullscreen);
// Clears faults, trace, windows, the message queue, hooks and clock state.
void ResetForTest();

}  // namespace Platform
