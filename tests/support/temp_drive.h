// A temporary host folder mapped as drive C: for one test, removed with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class CTempDrive {
public:
    explicit CTempDrive(const std::string& prefix = "norvik") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) folder = name.data();
        setenv("NORVIK_DRIVE_C", folder.c_str(), 1);
    }
    ~CTempDrive() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    CTempDrive(const CTempDrive&) = delete;
    CTempDrive& operator=(const CTempDrive&) = delete;

    // Writes bytes to a file on the drive and returns its drive path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return "C:\\" + name;
    }

    std::filesystem::path folder;  // empty when no folder could be made
};
