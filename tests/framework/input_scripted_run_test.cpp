// A scripted headless run from start-up to the closing of the window: a
// small application reads keys, mouse and a virtual joystick every frame,
// draws what it read and presents it; the script's shots and the trace file
// show what happened.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/png.h"
#include "tests/framework/input_fixture.h"

namespace {

struct CObserved {
    InputState w, escape, button, joystickButton;
    POINT cursor;
    int32_t axis;
    uint32_t pov;
    int frameMs;
};

// Input layer only: the application presents its frames itself, as Flip
// would, and that is what drives the script.
class CScriptedApp : public CInputApp {
public:
    static constexpr int WIDTH = 32, HEIGHT = 24;
    std::vector<CObserved> frames;

    void RunScripted(const AppConfig* cfg) {
        ASSERT_EQ(CreateMainWindow(cfg), 0);
        ASSERT_EQ(CreateDI(cfg), 0u);
        lastClock = WinClock();
        for (int guard = 0; guard < 1000; ++guard) {
            MSG msg;
            if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) return;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
                continue;
            }
            DWORD now = WinClock();
            frameTime = (now - lastClock) / 1000.0;
            lastClock = now;
            ReadInput();
            Observe();
            Present();
        }
        FAIL() << "the script never closed the window";
    }

private:
    void Observe() {
        CJoystick* joystick = GetJoystick(0);
        frames.push_back({KeyState(DIK_W), KeyState(DIK_ESCAPE), MouseButtonState(0),
                          joystick ? joystick->ButtonState(0) : INPUT_UP, GetCursorPosition(),
                          joystick ? joystick->Axis(1) : -1,
                          joystick ? joystick->PovDirection(0) : 99,
                          static_cast<int>(GetFrameTime() * 1000 + 0.5)});
    }
    // Black, the cursor as one white pixel (1/32 scale), a red corner while W
    // is down, a blue corner while the joystick's button 0 is down.
    void Present() {
        for (auto& pixel : pixels) pixel = 0;
        const CObserved& seen = frames.back();
        auto down = [](InputState state) { return state == INPUT_PRESSED || state == INPUT_HELD; };
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                if (down(seen.w)) pixels[y * WIDTH + x] = 0xF800;
                if (down(seen.joystickButton))
                    pixels[(HEIGHT - 1 - y) * WIDTH + (WIDTH - 1 - x)] = 0x001F;
            }
        pixels[(seen.cursor.y / 32) * WIDTH + seen.cursor.x / 32] = 0xFFFF;
        Platform::CFrame frame{pixels, WIDTH, HEIGHT, WIDTH * 2, 16, 0xF800, 0x07E0, 0x001F};
        Platform::PresentFrame(frame);
    }
    uint16_t pixels[WIDTH * HEIGHT] = {};
};

class ScriptedRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        Platform::StopAutomation();
        Platform::ResetInputDevices();
        char pattern[] = "/tmp/norvik_run_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        Platform::SetTraceFile("/dev/null");
        Platform::StopAutomation();
        Platform::ResetInputDevices();
        Platform::ResetForTest();
        unsetenv("NORVIK_SCRIPT");
        unsetenv("NORVIK_TRACE");
        unsetenv("NORVIK_VIDEO");
        std::filesystem::remove_all(folder);
    }
    std::vector<uint32_t> Shot(const std::string& name) {
        int width = 0, height = 0;
        std::vector<uint32_t> rgb;
        EXPECT_TRUE(Platform::ReadPng(folder + "/" + name, &width, &height, &rgb)) << name;
        EXPECT_EQ(width, CScriptedApp::WIDTH);
        EXPECT_EQ(height, CScriptedApp::HEIGHT);
        for (auto& pixel : rgb) pixel &= 0xF8F8F8;  // 16-bit frames: five bits a channel
        return rgb;
    }
    std::string folder;
};

