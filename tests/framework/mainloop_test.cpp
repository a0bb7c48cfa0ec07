// The roads through the main loop, with the display and Direct3D layers up:
// the hooks of a frame, the frame status, Quit, errors raised in a frame and
// a window closed from outside. Checked through the hooks and the trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/application.h"
#include "platform/automation.h"
#include "platform/backend.h"
#include "platform/testing.h"
#include "tests/support/headless_app.h"
#include "tests/support/temp_drive.h"

namespace fs = std::filesystem;

namespace {

// Records its hooks; `onFrame` runs in OnInput of every frame with the
// frame's number (from 1) and gives OnInput's result.
class CLoopApp : public CApplication {
public:
    std::vector<std::string> calls;
    std::vector<double> frameTimes;
    std::vector<std::string> errors;
    std::function<uint32_t(CLoopApp&, int)> onFrame;
    std::function<void(CLoopApp&, int)> onUpdate;
    int frame = 0;

    uint32_t OnInit() override {
        calls.push_back("OnInit");
        return 0;
    }
    uint32_t OnInput() override {
        ++frame;
        calls.push_back("OnInput");
        frameTimes.push_back(GetFrameTime());
        return onFrame ? onFrame(*this, frame) : 0;
    }
    uint32_t OnUpdate() override {
        calls.push_back("OnUpdate");
        if (onUpdate) onUpdate(*this, frame);
        return 0;
    }
    uint32_t OnRender() override {
        calls.push_back("OnRender");
        return 0;
    }
    uint32_t OnCleanup() override {
        calls.push_back("OnCleanup");
        return 0;
    }
    uint32_t OnError(CError& error) override {
        calls.push_back("OnError");
        errors.emplace_back(error.GetMessage() ? error.GetMessage() : "");
        return 0;
    }
    int Count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        Platform::SetVirtualClock(true);
        working = std::make_unique<CWorkingFolder>("norvik_loop");
        folder = working->folder;
        config = DeviceConfig(320, 240);
        config.title = "Loop";
        config.windowClass = "Loop class";
        config.farPlane = 100;
        config.fieldOfView = 1.5f;
    }
    void TearDown() override {
        working.reset();
        Platform::ResetForTest();
    }
    // Runs the app; the trace lines of the run, up to Run's return.
    std::vector<std::string> RunApp(CLoopApp& app) {
        EXPECT_EQ(app.Run(&config, nullptr), 0);  // 0 on every road
        return Platform::TraceLines();
    }
    static int Count(const std::vector<std::string>& trace, const std::string& prefix) {
        int n = 0;
        for (const auto& line : trace) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    static int Find(const std::vector<std::string>& trace, const std::string& prefix) {
        for (size_t i = 0; i < trace.size(); ++i)
            if (trace[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
    AppConfig config;
    std::unique_ptr<CWorkingFolder> working;
    fs::path folder;
};

TEST_F(MainLoopTest, FramesCallTheHooksInOrderAndTheFirstMeasuresFromTheLoopStart) {
    CLoopApp app;
    app.onFrame = [](CLoopApp&, int frame) { return frame == 3 ? 1u : 0u; };
    std::vector<std::string> trace = RunApp(app);
    EXPECT_EQ(app.calls,
              (std::vector<std::string>{"OnInit", "OnInput", "OnUpdate", "OnRender", "OnInput",
                                        "OnUpdate", "OnRender", "OnInput", "OnUpdate", "OnRender",
                                        "OnCleanup", "OnCleanup"}));
    // The first frame counts from MainLoop's start, later ones one flip each.
    ASSERT_EQ(app.frameTimes.size(), 3u);
    EXPECT_EQ(app.frameTimes[0], 0.0);
    EXPECT_DOUBLE_EQ(app.frameTimes[1], 0.02);
    EXPECT_DOUBLE_EQ(app.frameTimes[2], 0.02);
    // "Loading..." and three frames were presented.
    EXPECT_EQ(Platform::PresentedFrameCount(), 4u);
    EXPECT_EQ(Count(trace, "shutdown"), 2);  // the frame's end, then WM_DESTROY
    EXPECT_EQ(Count(trace, "message box"), 0);
}

TEST_F(MainLoopTest, FrameStatusDecidesBetweenAQuietEndAndAnErrorBox) {
    struct Case {
        uint32_t status;
        bool box;
    } cases[] = {{1, false}, {3, false}, {2, true}, {0x80000000u, true}};
    for (const auto& c : cases) {
        Platform::ResetForTest();
        Platform::SetVirtualClock(true);
        CLoopApp app;
        app.onFrame = [&](CLoopApp&, int frame) { return frame == 2 ? c.status : 0u; };
        std::vector<std::string> trace = RunApp(app);
        EXPECT_EQ(app.Count("OnCleanup"), 2) << c.status;
        EXPECT_EQ(Count(trace, "shutdown"), 2) << c.status;
        if (!c.box) {
            EXPECT_EQ(Count(trace, "message box"), 0) << c.status;
            EXPECT_TRUE(app.errors.empty());
            continue;
        }
        char text[64];
        std::snprintf(text, sizeof(text), "message box caption=(none) text=Error: %i style=0x0",
                      static_cast<int>(c.status));
        ASSERT_EQ(Count(trace, "message box"), 1) << c.status;
        EXPECT_EQ(trace[static_cast<size_t>(Find(trace, "message box"))], text);
        EXPECT_EQ(app.errors, std::vector<std::string>{"Old style error thrown.  No information"});
        // The layers were released (the display given back) before the box,
        // and the window went after it.
        EXPECT_LT(Find(trace, "display mode restored"), Find(trace, "message box"));
        EXPECT_GT(Find(trace, "window destroyed"), Find(trace, "message box"));
    }
}

TEST_F(MainLoopTest, QuitStillLetsTheRestOfTheFrameRun) {
    CLoopApp app;
    app.onFrame = [](CLoopApp& self, int) {
        self.Quit(0);
        return 0u;
    };
    std::vector<std::string> trace = RunApp(app);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"OnInit", "OnInput", "OnUpdate", "OnRender",
                                                   "OnCleanup", "OnCleanup"}));
    EXPECT_EQ(Platform::PresentedFrameCount(), 2u);  // the frame was still flipped
    EXPECT_EQ(Count(trace, "message box"), 0);
}

TEST_F(MainLoopTest, ErrorRaisedInAFrameIsRecoveredInOrder) {
    CLoopApp app;
    app.onUpdate = [](CLoopApp&, int frame) {
        if (frame == 2) throw CError("Update failed.");
    };
    std::vector<std::string> trace = RunApp(app);
    // Recovery: Shutdown, OnError, OnCleanup, Shutdown, the box, then the
    // window's destruction runs OnCleanup and Shutdown once more.
    EXPECT_EQ(app.errors, std::vector<std::string>{"Update failed."});
    EXPECT_EQ(app.Count("OnCleanup"), 2);
    EXPECT_EQ(app.Count("OnRender"), 1);  // the failing frame drew nothing
    EXPECT_EQ(Count(trace, "shutdown"), 3);
    int box = Find(trace, "message box");
    ASSERT_GE(box, 0);
    EXPECT_EQ(trace[static_cast<size_t>(box)],
              "message box caption=Error: text=Update failed. style=0x30");
    EXPECT_LT(Find(trace, "display mode restored"), box);
    EXPECT_LT(Find(trace, "shutdown"), box);
    EXPECT_GT(Find(trace, "window destroyed"), box);
    EXPECT_EQ(Count(trace, "message box"), 1);
}

TEST_F(MainLoopTest, DefaultInputEndsOnEscapeAndRaisesOnE) {
    // The base class's OnInput: Escape released ends quietly; E released
    // raises "You are having an error.". Keys come from a script.
    struct Case {
        const char* key;
        int boxes;
    } cases[] = {{"ESCAPE", 0}, {"E", 1}};
    for (const auto& c : cases) {
        Platform::ResetForTest();
        fs::path script = folder / "keys.script";
        std::FILE* file = std::fopen(script.c_str(), "w");
        std::fprintf(file, "frames 2\ntap %s\nframes 5\n", c.key);
        std::fclose(file);
        std::string error;
        ASSERT_TRUE(Platform::StartAutomation(script.string(), &error)) << error;
        CApplication app;
        AppConfig withInput = config;
        withInput.layers |= LAYER_DIRECTINPUT;
        withInput.useKeyboard = 1;
        EXPECT_EQ(app.Run(&withInput, nullptr), 0);
        std::vector<std::string> trace = Platform::TraceLines();
        EXPECT_EQ(Count(trace, "message box"), c.boxes) << c.key;
        if (c.boxes) {
            EXPECT_EQ(trace[static_cast<size_t>(Find(trace, "message box"))],
                      "message box caption=Error: text=You are having an error. style=0x30");
        }
        Platform::StopAutomation();
    }
}

TEST_F(MainLoopTest, ClosingTheWindowFromOutsideEndsWithoutABox) {
    CLoopApp app;
    app.onUpdate = [](CLoopApp&, int frame) {
        if (frame == 2) Platform::CloseMainWindowFromOutside();
    };
    std::vector<std::string> trace = RunApp(app);
    EXPECT_EQ(app.Count("OnCleanup"), 1);  // only the window's destruction
    EXPECT_EQ(Count(trace, "shutdown"), 1);
    EXPECT_EQ(Count(trace, "message box"), 0);
    EXPECT_EQ(app.frame, 2);  // the pending message came before another frame
}

}  // namespace
