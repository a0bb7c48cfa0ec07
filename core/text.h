// Small text helpers shared by the layers.
#pragma once

#include <cctype>
#include <string>

// The text with ASCII letters in lower case: the key of names compared
// without regard to case, as Windows compares file names.
inline std::string LowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