TEST_F(ScriptedRunTest, KeysMouseAndJoystickReachTheApplicationFrameByFrame) {
    std::ofstream(folder + "/walk.txt") << "# a short walk\n"
                                           "frametime 40\n"
                                           "joystick 3 4 1\n"
                                           "key down W\n"
                                           "frames 2\n"
                                           "mouse 40 0\n"
                                           "key up W\n"
                                           "frames 1\n"
                                           "shot first.png\n"
                                           "tap ESCAPE\n"
                                           "axis 1 0\n"
                                           "jbutton 0 down\n"
                                           "pov 0 9000\n"
                                           "button 0 down\n"
                                           "mouse -80 20\n"
                                           "frames 1\n"
                                           "shot second.png\n";
    setenv("NORVIK_VIDEO", "headless", 1);
    setenv("NORVIK_SCRIPT", (folder + "/walk.txt").c_str(), 1);
    setenv("NORVIK_TRACE", (folder + "/trace.txt").c_str(), 1);
    ASSERT_TRUE(Platform::Startup());

    AppConfig config = InputConfig();
    config.layers = LAYER_DIRECTINPUT;
    CScriptedApp app;
    app.RunScripted(&config);

    const InputState P = INPUT_PRESSED, H = INPUT_HELD, R = INPUT_RELEASED, U = INPUT_UP;
    const CObserved expected[] = {
        // W held since start-up reads held in the first frame.
        {H, U, U, U, {512, 384}, 32768, 0, 0},  {H, U, U, U, {512, 384}, 32768, 0, 40},
        {R, U, U, U, {552, 384}, 32768, 0, 40},  // 40 units x 25 x 0.04 s
        {U, U, U, U, {552, 384}, 32768, 0, 40},  // first.png
        {U, P, U, U, {552, 384}, 32768, 0, 40}, {U, R, U, U, {552, 384}, 32768, 0, 40},
        {U, U, P, P, {472, 404}, 0, 17, 40},    {U, U, H, H, {472, 404}, 0, 17, 40},  // second.png
    };
    ASSERT_EQ(app.frames.size(), std::size(expected));
    for (size_t i = 0; i < app.frames.size(); ++i) {
        const CObserved& seen = app.frames[i];
        const CObserved& want = expected[i];
        EXPECT_EQ(seen.w, want.w) << "frame " << i + 1;
        EXPECT_EQ(seen.escape, want.escape) << "frame " << i + 1;
        EXPECT_EQ(seen.button, want.button) << "frame " << i + 1;
        EXPECT_EQ(seen.joystickButton, want.joystickButton) << "frame " << i + 1;
        EXPECT_EQ(seen.cursor.x, want.cursor.x) << "frame " << i + 1;
        EXPECT_EQ(seen.cursor.y, want.cursor.y) << "frame " << i + 1;
        EXPECT_EQ(seen.axis, want.axis) << "frame " << i + 1;
        EXPECT_EQ(seen.pov, want.pov) << "frame " << i + 1;
        EXPECT_EQ(seen.frameMs, want.frameMs) << "frame " << i + 1;
    }
    EXPECT_EQ(Platform::PresentedFrameCount(), 8u);

    const int W = CScriptedApp::WIDTH;
    std::vector<uint32_t> first = Shot("first.png");
    ASSERT_EQ(first.size(), size_t(W * CScriptedApp::HEIGHT));
    EXPECT_EQ(first[0], 0u);                   // W is up
    EXPECT_EQ(first[12 * W + 17], 0xF8F8F8u);  // cursor at 552, 384
    std::vector<uint32_t> second = Shot("second.png");
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second[12 * W + 14], 0xF8F8F8u);  // cursor at 472, 404
    EXPECT_EQ(second[12 * W + 17], 0u);
    EXPECT_EQ(second.back(), 0x0000F8u);  // joystick button down

    std::stringstream text;
    text << std::ifstream(folder + "/trace.txt").rdbuf();
    std::vector<std::string> trace;
    for (std::string line; std::getline(text, line);) trace.push_back(line);
    auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < trace.size(); ++i)
            if (trace[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    EXPECT_GE(at("script started " + folder + "/walk.txt"), 0);
    EXPECT_GE(at("cooperative level IDirectInputDevice7 Keyboard 0x15"), 0);
    EXPECT_GE(at("cooperative level IDirectInputDevice7 Virtual joystick 1 0x5"), 0);
    EXPECT_LT(at("script tap ESCAPE"), at("screenshot " + folder + "/second.png"));
    EXPECT_LT(at("screenshot " + folder + "/first.png"), at("script tap ESCAPE"));
    EXPECT_LT(at("script ended"), at("window destroyed"));
    EXPECT_GE(at("script ended"), 0);
}

}  // namespace
