// A test fixture with a drive C: of its own: a temporary folder, fresh for
// each test, for files the code under test opens by drive path (inline
// inputs, fixed-path logs).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/testing.h"
#include "tests/support/temp_drive.h"

class CDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        drive = std::make_unique<CTempDrive>("norvik_drive");
        ASSERT_FALSE(drive->folder.empty());
        folder = drive->folder.string();
    }
    void TearDown() override {
        Platform::ClearFaults();
        drive.reset();
    }

    // Writes text to a file on drive C: and returns its drive path.
    std::string WriteDriveFile(const std::string& name, const std::string& text) {
        return drive->Write(name, text);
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

    std::unique_ptr<CTempDrive> drive;
    std::string folder;  // the drive's host folder
};
