// The help (F1) and the frame counter (F2) over the viewer's frames: hidden
// at the start, shown by their key, gone again with a second press.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/viewer/viewer_run.h"

namespace fs = std::filesystem;

namespace {

TEST(ViewerOverlay, F1AndF2ShowAndHideTheirTextOverTheFrame) {
    fs::path drive = fs::temp_directory_path() / ("norvik_overlay_" + std::to_string(::getpid()));
    fs::remove_all(drive);
    fs::create_directories(drive / "maps");
    // A tap is a frame with the key down and one without. Frames: 2 plain
    // browser, 6 with help, 10 plain again, 40 with the counter (its first
    // figure comes after half a second), 57 plain.
    CViewerRunResult run = RunViewer(drive,
                                     "frametime 20\nframes 3\ntap F1\nframes 2\ntap F1\nframes 2\n"
                                     "tap F2\nframes 40\ntap F2\nframes 4\n",
                                     {2, 6, 10, 40, 57});
    ASSERT_TRUE(run.started) << run.error;
    ASSERT_EQ(run.frames.size(), 5u);
    const CViewerFrame& plain = run.frames[0];
    EXPECT_NE(run.frames[1].rgb, plain.rgb) << "no help after F1";
    EXPECT_EQ(run.frames[2].rgb, plain.rgb) << "help left after the second F1";
    EXPECT_NE(run.frames[3].rgb, plain.rgb) << "no frame counter after F2";
    EXPECT_EQ(run.frames[4].rgb, plain.rgb) << "counter left after the second F2";
    fs::remove_all(drive);
}

}  // namespace
