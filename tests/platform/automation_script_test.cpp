// Scripted runs: the script is checked as a whole before anything runs, then
// advances with presented frames, feeding keys, mouse and a virtual
// joystick, taking shots and closing the main window at its end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/backend.h"
#include "platform/dinput.h"
#include "platform/input_devices.h"
#include "platform/png.h"
#include "platform/testing.h"

namespace {

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        Platform::StopAutomation();
        Platform::ResetInputDevices();
        char pattern[] = "/tmp/norvik_script_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "script test";
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
        window = CreateWindowExA(0, "script test", "Script", 0, 0, 0, 64, 64, nullptr, nullptr,
                                 nullptr, nullptr);
    }
    void TearDown() override {
        Platform::StopAutomation();
        Platform::ResetInputDevices();
        Platform::ResetForTest();
        std::filesystem::remove_all(folder);
    }
    std::string WriteScript(const std::string& text) {
        std::string path = folder + "/tour.txt";
        std::ofstream(path) << text;
        return path;
    }
    // Presents a 2 x 1 frame whose pixels hold `shade`.
    void Present(uint16_t shade = 0) {
        pixels[0] = pixels[1] = shade;
        Platform::CFrame frame{pixels, 2, 1, 4, 16, 0xF800, 0x07E0, 0x001F};
        Platform::PresentFrame(frame);
    }
    bool ClosePosted() {
        MSG msg;
        return PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message == WM_CLOSE &&
               msg.hwnd == window;
    }
    int ScriptTraceLines() {
        int count = 0;
        for (const std::string& line : Platform::TraceLines())
            if (line.rfind("script", 0) == 0) ++count;
        return count;
    }

    std::string folder;
    HWND window = nullptr;
    uint16_t pixels[2] = {};
};

TEST_F(ScriptTest, MalformedScriptsAreRefusedWholeWithFileAndLine) {
    struct CCase {
        const char* script;
        int line;
        const char* says;
    };
    const CCase cases[] = {
        {"key down W\nframes\n", 2, "frames"},
        {"frames ten\n", 1, "not a number"},
        {"frames -1\n", 1, "outside"},
        {"# tour\n\nkey down NOPE\n", 3, "unknown key 'NOPE'"},
        {"key sideways W\n", 1, "'down' or 'up'"},
        {"tap\n", 1, "'tap' takes 1 argument"},
        {"mouse 1\n", 1, "'mouse' takes 2 arguments"},
        {"button 4 down\n", 1, "outside 0 ... 3"},
        {"jbutton 0 down\n", 1, "needs a joystick first"},
        {"frames 1\njoystick 1 1 1\n", 2, "before the first frame"},
        {"joystick 2 0 0\naxis 2 5\n", 2, "outside 0 ... 1"},
        {"joystick 1 0 1\npov 0 36000\n", 2, "outside"},
        {"frametime 20 # fine\ndance\n", 2, "unknown command 'dance'"},
        {"shot\n", 1, "needs a file name"},
    };
    for (const CCase& c : cases) {
        Platform::ClearTrace();
        std::string path = WriteScript(c.script);
        std::string error;
        ASSERT_FALSE(Platform::StartAutomation(path, &error)) << c.script;
        EXPECT_EQ(error.rfind(path + ":" + std::to_string(c.line) + ": ", 0), 0u)
            << c.script << " -> " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.script << " -> " << error;
        // Nothing of a refused script has run.
        EXPECT_FALSE(Platform::AutomationActive());
        EXPECT_FALSE(Platform::KeyDown(DIK_W));
        EXPECT_FALSE(Platform::IsVirtualClock());
        EXPECT_EQ(ScriptTraceLines(), 0);
    }
    std::string error;
    EXPECT_FALSE(Platform::StartAutomation(folder + "/none.txt", &error));
    EXPECT_NE(error.find(folder + "/none.txt"), std::string::npos);
}

