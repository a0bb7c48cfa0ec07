/*
 * Checks where output may go, writes it through a temporary file renamed into place, and redirects
 * the core's logs by an environment variable. Temporary names come from UnusedPathIn and are
 * handed to CRemoveOnSignal, which copies them into a static slot table that the signal handler
 * walks. In an ordinary run the guards only free their slots; ReplaceFile and CScratchDrive delete
 * their own files. The environment belongs to the whole process, so nested CScratchDrive objects
 * must end in reverse order.
 */
#include "compiler/safeoutput.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

// Fixed storage the signal handler can read without allocating.
constexpr int REMOVE_SLOTS = 32;
constexpr size_t REMOVE_PATH_BYTES = 1024;
struct CRemoveSlot {
    std::atomic<bool> used{false};
    char path[REMOVE_PATH_BYTES];
};
CRemoveSlot removeSlots[REMOVE_SLOTS];
std::atomic<int> removeOrder[REMOVE_SLOTS];  // registration order: newest has the largest value
std::atomic<int> removeCounter{0};

extern "C" void RemoveRegisteredPaths(int signal) {
    // Newest first: the files a scratch folder holds were registered after it.
    for (;;) {
        // Orders start at 1, so a slot in use beats the initial -1. With a folder at 1 and its
        // logs at 2 and 3, the removals run 3, 2, 1.
        int best = -1, bestOrder = -1;
        for (int i = 0; i < REMOVE_SLOTS; ++i)
            if (removeSlots[i].used.load() && removeOrder[i].load() > bestOrder) {
                best = i;
                bestOrder = removeOrder[i].load();
            }
        if (best < 0) break;
        std::remove(removeSlots[best].path);
        // Freeing the slot is what lets the loop end.
        removeSlots[best].used.store(false);
    }
    // With the default action back in place, raising the signal again ends the process instead of
    // re-entering this handler.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void InstallHandlers() {
    // The static initializer runs once, at the first registration that fits; until then the
    // process keeps its own signal handling.
    static const bool installed = [] {
        std::signal(SIGINT, RemoveRegisteredPaths);
        std::signal(SIGTERM, RemoveRegisteredPaths);
        return true;
    }();
    (void)installed;
}

// "out/a.bin" gives "out"; a bare "a.bin" has no parent and gives ".".
fs::path FolderOf(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

CRemoveOnSignal::CRemoveOnSignal(const std::string& path) {
    // The terminating zero needs a byte too, so 1023 characters is the longest path that fits.
    if (path.size() >= REMOVE_PATH_BYTES) return;
    InstallHandlers();
    for (int i = 0; i < REMOVE_SLOTS; ++i) {
        if (removeSlots[i].used.load()) continue;
        std::memcpy(removeSlots[i].path, path.c_str(), path.size() + 1);
        removeOrder[i].store(++removeCounter);
        // Set last, so a signal arriving earlier does not find a slot whose path or order is half
        // written.
        removeSlots[i].used.store(true);
        slot = i;
        return;
    }
}

CRemoveOnSignal::~CRemoveOnSignal() {
    if (slot >= 0) removeSlots[slot].used.store(false);
}

// The name is only looked up, not reserved: creating it is left to the caller.
std::string UnusedPathIn(const std::string& folder, const std::string& prefix) {
    static std::mt19937_64 random{std::random_device{}()};
    static const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (;;) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) name += DIGITS[random() % 36];
        fs::path path = fs::path(folder) / name;
        std::error_code ignored;
        if (!fs::exists(path, ignored)) return path.string();
    }
}

bool CheckOutputPath(const std::string& input, const std::string& output, std::string& error) {
    std::error_code code;
    if (output.empty()) {
        error = "no output file given";
        return false;
    }
    // An output that does not exist yet makes this false with an error code, and so passes.
    if (fs::equivalent(input, output, code)) {
        error = "the output " + output + " is the input map itself";
        return false;
    }
    if (fs::is_directory(output, code)) {
        error = "the output " + output + " is a folder";
        return false;
    }
    fs::path folder = FolderOf(output);
    if (!fs::is_directory(folder, code)) {
        error = "the output folder " + folder.string() + " does not exist";
        return false;
    }
    // Ask the folder itself: permissions alone do not tell (read-only mounts).
    std::string probe = UnusedPathIn(folder.string(), ".nvmc-probe-");
    // Cleared so that the message cannot report an error left by an earlier call.
    errno = 0;
    std::ofstream file(probe);
    if (!file) {
        error = "cannot create files in the output folder " + folder.string() +
                (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    file.close();
    fs::remove(probe, code);
    return true;
}

bool ReplaceFile(const std::string& path, const std::function<bool(const std::string&)>& write,
                 std::string& error) {
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    // For "out/a.bin" it is "out/.a.bin.part-" and eight random characters.
    const fs::path target(path);
    std::string temporary =
        UnusedPathIn(FolderOf(path).string(), "." + target.filename().string() + ".part-");
    CRemoveOnSignal cleanup(temporary);
    std::error_code code;
    errno = 0;
    bool written = false;
    try {
        written = write(temporary);
    } catch (...) {
        // A failure raised while writing (memory ran out) leaves no part behind.
        fs::remove(temporary, code);
        throw;
    }
    if (!written) {
        error = "cannot write " + path +
                (errno ? std::string(": ") + std::strerror(errno) : std::string());
        fs::remove(temporary, code);
        return false;
    }
    fs::rename(temporary, target, code);
    if (code) {
        error = "cannot replace " + path + ": " + code.message();
        fs::remove(temporary, code);
        return false;
    }
    return true;
}

CScratchDrive::CScratchDrive(const std::string& logsDir) {
    if (const char* previous = std::getenv("NORVIK_DRIVE_C")) {
        hadDrive = true;
        savedDrive = previous;
    }
    std::string drive = logsDir;
    if (drive.empty()) {
        std::error_code error;
        std::string temp = std::filesystem::temp_directory_path(error).string();
        if (error) temp = "/tmp";
        folder = UnusedPathIn(temp, "nvmc-");
        // False also when the name already exists; clearing folder then keeps the destructor from
        // deleting something this object did not make.
        if (!std::filesystem::create_directory(folder, error)) {
            folder.clear();
            return;
        }
        cleanup.push_back(std::make_unique<CRemoveOnSignal>(folder));
        // The handler can remove a folder only once it is empty, so the logs are registered too,
        // after it.
        for (const char* log : {"tokens.txt", "vis.txt"})
            cleanup.push_back(std::make_unique<CRemoveOnSignal>(folder + "/" + log));
        drive = folder;
    }
    setenv("NORVIK_DRIVE_C", drive.c_str(), 1);
}

// The body runs before the members are destroyed, so the paths stay registered while the folder is
// being deleted.
CScratchDrive::~CScratchDrive() {
    if (hadDrive)
        setenv("NORVIK_DRIVE_C", savedDrive.c_str(), 1);
    else
        unsetenv("NORVIK_DRIVE_C");
    // With a logsDir given, the logs are the caller's and stay.
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
