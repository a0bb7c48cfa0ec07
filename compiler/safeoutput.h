// Writing the compiler's output files safely: never over the input, never
// half a file, and no scratch left behind by a stopped run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Whether a run reading input may write output: output is not the input
// file itself (the same file whatever the spelling), not a folder, and its
// folder exists and accepts new files. False with the reason in error.
bool CheckOutputPath(const std::string& input, const std::string& output, std::string& error);

// Writes path through write(temporaryPath): a new file beside path, renamed
// over it once write returns true. On failure the previous file at path is
// untouched, the temporary file is gone and error says why.
bool ReplaceFile(const std::string& path, const std::function<bool(const std::string&)>& write,
                 std::string& error);

// A path removed if SIGINT or SIGTERM stops the process while this object
// lives; the signal then ends the process as it would have. Paths are
// removed newest first, so a folder's files go before the folder.
class CRemoveOnSignal {
public:
    explicit CRemoveOnSignal(const std::string& path);
    ~CRemoveOnSignal();
    CRemoveOnSignal(const CRemoveOnSignal&) = delete;
    CRemoveOnSignal& operator=(const CRemoveOnSignal&) = delete;

private:
    int slot = -1;  // -1: not registered (too many paths, or too long)
};

// A name not yet taken in folder, starting with prefix.
std::string UnusedPathIn(const std::string& folder, const std::string& prefix);

// Where the core's fixed-path logs (tokens.txt, vis.txt) go while this
// object lives: logsDir, or when it is empty a scratch folder removed
// afterwards, also when a signal stops the run. Every program that reads
// maps holds one, so that the logs never land in the working folder. The
// caller's drive C: is restored at the end.
class CScratchDrive {
public:
    explicit CScratchDrive(const std::string& logsDir = "");
    ~CScratchDrive();
    CScratchDrive(const CScratchDrive&) = delete;
    CScratchDrive& operator=(const CScratchDrive&) = delete;

private:
    std::string folder;  // the scratch folder; empty with logsDir
    bool hadDrive = false;
    std::string savedDrive;
    std::vector<std::unique_ptr<CRemoveOnSignal>> cleanup;
};
