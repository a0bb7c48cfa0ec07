// The roads through Run that end before the first frame: no record, a window
// that cannot be made, errors raised while starting, the error log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/application.h"
#include "platform/testing.h"
#include "tests/support/headless_app.h"
#include "tests/support/temp_drive.h"

namespace fs = std::filesystem;

namespace {

// Records the hooks it sees; OnInit can raise a chosen error.
class CRecordingApp : public CApplication {
public:
    std::vector<std::string> calls;
    enum class InitFault { NONE, CERROR, INTEGER } initFault = InitFault::NONE;
    std::string errorSeen;

    uint32_t OnInit() override {
        calls.push_back("OnInit");
        if (initFault == InitFault::CERROR) throw CError("Init went wrong.");
        if (initFault == InitFault::INTEGER) throw 2048;
        return 0;
    }
    uint32_t OnError(CError& error) override {
        calls.push_back("OnError");
        errorSeen = error.GetMessage() ? error.GetMessage() : "";
        return 0;
    }
    uint32_t OnCleanup() override {
        calls.push_back("OnCleanup");
        return 0;
    }
};

AppConfig NoLayerConfig() {
    return WindowConfig(0);
}

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        working = std::make_unique<CWorkingFolder>("norvik_life");
        folder = working->folder;
    }
    void TearDown() override {
        working.reset();
        Platform::ResetForTest();
    }
    std::vector<std::string> MessageBoxes() {
        std::vector<std::string> boxes;
        for (const auto& line : Platform::TraceLines())
            if (line.rfind("message box", 0) == 0) boxes.push_back(line);
        return boxes;
    }
    std::unique_ptr<CWorkingFolder> working;
    fs::path folder;
};

TEST_F(LifecycleTest, NullRecordReturnsTwoAndTouchesNothing) {
    std::ofstream("ERRORLOG.TXT") << "old";
    CRecordingApp app;
    EXPECT_EQ(app.Run(nullptr, nullptr), 2);
    EXPECT_TRUE(fs::exists("ERRORLOG.TXT"));
    EXPECT_TRUE(Platform::TraceLines().empty());
    EXPECT_TRUE(app.calls.empty());
}

TEST_F(LifecycleTest, WindowThatCannotBeMadeReturnsFourWithoutABox) {
    AppConfig config = NoLayerConfig();
    struct Case {
        const char* call;
    } cases[] = {{"RegisterClassExA"}, {"CreateWindowExA"}};
    for (const auto& c : cases) {
        Platform::ResetForTest();
        Platform::InjectFault(c.call, E_FAIL);
        CRecordingApp app;
        EXPECT_EQ(app.Run(&config, nullptr), 4) << c.call;
        EXPECT_TRUE(MessageBoxes().empty()) << c.call;
        EXPECT_TRUE(app.calls.empty()) << c.call;
    }
}

TEST_F(LifecycleTest, ErrorFromOnInitIsReportedOnceAfterRecovery) {
    std::ofstream("ERRORLOG.TXT") << "old";
    AppConfig config = NoLayerConfig();
    CRecordingApp app;
    app.initFault = CRecordingApp::InitFault::CERROR;
    EXPECT_EQ(app.Run(&config, nullptr), 0);
    EXPECT_FALSE(fs::exists("ERRORLOG.TXT"));
    // Recovery: OnError, OnCleanup, the box, then the window's destruction
    // runs OnCleanup once more.
    EXPECT_EQ(app.calls, (std::vector<std::string>{"OnInit", "OnError", "OnCleanup", "OnCleanup"}));
    EXPECT_EQ(app.errorSeen, "Init went wrong.");
    EXPECT_EQ(
        MessageBoxes(),
        (std::vector<std::string>{"message box caption=Error: text=Init went wrong. style=0x30"}));
    int box = Platform::FindTrace("message box");
    int destroyed = Platform::FindTrace("window destroyed");
    ASSERT_GE(destroyed, 0);
    EXPECT_LT(box, destroyed);
    EXPECT_EQ(Platform::FindTrace("file deleted ERRORLOG.TXT"), 0);
}

TEST_F(LifecycleTest, IntegerFromTheCoreIsReleasedAndReportedAsAnError) {
    AppConfig config = NoLayerConfig();
    CRecordingApp app;
    app.initFault = CRecordingApp::InitFault::INTEGER;
    EXPECT_EQ(app.Run(&config, nullptr), 0);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"OnInit", "OnError", "OnCleanup", "OnCleanup"}));
    EXPECT_EQ(app.errorSeen, "Internal error 2048.");
    EXPECT_EQ(MessageBoxes().size(), 1u);
}

TEST_F(LifecycleTest, FailingLayerStartIsReportedWithItsMessage) {
    AppConfig config = NoLayerConfig();
    config.layers = LAYER_DIRECTDRAW;
    Platform::InjectFault("DirectDrawCreateEx", E_FAIL);
    CRecordingApp app;
    EXPECT_EQ(app.Run(&config, nullptr), 0);
    // OnInit never ran: the layer's error came first.
    EXPECT_EQ(app.calls, (std::vector<std::string>{"OnError", "OnCleanup", "OnCleanup"}));
    EXPECT_EQ(app.errorSeen, "DirectDraw creation failed.  Interface unavailable.");
    EXPECT_EQ(MessageBoxes().size(), 1u);
}

TEST(ErrorLog, OpenLogWritesZeroTerminatedCaptionAndMessage) {
    Platform::ResetForTest();
    CTempFolder scratch("norvik_log");
    fs::path file = scratch.folder / "error.log";
    CError error("x");
    ASSERT_TRUE(error.OpenLog(file.c_str(), true));
    EXPECT_TRUE(error.AppendLog("more"));
    error.CloseLog();
    EXPECT_FALSE(error.AppendLog("after close"));
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("Error:\0x\0more\0", 14));
    // A second open truncates; without writeNow the file stays empty.
    ASSERT_TRUE(error.OpenLog(file.c_str(), false));
    error.CloseLog();
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(ErrorType, DefaultsCopiesAndStyles) {
    struct Case {
        const char* message;
        const char* caption;
        unsigned style;
        const char* wantCaption;
        unsigned wantStyle;
    } cases[] = {
        {"x", nullptr, 0, "Error:", 0x30},
        {"x", "T", 0x10, "T", 0x10},
        {nullptr, nullptr, 0, "Error:", 0x30},
    };
    for (const auto& c : cases) {
        CError error(c.message, c.caption, c.style);
        EXPECT_STREQ(error.GetCaption(), c.wantCaption);
        EXPECT_EQ(error.GetStyle(), c.wantStyle);
        if (c.message)
            EXPECT_STREQ(error.GetMessage(), c.message);
        else
            EXPECT_EQ(error.GetMessage(), nullptr);
        CError copy(error);
        EXPECT_NE(copy.GetCaption(), error.GetCaption());  // its own texts
        EXPECT_STREQ(copy.GetCaption(), error.GetCaption());
    }
    CError error("x");
    error.SetStyle(0);
    EXPECT_EQ(error.GetStyle(), 0u);  // no default substitution
}

TEST(ErrorType, ShowWithoutMessageShowsTheCaptionOverAnEmptyText) {
    Platform::ResetForTest();
    CError error(nullptr);
    error.Show(nullptr);
    ASSERT_EQ(Platform::TraceLines().size(), 1u);
    EXPECT_EQ(Platform::TraceLines()[0], "message box caption=Error: text= style=0x30");
}

}  // namespace
