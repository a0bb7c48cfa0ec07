#include "tests/viewer/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

bool CProgram::Start(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment,
                     const std::filesystem::path& output, int passFd) {
    // This process's environment with the given names replaced or removed.
    std::vector<std::string> variables;
    auto named = [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find('=')) == b.substr(0, b.find('='));
    };
    for (char** e = environ; *e; ++e) {
        std::string variable = *e;
        bool replaced = false;
        for (const std::string& given : environment) replaced = replaced || named(variable, given);
        if (!replaced) variables.push_back(variable);
    }
    for (const std::string& given : environment)
        if (given.back() != '=') variables.push_back(given);
    std::vector<char*> envp, args;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string& a : argvCopy) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) pid = -1;
    status = -1;
    return pid > 0;
}

bool CProgram::Running() {
    return Wait(0) == -1 && pid > 0;
}

int CProgram::Wait(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid > 0) {
        int got = 0;
        pid_t done = waitpid(pid, &got, WNOHANG);
        if (done == pid) {
            status = WIFEXITED(got) ? WEXITSTATUS(got) : 128 + WTERMSIG(got);
            pid = -1;
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= end) break;
        Sleep(20);
    }
    return pid > 0 ? -1 : status;
}

void CProgram::Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (Wait(1.0) == -1 && pid > 0) {
        kill(pid, SIGKILL);
        Wait(5.0);
    }
}

struct CXServer::CConnection {
    ::Display* x = nullptr;
    ~CConnection() {
        if (x) XCloseDisplay(x);
    }
};

CXServer::CXServer() = default;

CXServer::~CXServer() {
    connection.reset();
    windowManager.Stop();
    server.Stop();
}

bool CXServer::Start(const std::filesystem::path& folder, bool withWindowManager,
                     std::string* why) {
    // Xvfb picks a free display and writes its number to descriptor 3.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return *why = "no pipe", false;
    bool started = server.Start(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
        folder / "xvfb.txt", fds[1]);
    close(fds[1]);
    std::string number;
    // A loaded machine can take seconds to start the server.
    for (int waited = 0; started && waited < 300 && number.find('\n') == std::string::npos;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            ++waited;
            continue;
        }
        char buffer[16];
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return *why = "Xvfb gave no display", false;
    name = ":" + number.substr(0, number.find('\n'));
    connection = std::make_unique<CConnection>();
    connection->x = XOpenDisplay(name.c_str());
    if (!connection->x) return *why = "cannot open " + name, false;
    if (!withWindowManager) return true;
    // openbox names itself on the screen early in its start, and a window
    // mapped before it handles requests stays unmapped: the viewer then
    // waits for it for ever. It runs its --startup command once it does.
    const std::filesystem::path ready = folder / "openbox-ready";
    std::error_code ignored;
    std::filesystem::remove(ready, ignored);
    if (!windowManager.Start({"openbox", "--startup", "touch '" + ready.string() + "'"},
                             {"DISPLAY=" + name}, folder / "openbox.txt"))
        return *why = "openbox did not start", false;
    // A loaded machine can take seconds.
    for (int i = 0; i < 600 && windowManager.Running(); ++i) {
        if (std::filesystem::exists(ready)) return true;
        Sleep(50);
    }
    return *why = "openbox does not manage the screen", false;
}

namespace {

Window FindIn(::Display* d, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(d, window, &name) && name) {
        bool same = title == name;
        XFree(name);
        XWindowAttributes attributes;
        if (same && XGetWindowAttributes(d, window, &attributes) &&
            attributes.map_state == IsViewable)
            return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = FindIn(d, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

unsigned long CXServer::FindWindow(const std::string& title) {
    if (!connection) return 0;
    ::Display* d = connection->x;
    XSync(d, False);
    return FindIn(d, DefaultRootWindow(d), title);
}

bool CXServer::Grab(unsigned long window, CWindowImage* image) {
    if (!connection || !window) return false;
    ::Display* d = connection->x;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes)) return false;
    XImage* got = XGetImage(d, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!got) return false;
    image->width = attributes.width;
    image->height = attributes.height;
    image->rgb.assign(static_cast<size_t>(image->width) * static_cast<size_t>(image->height), 0);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            image->rgb[static_cast<size_t>(y * image->width + x)] =
                static_cast<uint32_t>(XGetPixel(got, x, y)) & 0xFFFFFFu;
    XDestroyImage(got);
    return true;
}

void CXServer::DestroyWindow(unsigned long window) {
    if (!connection || !window) return;
    XDestroyWindow(connection->x, window);
    XSync(connection->x, False);
}
