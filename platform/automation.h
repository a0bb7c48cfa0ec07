// Scripted runs: input from a script file instead of the devices, on the
// virtual clock, with screenshots of presented frames (NORVIK_SCRIPT).
#pragma once

#include <string>

namespace Platform {

// Loads and starts a script. False with a message naming the file and line
// when the script cannot be read or holds a malformed line.
bool StartAutomation(const std::string& scriptPath, std::string* error);
bool AutomationActive();

}  // namespace Platform
