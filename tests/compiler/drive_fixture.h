// A temporary folder mapped as drive C: for the compiler's fixed-path logs
// and for inline input files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing.h"

class CDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        char pattern[] = "/tmp/norvik_compiler_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        setenv("NORVIK_DRIVE_C", folder.c_str(), 1);
    }
    void TearDown() override {
        Platform::ClearFaults();
        std::filesystem::remove_all(folder);
    }

    // Writes text to a file on drive C: and returns its drive path.
    std::string WriteDriveFile(const std::string& name, const std::string& text) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out << text;
        return "C:\\" + name;
    }

    std::string ReadDriveFile(const std::string& name) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool DriveFileExists(const std::string& name) {
        return std::filesystem::exists(folder + "/" + name);
    }

    std::string folder;
};
