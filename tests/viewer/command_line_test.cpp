// `norvik [MAP.nvm | FOLDER]`: a map named on the command line opens at the
// start, its folder as drive C:; a folder becomes drive C: for the browser.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/viewer/viewer_run.h"
#include "viewer/viewerapp.h"

namespace fs = std::filesystem;

namespace {

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("norvik_command_line_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "inner");
        fs::copy(fs::path(NORVIK_SAMPLES_DIR) / "maps", folder / "maps");
    }
    void TearDown() override { fs::remove_all(folder); }

    // Runs the program itself headless on a script; returns its exit code
    // and leaves its trace in `trace`.
    int RunProgram(const std::string& argument, const std::string& script) {
        fs::path scriptPath = folder / "run.script";
        fs::path tracePath = folder / "trace.txt";
        fs::remove(tracePath);
        std::ofstream(scriptPath) << script;
        std::string command = "env -u NORVIK_DRIVE_C NORVIK_VIDEO=headless NORVIK_SCRIPT='" +
                              scriptPath.string() + "' NORVIK_TRACE='" + tracePath.string() +
                              "' '" + NORVIK_BINARY + "' '" + argument + "' 2>/dev/null";
        int status = std::system(command.c_str());
        std::ifstream in(tracePath);
        std::stringstream text;
        text << in.rdbuf();
        trace = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path folder;
    std::string trace;
};

// The map is loaded in the first frame, without the browser, and Escape
// leads to the browser at the top of the map's folder.
TEST_F(CommandLine, AMapOpensAtTheStart) {
    CViewerRunResult run =
        RunViewer(folder / "maps", "frames 2\ntap ESCAPE\nframes 2\n", {}, {}, "C:\\halls.nvm");
    ASSERT_TRUE(run.started) << run.error;
    // Frame 0 is the display's start-up frame, before the viewer starts.
    ASSERT_GE(run.snapshots.size(), 4u);
    const CViewerSnapshot& first = run.snapshots[1];
    EXPECT_EQ(first.state, VIEWER_VIEWING);
    EXPECT_EQ(first.path, "C:\\halls.nvm");
    EXPECT_EQ(first.loadError, "");
    EXPECT_GT(first.rootChildren, 0);
    const CViewerSnapshot& last = run.snapshots.back();
    EXPECT_EQ(last.state, VIEWER_BROWSING);
    EXPECT_EQ(last.path, "C:\\*");
    EXPECT_NE(std::find(last.entries.begin(), last.entries.end(), "halls.nvm"), last.entries.end());
}

// The program's own argument handling, end to end: a map path (the mouse is
// taken for the camera after the browser's start-up let it go), a folder
// (the browser, the mouse stays free), and what is neither.
TEST_F(CommandLine, TheProgramTakesAMapOrAFolder) {
    const std::string browserMouse = "cooperative level IDirectInputDevice7 Mouse 0x6";
    const std::string cameraMouse = "cooperative level IDirectInputDevice7 Mouse 0x15";

    EXPECT_EQ(RunProgram((folder / "maps" / "halls.nvm").string(), "frames 2\n"), 0);
    size_t freed = trace.find(browserMouse);
    ASSERT_NE(freed, std::string::npos) << trace;
    EXPECT_NE(trace.find(cameraMouse, freed), std::string::npos) << trace;

    EXPECT_EQ(RunProgram((folder / "maps").string(), "frames 2\n"), 0);
    freed = trace.find(browserMouse);
    ASSERT_NE(freed, std::string::npos) << trace;
    EXPECT_EQ(trace.find(cameraMouse, freed), std::string::npos) << trace;

    EXPECT_EQ(RunProgram((folder / "maps" / "absent.nvm").string(), "frames 2\n"), 2);
    EXPECT_EQ(trace, "");
}

}  // namespace
