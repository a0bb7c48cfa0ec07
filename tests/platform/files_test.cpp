// Files and folder searches: the drive mapping, case-insensitive lookup,
// sharing, and search order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        drive = fs::temp_directory_path() /
                ("norvik_files_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(drive);
        fs::create_directories(drive);
        setenv("NORVIK_DRIVE_C", drive.c_str(), 1);
    }
    void TearDown() override {
        Platform::ResetForTest();
        unsetenv("NORVIK_DRIVE_C");
        fs::remove_all(drive);
    }
    void Write(const fs::path& relative, const std::string& text) {
        fs::create_directories((drive / relative).parent_path());
        std::ofstream(drive / relative, std::ios::binary) << text;
    }
    std::vector<std::string> List(const char* pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA(pattern, &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            std::string name = data.cFileName;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "/";
            names.push_back(name);
        } while (FindNextFileA(find, &data));
        FindClose(find);
        return names;
    }
    fs::path drive;
};

TEST_F(FilesTest, DrivePathsMapOntoTheDriveFolder) {
    Write("Maps/Level One.NVM", "x");
    struct Case {
        const char* windowsPath;
        std::string expected;
    } cases[] = {
        {"C:\\Maps\\Level One.NVM", (drive / "Maps/Level One.NVM").string()},
        {"c:\\maps\\level one.nvm", (drive / "Maps/Level One.NVM").string()},
        {"C:\\MAPS\\..\\..\\..\\maps\\LEVEL ONE.nvm", (drive / "Maps/Level One.NVM").string()},
        {"C:\\", drive.string()},
        {"C:\\..", drive.string()},
        {"c:\\missing\\new.txt", (drive / "missing/new.txt").string()},
        {"C:/Maps/./Level One.NVM", (drive / "Maps/Level One.NVM").string()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::HostPath(c.windowsPath), c.expected) << c.windowsPath;
}

TEST_F(FilesTest, WriteReadSeekAndSize) {
    HANDLE file = CreateFileA("C:\\data.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    CloseHandle(file);

    file = CreateFileA("c:\\DATA.BIN", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 11u);
    EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
    char buffer[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(read, 5u);  // a short read at the end is not an error
    EXPECT_STREQ(buffer, "world");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(CloseHandle(file));  // a handle closes once
}

TEST_F(FilesTest, OpenExistingFailsForMissingFileAndFolders) {
    fs::create_directories(drive / "folder");
    EXPECT_EQ(CreateFileA("C:\\nothing.nvm", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateFileA("C:\\folder", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(FilesTest, ShareModeZeroRefusesASecondOpening) {
    Write("map.nvm", "NVBP");
    HANDLE first = CreateFileA("C:\\map.nvm", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA("C:\\MAP.nvm", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(first);
    HANDLE shared = CreateFileA("C:\\map.nvm", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    HANDLE second = CreateFileA("C:\\map.nvm", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(shared);
    CloseHandle(second);
}

TEST_F(FilesTest, DeleteIsTracedAndMissingFileFails) {
    Write("ERRORLOG.TXT", "old");
    EXPECT_TRUE(DeleteFileA("C:\\errorlog.txt"));
    EXPECT_FALSE(fs::exists(drive / "ERRORLOG.TXT"));
    EXPECT_FALSE(DeleteFileA("C:\\errorlog.txt"));
    ASSERT_EQ(Platform::TraceLines().size(), 1u);
    EXPECT_EQ(Platform::TraceLines()[0], "file deleted C:\\errorlog.txt");
}

TEST_F(FilesTest, FolderSearchIsInNameOrderWithoutRegardToCase) {
    Write("b.nvm", "");
    Write("A.NVM", "");
    Write("c.txt", "");
    Write("Zeta/x.nvm", "");
    Write("alpha/y.nvm", "");
    // The top of the drive has no "." and "..".
    EXPECT_EQ(List("C:\\*"),
              (std::vector<std::string>{"A.NVM", "alpha/", "b.nvm", "c.txt", "Zeta/"}));
    EXPECT_EQ(List("C:\\ZETA\\*"), (std::vector<std::string>{"./", "../", "x.nvm"}));
    EXPECT_EQ(List("C:\\*.nvm"), (std::vector<std::string>{"A.NVM", "b.nvm"}));
    EXPECT_TRUE(List("C:\\nowhere\\*").empty());
}

TEST_F(FilesTest, InjectedFaultsFailTheNamedCallOnly) {
    Write("a.txt", "abc");
    Platform::InjectFault("ReadFile", E_FAIL, 1);
    HANDLE file = CreateFileA("C:\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[4];
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(file, buffer, 3, &read, nullptr));
    EXPECT_TRUE(ReadFile(file, buffer, 3, &read, nullptr));  // once only
    EXPECT_EQ(read, 3u);
    CloseHandle(file);

    Platform::InjectFault("CreateFileA", E_FAIL, Platform::FAULT_ALWAYS);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CreateFileA("C:\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
    Platform::ClearFaults();
    file = CreateFileA("C:\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

}  // namespace
