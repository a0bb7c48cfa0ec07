// Every platform call the start-up checks, made to fail in the real viewer:
// each ends the run with its own message in exactly one box, shown after the
// display was given back. Leaks show up in the sanitizer build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/viewer/viewer_run.h"

namespace fs = std::filesystem;

namespace {

struct CStartupFault {
    const char* call;
    const char* message;
};

const CStartupFault STARTUP_FAULTS[] = {
    {"DirectDrawCreateEx", "DirectDraw creation failed.  Interface unavailable."},
    {"IDirectDraw7::SetCooperativeLevel",
     "DirectDraw creation failed.  Can not set cooperative level."},
    {"IDirectDraw7::SetDisplayMode", "DirectDraw creation failed.  Can not set screen resolution."},
    {"IDirectDraw7::CreateSurface", "DirectDraw creation failed.  Can not create primary surface."},
    {"IDirectDrawSurface7::GetAttachedSurface",
     "DirectDraw creation failed.  Can not create secondary surface."},
    {"IDirectDrawSurface7::Blt", "Draw: Blt failed."},
    {"IDirectDrawSurface7::Flip",
     "Cannot flip surfaces.  Flip failed.\r\nPossible loss of full screen mode."},
    {"DirectInputCreateEx", "CreateDI: Failed to create DirectInput."},
    {"IDirectInput7::CreateDeviceEx", "InitKeyboard: Keyboard failed to initalize."},
    {"IDirectInputDevice7::SetDataFormat", "InitKeyboard: Failed to set data format."},
    {"IDirectInputDevice7::SetCooperativeLevel", "InitKeyboard: Failed to set cooperative level."},
    {"IDirectInputDevice7::Acquire", "InitKeyboard: Failed to aquire keyboard."},
    {"IDirectInputDevice7::SetDataFormat(Mouse)", "InitMouse: Failed to set data format."},
    {"IDirectInputDevice7::SetCooperativeLevel(Mouse)",
     "InitMouse: Failed to set cooperative level."},
    {"IDirectInputDevice7::Acquire(Mouse)", "InitMouse: Failed to aquire mouse."},
    {"IDirectInputDevice7::GetDeviceState(Mouse)", "CreateDI: Failed to get mouse status."},
    {"IDirectInputDevice7::GetDeviceState(Keyboard)", "CreateDI: Failed to get keyboard status."},
    {"DirectSoundCreate", "CreateDS: Failed to create DirectSound."},
    {"IDirectSound::SetCooperativeLevel", "CreateDS: Failed to set cooperative level."},
    {"IDirectSound::CreateSoundBuffer", "CreateDS: Failed to create primary sound buffer."},
    {"IDirectSoundBuffer::SetFormat", "CreateDS: Failed to set sound format."},
    {"IDirectDraw7::QueryInterface",
     "CreateD3D: Can not acquire a Direct3D interface from DirectDraw."},
    {"IDirect3D7::EnumDevices",
     "CreateD3D: Device enumeration failed, or no compatible devices could be found."},
    {"IDirect3D7::EnumZBufferFormats", "CreateD3D: Failed to enumerate z-buffer formats."},
    {"IDirect3D7::CreateDevice", "CreateD3D: Failed to create a Direct3D device."},
    // The viewer's start-up turns culling off first: state 22 to 1.
    {"IDirect3DDevice7::SetRenderState", "Failed to set render state 22 to 1."},
    {"IDirect3DDevice7::BeginScene", "Could not begin the D3D scene."},
    {"IDirect3DDevice7::EndScene", "Could not end the D3D scene."},
};

class StartupFaults : public ::testing::TestWithParam<CStartupFault> {
protected:
    static void SetUpTestSuite() {
        drive = fs::temp_directory_path() / ("norvik_faults_" + std::to_string(::getpid()));
        fs::create_directories(drive);
    }
    static void TearDownTestSuite() { fs::remove_all(drive); }
    static fs::path drive;
};
fs::path StartupFaults::drive;

TEST_P(StartupFaults, EndWithTheirMessageAfterTheDisplayIsRestored) {
    const CStartupFault& fault = GetParam();
    CViewerRunResult run = RunViewer(drive, "frames 3\n", {}, {{fault.call, E_FAIL}});
    ASSERT_TRUE(run.started) << run.error;
    std::vector<std::string> boxes = MessageBoxes(run.trace);
    ASSERT_EQ(boxes.size(), 1u) << fault.call;
    EXPECT_EQ(boxes[0],
              std::string("message box caption=Error: text=") + fault.message + " style=0x30");
    int box = FindLine(run.trace, "message box");
    int modeSet = FindLine(run.trace, "display mode set");
    if (modeSet >= 0) {
        int restored = FindLine(run.trace, "display mode restored", modeSet);
        ASSERT_GE(restored, 0) << fault.call;
        EXPECT_LT(restored, box) << fault.call;
    }
    // The window goes after the box, and nothing is drawn after it.
    EXPECT_GT(FindLine(run.trace, "window destroyed"), box);
}

INSTANTIATE_TEST_SUITE_P(Table, StartupFaults, ::testing::ValuesIn(STARTUP_FAULTS),
                         [](const ::testing::TestParamInfo<CStartupFault>& info) {
                             std::string name = info.param.call;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
