// nvmc INPUT.map OUTPUT.nvm: compiles a brush map for the viewer.
#include <iostream>
#include <string>

#include "compiler/nvmc.h"

int main(int argc, char** argv) {
    CNvmcSettings settings;
    std::string error;
    if (!ParseNvmcArguments(argc, argv, settings, error)) {
        std::cerr << "nvmc: " << error << "\n" << NvmcUsage();
        return 2;
    }
    return RunNvmc(settings, std::cerr);
}
