// nvmc INPUT.map OUTPUT.nvm: compiles a brush map for the viewer.
#include <iostream>

#include "compiler/nvmc.h"

int main(int argc, char** argv) {
    return NvmcMain(argc, argv, std::cerr);
}
