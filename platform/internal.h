// Platform-internal helpers shared by the platform's own units.
#pragma once

#include <string>

#include "platform/win32.h"

namespace Platform {

void ResetTestState();
void ResetWindows();
void ResetFiles();
DWORD VirtualNow();

// Host path for a Windows path: "C:\" maps onto the drive folder
// (NORVIK_DRIVE_C, default the current directory), backslashes become
// slashes, ".." stops at the drive's folder, and a component that does not
// exist with its exact case is looked up without regard to case.
std::string HostPath(const char* windowsPath);
// The drive folder, without a trailing slash.
std::string DriveFolder();

}  // namespace Platform
