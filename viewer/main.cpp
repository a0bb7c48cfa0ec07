// The process entry point: prepares the platform (arguments, backend, trace,
// script) and calls WinMain with the command line.
#include <string>

#include "platform/testing.h"
#include "viewer/viewerapp.h"

int main(int argc, char** argv) {
    std::string commandLine;
    if (!Platform::Startup(argc, argv, &commandLine)) return 2;
    WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOW);
    return Platform::Finish();
}
