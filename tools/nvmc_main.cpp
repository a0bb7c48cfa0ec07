// nvmc INPUT.map OUTPUT.nvm: compiles a brush map for the viewer.
#include <iostream>

#include "compiler/nvmc.h"
#include "platform/win32.h"

int main(int argc, char** argv) {
    // Progress is redrawn in place on a terminal, and printed as plain lines
    // into a file or a pipe.
    DWORD mode = 0;
    const bool terminal = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
    return NvmcMain(argc, argv, std::cerr, terminal);
}