TEST_F(ScriptTest, InputFollowsPresentedFramesAndTheEndClosesTheWindow) {
    std::string path = WriteScript(
        "frametime 50\n"
        "key down w      # lower-case names are keys too\n"
        "frames 2\n"
        "tap E\n"
        "mouse 5 -3\n"
        "button 0 down\n"
        "frames 1\n"
        "key up W\n");
    std::string error;
    ASSERT_TRUE(Platform::StartAutomation(path, &error)) << error;
    EXPECT_TRUE(Platform::ScriptedInput());
    EXPECT_TRUE(Platform::IsVirtualClock());
    EXPECT_EQ(Platform::FrameStep(), 50u);
    EXPECT_EQ(WinClock(), 0u);

    // What the program reads at the start of each frame.
    struct CFrameInput {
        bool w, e, button;
        LONG dx;
    };
    std::vector<CFrameInput> seen;
    for (int frame = 0; frame < 5; ++frame) {
        LONG dx, dy, dz;
        BYTE buttons[4];
        Platform::TakeMouseState(&dx, &dy, &dz, buttons);
        seen.push_back({Platform::KeyDown(DIK_W), Platform::KeyDown(DIK_E), buttons[0] != 0, dx});
        EXPECT_FALSE(ClosePosted()) << "frame " << frame;
        Present();
    }
    const CFrameInput expected[5] = {
        {true, false, false, 0}, {true, false, false, 0}, {true, true, false, 0},
        {true, false, false, 0}, {true, false, true, 5},
    };
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(seen[frame].w, expected[frame].w) << "frame " << frame;
        EXPECT_EQ(seen[frame].e, expected[frame].e) << "frame " << frame;
        EXPECT_EQ(seen[frame].button, expected[frame].button) << "frame " << frame;
        EXPECT_EQ(seen[frame].dx, expected[frame].dx) << "frame " << frame;
    }
    EXPECT_FALSE(Platform::KeyDown(DIK_W));
    EXPECT_TRUE(Platform::AutomationFinished());
    EXPECT_TRUE(ClosePosted());
    EXPECT_EQ(WinClock(), 250u);
    int tap = Platform::FindTrace("script tap E");
    EXPECT_GE(tap, 0);
    EXPECT_EQ(Platform::FindTrace("script tap E", tap + 1), -1);  // once for its line
    EXPECT_GE(Platform::FindTrace("script ended"), 0);
}

TEST_F(ScriptTest, VirtualJoystickTakesItsValuesBeforeTheFirstFrame) {
    std::string path = WriteScript(
        "joystick 3 10 1\n"
        "axis 1 0\n"
        "jbutton 2 down\n"
        "pov 0 9000\n"
        "frames 1\n"
        "pov 0 centre\n"
        "jbutton 2 up\n"
        "frames 1\n");
    std::string error;
    ASSERT_TRUE(Platform::StartAutomation(path, &error)) << error;
    ASSERT_EQ(Platform::Joysticks().size(), 1u);
    const Platform::CJoystickSource& stick = Platform::Joysticks()[0];
    EXPECT_EQ(stick.axisCount, 3);
    EXPECT_EQ(stick.axes,
              (std::vector<LONG>{Platform::INPUT_AXIS_CENTRE, 0, Platform::INPUT_AXIS_CENTRE}));
    EXPECT_EQ(stick.buttons[2], 0x80);
    EXPECT_EQ(stick.povs[0], 9000u);
    Present();
    EXPECT_EQ(Platform::Joysticks()[0].povs[0], Platform::INPUT_POV_CENTRED);
    EXPECT_EQ(Platform::Joysticks()[0].buttons[2], 0);
}

// A script starts before the program opens its window: its end then waits
// for the first presented frame.
TEST_F(ScriptTest, AScriptWithoutFramesClosesAfterTheFirstFrame) {
    ASSERT_TRUE(DestroyWindow(window));
    std::string error;
    ASSERT_TRUE(Platform::StartAutomation(WriteScript("# nothing to do\n"), &error)) << error;
    window = CreateWindowExA(0, "script test", "Script", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                             nullptr);
    EXPECT_FALSE(ClosePosted());
    Present();
    EXPECT_TRUE(ClosePosted());
}

TEST_F(ScriptTest, ShotWritesTheNextPresentedFrame) {
    std::string error;
    ASSERT_TRUE(
        Platform::StartAutomation(WriteScript("frames 1\nshot out.png\nframes 1\n"), &error))
        << error;
    Present(0x0000);
    EXPECT_FALSE(std::filesystem::exists(folder + "/out.png"));
    Present(0xF800);
    ASSERT_TRUE(std::filesystem::exists(folder + "/out.png"));
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    ASSERT_TRUE(Platform::ReadPng(folder + "/out.png", &width, &height, &rgb));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    // The red frame, not the black one before it.
    ASSERT_EQ(rgb.size(), 2u);
    for (uint32_t pixel : rgb) EXPECT_EQ(pixel & 0xF8F8F8, 0xF80000u);
    EXPECT_GE(Platform::FindTrace("screenshot " + folder + "/out.png"), 0);
    EXPECT_FALSE(ClosePosted());
    Present();
    EXPECT_TRUE(ClosePosted());
}

// A folder or a pipe named as the script is refused before anything runs
// (a pipe would block the read, a folder would read as an empty script).
TEST_F(ScriptTest, OnlyARegularFileIsAScript) {
    ASSERT_EQ(::mkfifo((folder + "/pipe.txt").c_str(), 0644), 0);
    for (const std::string& path : {folder, folder + "/pipe.txt", folder + "/missing.txt"}) {
        std::string error;
        EXPECT_FALSE(Platform::StartAutomation(path, &error)) << path;
        EXPECT_EQ(error.rfind(path + ":", 0), 0u) << error;
        EXPECT_FALSE(Platform::AutomationActive());
    }
}

