// A virtual X server (Xvfb) of a test's own, with a window manager if asked,
// programs started on it, and what its windows show.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A program started with more environment ("NAME=VALUE"; "NAME=" alone
// removes NAME) and its output into a file; ended if it still runs when the
// object goes.
class CProgram {
public:
    CProgram() = default;
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;
    ~CProgram() { Stop(); }

    // `passFd`, when not -1, is open in the program as descriptor 3.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::filesystem::path& output, int passFd = -1);
    bool Running();
    // The exit status (128 + the signal when one ended it), or -1 while it
    // still runs after `seconds`.
    int Wait(double seconds);
    // SIGTERM, then SIGKILL after a second.
    void Stop();

private:
    pid_t pid = -1;
    int status = -1;
};

struct CWindowImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB, row after row
};

class CXServer {
public:
    CXServer();
    CXServer(const CXServer&) = delete;
    CXServer& operator=(const CXServer&) = delete;
    ~CXServer();

    // A 1280 x 1024 x 24 screen; with `windowManager`, openbox on it, waited
    // for until it manages the screen. Logs go into `folder`.
    bool Start(const std::filesystem::path& folder, bool windowManager, std::string* why);
    const std::string& Name() const { return name; }

    // The first viewable window of this title (its client window, not a
    // window manager's frame), 0 when there is none.
    unsigned long FindWindow(const std::string& title);
    // The window's pixels as the screen shows them.
    bool Grab(unsigned long window, CWindowImage* image);
    // Destroys the window from outside, as a user's kill would.
    void DestroyWindow(unsigned long window);

private:
    struct CConnection;
    CProgram server, windowManager;
    std::string name;  // ":N"
    std::unique_ptr<CConnection> connection;
};
