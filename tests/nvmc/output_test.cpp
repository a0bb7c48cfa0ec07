// The tool's output: never over its input, checked before the compile,
// replaced whole or not at all, no scratch left behind by a stopped run, and
// no logs left by the checking tools.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "compiler/safeoutput.h"
#include "platform/testing.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets an environment variable for the life of the object.
class CEnvironment {
public:
    CEnvironment(const char* name, const std::string& value) : name(name) {
        if (const char* old = std::getenv(name)) saved = old, had = true;
        setenv(name, value.c_str(), 1);
    }
    ~CEnvironment() {
        if (had)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::string saved;
    bool had = false;
};

TEST(NvmcOutput, CheckedBeforeTheCompile) {
    CTempFolder scratch;
    const std::string input = scratch.Write("in.map", FourRooms());
    fs::create_directories(scratch.folder / "sub");
    fs::create_symlink(input, scratch.folder / "link.map");
    fs::create_hard_link(input, scratch.folder / "hard.map");
    struct Case {
        std::string output;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {scratch.Path("out.nvm"), ""},
        {input, "is the input map itself"},
        {scratch.Path("sub/../in.map"), "is the input map itself"},
        {scratch.Path("link.map"), "is the input map itself"},
        {scratch.Path("hard.map"), "is the input map itself"},
        {scratch.Path("sub"), "is a folder"},
        {scratch.Path("absent/out.nvm"), "the output folder"},
        {"/proc/out.nvm", "cannot create files in the output folder /proc"},
    };
    const std::string source = ReadText(input);
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(CheckOutputPath(input, c.output, error), *c.message == 0) << c.output;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.output << ": " << error;
        if (*c.message == 0) continue;
        // The tool stops before it reads the map, and leaves the input as it was.
        CNvmcSettings settings;
        settings.input = input;
        settings.output = c.output;
        settings.threads = 2;
        std::ostringstream messages;
        EXPECT_EQ(RunNvmc(settings, messages), 1) << c.output;
        EXPECT_NE(messages.str().find(c.message), std::string::npos) << messages.str();
        EXPECT_EQ(messages.str().find("parsed"), std::string::npos) << messages.str();
        EXPECT_EQ(ReadText(input), source);
    }
    EXPECT_EQ(Names(scratch.folder),
              (std::vector<std::string>{"hard.map", "in.map", "link.map", "sub"}));
}

TEST(NvmcOutput, OptionsNamingMissingFilesFail) {
    CTempFolder scratch;
    struct Case {
        const char* option;
        std::string CNvmcSettings::*field;
        const char* message;
    };
    const Case cases[] = {
        {"--lights", &CNvmcSettings::lightFile, "--lights"},
        {"--textures", &CNvmcSettings::texturesDir, "--textures"},
        {"--logs", &CNvmcSettings::logsDir, "--logs"},
    };
    for (const Case& c : cases) {
        CNvmcSettings settings;
        settings.input = scratch.Write("in.map", FourRooms());
        settings.output = scratch.Path("out.nvm");
        settings.verbose = false;
        settings.*c.field = scratch.Path("absent");
        std::ostringstream messages;
        EXPECT_EQ(RunNvmc(settings, messages), 1) << c.option;
        EXPECT_NE(messages.str().find(c.message), std::string::npos) << messages.str();
        EXPECT_FALSE(fs::exists(settings.output)) << c.option;
    }
}

TEST(NvmcOutput, AFailedWriteLeavesThePreviousFile) {
    CTempFolder scratch;
    const fs::path target = scratch.folder / "map.nvm";
    std::ofstream(target) << "previous";
    // A writer that stops half-way.
    std::string error;
    EXPECT_FALSE(ReplaceFile(
        target.string(),
        [](const std::string& path) {
            std::ofstream(path) << "half";
            return false;
        },
        error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
    EXPECT_EQ(ReadText(target), "previous");
    EXPECT_EQ(Names(scratch.folder), std::vector<std::string>{"map.nvm"});

    // The compiled map's own write failing: the file layer refuses every write.
    CNvmcSettings settings;
    settings.input = scratch.Write("in.map", FourRooms());
    settings.output = target.string();
    settings.verbose = false;
    settings.writeTextures = false;
    settings.threads = 2;
    std::ostringstream messages;
    Platform::InjectFault("WriteFile", 0, Platform::FAULT_ALWAYS);
    const int code = RunNvmc(settings, messages);
    Platform::ClearFaults();
    EXPECT_EQ(code, 1);
    EXPECT_NE(messages.str().find("cannot write " + target.string()), std::string::npos)
        << messages.str();
    EXPECT_EQ(ReadText(target), "previous");
    EXPECT_EQ(Names(scratch.folder), (std::vector<std::string>{"in.map", "map.nvm"}));

    // And a write that succeeds replaces it whole.
    ASSERT_EQ(RunNvmc(settings, messages), 0) << messages.str();
    CMapContents map;
    std::string bytes = ReadText(target);
    EXPECT_EQ(ReadMapImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), map),
              MAP_READ_OK);
    EXPECT_EQ(Names(scratch.folder), (std::vector<std::string>{"in.map", "map.nvm"}));
}

