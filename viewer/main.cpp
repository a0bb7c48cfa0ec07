// The process entry point: prepares the platform (backend, trace, script)
// and calls WinMain.
#include "platform/testing.h"
#include "viewer/viewerapp.h"

int main() {
    Platform::Startup();
    WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOW);
    return Platform::Finish();
}
