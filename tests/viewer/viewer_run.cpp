#include "tests/viewer/viewer_run.h"

#include <cstdlib>
#include <fstream>

#include "platform/automation.h"
#include "platform/brightness.h"
#include "platform/png.h"
#include "platform/testing.h"
#include "viewer/viewerapp.h"

namespace fs = std::filesystem;

CViewerRunResult RunViewer(const fs::path& drive, const std::string& script,
                           const std::set<int>& keepFrames,
                           const std::vector<CInjectedFault>& faults,
                           const std::string& commandLine, double brightness) {
    CViewerRunResult result;
    Platform::ResetForTest();
    Platform::StopAutomation();
    setenv("NORVIK_DRIVE_C", drive.c_str(), 1);
    fs::path scriptPath = drive / "run.script";
    std::ofstream(scriptPath) << script;
    if (!Platform::StartAutomation(scriptPath.string(), &result.error)) return result;
    result.started = true;
    Platform::Brightness().SetLevel(brightness);
    for (const auto& fault : faults)
        Platform::InjectFault(fault.call.c_str(), fault.result, Platform::FAULT_ALWAYS);
    int index = 0;
    int hook = Platform::AddPresentHook([&](const Platform::CFrame& frame) {
        CViewerSnapshot snap;
        if (auto* app = dynamic_cast<CViewerApp*>(GetApplication())) {
            snap.state = app->state;
            snap.path = app->path ? app->path : "";
            for (DirEntry* e = app->entries; e; e = e->next) snap.entries.emplace_back(e->name);
            snap.selected = app->selected;
            snap.firstVisible = app->firstVisible;
            snap.visibleRows = app->visibleRows;
            snap.renderMode = app->renderMode;
            snap.position = app->camera.position;
            snap.yaw = app->camera.yaw;
            snap.pitch = app->camera.pitch;
            snap.loadError = app->GetLoadError();
            snap.rootChildren = (app->rootNode.front ? 1 : 0) + (app->rootNode.back ? 1 : 0);
        }
        result.snapshots.push_back(snap);
        if (keepFrames.count(index)) {
            CViewerFrame kept;
            kept.width = frame.width;
            kept.height = frame.height;
            kept.rgb = Platform::FrameToRgb(frame);
            result.frames.push_back(std::move(kept));
        }
        ++index;
    });
    std::string line = commandLine;
    WinMain(nullptr, nullptr, line.data(), SW_SHOW);
    Platform::RemovePresentHook(hook);
    result.trace = Platform::TraceLines();
    Platform::StopAutomation();
    Platform::ResetForTest();
    unsetenv("NORVIK_DRIVE_C");
    return result;
}

std::vector<std::string> MessageBoxes(const std::vector<std::string>& trace) {
    std::vector<std::string> boxes;
    for (const auto& line : trace)
        if (line.rfind("message box", 0) == 0) boxes.push_back(line);
    return boxes;
}

int FindLine(const std::vector<std::string>& trace, const std::string& prefix, int from) {
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < trace.size(); ++i)
        if (trace[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}