TEST(NvmcOutput, LogsOnlyWhereAsked) {
    CTempFolder scratch;
    fs::create_directories(scratch.folder / "drive");
    fs::create_directories(scratch.folder / "tmp");
    fs::create_directories(scratch.folder / "logs");
    CEnvironment drive("NORVIK_DRIVE_C", (scratch.folder / "drive").string());
    CEnvironment temp("TMPDIR", (scratch.folder / "tmp").string());
    CNvmcSettings settings;
    ASSERT_EQ(Compile(scratch, FourRooms(), settings).code, 0);
    EXPECT_TRUE(Names(scratch.folder / "drive").empty()) << "the caller's drive C: is left alone";
    EXPECT_TRUE(Names(scratch.folder / "tmp").empty()) << "the scratch folder is removed";
    EXPECT_EQ(std::getenv("NORVIK_DRIVE_C"), (scratch.folder / "drive").string());

    settings.logsDir = (scratch.folder / "logs").string();
    ASSERT_EQ(Compile(scratch, FourRooms(), settings).code, 0);
    EXPECT_EQ(Names(scratch.folder / "logs"), (std::vector<std::string>{"tokens.txt", "vis.txt"}));
    EXPECT_NE(ReadText(scratch.folder / "logs" / "tokens.txt").find("worldspawn"),
              std::string::npos);
    EXPECT_TRUE(Names(scratch.folder / "drive").empty());
}

// The checking tools read maps as nvmc does and leave their logs nowhere: not in the working
// folder, not in the temporary folder, not on the caller's drive C:.
TEST(NvmcOutput, TheCheckingToolsLeaveNoLogs) {
    struct CTool {
        const char* path;
        std::vector<std::string> options;
    };
    const CTool tools[] = {
        {VISCHECK_TOOL, {"--threads", "1", "--samples", "100"}},
        {LIGHTCHECK_TOOL, {"--threads", "1"}},
    };
    for (const CTool& tool : tools)
        for (bool withDrive : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << tool.path << (withDrive ? " with" : " without") << " a drive C:");
            CTempFolder scratch;
            const std::string map = scratch.Write("rooms.map", FourRooms(true));
            const fs::path work = scratch.folder / "work", temp = scratch.folder / "tmp",
                           drive = scratch.folder / "drive";
            for (const fs::path& folder : {work, temp, drive}) fs::create_directories(folder);
            std::vector<std::string> args{tool.path};
            args.insert(args.end(), tool.options.begin(), tool.options.end());
            args.push_back(map);
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                setenv("TMPDIR", temp.c_str(), 1);
                if (withDrive)
                    setenv("NORVIK_DRIVE_C", drive.c_str(), 1);
                else
                    unsetenv("NORVIK_DRIVE_C");
                if (chdir(work.c_str()) != 0 || !freopen("/dev/null", "w", stdout)) _exit(126);
                execv(tool.path, argv.data());
                _exit(127);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            for (const fs::path& folder : {work, temp, drive})
                EXPECT_EQ(Names(folder), std::vector<std::string>{}) << folder;
        }
}

TEST(NvmcOutput, AStoppedRunLeavesNoScratch) {
    const fs::path map = fs::path(NORVIK_CORPUS_DIR) / "ericw-tools/e3m4.map";
    if (!fs::exists(map)) GTEST_SKIP() << "no corpus";
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        CTempFolder scratch;
        const fs::path temp = scratch.folder / "tmp";
        fs::create_directories(temp);
        const std::string output = scratch.Path("out.nvm");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TMPDIR", temp.c_str(), 1);
            execl(NVMC_TOOL, "nvmc", "--quiet", "--threads", "1", map.c_str(), output.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Stop it once its scratch folder exists: the compile is under way.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Names(temp).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(Names(temp).empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(Names(temp).empty()) << Names(temp).front();
        EXPECT_FALSE(fs::exists(output));
    }
}

}  // namespace
