// Files and folder searches: the drive mapping, case-insensitive lookup,
// sharing, and search order.
#include <fcntl.h>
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

// What is not a regular file never opens, and never makes the open wait: a
// pipe without a writer would block a plain open for ever.
TEST_F(FilesTest, OnlyRegularFilesOpen) {
    fs::create_directories(drive / "folder");
    ASSERT_EQ(::mkfifo((drive / "pipe.nvm").c_str(), 0644), 0);
    struct Case {
        const char* path;
        DWORD access;
        DWORD creation;
    } cases[] = {
        {"C:\\pipe.nvm", GENERIC_READ, OPEN_EXISTING},
        {"C:\\pipe.nvm", GENERIC_WRITE, CREATE_ALWAYS},
        {"C:\\pipe.nvm", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
        {"C:\\folder", GENERIC_READ, OPEN_EXISTING},
        {"C:\\FOLDER", GENERIC_WRITE, CREATE_ALWAYS},
        {"/dev/null", GENERIC_READ, OPEN_EXISTING},
        {"/dev/null", GENERIC_WRITE, TRUNCATE_EXISTING},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateFileA(c.path, c.access, 0, nullptr, c.creation, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.path;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.path;
    }
    struct stat st;
    ASSERT_EQ(::stat((drive / "pipe.nvm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(fs::is_directory(drive / "folder"));
}

// Truncation on CREATE_ALWAYS still happens, after the file is known to be one.
TEST_F(FilesTest, CreateAlwaysTruncatesARegularFile) {
    Write("log.txt", "old contents");
    HANDLE file = CreateFileA("C:\\LOG.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
    CloseHandle(file);
    EXPECT_EQ(fs::file_size(drive / "log.txt"), 3u);
}

// Links below the drive work while their real location stays on it; one that
// leads off it names nothing: it does not open, list, enter or create.
TEST_F(FilesTest, LinksLeadingOffTheDriveNameNothing) {
    fs::path outside = drive.string() + "_outside";
    fs::remove_all(outside);
    fs::create_directories(outside / "maps");
    std::ofstream(outside / "maps" / "far.nvm") << "far";
    std::ofstream(outside / "secret.txt") << "secret";
    Write("maps/near.nvm", "near");
    fs::create_directory_symlink(outside / "maps", drive / "away");
    fs::create_symlink(outside / "secret.txt", drive / "secret.txt");
    fs::create_directory_symlink(drive / "maps", drive / "alias");
    fs::create_symlink(drive / "maps" / "near.nvm", drive / "near.nvm");
    fs::create_symlink(outside / "missing.txt", drive / "dangling.txt");
    fs::create_directory_symlink("../../" + outside.filename().string(), drive / "maps" / "up");

    struct Case {
        const char* path;
        bool opens;
    } cases[] = {
        {"C:\\alias\\near.nvm", true},       {"C:\\near.nvm", true},
        {"C:\\ALIAS\\NEAR.NVM", true},       {"C:\\away\\far.nvm", false},
        {"C:\\AWAY\\FAR.NVM", false},        {"C:\\secret.txt", false},
        {"C:\\maps\\up\\secret.txt", false}, {"C:\\dangling.txt", false},
    };
    for (const Case& c : cases) {
        HANDLE file = CreateFileA(c.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.path;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    HANDLE created =
        CreateFileA("C:\\away\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(created, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(fs::exists(outside / "maps" / "new.txt"));
    EXPECT_FALSE(DeleteFileA("C:\\secret.txt"));
    EXPECT_TRUE(fs::exists(outside / "secret.txt"));
    EXPECT_TRUE(List("C:\\away\\*").empty());
    EXPECT_EQ(List("C:\\*"), (std::vector<std::string>{"alias/", "maps/", "near.nvm"}));
    EXPECT_EQ(List("C:\\maps\\*"), (std::vector<std::string>{"./", "../", "near.nvm"}));
    fs::remove_all(outside);
}

// The case-insensitive lookup keeps a folder's listing, but a change to the
// folder shows at once. The folder's times are set in the past so that the
// listing is one the lookup trusts.
TEST_F(FilesTest, CaseInsensitiveLookupSeesTheFolderChange) {
    Write("maps/Alpha.bmp", "a");
    auto age = [&] {
        timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (drive / "maps").c_str(), past, 0), 0);
    };
    age();
    auto resolved = [](const char* path) {
        return fs::path(Platform::HostPath(path)).filename().string();
    };
    EXPECT_EQ(resolved("C:\\maps\\ALPHA.BMP"), "Alpha.bmp");
    EXPECT_EQ(resolved("C:\\maps\\beta.bmp"), "beta.bmp");
    Write("maps/BETA.bmp", "b");
    EXPECT_EQ(resolved("C:\\maps\\beta.bmp"), "BETA.bmp");
    age();
    fs::rename(drive / "maps/Alpha.bmp", drive / "maps/aLPHA.bmp");
    EXPECT_EQ(resolved("C:\\maps\\ALPHA.BMP"), "aLPHA.bmp");
    // A folder replaced by another of the same name and times.
    age();
    EXPECT_EQ(resolved("C:\\maps\\Beta.BMP"), "BETA.bmp");
    fs::rename(drive / "maps", drive / "old");
    Write("maps/bEtA.bmp", "c");
    age();
    EXPECT_EQ(resolved("C:\\maps\\Beta.BMP"), "bEtA.bmp");
}

// A size whose low word is all ones is a size, told from a failure by the
// last error; 4 GiB - 1 is the largest a map's offsets reach.
TEST_F(FilesTest, SizeWithAnAllOnesLowWord) {
    Write("big.bin", "");
    ASSERT_EQ(::truncate((drive / "big.bin").c_str(), 0xFFFFFFFFll), 0);
    HANDLE file = CreateFileA("C:\\big.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetLastError(ERROR_FILE_NOT_FOUND);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), INVALID_FILE_SIZE);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(file);
    EXPECT_EQ(GetFileSize(file, &high), INVALID_FILE_SIZE);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace