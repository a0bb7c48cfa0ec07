// Placeholder until the scripted input lands: refuses every script.
#include "platform/automation.h"

namespace Platform {

bool StartAutomation(const std::string& scriptPath, std::string* error) {
    if (error) *error = scriptPath + ": scripted runs are not available in this build";
    return false;
}

bool AutomationActive() {
    return false;
}

}  // namespace Platform