// A shot that cannot be written leaves whatever was at its path as it was,
// leaves no file behind, lets the script go on and is counted.
TEST_F(ScriptTest, AFailedShotTouchesNothingAndIsCounted) {
    std::filesystem::create_directories(folder + "/locked");
    std::ofstream(folder + "/locked/old.png") << "keep me";
    std::filesystem::create_directories(folder + "/taken.png");
    std::string script = "shot " + folder + "/taken.png\nshot /dev/null\nshot " + folder +
                         "/missing/x.png\nshot ok.png\n";
    bool root = ::geteuid() == 0;  // root writes into a read-only folder
    if (!root) {
        std::filesystem::permissions(folder + "/locked", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
        script = "shot locked/old.png\n" + script;
    }
    std::string error;
    ASSERT_TRUE(Platform::StartAutomation(WriteScript(script), &error)) << error;
    for (int i = 0; i < 5; ++i) Present(0xF800);
    std::filesystem::permissions(folder + "/locked", std::filesystem::perms::owner_all);
    EXPECT_EQ(Platform::FailedShotCount(), root ? 3 : 4);
    std::ifstream kept(folder + "/locked/old.png");
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/taken.png"));
    EXPECT_TRUE(std::filesystem::exists("/dev/null"));
    // The shot after the failures was taken, and no temporary file is left.
    EXPECT_TRUE(std::filesystem::exists(folder + "/ok.png"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"locked", "ok.png", "old.png", "taken.png", "tour.txt"}));
}

// A shot over an existing picture replaces it whole.
TEST_F(ScriptTest, AShotReplacesAnEarlierPicture) {
    std::ofstream(folder + "/out.png") << "an older picture";
    std::string error;
    ASSERT_TRUE(Platform::StartAutomation(WriteScript("shot out.png\n"), &error)) << error;
    Present(0xF800);
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    EXPECT_TRUE(Platform::ReadPng(folder + "/out.png", &width, &height, &rgb));
    EXPECT_EQ(Platform::FailedShotCount(), 0);
}

// The trace file must not be the script: opening it would empty the script
// before it is read. Both refusals end the start-up before anything runs.
TEST(ScriptStartup, TraceNamingTheScriptAndAFolderAsScriptStopTheStart) {
    char pattern[] = "/tmp/norvik_startup_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    std::string script = folder + "/run.txt";
    std::ofstream(script) << "frames 1\n";
    std::filesystem::create_symlink(script, folder + "/link.txt");
    struct Case {
        std::string trace;
        std::string script;
        const char* message;
    } cases[] = {
        {script, script, "is the script itself"},
        {folder + "/link.txt", script, "is the script itself"},
        {"", folder, "not a script file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace + " " + c.script);
        EXPECT_EXIT(
            {
                setenv("NORVIK_VIDEO", "headless", 1);
                setenv("NORVIK_TRACE", c.trace.c_str(), 1);
                setenv("NORVIK_SCRIPT", c.script.c_str(), 1);
                std::exit(Platform::Startup() ? 0 : 2);
            },
            ::testing::ExitedWithCode(2), c.message);
    }
    std::ifstream in(script);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "frames 1\n");
    std::filesystem::remove_all(folder);
}

// What keeps the program from starting is said in one line on standard
// error, and the start fails.
TEST(ProgramStartup, RefusesWhatCannotStartInOneLine) {
    char pattern[] = "/tmp/norvik_startup_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    std::string missing = folder + "/no such folder";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string drive;
        const char* video;
        std::string message;
    } cases[] = {
        {"a drive folder that is not there",
         {},
         missing,
         "headless",
         "^NORVIK_DRIVE_C: " + missing + " is not a folder\n$"},
        {"no display and no script",
         {},
         folder,
         nullptr,
         "^norvik: no display: set DISPLAY \\(or "
         "WAYLAND_DISPLAY\\)[^\n]*NORVIK_SCRIPT=FILE[^\n]*\n$"},
        {"a map that is not there",
         {missing + ".nvm"},
         folder,
         "headless",
         "^norvik: " + missing + ".nvm: no such map file or folder\n$"},
        {"two arguments",
         {folder, folder},
         folder,
         "headless",
         "^usage: norvik \\[MAP.nvm \\| FOLDER\\]\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                         "NORVIK_SCRIPT", "NORVIK_TRACE", "NORVIK_VIDEO"})
                    unsetenv(name);
                if (c.video) setenv("NORVIK_VIDEO", c.video, 1);
                setenv("NORVIK_DRIVE_C", c.drive.c_str(), 1);
                std::vector<std::string> words = {"norvik"};
                words.insert(words.end(), c.arguments.begin(), c.arguments.end());
                std::vector<char*> argv;
                for (std::string& word : words) argv.push_back(word.data());
                std::string commandLine;
                std::exit(
                    Platform::Startup(static_cast<int>(argv.size()), argv.data(), &commandLine)
                        ? 0
                        : 2);
            },
            ::testing::ExitedWithCode(2), c.message);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
