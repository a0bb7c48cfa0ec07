// Memory running out in nvmc: at any point of the compile, on any of its
// threads, the run ends as an error does, with a message and status 1, its
// scratch folder removed and the previous output untouched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/nvmc/nvmc_fixture.h"
#include "tests/support/allocation_limit.h"

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(NvmcOutOfMemory, EveryShortfallEndsAsAnErrorAndLeavesNothing) {
    CTempFolder scratch("norvik_nvmc_oom");
    std::filesystem::path temp = scratch.folder / "tmp";
    std::filesystem::create_directories(temp);
    const char* oldTemp = std::getenv("TMPDIR");
    std::string savedTemp = oldTemp ? oldTemp : "";
    setenv("TMPDIR", temp.c_str(), 1);
    const char* oldDrive = std::getenv("NORVIK_DRIVE_C");
    std::string savedDrive = oldDrive ? oldDrive : "";
    unsetenv("NORVIK_DRIVE_C");

    std::string input = scratch.Write("input.map", FourRooms(true));
    std::string output = scratch.Path("output.nvm");
    const char* args[] = {"nvmc", "--threads", "3", input.c_str(), output.c_str()};

    size_t before = TestMemory::LiveBytes();
    TestMemory::ResetPeak();
    std::ostringstream quiet;
    ASSERT_EQ(NvmcMain(5, args, quiet), 0) << quiet.str();
    size_t needed = TestMemory::PeakBytes() - before;
    ASSERT_GT(needed, 0u);

    // Limits from a sliver to most of what the run needs: each stops it at
    // a different stage. Some stages take memory without raising and report
    // the shortfall as their own error; every stage ends as an error does.
    int reportedAsMemory = 0;
    for (int percent : {1, 5, 20, 50, 80}) {
        SCOPED_TRACE(percent);
        std::ofstream(output, std::ios::trunc) << "the previous map";
        std::ostringstream messages;
        int code;
        {
            TestMemory::CLimit limit(TestMemory::LiveBytes() + needed * percent / 100);
            code = NvmcMain(5, args, messages);
        }
        EXPECT_EQ(code, 1);
        EXPECT_NE(messages.str().find("nvmc: "), std::string::npos) << messages.str();
        if (messages.str().find("nvmc: error: out of memory") != std::string::npos)
            ++reportedAsMemory;
        EXPECT_EQ(Contents(output), "the previous map");
        EXPECT_TRUE(std::filesystem::is_empty(temp));
        for (const auto& entry : std::filesystem::directory_iterator(scratch.folder))
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos);
    }

    EXPECT_GE(reportedAsMemory, 3);

    if (oldTemp)
        setenv("TMPDIR", savedTemp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    if (oldDrive) setenv("NORVIK_DRIVE_C", savedDrive.c_str(), 1);
}

}  // namespace
