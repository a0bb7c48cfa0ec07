// Window classes, windows and the message queue.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

std::vector<UINT> received;
LPVOID createParam = nullptr;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    received.push_back(message);
    if (message == WM_CREATE)
        createParam = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams;
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        received.clear();
        createParam = nullptr;
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "Test class";
        ASSERT_NE(RegisterClassExA(&wc), 0);
    }
    void TearDown() override { Platform::ResetForTest(); }
    HWND Create() {
        static int param = 7;
        return CreateWindowExA(0, "Test class", "Title", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200,
                               nullptr, nullptr, nullptr, &param);
    }
};

TEST_F(WindowTest, CreateSendsWmCreateWithTheParameterAndDestroySendsWmDestroy) {
    HWND window = Create();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(received, std::vector<UINT>{WM_CREATE});
    EXPECT_EQ(*static_cast<int*>(createParam), 7);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(received, (std::vector<UINT>{WM_CREATE, WM_DESTROY}));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(Platform::TraceLines(),
              (std::vector<std::string>{"window created Title", "window destroyed"}));
}

TEST_F(WindowTest, RegistrationRefusesDuplicatesAndUnknownClassesCreateNothing) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "Test class";
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    wc.cbSize = 0;
    wc.lpszClassName = "Other";
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    EXPECT_EQ(
        CreateWindowExA(0, "No such class", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
}

TEST_F(WindowTest, PeekWithoutRemoveLeavesTheMessageForGet) {
    HWND window = Create();
    PostMessageA(window, WM_USER, 1, 2);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    EXPECT_EQ(msg.wParam, 1u);
    DispatchMessageA(&msg);
    EXPECT_EQ(received.back(), static_cast<UINT>(WM_USER));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(WindowTest, CloseFromOutsideDestroysTheWindowAndEndsInQuit) {
    HWND window = Create();
    EXPECT_EQ(Platform::MainWindow(), window);
    Platform::CloseMainWindowFromOutside();
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_CLOSE));
    DispatchMessageA(&msg);  // DefWindowProcA destroys the window
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
}

TEST_F(WindowTest, GetMessageNeverWaitsForeverHeadless) {
    MSG msg;
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
}

TEST_F(WindowTest, MessageBoxesAreTracedAndNeverBlock) {
    EXPECT_EQ(MessageBoxA(nullptr, "Error: 2", nullptr, MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "You are having an error.", "Error:", MB_ICONEXCLAMATION), IDOK);
    EXPECT_EQ(Platform::TraceLines(),
              (std::vector<std::string>{
                  "message box caption=(none) text=Error: 2 style=0x0",
                  "message box caption=Error: text=You are having an error. style=0x30"}));
}

// Without a display a window cannot be made: the drawing off screen that SDL
// would fall back to is no window. A driver the user names is still used.
TEST(SdlBackend, WithoutADisplayThereIsNoWindow) {
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            std::exit(Platform::UseSdlBackend(false) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            std::exit(Platform::UseSdlBackend(false) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VirtualClock, AdvancesOneStepPerPresentedFrame) {
    Platform::ResetForTest();
    Platform::SetVirtualClock(true);
    Platform::SetFrameStep(25);
    EXPECT_EQ(WinClock(), 0u);
    int hooked = 0;
    Platform::AddPresentHook([&](const Platform::CFrame&) { ++hooked; });
    Platform::CFrame frame;
    Platform::PresentFrame(frame);
    Platform::PresentFrame(frame);
    EXPECT_EQ(WinClock(), 50u);
    EXPECT_EQ(hooked, 2);
    Platform::ResetForTest();
    EXPECT_FALSE(Platform::IsVirtualClock());
}

TEST(RealClock, CountsMillisecondsNotProcessorTime) {
    Platform::ResetForTest();
    DWORD start = WinClock();
    Sleep(30);  // sleeping uses no processor time
    EXPECT_GE(WinClock() - start, 25u);
}

}  // namespace
