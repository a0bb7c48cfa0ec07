// Runs the real viewer (WinMain) headless on a script, recording what each
// presented frame showed: the viewer's state and, for chosen frames, the
// pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/vector.h"

struct CViewerSnapshot {
    int state = -1;
    std::string path;
    std::vector<std::string> entries;
    int selected = 0;
    int firstVisible = 0;
    int visibleRows = 0;
    int renderMode = 0;
    CVector position{0, 0, 0};
    float yaw = 0;
    float pitch = 0;
    std::string loadError;
    int rootChildren = 0;  // children of the world's root: 0 when empty
};

struct CViewerFrame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB, row after row
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y * width + x)]; }
};

struct CViewerRunResult {
    bool started = false;                    // the script was accepted
    std::string error;                       // the script's refusal
    std::vector<CViewerSnapshot> snapshots;  // one per presented frame
    std::vector<CViewerFrame> frames;        // for the requested frame indices, in order
    std::vector<std::string> trace;
};

struct CInjectedFault {
    std::string call;
    int32_t result;
};

// Runs WinMain with drive C: at `drive` on the script text. `keepFrames`
// names the (0-based) presented frames whose pixels are kept; `faults` are
// armed (every call fails) before the program starts. `commandLine` is
// WinMain's (a map to open at the start). `brightness` is the level the
// frames are presented at, as NORVIK_BRIGHTNESS sets it for the program.
CViewerRunResult RunViewer(const std::filesystem::path& drive, const std::string& script,
                           const std::set<int>& keepFrames = {},
                           const std::vector<CInjectedFault>& faults = {},
                           const std::string& commandLine = "", double brightness = 1.0);

// The messages boxes of a trace.
std::vector<std::string> MessageBoxes(const std::vector<std::string>& trace);
int FindLine(const std::vector<std::string>& trace, const std::string& prefix, int from = 0);
