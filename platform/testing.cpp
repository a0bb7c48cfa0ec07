// Fault injection, the event trace, the clock and frame presentation.
#include "platform/testing.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "platform/backend.h"
#include "platform/brightness.h"
#include "platform/internal.h"

namespace Platform {
namespace {

struct CFault {
    HRESULT result;
    int remaining;  // FAULT_ALWAYS for every call
};

struct CTestState {
    std::map<std::string, CFault> faults;
    std::vector<std::string> trace;
    std::unique_ptr<std::ofstream> traceFile;
    bool virtualClock = false;
    DWORD virtualNow = 0;
    DWORD frameStep = 20;
    std::map<int, PresentHook> hooks;
    int nextHookId = 1;
    uint64_t framesPresented = 0;
};

CTestState& State() {
    static CTestState state;
    return state;
}

const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

}  // namespace

size_t armedFaultCount = 0;

void InjectFault(const char* call, HRESULT result, int times) {
    if (!call || times == 0) return;
    State().faults[call] = CFault{result, times};
    armedFaultCount = State().faults.size();
}

void ClearFaults() {
    State().faults.clear();
    armedFaultCount = 0;
}

bool CheckArmedFault(const char* call, HRESULT* result) {
    if (armedFaultCount == 0 || !call) return false;
    auto& faults = State().faults;
    auto it = faults.find(call);
    if (it == faults.end()) return false;
    if (result) *result = it->second.result;
    if (it->second.remaining != FAULT_ALWAYS && --it->second.remaining <= 0) {
        faults.erase(it);
        armedFaultCount = faults.size();
    }
    return true;
}

void TraceEvent(std::string line) {
    auto& state = State();
    if (state.traceFile) {
        *state.traceFile << line << '\n';
        state.traceFile->flush();
    }
    state.trace.push_back(std::move(line));
}

const std::vector<std::string>& TraceLines() {
    return State().trace;
}

void ClearTrace() {
    State().trace.clear();
}

void SetTraceFile(const std::string& hostPath) {
    auto file = std::make_unique<std::ofstream>(hostPath, std::ios::out | std::ios::trunc);
    if (!*file) {
        std::fprintf(stderr, "NORVIK_TRACE: cannot write %s\n", hostPath.c_str());
        return;
    }
    State().traceFile = std::move(file);
}

int FindTrace(const std::string& prefix, int from) {
    const auto& lines = State().trace;
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < lines.size(); ++i)
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
    return -1;
}

void SetVirtualClock(bool on) {
    State().virtualClock = on;
    State().virtualNow = 0;
}
bool IsVirtualClock() {
    return State().virtualClock;
}
void SetFrameStep(DWORD milliseconds) {
    State().frameStep = milliseconds;
}
DWORD FrameStep() {
    return State().frameStep;
}
void AdvanceVirtualClock(DWORD milliseconds) {
    State().virtualNow += milliseconds;
}

int AddPresentHook(PresentHook hook) {
    int id = State().nextHookId++;
    State().hooks[id] = std::move(hook);
    return id;
}

void RemovePresentHook(int id) {
    State().hooks.erase(id);
}

void PresentFrame(const CFrame& drawn, bool wait) {
    auto& state = State();
    const CFrame& frame = Brightness().Apply(drawn);
    ++state.framesPresented;
    // Copy the hooks: a hook may remove itself or add another.
    auto hooks = state.hooks;
    for (auto& [id, hook] : hooks) hook(frame);
    Backend().Present(frame);
    // A frame the GPU showed has waited for the refresh in its swap.
    if (wait && !frame.shown) Backend().WaitForRefresh();
    if (state.virtualClock) state.virtualNow += state.frameStep;
}

uint64_t PresentedFrameCount() {
    return State().framesPresented;
}

void ResetTestState() {
    auto& state = State();
    Brightness().SetLevel(1.0);
    state.faults.clear();
    armedFaultCount = 0;
    state.trace.clear();
    state.virtualClock = false;
    state.virtualNow = 0;
    state.frameStep = 20;
    state.hooks.clear();
    state.framesPresented = 0;
}

DWORD VirtualNow() {
    return State().virtualNow;
}

}  // namespace Platform

DWORD WinClock() {
    if (Platform::IsVirtualClock()) return Platform::VirtualNow();
    auto elapsed = std::chrono::steady_clock::now() - Platform::processStart;
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void Sleep(DWORD milliseconds) {
    if (Platform::IsVirtualClock()) {
        Platform::AdvanceVirtualClock(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b;
}
