// The stage lines of a compile: live progress on a terminal, plain lines
// into a pipe or a file, nothing but warnings with --quiet, and the count of
// warnings in the summary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compiler/progress.h"
#include "compiler/threadpool.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;

const char* const COUNTED_STAGES[] = {"portals", "sealing and flood", "visibility", "light"};

// Runs nvmc with its standard error on a pseudo-terminal (or on a pipe) and
// returns all it wrote there, with its exit code.
std::string RunNvmcOn(bool terminal, const std::vector<std::string>& arguments, int& code) {
    int master = -1, slave = -1;
    if (terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    } else {
        int ends[2];
        if (pipe(ends) != 0) return "no pipe";
        master = ends[0];
        slave = ends[1];
    }
    if (slave < 0) return "no terminal";
    pid_t child = fork();
    if (child == 0) {
        dup2(slave, 2);
        close(slave);
        close(master);
        std::vector<char*> argv{const_cast<char*>("nvmc")};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(NVMC_TOOL, argv.data());
        _exit(127);
    }
    close(slave);
    std::string text;
    char buffer[4096];
    for (;;) {
        // A terminal's master reports an error once the child has closed
        // its side; a pipe reports the end.
        ssize_t n = read(master, buffer, sizeof(buffer));
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

std::vector<std::string> CompileArguments(const CTempFolder& scratch,
                                          std::vector<std::string> options) {
    options.push_back(std::string(NORVIK_CORPUS_DIR) + "/ericw-tools/qbsp_simple_sealed.map");
    options.push_back((fs::path(scratch.folder) / "out.nvm").string());
    return options;
}

TEST(NvmcProgress, ATerminalGetsLinesRedrawnInPlaceThatEndAtAHundred) {
    CTempFolder scratch;
    int code = -1;
    const std::string text = RunNvmcOn(true, CompileArguments(scratch, {"--notextures"}), code);
    ASSERT_EQ(code, 0) << text;
    for (const char* stage : COUNTED_STAGES) {
        SCOPED_TRACE(stage);
        // The stage's line starts, and is overwritten by its end at 100 %.
        EXPECT_NE(text.find(std::string("nvmc: ") + stage + " ..."), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\rnvmc: ") + stage + " 100 %, done in "),
                  std::string::npos)
            << text;
    }
    EXPECT_NE(text.find("\rnvmc: parse done in "), std::string::npos) << text;
    EXPECT_NE(text.find("0 warnings"), std::string::npos) << text;
}

TEST(NvmcProgress, APipeGetsPlainLinesAndQuietOnlyProblems) {
    CTempFolder scratch;
    int code = -1;
    const std::string text = RunNvmcOn(false, CompileArguments(scratch, {"--notextures"}), code);
    ASSERT_EQ(code, 0) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find('\033'), std::string::npos) << text;
    for (const char* stage : COUNTED_STAGES)
        EXPECT_NE(text.find(std::string("\nnvmc: ") + stage + " 100 %, done in "),
                  std::string::npos)
            << stage << "\n"
            << text;

    const std::string quiet =
        RunNvmcOn(false, CompileArguments(scratch, {"--notextures", "--quiet"}), code);
    ASSERT_EQ(code, 0) << quiet;
    EXPECT_EQ(quiet, "");
}

TEST(NvmcProgress, ALiveLineShowsTheShareDoneAndTheTimeLeft) {
    std::ostringstream out;
    {
        CStageProgress progress(out, EProgressMode::TERMINAL);
        progress.Begin("work", true);
        ParallelFor(40, 2,
                    [](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        progress.End();
    }
    const std::string text = out.str();
    // At least one redraw between the start and the end, with a share, the
    // time so far and an estimate of the rest.
    EXPECT_NE(text.find(" %, "), std::string::npos) << text;
    EXPECT_NE(text.find("s left"), std::string::npos) << text;
    EXPECT_NE(text.find("\rnvmc: work 100 %, done in "), std::string::npos) << text;
}

TEST(NvmcProgress, PlainLinesComeAtTenPercentStepsOnce) {
    std::ostringstream out;
    {
        CStageProgress progress(out, EProgressMode::PLAIN);
        progress.Begin("work", true);
        ExpectWork(40);
        ParallelFor(40, 1,
                    [](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(25)); });
        progress.End();
    }
    std::istringstream lines(out.str());
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) seen.push_back(line);
    ASSERT_GE(seen.size(), 3u) << out.str();
    EXPECT_EQ(seen.front(), "nvmc: work ...");
    EXPECT_EQ(seen.back().rfind("nvmc: work 100 %, done in ", 0), 0u) << seen.back();
    // Steps rise and none repeats.
    int last = 0;
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        int percent = 0;
        ASSERT_EQ(std::sscanf(seen[i].c_str(), "nvmc: work %d %%", &percent), 1) << seen[i];
        EXPECT_GT(percent, last);
        EXPECT_EQ(percent % 10, 0);
        last = percent;
    }
    EXPECT_LT(last, 100);
}

TEST(NvmcProgress, DescribeGivesTheShareTheTimeAndWhatIsLeft) {
    struct CCase {
        double share, seconds;
        const char* text;
    } cases[] = {
        {0.0, 0.5, "  0 %, 0.5 s"},  // too early to tell what is left
        {0.25, 3.0, " 25 %, 3.0 s, about 9 s left"},
        {0.999, 10.0, " 99 %, 10.0 s, about 1 s left"},  // never shows 100 % before the end
        {1.0, 4.0, "100 %, 4.0 s"},
        {1.5, 4.0, "100 %, 4.0 s"},
    };
    for (const CCase& c : cases) EXPECT_EQ(CStageProgress::Describe(c.share, c.seconds), c.text);
}

TEST(NvmcProgress, WarningLinesAreCountedOnce) {
    struct CCase {
        const char* text;
        int32_t warnings;
    } cases[] = {
        {"nvmc: warning: one\nnvmc: warning: two\n", 2},
        {"map.map:3:14: warning: a reader's\n", 1},
        {"nvmc: warning: twice: warning: in a line\n", 1},
        {"nvmc: note: warnings are not notes\nnvmc: warn", 0},
        {"\rnvmc: warning: after a redraw\n", 1},
    };
    for (const CCase& c : cases) {
        std::ostringstream target;
        CWarningCountBuffer buffer(target);
        std::ostream out(&buffer);
        out << c.text << std::flush;
        EXPECT_EQ(buffer.Count(), c.warnings) << c.text;
        EXPECT_EQ(target.str(), c.text);
    }
}

}  // namespace
