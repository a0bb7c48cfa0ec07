// Temporary host folders for tests, benchmarks and fuzzers: a plain one, and
// one mapped as drive C: while it lives. Both are removed with their object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

class CTempFolder {
public:
    explicit CTempFolder(const std::string& prefix = "norvik") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) folder = name.data();
    }
    ~CTempFolder() {
        std::error_code error;
        if (!folder.empty()) std::filesystem::remove_all(folder, error);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // The host path of a file in the folder.
    std::string Path(const std::string& name) const { return (folder / name).string(); }
    // Writes bytes to a file in the folder and returns its host path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return Path(name);
    }

    std::filesystem::path folder;  // empty when no folder could be made
};

// A temporary folder that is drive C: while it lives; Write names its files
// by drive path.
class CTempDrive : private CTempFolder {
public:
    using CTempFolder::folder;
    using CTempFolder::Path;

    explicit CTempDrive(const std::string& prefix = "norvik") : CTempFolder(prefix) {
        if (const char* value = std::getenv("NORVIK_DRIVE_C")) previous = value;
        setenv("NORVIK_DRIVE_C", folder.c_str(), 1);
    }
    // Drive C: goes back to where it was.
    ~CTempDrive() {
        if (previous)
            setenv("NORVIK_DRIVE_C", previous->c_str(), 1);
        else
            unsetenv("NORVIK_DRIVE_C");
    }

    // Writes bytes to a file on the drive and returns its drive path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        CTempFolder::Write(name, bytes);
        return "C:\\" + name;
    }

private:
    std::optional<std::string> previous;
};

// A temporary folder that is the current directory while it lives, for code
// that writes beside itself (logs, notes); the previous one comes back.
class CWorkingFolder : public CTempFolder {
public:
    explicit CWorkingFolder(const std::string& prefix = "norvik")
        : CTempFolder(prefix), previous(std::filesystem::current_path()) {
        if (!folder.empty()) std::filesystem::current_path(folder);
    }
    ~CWorkingFolder() {
        std::error_code error;
        std::filesystem::current_path(previous, error);
    }

private:
    std::filesystem::path previous;
};
